# The time of a case of one kit without calibration (the example case:
# Hp and Hd with two unknowns hypothesised and fitted, 2 starts, 1
# thread), with the log-likelihoods to all digits, so that two builds
# compare bit for bit and in speed: run it with each build's library,
# alternately.
#
# Usage: R_LIBS=<library> Rscript bench/one-kit-fit-time.R [repeats]
args <- commandArgs(trailingOnly = TRUE)
repeats <- if (length(args)) as.integer(args[1]) else 7L
suppressPackageStartupMessages(library(pellorin))
ex <- function(f) system.file("extdata", f, package = "pellorin")
peaks <- readPeaks(ex("mixture-peaks.csv"))
refs <- readReferences(ex("references.csv"))
freq <- readFrequencies(ex("norSTR_NorskDB_v2023.txt"))
kit <- readKit(ex("example-kit-bins.txt"))
run <- function() {
  hp <- suppressWarnings(hypothesis(peaks, freq, known = c("victim", "suspect"), references = refs, kit = kit))
  hd <- suppressWarnings(hypothesis(peaks, freq, known = "victim", unknowns = 2, references = refs, kit = kit))
  c(fitHypothesis(hp, starts = 2, threads = 1)$logLik, fitHypothesis(hd, starts = 2, threads = 1)$logLik)
}
ll <- run()
times <- replicate(repeats, system.time(run())[["elapsed"]])
cat(sprintf("logLik Hp %.17g, Hd %.17g; time median %.3f s, min %.3f s (%d repeats)\n", ll[1], ll[2], median(times),
            min(times), repeats))
