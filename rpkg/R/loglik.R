# R front ends of the three native entry points. A pellorinModel goes to
# the registered .Call routines as it is: its vectors reach the entry
# points without a copy and without another check (it was checked when it
# was made, and registration.cpp checks the names, types and lengths of its
# fields again in C, which costs well under a microsecond). A plain list is
# checked and made into a pellorinModel first, at every call.

asModel <- function(model, entry) {
  if (inherits(model, "pellorinModel")) return(model)
  pellorinModel(model, entry = entry)
}

threadArgument <- function(threads) {
  if (is.integer(threads) && length(threads) == 1L && !is.na(threads)) return(threads)
  if (length(threads) != 1 || !is.numeric(threads) || is.na(threads) || threads != round(threads) ||
      abs(threads) > .Machine$integer.max) {
    stop("threads must be one whole number (0: one per processor)", call. = FALSE)
  }
  as.integer(threads)
}

# The entry points (see ?loglikGamma_allcomb1). Each returns its own
# output: allcomb1 the total added to logLik, allcomb2 the per-combination
# vector indexed like combinationOffset, cumprob the per-cell vector;
# unwritten slots are NA.
loglikGamma_allcomb1 <- function(model, threads = pellorinThreads(), logLik = 0) {
  model <- asModel(model, "allcomb1")
  if (length(logLik) != 1 || !is.numeric(logLik)) stop("logLik must be one number", call. = FALSE)
  .Call(C_allcomb1, model, attr(model, "needs"), threadArgument(threads), as.double(logLik))
}

loglikGamma_allcomb2 <- function(model, threads = pellorinThreads()) {
  total <- sum(as.double(model$combinationCount[seq_len(model$markerCount)]))
  if (total > .Machine$integer.max) {
    stop(sprintf("the model has %.4g genotype combinations over all markers, more than the %d slots loglikGamma_allcomb2 can index (it would return %.3g GB); evaluate its markers one at a time",
                 total, .Machine$integer.max, total * 8 / 1e9), call. = FALSE)
  }
  model <- asModel(model, "allcomb2")
  .Call(C_allcomb2, model, attr(model, "needs"), threadArgument(threads))
}

loglikGamma_cumprob <- function(model, heightUpperBound = 0, dropinLogCumulative = model$dropinLogCumulative,
                                threads = pellorinThreads()) {
  if (!missing(dropinLogCumulative)) {
    if (inherits(model, "pellorinModel")) {
      if (!is.double(dropinLogCumulative)) {
        stop("model$dropinLogCumulative must be a double vector (use as.double), not ",
             typeof(dropinLogCumulative), call. = FALSE)
      }
      # Only this field changes: the C routine checks its length.
      needs <- attr(model, "needs")
      model <- unclass(model)
      model["dropinLogCumulative"] <- list(dropinLogCumulative)
      attr(model, "needs") <- needs
    } else {
      model$dropinLogCumulative <- dropinLogCumulative
    }
  }
  if (!inherits(model, "pellorinModel") && is.list(model)) model <- asModel(model, "cumprob")
  if (length(heightUpperBound) != 1 || !is.numeric(heightUpperBound)) {
    stop("heightUpperBound must be one number", call. = FALSE)
  }
  .Call(C_cumprob, model, attr(model, "needs"), threadArgument(threads), as.double(heightUpperBound))
}

# --- Threads --------------------------------------------------------------

threadState <- new.env(parent = emptyenv())

# The cores that parallelly::availableCores() allows (it honours mc.cores,
# cgroups, schedulers and R CMD check), or parallel::detectCores(). Kept
# for as long as the mc.cores option stays the same: the query takes
# milliseconds, a call of the library often less.
availableThreads <- function() {
  mcCores <- getOption("mc.cores")
  if (is.null(threadState$cores) || !identical(threadState$mcCores, mcCores)) {
    n <- if (requireNamespace("parallelly", quietly = TRUE)) {
      parallelly::availableCores()
    } else {
      parallel::detectCores()
    }
    threadState$cores <- if (is.na(n) || n < 1) 1L else as.integer(n)
    threadState$mcCores <- mcCores
  }
  threadState$cores
}

# The package's default thread count (see ?pellorinThreads). It runs
# before every call, so it stays cheap: a few microseconds. verbose = TRUE
# prints its inputs and the library's teams (describeThreads, parallel.R).
pellorinThreads <- function(verbose = FALSE, combinations = 10^(3:7), cells = 20) {
  if (!isFALSE(verbose)) return(describeThreads(pellorinThreads(), combinations, cells))
  env <- Sys.getenv(c("OMP_NUM_THREADS", "_R_CHECK_LIMIT_CORES_"), names = FALSE)
  n <- getOption("pellorin.threads")
  if (!is.null(n)) {
    if (length(n) != 1 || !is.numeric(n) || is.na(n) || n < 1 || n != round(n)) {
      stop("getOption(\"pellorin.threads\") must be one whole number, 1 or more", call. = FALSE)
    }
    n <- as.integer(n)
  } else {
    if (nzchar(env[1])) {
      n <- suppressWarnings(as.integer(strsplit(env[1], ",", fixed = TRUE)[[1]][1]))
      if (is.na(n) || n < 1) n <- NULL
    }
    if (is.null(n)) n <- availableThreads()
  }
  if (nzchar(env[2]) && tolower(env[2]) != "false") n <- min(n, 2L)
  n
}
