# Times loglikGamma_allcomb1 through R's .C() on the demonstration's own
# models (scripts/demo builds the same ones) against the literal reference
# called the same way, both on one thread: Hp (victim and suspect known),
# Hd (victim known, one unknown) and the same evidence with two unknowns.
# Each time is the fastest of several batches of calls, the one least
# disturbed by other load.
#
# The library is timed twice: as the R package's routine (compiled with R's
# flags, -O2) and as the shared library of the CMake build (Release, the
# flags the reference is compiled with).
#
# Usage: Rscript bench/dotc.R <source root> <reference .so> <libpellorin.so>
# (scripts/bench runs it with the package installed in its build directory.)

suppressPackageStartupMessages(library(pellorin))
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) == 3)
root <- normalizePath(args[1])
referenceRoutine <- getNativeSymbolInfo("reference_allcomb1", dyn.load(args[2]))
packageRoutine <- pellorin:::C_loglikGamma_allcomb1
libraryRoutine <- getNativeSymbolInfo("loglikGamma_allcomb1", dyn.load(args[3]))
source(file.path(root, "demo", "simulate.R"))

frequencies <- readFrequencies(system.file("extdata", "norSTR_NorskDB_v2023.txt", package = "pellorin"))
demo <- demoCase(frequencies)
hypothesis <- function(contributors, known) demoModel(frequencies, demo, contributors, known)
models <- list(Hp = hypothesis(c("victim", "suspect"), c("victim", "suspect")),
               Hd = hypothesis(c("victim", "unknown"), "victim"),
               `Hd, two unknowns` = hypothesis(c("unknown1", "unknown2"), character()))

# Positions 2 to 42 of loglikGamma_allcomb1, in order, as the package passes them.
arguments <- pellorin:::modelArguments

# Seconds per call of f in the fastest of `batches` batches, each long enough to time.
timePerCall <- function(f, batches = 9) {
  f()
  n <- 1L
  repeat {
    t <- system.time(for (i in seq_len(n)) f())[["elapsed"]]
    if (t > 0.05) break
    n <- n * 2L
  }
  min(vapply(seq_len(batches), function(b) system.time(for (i in seq_len(n)) f())[["elapsed"]] / n, 0))
}

formatTime <- function(s) if (s >= 1e-3) sprintf("%.2f ms", s * 1e3) else sprintf("%.1f us", s * 1e6)

cat("\nloglikGamma_allcomb1 through .C(), one thread (the reference copies the arrays into its own model first)\n\n")
cat("| demonstration model | combinations per call | reference .C() | library .C() | ref / lib | package .C() | ref / package | log-likelihood / lib - ref |\n")
cat("|---|---:|---:|---:|---:|---:|---:|---:|\n")
for (name in names(models)) {
  model <- unclass(models[[name]])  # a plain list: the flat arrays and threadCount
  model$threadCount <- 1L
  model$combinationOffset <- as.integer(model$combinationOffset)
  values <- model[arguments]
  lengths <- vapply(values, length, 0L)
  library <- c(list(libraryRoutine, logLik = 0), values, list(NAOK = TRUE))
  package <- c(list(packageRoutine, logLik = 0), values, list(NAOK = TRUE))
  reference <- c(list(referenceRoutine, logLik = 0, lengths = as.integer(lengths)), values,
                 list(NAOK = TRUE))
  lib <- do.call(.C, library)$logLik
  ref <- do.call(.C, reference)$logLik
  tLib <- timePerCall(function() do.call(.C, library))
  tRef <- timePerCall(function() do.call(.C, reference))
  tPkg <- timePerCall(function() do.call(.C, package))
  cat(sprintf("| %s | %d | %s | %s | %.1fx | %s | %.1fx | %.6f / %.1e |\n", name, sum(model$combinationCount),
              formatTime(tRef), formatTime(tLib), tRef / tLib, formatTime(tPkg), tRef / tPkg, ref,
              abs(lib - ref)))
}
