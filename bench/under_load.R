# The demonstration's models through the package's loglikGamma_allcomb1,
# and a fit of its Hd hypothesis (fitHypothesis), on one thread against the
# default threads (pellorinThreads()), on the machine as it is and with one
# busy process per core started and ended here (forked R processes that
# spin). A call's figure is the median of nine rounds, each timing one
# thread and then the default threads for at least a tenth of a second of
# calls; a fit's, the median of five rounds. Ratios compare figures of
# this run only.
#
# Usage: Rscript bench/under_load.R <source root>
# (scripts/bench runs it with the package installed in its build directory.)

suppressPackageStartupMessages(library(pellorin))
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) == 1)
root <- normalizePath(args[1])
source(file.path(root, "demo", "simulate.R"))
ex <- function(f) system.file("extdata", f, package = "pellorin")

frequencies <- readFrequencies(ex("norSTR_NorskDB_v2023.txt"))
demo <- demoCase(frequencies)
# As demoModel, with a mixture proportion per contributor.
model <- function(contributors, known, mixture = demo$truth$mixture) {
  parameters <- demo$truth
  parameters$mixture <- setNames(mixture, contributors)
  buildModel(mixtureCase(frequencies, demo$sim$profiles, demo$sim$heights, contributors, known = known,
                         typed = c("victim", "suspect"), parameters, demo$replicates, 0.01))
}
models <- list(Hp = model(c("victim", "suspect"), c("victim", "suspect")),
               Hd = model(c("victim", "unknown"), "victim"),
               `Hd, two unknowns` = model(c("unknown1", "unknown2"), character()),
               `Hd, victim and two unknowns` = model(c("victim", "unknown1", "unknown2"), "victim", c(0.6, 0.25, 0.15)))
peaks <- readPeaks(ex("mixture-peaks.csv"))
refs <- readReferences(ex("references.csv"))
# (the alleles the table lacks are known from the demonstration: no warning here)
hd <- suppressWarnings(hypothesis(peaks, frequencies, known = "victim", unknowns = 1, references = refs, fst = 0.01))
threads <- pellorinThreads()

perCall <- function(f) {
  f()
  n <- 0L
  start <- proc.time()[["elapsed"]]
  repeat {
    f()
    n <- n + 1L
    elapsed <- proc.time()[["elapsed"]] - start
    if (elapsed >= 0.1 && n >= 3L) return(elapsed / n)
  }
}
rounds <- function(k, one, all) {
  t <- vapply(seq_len(k), function(i) c(one(), all()), c(0, 0))
  apply(t, 1, stats::median)
}
callFigures <- function(m) rounds(9, function() perCall(function() loglikGamma_allcomb1(m, 1L)),
                                  function() perCall(function() loglikGamma_allcomb1(m, threads)))
fitTime <- function(n) system.time(fitHypothesis(hd, threads = n))[["elapsed"]]
fitFigures <- function() rounds(5, function() fitTime(1L), function() fitTime(threads))
measure <- function() c(lapply(models, callFigures), list(`fit of Hd` = fitFigures()))

loadAverage <- function() {
  l <- tryCatch(scan("/proc/loadavg", what = "", n = 1, quiet = TRUE), error = function(e) NA)
  as.numeric(l)
}

# One spinning R process per core, forked from this one; killed and reaped
# on every exit of the measurement.
busyProcesses <- function(n) {
  lapply(seq_len(n), function(i) parallel::mcparallel(repeat {}, silent = TRUE))
}
endBusy <- function(jobs) {
  pids <- vapply(jobs, function(j) j$pid, 0L)
  tools::pskill(pids, tools::SIGKILL)
  invisible(suppressWarnings(parallel::mccollect(jobs, wait = TRUE)))  # killed: no results
}

cores <- pellorin:::availableThreads()
quietLoad <- loadAverage()
quiet <- measure()
jobs <- busyProcesses(cores)
busy <- tryCatch({
  figures <- measure()
  busyLoad <- loadAverage()
  figures
}, finally = endBusy(jobs))

formatTime <- function(s) {
  if (s >= 1) sprintf("%.2f s", s) else if (s >= 1e-3) sprintf("%.2f ms", s * 1e3) else sprintf("%.1f us", s * 1e6)
}
cat(sprintf(paste0("\nunder load, through R: one thread against the default %d threads (pellorinThreads()); ",
                   "load average %.1f before the quiet runs, %.1f at the end of the runs with %d busy processes\n\n"),
            threads, quietLoad, busyLoad, cores))
cat("| demonstration model | quiet 1 thread | quiet default | 1 / default | busy 1 thread | busy default | default / 1 |\n")
cat("|---|---:|---:|---:|---:|---:|---:|\n")
for (name in names(quiet)) {
  q <- quiet[[name]]
  b <- busy[[name]]
  cat(sprintf("| %s | %s | %s | %.2fx | %s | %s | %.2f |\n", name, formatTime(q[1]), formatTime(q[2]), q[1] / q[2],
              formatTime(b[1]), formatTime(b[2]), b[2] / b[1]))
}
