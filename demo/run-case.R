# A two-person mixture over twenty markers, evaluated by libpellorin.so from
# R through .C(), the way a host package calls it.
#
# Usage: Rscript demo/run-case.R <path of libpellorin.so> <source root>

args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) == 2)
library <- normalizePath(args[1])
root <- normalizePath(args[2])
for (f in c("model.R", "reference.R", "frequencies.R")) source(file.path(root, "rpkg", "R", f))
source(file.path(root, "demo", "simulate.R"))

dll <- dyn.load(library)

callEntry <- function(name, first, h, threads) {
  .C(getNativeSymbolInfo(name, PACKAGE = dll),
     first, h$combinationCount, h$contributorCount, h$knownCount,
     h$mixtureProportions, h$peakMean, h$peakCv, h$degradationBase, h$stutterProportions,
     h$detectionThreshold, h$fst, h$dropinProbability, h$dropinLogDensity, h$parameterSetCount,
     h$markerCount, h$replicateCount, h$alleleCount, h$positionCount, h$alleleOffset,
     h$cellOffset, h$peakHeights, h$alleleFrequencies, h$typedAlleleTotal, h$typedAlleleCounts,
     h$fragmentSize, h$replicateParameterSet, h$replicateOffset, h$genotypeCount,
     h$genotypeAlleles, h$genotypeAlleleCounts, h$genotypeOffset, h$genotypeCountOffset,
     h$combinationOffset, h$stutterRelationCount, h$stutterFrom, h$stutterTo, h$stutterType,
     h$stutterOffset, h$knownGenotype, as.integer(threads), h$relativeGenotype,
     h$ibdProbabilities, NAOK = TRUE)[[1]]
}

frequencies <- readFrequencies(file.path(root, "data", "norSTR_NorskDB_v2023.txt"))
parameters <- list(mixture = c(victim = 0.7, suspect = 0.3), mean = 1500, cv = 0.25,
                   degradation = 0.85, stutter = c(0.08, 0.015))
replicates <- list(set = c(1, 1), threshold = c(50, 50), dropin = c(0.05, 0.05),
                   dropinRate = c(0.01, 0.01))
sim <- simulateMixture(frequencies, c("victim", "suspect"), parameters, replicates, seed = 2024)

# The defence hypothesis: the victim and one unknown person; the suspect's
# profile still counts as typed in the sub-population correction.
parameters$mixture <- c(victim = 0.7, unknown = 0.3)
case <- mixtureCase(frequencies, sim$profiles, sim$heights, c("victim", "unknown"),
                    known = "victim", typed = c("victim", "suspect"), parameters, replicates,
                    fst = 0.01)
model <- buildModel(case)

cat(sprintf("Case: %d markers, %d replicates, %d observed peak cells, contributors %s (known: victim)\n",
            model$markerCount, length(replicates$threshold), sum(model$peakHeights >= 50),
            paste(case$contributors, collapse = " + ")))

threads <- 0L
start <- proc.time()[["elapsed"]]
total <- callEntry("loglikGamma_allcomb1", 0, model, threads)
slots <- callEntry("loglikGamma_allcomb2", numeric(sum(model$combinationCount)), model, threads)
elapsed <- proc.time()[["elapsed"]] - start

logSumExp <- function(x) { top <- max(x); top + log(sum(exp(x - top))) }
perMarker <- vapply(seq_len(model$markerCount), function(m) {
  logSumExp(slots[model$combinationOffset[m] + seq_len(model$combinationCount[m])])
}, 0)
cat(sprintf("\n%-10s %7s %12s %16s\n", "marker", "alleles", "combinations", "log-likelihood"))
for (m in seq_len(model$markerCount)) {
  cat(sprintf("%-10s %7d %12d %16.5f\n", names(case$markers)[m], model$alleleCount[m],
              model$combinationCount[m], perMarker[m]))
}
cat(sprintf("%-10s %7s %12d %16.5f\n", "total", "", sum(model$combinationCount), total))
cat(sprintf("(sum of the markers' values: %.5f)\n", sum(perMarker)))

# Timing of the main entry point alone, averaged over repeated calls.
reps <- 200L
start <- proc.time()[["elapsed"]]
for (i in seq_len(reps)) callEntry("loglikGamma_allcomb1", 0, model, threads)
each <- (proc.time()[["elapsed"]] - start) / reps
cat(sprintf("\nTime: both entry points %.3f s; loglikGamma_allcomb1 %.3f ms per call (%d calls, threads %d)\n",
            elapsed, 1000 * each, reps, threads))
