# R front ends of the three native entry points. Each one checks the model
# against the index formulas of the flat arrays (the only place where the
# arrays' lengths are known: the native code receives bare pointers), then
# calls the registered routine through .C with every argument in its
# position.

doubleArguments <- c(
  "mixtureProportions", "peakMean", "peakCv", "degradationBase", "stutterProportions",
  "detectionThreshold", "fst", "dropinProbability", "dropinLogDensity", "peakHeights",
  "alleleFrequencies", "typedAlleleTotal", "typedAlleleCounts", "fragmentSize",
  "ibdProbabilities", "dropinLogCumulative"
)

# Positions 2 to 42 of loglikGamma_allcomb1 and loglikGamma_allcomb2, in order.
modelArguments <- c(
  "combinationCount", "contributorCount", "knownCount", "mixtureProportions", "peakMean",
  "peakCv", "degradationBase", "stutterProportions", "detectionThreshold", "fst",
  "dropinProbability", "dropinLogDensity", "parameterSetCount", "markerCount",
  "replicateCount", "alleleCount", "positionCount", "alleleOffset", "cellOffset",
  "peakHeights", "alleleFrequencies", "typedAlleleTotal", "typedAlleleCounts",
  "fragmentSize", "replicateParameterSet", "replicateOffset", "genotypeCount",
  "genotypeAlleles", "genotypeAlleleCounts", "genotypeOffset", "genotypeCountOffset",
  "combinationOffset", "stutterRelationCount", "stutterFrom", "stutterTo", "stutterType",
  "stutterOffset", "knownGenotype", "threadCount", "relativeGenotype", "ibdProbabilities"
)

# Smallest length that an array must have so that every index its formula
# reaches for these dimensions exists: max over markers of offset + extent,
# over the markers whose slice is not empty.
sliceEnd <- function(offset, extent) {
  used <- extent > 0
  if (!any(used)) 0 else max(as.double(offset[used]) + extent[used])
}

# Check a flat model against the index formulas
#
# Verifies that every array that an entry point reads is present, has the
# right type (integer or double) and is at least as long as its index
# formula requires for the model's dimensions. It is called by
# loglikGamma_allcomb1() and its siblings before the native
# call; the native code cannot check lengths itself. Returns the model
# invisibly; an error names the first array that fails. See ?checkModel.
checkModel <- function(model, entry = c("allcomb1", "allcomb2", "cumprob")) {
  entry <- match.arg(entry)
  if (!is.list(model)) stop("the model must be a named list of flat arrays", call. = FALSE)
  needed <- setdiff(modelArguments, "threadCount")
  if (entry == "cumprob") needed <- c(needed, "dropinLogCumulative")
  if (entry != "allcomb2") needed <- setdiff(needed, "combinationOffset")
  missing <- setdiff(needed, names(model))
  if (length(missing)) {
    stop("model lacks ", paste(missing, collapse = ", "), call. = FALSE)
  }
  for (name in needed) {
    x <- model[[name]]
    if (name %in% doubleArguments) {
      if (!is.double(x)) stop("model$", name, " must be a double vector (use as.double), not ",
                              typeof(x), call. = FALSE)
    } else {
      if (!is.integer(x)) stop("model$", name, " must be an integer vector (use as.integer), not ",
                               typeof(x), call. = FALSE)
      if (anyNA(x)) stop("model$", name, " contains NA", call. = FALSE)
    }
  }
  scalar <- function(name) {
    if (length(model[[name]]) < 1) stop("model$", name, " must have one element", call. = FALSE)
    model[[name]][1]
  }
  nC <- scalar("contributorCount")
  nS <- scalar("parameterSetCount")
  nM <- scalar("markerCount")
  perMarker <- c("combinationCount", "knownCount", "fst", "replicateCount", "alleleCount",
                 "positionCount", "alleleOffset", "cellOffset", "typedAlleleTotal",
                 "replicateOffset", "genotypeCount", "genotypeOffset", "genotypeCountOffset",
                 "stutterRelationCount", "stutterOffset")
  if (entry == "allcomb2") perMarker <- c(perMarker, "combinationOffset")
  need <- function(name, len, formula) {
    if (length(model[[name]]) < len) {
      stop(sprintf("model$%s has %d elements but needs %.0f (%s)", name, length(model[[name]]),
                   len, formula), call. = FALSE)
    }
  }
  for (name in perMarker) need(name, nM, "one per marker")
  need("mixtureProportions", nC * nS, "contributorCount * parameterSetCount")
  for (name in c("peakMean", "peakCv", "degradationBase")) need(name, nS, "one per parameter set")
  need("stutterProportions", 2 * nS, "two per parameter set")
  need("ibdProbabilities", 3 * nC, "three per contributor")
  need("knownGenotype", nM * nC, "markerCount * contributorCount")
  need("relativeGenotype", nM * nC, "markerCount * contributorCount")
  if (nM <= 0) return(invisible(model))
  m <- seq_len(nM)
  R <- model$replicateCount[m]
  A <- model$alleleCount[m]
  G <- model$genotypeCount[m]
  S <- model$stutterRelationCount[m]
  offsets <- c("alleleOffset", "cellOffset", "replicateOffset", "genotypeOffset",
               "genotypeCountOffset", "stutterOffset", if (entry == "allcomb2") "combinationOffset")
  for (name in offsets) {
    bad <- which(model[[name]][m] < 0)
    if (length(bad)) stop(sprintf("model$%s[%d] is negative", name, bad[1]), call. = FALSE)
  }
  cells <- sliceEnd(model$cellOffset[m], as.double(A) * R)
  for (name in c("dropinLogDensity", "peakHeights", "fragmentSize",
                 if (entry == "cumprob") "dropinLogCumulative")) {
    need(name, cells, "cellOffset[m] + alleleCount[m] * replicateCount[m]")
  }
  reps <- sliceEnd(model$replicateOffset[m], R)
  for (name in c("detectionThreshold", "dropinProbability", "replicateParameterSet")) {
    need(name, reps, "replicateOffset[m] + replicateCount[m]")
  }
  alleles <- sliceEnd(model$alleleOffset[m], A)
  for (name in c("alleleFrequencies", "typedAlleleCounts")) {
    need(name, alleles, "alleleOffset[m] + alleleCount[m]")
  }
  need("genotypeAlleles", sliceEnd(model$genotypeOffset[m], 2 * as.double(G)),
       "genotypeOffset[m] + 2 * genotypeCount[m]")
  need("genotypeAlleleCounts", sliceEnd(model$genotypeCountOffset[m], as.double(G) * A),
       "genotypeCountOffset[m] + genotypeCount[m] * alleleCount[m]")
  for (name in c("stutterFrom", "stutterTo", "stutterType")) {
    need(name, sliceEnd(model$stutterOffset[m], S), "stutterOffset[m] + stutterRelationCount[m]")
  }
  invisible(model)
}

