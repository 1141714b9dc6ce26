# Per-call overhead of the R package against the entry point itself, on
# the demonstration's Hd model (victim known, one unknown, twenty markers).
#
#   R_LIBS=<library with pellorin> Rscript bench/r_overhead.R <source root> \
#     <libpellorin_entry_timing.so> [calls]
#
# (scripts/bench runs it on its own build). For each thread count it times,
# in one run and alternating, R's call loglikGamma_allcomb1(model, threads)
# in a loop and the entry point called the same number of times from C on
# the same vectors (no R in between: bench/entry_timing.cpp, linked against
# the CMake build's shared library, which is compiled with the Release
# flags where the package's copy has R's), and
# prints microseconds per call and their ratio (the best of 15 rounds of
# each; the machine may be shared, and the best round is the least
# disturbed).
# For comparison, the way the package called before the classed model:
# checkModel() and .C() with every array copied in and out. Last, the cost
# of changing the five fitted parameters between calls.
suppressPackageStartupMessages(library(pellorin))
args <- commandArgs(trailingOnly = TRUE)
root <- normalizePath(args[1])
timing <- getNativeSymbolInfo("time_allcomb1", dyn.load(args[2]))
calls <- if (length(args) > 2) as.integer(args[3]) else 500L
rounds <- 15L
source(file.path(root, "demo", "simulate.R"))
frequencies <- readFrequencies(system.file("extdata", "norSTR_NorskDB_v2023.txt", package = "pellorin"))
hd <- demoModel(frequencies, demoCase(frequencies), c("victim", "unknown"), "victim")
ns <- asNamespace("pellorin")
flat <- unclass(hd)
entryOnly <- function(threads) {
  values <- lapply(setNames(ns$modelArguments, ns$modelArguments),
                   function(n) if (n == "threadCount") as.integer(threads) else flat[[n]])
  do.call(.C, c(list(timing, seconds = 0, times = as.integer(calls), logLik = 0), values,
                list(NAOK = TRUE)))$seconds
}
package <- function(threads) {
  t <- system.time(for (i in seq_len(calls)) loglikGamma_allcomb1(hd, threads))[["elapsed"]]
  t / calls
}
previous <- function(threads) {
  model <- lapply(setNames(ns$modelArguments, ns$modelArguments),
                  function(n) if (n == "threadCount") as.integer(threads) else flat[[n]])
  args <- c(list(ns$C_loglikGamma_allcomb1, logLik = 0), model, list(NAOK = TRUE))
  t <- system.time(for (i in seq_len(calls %/% 4)) {
    checkModel(flat, "allcomb1")
    do.call(.C, args)
  })[["elapsed"]]
  t / (calls %/% 4)
}
cat(sprintf("demonstration's Hd model: %d markers, %d combinations per call; %d calls per round\n",
            hd$markerCount, sum(hd$combinationCount), calls))
cat(sprintf("%7s %14s %14s %7s %22s\n", "threads", "entry (us)", "package (us)", "ratio", "checkModel + .C (us)"))
for (threads in c(1L, 2L, 4L)) {
  best <- c(entry = Inf, package = Inf)
  for (round in seq_len(rounds)) {
    best["entry"] <- min(best["entry"], entryOnly(threads))
    best["package"] <- min(best["package"], package(threads))
  }
  old <- previous(threads)
  cat(sprintf("%7d %14.1f %14.1f %7.3f %22.1f\n", threads, 1e6 * best["entry"], 1e6 * best["package"],
              best["package"] / best["entry"], 1e6 * old))
}

# Parameter changes between calls, as an optimiser makes them: the five
# fitted parameters of the demonstration, one `$<-` each or one
# setParameters() with all five, against the same assignments on the plain
# list.
x <- c(0.3, 1500, 0.25, 0.85, 0.08, 0.015)
byReplacement <- function(model) {
  model$mixtureProportions <- c(1 - x[1], x[1])
  model$peakMean <- x[2]
  model$peakCv <- x[3]
  model$degradationBase <- x[4]
  model$stutterProportions <- x[5:6]
  model
}
bySetParameters <- function(model) {
  setParameters(model, mixtureProportions = c(1 - x[1], x[1]), peakMean = x[2], peakCv = x[3],
                degradationBase = x[4], stutterProportions = x[5:6])
}
perCall <- function(f, model) {
  min(replicate(rounds, system.time(for (i in seq_len(calls)) f(model))[["elapsed"]])) / calls
}
cat(sprintf("five parameter changes: $<- %.1f us, setParameters %.1f us, on the plain list %.1f us\n",
            1e6 * perCall(byReplacement, hd), 1e6 * perCall(bySetParameters, hd),
            1e6 * perCall(byReplacement, flat)))
