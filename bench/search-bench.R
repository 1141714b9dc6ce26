# Measures the database search on the demonstration's mixture: (1) 10,000
# simulated candidates at the parameters fitted once under Hd, on one
# worker with one thread; (2) a search with a refit per candidate under
# plan(sequential) and plan(multisession, workers = W), one thread per
# worker, with the speed-up against one worker; each run checks that the
# results are identical to the first.
#
# Usage: R_LIBS=<library with pellorin> Rscript bench/search-bench.R [candidates] [refit candidates] [W ...]
suppressPackageStartupMessages({
  library(pellorin)
  library(future)
})
args <- as.integer(commandArgs(trailingOnly = TRUE))
n <- if (length(args) >= 1) args[1] else 10000L
nRefit <- if (length(args) >= 2) args[2] else 16L
workers <- if (length(args) >= 3) args[-(1:2)] else c(2L, 4L, 8L)
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])
source(file.path(dirname(normalizePath(script)), "..", "demo", "database.R"))
set.seed(1)
fd <- fitHypothesis(hd, threads = 1)
search <- function(db, ...) {
  suppressWarnings(searchDatabase(peaks, freq, db, known = "victim", references = refs["victim"],
                                  fst = 0.01, ...))
}
cat(sprintf("Host: %d cores available, load average %s\n", parallelly::availableCores(),
            paste(readLines("/proc/loadavg", warn = FALSE), collapse = "")))

# (1) Fixed parameters, one worker, one thread.
db <- simulateDatabase(n)
plan(sequential)
times <- vapply(1:2, function(i) system.time(r <- search(db, parameters = fd$parameters, threads = 1))[["elapsed"]], 0)
r <- search(db[db$`Sample Name` %in% c("suspect", "P000001"), ], parameters = fd$parameters, threads = 1)
cat(sprintf("(1) %d candidates at Hd's fitted parameters, one worker: %.2f s and %.2f s (%.3f ms per candidate)\n",
            n + 1, times[1], times[2], 1000 * min(times) / (n + 1)))

# (2) A refit per candidate: one worker against W multisession workers.
small <- simulateDatabase(nRefit - 1)
plan(sequential)
one <- system.time(ref <- search(small, refit = TRUE, seed = 1, threads = 1))[["elapsed"]]
cat(sprintf("(2) %d candidates refitted under both hypotheses: one worker %.2f s (%.3f s per candidate)\n",
            nRefit, one, one / nRefit))
for (w in workers) {
  plan(multisession, workers = w)
  invisible(value(future(NULL)))
  t <- system.time(got <- search(small, refit = TRUE, seed = 1, threads = 1))[["elapsed"]]
  plan(sequential)
  cat(sprintf("    W = %2d: %.2f s, speed-up %.2f (%.2f W), identical: %s\n", w, t, one / t, one / t / w,
              identical(got, ref)))
}
