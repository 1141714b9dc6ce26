# Measures the case decisions on the demonstration's case (the package's
# example files: victim and suspect, two replicates, twenty markers):
#
# (1) compareContributors() over 0 to 3 unknowns with the victim known,
#     3 starts per fit, on one core (plan(sequential), one thread), with W
#     workers of one thread each (plan(multisession, workers = W)) and with
#     W workers sharing the cores' threads (the default, threads = NULL);
# (2) sampleParameters(), 4 chains of 2,000 iterations (after 1,000 of
#     warm-up) for each hypothesis, on 4 workers of one thread each, with
#     the largest R-hat, and bayesianLR() from those draws;
# (3) nonContributorTest() with 10,000 random profiles on one worker with
#     one thread.
#
# Worker start-up (plan() and a first future that attaches pellorin) is
# timed on its own and not counted in the runs; every result under the
# workers is checked against the sequential one where both are run.
#
# Usage: R_LIBS=<library with pellorin> Rscript bench/decisions.R [W, default 4]
suppressPackageStartupMessages({
  library(pellorin)
  library(future)
})
args <- as.integer(commandArgs(trailingOnly = TRUE))
W <- if (length(args)) args[1] else 4L
ex <- function(f) system.file("extdata", f, package = "pellorin")
peaks <- readPeaks(ex("mixture-peaks.csv"))
refs <- readReferences(ex("references.csv"))
freq <- readFrequencies(ex("norSTR_NorskDB_v2023.txt"))
hp <- suppressWarnings(hypothesis(peaks, freq, known = c("victim", "suspect"), references = refs, fst = 0.01))
hd <- suppressWarnings(hypothesis(peaks, freq, known = "victim", unknowns = 1, references = refs, fst = 0.01))
fp <- fitHypothesis(hp, threads = 1)
fd <- fitHypothesis(hd, threads = 1)
elapsed <- function(expr) system.time(expr, gcFirst = FALSE)[["elapsed"]]
startWorkers <- function(w) {
  elapsed({
    plan(multisession, workers = w)
    invisible(future.apply::future_lapply(seq_len(w), function(i) requireNamespace("pellorin"),
                                          future.seed = TRUE))
  })
}
rows <- list()
row <- function(what, setting, seconds, result) {
  rows[[length(rows) + 1]] <<- data.frame(measurement = what, setting = setting, seconds = round(seconds, 2),
                                          result = result, stringsAsFactors = FALSE)
  cat(sprintf("%-44s %-34s %7.2f s  %s\n", what, setting, seconds, result))
}

# (1) The number of contributors.
compare <- function(threads = 1L) {
  suppressWarnings(compareContributors(peaks, freq, known = "victim", references = refs["victim"],
                                       unknowns = 0:3, fst = 0.01, threads = threads))
}
plan(sequential)
t1 <- elapsed(c1 <- compare())
row("compareContributors(), 0 to 3 unknowns", "1 core (sequential, 1 thread)", t1,
    sprintf("picks %d; fits %s s", attr(c1, "chosen"), paste(sprintf("%.1f", c1$time), collapse = "/")))
up <- startWorkers(W)
tW <- elapsed(cW <- compare())
stopifnot(identical(cW$logLik, c1$logLik))
row("compareContributors(), 0 to 3 unknowns", sprintf("%d workers x 1 thread", W), tW,
    sprintf("identical to sequential; worker start-up %.1f s", up))
# The package's default: the cores divided among the workers, so that the
# largest number of unknowns, which takes the longest, runs on several.
tD <- elapsed(cD <- compare(NULL))
stopifnot(attr(cD, "chosen") == attr(c1, "chosen"))
row("compareContributors(), 0 to 3 unknowns", sprintf("%d workers x %d threads (default)", W,
                                                     max(1L, pellorinThreads() %/% W)), tD,
    sprintf("picks %d; fits %s s", attr(cD, "chosen"), paste(sprintf("%.1f", cD$time), collapse = "/")))

# (2) The sampler, 4 chains per hypothesis on 4 workers.
if (W != 4) up <- startWorkers(4)
ts <- elapsed({
  sp <- sampleParameters(fp, iterations = 2000, chains = 4, seed = 1, threads = 1)
  sd <- sampleParameters(fd, iterations = 2000, chains = 4, seed = 2, threads = 1)
})
rhat <- max(sp$diagnostics$Rhat, sd$diagnostics$Rhat)
row("sampleParameters(), Hp and Hd, 4 x 2,000 each", "4 workers x 1 thread", ts,
    sprintf("largest R-hat %.3f, smallest ESS %.0f", rhat, min(sp$diagnostics$ESS, sd$diagnostics$ESS)))
plan(sequential)
tb <- elapsed(b <- bayesianLR(sp, sd, importance = 2000))
row("bayesianLR() from those draws", "session, all threads", tb,
    sprintf("MLE %.3f, median %.3f, conservative %.3f, integrated %.3f +- %.3f", b$mle, b$median, b$conservative,
            b$integrated[["log10LR"]], b$integrated[["se"]]))

# (3) The non-contributor test.
tn <- elapsed(nc <- suppressWarnings(nonContributorTest(hp, fd, n = 10000, evidence = peaks, frequencies = freq,
                                                        references = refs, seed = 1, threads = 1)))
row("nonContributorTest(), 10,000 profiles", "1 worker (sequential, 1 thread)", tn,
    sprintf("p = %.3g, largest random log10 LR %.2f", nc$p.value, nc$max))
cat(sprintf("\nR-hat below 1.05 for every parameter: %s\n", rhat < 1.05))
