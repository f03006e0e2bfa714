# The kernel's thread count from the user's `threads`: a whole number from 1 to
# 1024, or NULL for every core parallel::detectCores() finds (1 when it finds
# none). Errors name the user's call.
thread_count <- function(threads) {
  if (is.null(threads)) {
    cores <- parallel::detectCores()
    return(if (is.na(cores)) 1L else as.integer(min(cores, 1024L)))
  }
  if (!is.numeric(threads) || length(threads) != 1L || is.na(threads) ||
      threads != trunc(threads) || threads < 1 || threads > 1024) {
    shown <- if (is.numeric(threads) && length(threads) == 1L) format(threads)
             else paste0("of class \"", class(threads)[1], "\" and length ", length(threads))
    stop(simpleError(paste0("'threads' must be a whole number from 1 to 1024, or NULL for ",
                            "every core; not ", shown), sys.call(-1)))
  }
  as.integer(threads)
}