threadArgument <- function(threads) {
  if (length(threads) != 1 || is.na(threads) || threads != round(threads)) {
    stop("threads must be one whole number (0: one per processor)", call. = FALSE)
  }
  as.integer(threads)
}

modelCall <- function(model, threads) {
  args <- model[setdiff(modelArguments, c("threadCount", "combinationOffset"))]
  args$threadCount <- threadArgument(threads)
  args$combinationOffset <- if (is.null(model$combinationOffset)) integer(1) else model$combinationOffset
  args[modelArguments]
}

# The three entry points (see ?loglikGamma_allcomb1). Each checks the model,
# allocates its own output and returns it: allcomb1 the total added to
# logLik, allcomb2 the per-combination vector indexed like
# combinationOffset, cumprob the per-cell vector; unwritten slots are NA.
loglikGamma_allcomb1 <- function(model, threads = 0L, logLik = 0) {
  checkModel(model, "allcomb1")
  res <- do.call(.C, c(list(C_loglikGamma_allcomb1, logLik = as.double(logLik)),
                       modelCall(model, threads), list(NAOK = TRUE)))
  res$logLik
}

loglikGamma_allcomb2 <- function(model, threads = 0L) {
  checkModel(model, "allcomb2")
  m <- seq_len(max(0L, model$markerCount[1]))
  slots <- sliceEnd(model$combinationOffset[m], model$combinationCount[m])
  res <- do.call(.C, c(list(C_loglikGamma_allcomb2, combinationLogLik = rep(NA_real_, max(1, slots))),
                       modelCall(model, threads), list(NAOK = TRUE)))
  res$combinationLogLik[seq_len(slots)]
}

loglikGamma_cumprob <- function(model, heightUpperBound = 0,
                                dropinLogCumulative = model$dropinLogCumulative, threads = 0L) {
  model$dropinLogCumulative <- dropinLogCumulative
  checkModel(model, "cumprob")
  if (length(heightUpperBound) != 1 || !is.numeric(heightUpperBound)) {
    stop("heightUpperBound must be one number", call. = FALSE)
  }
  m <- seq_len(max(0L, model$markerCount[1]))
  cells <- sliceEnd(model$cellOffset[m], as.double(model$alleleCount[m]) * model$replicateCount[m])
  args <- modelCall(model, threads)
  res <- do.call(.C, c(list(C_loglikGamma_cumprob, cumulativeLik = rep(NA_real_, max(1, cells)),
                            heightUpperBound = as.double(heightUpperBound)),
                       args[1:12], list(dropinLogCumulative = as.double(dropinLogCumulative)),
                       args[13:41], list(NAOK = TRUE)))
  res$cumulativeLik[seq_len(cells)]
}
