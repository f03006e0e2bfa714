# Failures of the module's own: conditions of class pelkrand_error, with the
# module's message as it is.

pelkrand_error <- function(message, call = NULL, class = character(), ...) {
  structure(
    class = c(class, "pelkrand_error", "error", "condition"),
    list(message = message, call = call, ...)
  )
}

# The native routines return a "pelkrand_failure" in place of their result when
# they fail; `call` is the user's call, named in the error.
result_or_signal <- function(result, call) {
  if (!inherits(result, "pelkrand_failure")) return(result)
  if (result$column > 0) {
    stop(pelkrand_error(result$message, call, "pelkrand_not_positive_definite",
                        column = result$column,
                        permuted_column = result$permuted_column))
  }
  stop(pelkrand_error(result$message, call))
}
