library(testthat)
library(pelkrand)

test_check("pelkrand")
