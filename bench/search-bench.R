# Measures the database search on the demonstration's mixture:
#
# (1) `candidates` simulated candidates at the parameters fitted once under
#     Hd, on one worker with one thread (0 skips it);
# (2) a search of `refit candidates` with a refit per candidate, on one
#     worker (plan(sequential)) and under plan(multisession, workers = W)
#     for every W given (W = 1 is the one worker), each run checked to give
#     results identical to the one worker's. Two thread settings: one
#     thread per worker (threads = 1), and the package's default (threads =
#     NULL: one worker takes all the cores' threads, W workers share them),
#     which is what a user gets without choosing.
#
# Worker start-up is timed on its own: plan(multisession, workers = W)
# plus a first future on every worker that attaches pellorin. The search
# times are those of a session whose workers are already running (as in a
# session that searches more than once); "with start-up" adds the start-up,
# as in a session's first search.
#
# Usage: R_LIBS=<library with pellorin> Rscript bench/search-bench.R [candidates] [refit candidates] [W ...]
# e.g.   R_LIBS=build/Rlib taskset -c 9-14 Rscript bench/search-bench.R 10000 120 1 2 4 6
suppressPackageStartupMessages({
  library(pellorin)
  library(future)
})
args <- as.integer(commandArgs(trailingOnly = TRUE))
n <- if (length(args) >= 1) args[1] else 10000L
nRefit <- if (length(args) >= 2) args[2] else 60L
workers <- if (length(args) >= 3) args[-(1:2)] else c(1L, 2L, 4L, 8L)
workers <- sort(unique(workers[workers > 1]))
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])
source(file.path(dirname(normalizePath(script)), "..", "demo", "database.R"))
set.seed(1)
fd <- fitHypothesis(hd, threads = 1)
search <- function(db, ...) {
  suppressWarnings(searchDatabase(peaks, freq, db, known = "victim", references = refs["victim"],
                                  fst = 0.01, ...))
}
cores <- parallelly::availableCores()
load <- function() paste(strsplit(readLines("/proc/loadavg", warn = FALSE), " ")[[1]][1:3], collapse = " ")
cat(sprintf("Host: %d cores available (%s), R %s, future %s, parallelly %s; load average %s\n", cores,
            names(cores),
            getRversion(), packageVersion("future"), packageVersion("parallelly"), load()))

# (1) Fixed parameters, one worker, one thread.
if (n > 0) {
  db <- simulateDatabase(n)
  plan(sequential)
  times <- vapply(1:2, function(i) system.time(r <- search(db, parameters = fd$parameters, threads = 1))[["elapsed"]], 0)
  cat(sprintf("(1) %d candidates at Hd's fitted parameters, one worker: %.2f s and %.2f s (%.3f ms per candidate)\n",
              n + 1, times[1], times[2], 1000 * min(times) / (n + 1)))
}

# (2) A refit per candidate: one worker against W multisession workers.
if (nRefit > 0) {
  small <- simulateDatabase(nRefit - 1)
  run <- function(threads) {
    t <- system.time(got <- search(small, refit = TRUE, seed = 1, threads = threads))[["elapsed"]]
    list(time = t, result = got)
  }
  plan(sequential)
  one <- list(single = run(1), default = run(NULL))
  cat(sprintf("(2) %d candidates refitted under both hypotheses, one worker: %.2f s with one thread (%.3f s per candidate), %.2f s with the default %d threads; identical: %s\n",
              nRefit, one$single$time, one$single$time / nRefit, one$default$time, pellorinThreads(),
              identical(one$single$result, one$default$result)))
  rows <- list(data.frame(W = 1L, startup = 0, search = one$single$time, speedup = 1, perW = 1,
                          withStartup = 1, default = one$default$time, defaultPerW = 1, identical = TRUE))
  for (w in workers) {
    startup <- system.time({
      plan(multisession, workers = w)
      invisible(future.apply::future_lapply(seq_len(w), function(i) Sys.getpid(), future.packages = "pellorin",
                                            future.chunk.size = 1L))
    })[["elapsed"]]
    single <- run(1)
    default <- run(NULL)
    plan(sequential)
    s <- one$single$time / single$time
    rows[[length(rows) + 1]] <- data.frame(
      W = w, startup = startup, search = single$time, speedup = s, perW = s / w,
      withStartup = one$single$time / (single$time + startup) / w, default = default$time,
      defaultPerW = one$default$time / default$time / w,
      identical = identical(single$result, one$single$result) && identical(default$result, one$single$result))
  }
  table <- do.call(rbind, rows)
  cat("\n    one thread per worker                                       | default threads\n")
  cat("     W  start-up  search  speed-up  speed-up/W  (with start-up) |  search  speed-up/W  identical\n")
  for (i in seq_len(nrow(table))) with(table[i, ], cat(sprintf(
    "    %2d  %7.2f s %6.2f s  %7.2f  %9.2f  %12.2f      | %6.2f s  %9.2f  %s\n",
    W, startup, search, speedup, perW, withStartup, default, defaultPerW, identical)))
  cat(sprintf("    load average at the end: %s\n", load()))
}
