# Models shared by the R host tests.

# One marker, one unknown contributor, two alleles of frequency 0.5, both
# peaks at 1000, no stutter: the worked example of the library's
# documentation (log-likelihood -15.03457).
workedExample <- function() {
  list(
    combinationCount = 3L, contributorCount = 1L, knownCount = 0L,
    mixtureProportions = 1, peakMean = 1000, peakCv = 0.5, degradationBase = 1,
    stutterProportions = c(0, 0), detectionThreshold = 50, fst = 0,
    dropinProbability = 0.05, dropinLogDensity = c(-7, -7), dropinLogCumulative = c(-1, -1),
    parameterSetCount = 1L, markerCount = 1L, replicateCount = 1L, alleleCount = 2L,
    positionCount = 2L, alleleOffset = 0L, cellOffset = 0L, peakHeights = c(1000, 1000),
    alleleFrequencies = c(0.5, 0.5), typedAlleleTotal = 0, typedAlleleCounts = c(0, 0),
    fragmentSize = c(0, 0), replicateParameterSet = 0L, replicateOffset = 0L,
    genotypeCount = 3L, genotypeAlleles = c(0L, 0L, 0L, 1L, 1L, 1L),
    genotypeAlleleCounts = c(2L, 0L, 1L, 1L, 0L, 2L), genotypeOffset = 0L,
    genotypeCountOffset = 0L, combinationOffset = 0L, stutterRelationCount = 0L,
    stutterFrom = integer(), stutterTo = integer(), stutterType = integer(), stutterOffset = 0L,
    knownGenotype = -1L, relativeGenotype = -1L, ibdProbabilities = c(1, 0, 0)
  )
}

# Two markers, three contributors: K known, U1 unknown with a typed
# relative (a child or sibling: IBD 0.25, 0.5, 0.25), U2 unknown. Marker
# "M1" has two replicates on different parameter sets, back and forward
# stutter into allele and stutter-only positions, a drop-out, a peak exactly
# at the threshold and a NaN height; marker "M2" has one replicate, a
# micro-variant allele, sub-population correction and a rest allele "Q".
richerCase <- function() {
  list(
    contributors = c("K", "U1", "U2"),
    fst = 0.02,
    markers = list(
      M1 = list(
        frequencies = c("10" = 0.15, "11" = 0.3, "12" = 0.35, "14" = 0.2),
        size = c("10" = 0.2, "11" = 0.3, "12" = 0.4, "14" = 0.6),
        heights = list(c("10" = 620, "11" = 1450, "12" = 50, "14" = 30),
                       c("10" = 500, "11" = NaN, "12" = 870, "14" = 260))
      ),
      M2 = list(
        frequencies = c("7" = 0.4, "8" = 0.25, "9.3" = 0.2),
        size = c("7" = 1, "8" = 1.1, "9.3" = 1.3),
        fst = 0.05,
        heights = list(c("7" = 980, "8" = 410, "9.3" = 75))
      )
    ),
    known = list(K = list(M1 = c("11", "12"), M2 = c("7", "7"))),
    typed = "K",
    relatives = list(U1 = list(ibd = c(0.25, 0.5, 0.25),
                               genotypes = list(M1 = c("10", "14"), M2 = c("8", "9.3")))),
    parameterSets = list(
      list(mixture = c(K = 0.5, U1 = 0.3, U2 = 0.2), mean = 1200, cv = 0.35, degradation = 0.8,
           stutter = c(0.08, 0.02)),
      list(mixture = c(K = 0.45, U1 = 0.35, U2 = 0.2), mean = 900, cv = 0.25, degradation = 0.7,
           stutter = c(0.1, 0.03))
    ),
    replicates = list(set = c(1, 2), threshold = c(50, 60), dropin = c(0.05, 0.02),
                      dropinRate = c(0.01, 0.02))
  )
}

# The same model laid out differently: markers stored in reverse order in
# every sliced array, a gap of `gap` elements before and between slices,
# gaps filled with `doubleFill` / `intFill`. A correct library gives the same
# results for both layouts, and never reads a gap.
relayout <- function(model, gap = 3L, doubleFill = NaN, intFill = 999999L) {
  nM <- model$markerCount[1]
  groups <- list(
    alleleOffset = list(arrays = c("alleleFrequencies", "typedAlleleCounts"),
                        size = function(m) model$alleleCount[m]),
    cellOffset = list(arrays = c("peakHeights", "dropinLogDensity", "dropinLogCumulative", "fragmentSize"),
                      size = function(m) model$alleleCount[m] * model$replicateCount[m]),
    replicateOffset = list(arrays = c("detectionThreshold", "dropinProbability", "replicateParameterSet"),
                           size = function(m) model$replicateCount[m]),
    genotypeOffset = list(arrays = "genotypeAlleles", size = function(m) 2L * model$genotypeCount[m]),
    genotypeCountOffset = list(arrays = "genotypeAlleleCounts",
                               size = function(m) model$genotypeCount[m] * model$alleleCount[m]),
    stutterOffset = list(arrays = c("stutterFrom", "stutterTo", "stutterType"),
                         size = function(m) model$stutterRelationCount[m]),
    combinationOffset = list(arrays = character(), size = function(m) model$combinationCount[m])
  )
  out <- model
  for (offsetName in names(groups)) {
    grp <- groups[[offsetName]]
    newOffset <- integer(nM)
    for (name in grp$arrays) out[[name]] <- if (is.integer(model[[name]])) integer() else numeric()
    pos <- 0L
    for (m in rev(seq_len(nM))) {
      pos <- pos + gap
      newOffset[m] <- pos
      n <- grp$size(m)
      for (name in grp$arrays) {
        x <- model[[name]]
        fill <- if (is.integer(x)) rep(intFill, gap) else rep(doubleFill, gap)
        out[[name]] <- c(out[[name]], fill, x[model[[offsetName]][m] + seq_len(n)])
      }
      pos <- pos + n
    }
    for (name in grp$arrays) {
      x <- model[[name]]
      out[[name]] <- c(out[[name]], if (is.integer(x)) rep(intFill, gap) else rep(doubleFill, gap))
    }
    out[[offsetName]] <- newOffset
  }
  attr(out, "slots") <- pos + gap
  out
}

# Moves the values of a vector laid out like `from` (per cell or per
# combination, named by offsetName and a size function) into the layout of
# `to`; positions that are not part of any slice become `fill`.
moveSlices <- function(x, from, to, offsetName, size, length, fill) {
  out <- rep(fill, length)
  for (m in seq_len(from$markerCount[1])) {
    n <- size(from, m)
    out[to[[offsetName]][m] + seq_len(n)] <- x[from[[offsetName]][m] + seq_len(n)]
  }
  out
}
cellSize <- function(model, m) model$alleleCount[m] * model$replicateCount[m]
combinationSize <- function(model, m) model$combinationCount[m]
