# Example-grade host code: builds the flat arrays of the native entry points
# from a readable description of a case. It enumerates the genotypes of
# every marker, places back and forward stutter, computes the drop-in terms
# and lays every array out compactly, marker after marker. A production host
# package would add its own allele handling (lumping of rare alleles, marker
# kits, size tables); the library serves any layout that meets the index
# formulas.

# Build the flat model of a case (see ?buildModel for the case's fields).
# It enumerates every unordered genotype of the listed alleles, adds back
# stutter (one repeat shorter, stutter type 0) and forward stutter (one
# repeat longer, type 1) for alleles with numeric names, and models drop-in
# heights as exponential above the detection threshold minus 1. The
# attribute "case" keeps the allele and position names of every marker.
buildModel <- function(case, heightUpperBound = 0) {
  contributors <- case$contributors
  nC <- length(contributors)
  reps <- case$replicates
  parameterSets <- case$parameterSets
  markerNames <- names(case$markers)
  known <- if (is.null(case$known)) list() else case$known
  relatives <- if (is.null(case$relatives)) list() else case$relatives
  typedProfiles <- if (is.null(case$typed)) unname(known) else case$typed
  stopIfNot <- function(ok, ...) if (!ok) stop(..., call. = FALSE)
  stopIfNot(all(names(known) %in% contributors), "known: unknown contributor name")
  stopIfNot(all(names(relatives) %in% contributors), "relatives: unknown contributor name")

  out <- list(
    combinationCount = integer(), knownCount = integer(), replicateCount = integer(),
    alleleCount = integer(), positionCount = integer(), genotypeCount = integer(),
    stutterRelationCount = integer(), fst = numeric(), typedAlleleTotal = numeric(),
    alleleOffset = integer(), cellOffset = integer(), replicateOffset = integer(),
    genotypeOffset = integer(), genotypeCountOffset = integer(), stutterOffset = integer(),
    combinationOffset = integer(), detectionThreshold = numeric(), dropinProbability = numeric(),
    replicateParameterSet = integer(), peakHeights = numeric(), dropinLogDensity = numeric(),
    dropinLogCumulative = numeric(), fragmentSize = numeric(), alleleFrequencies = numeric(),
    typedAlleleCounts = numeric(), genotypeAlleles = integer(), genotypeAlleleCounts = integer(),
    stutterFrom = integer(), stutterTo = integer(), stutterType = integer(),
    knownGenotype = integer(), relativeGenotype = integer()
  )
  layout <- list()
  for (markerName in markerNames) {
    mk <- case$markers[[markerName]]
    freq <- mk$frequencies
    stopIfNot(!is.null(names(freq)), "marker ", markerName, ": frequencies need allele names")
    rest <- 1 - sum(freq)
    if (rest > 1e-9) freq <- c(freq, Q = rest)
    alleles <- names(freq)
    A <- length(alleles)
    heights <- mk$heights
    R <- length(heights)
    stopIfNot(R <= length(reps$threshold), "marker ", markerName, ": more replicates than replicate settings")
    for (h in heights) {
      stopIfNot(all(names(h) %in% alleles), "marker ", markerName, ": peak at an allele without frequency: ",
                paste(setdiff(names(h), alleles), collapse = ", "))
    }
    # Genotypes: every unordered pair of alleles, (i, j) with i <= j.
    pairs <- which(upper.tri(diag(A), diag = TRUE), arr.ind = TRUE)
    pairs <- pairs[order(pairs[, 1], pairs[, 2]), , drop = FALSE]
    G <- nrow(pairs)
    genotypeIndex <- function(g, who) {
      pos <- match(g, alleles)
      stopIfNot(length(g) == 2 && !anyNA(pos), "marker ", markerName, ", ", who,
                ": genotype needs two alleles of the marker, got ", paste(g, collapse = "/"))
      pos <- sort(pos)
      which(pairs[, 1] == pos[1] & pairs[, 2] == pos[2]) - 1L
    }
    copies <- matrix(0L, G, A)
    for (g in seq_len(G)) {
      copies[g, pairs[g, 1]] <- copies[g, pairs[g, 1]] + 1L
      copies[g, pairs[g, 2]] <- copies[g, pairs[g, 2]] + 1L
    }
    # Stutter: allele a stutters back to a - 1 and forward to a + 1. A target
    # that is not an allele of the marker becomes a stutter-only position.
    positions <- alleles
    from <- integer(); to <- integer(); type <- integer()
    repeats <- suppressWarnings(as.numeric(alleles))
    for (p in seq_len(A)) {
      if (is.na(repeats[p])) next
      for (t in 0:1) {
        target <- format(round(repeats[p] + if (t == 0) -1 else 1, 1), nsmall = 0)
        q <- match(target, positions)
        if (is.na(q)) {
          positions <- c(positions, target)
          q <- length(positions)
        }
        from <- c(from, p - 1L); to <- c(to, q - 1L); type <- c(type, t)
      }
    }
    # Genotypes of the contributors.
    knownG <- rep(-1L, nC)
    relativeG <- rep(-1L, nC)
    for (c in seq_len(nC)) {
      who <- contributors[c]
      g <- known[[who]][[markerName]]
      if (!is.null(g)) knownG[c] <- genotypeIndex(g, who)
      rg <- relatives[[who]]$genotypes[[markerName]]
      if (!is.null(rg)) relativeG[c] <- genotypeIndex(rg, paste("relative of", who))
    }
    U <- sum(knownG < 0)
    typed <- numeric(A)
    for (prof in typedProfiles) {
      g <- prof[[markerName]]
      if (is.null(g)) next
      pos <- match(g, alleles)
      stopIfNot(!anyNA(pos), "marker ", markerName, ": typed allele without frequency")
      for (q in pos) typed[q] <- typed[q] + 1
    }
    size <- numeric(A)
    if (!is.null(mk$size)) size[match(names(mk$size), alleles)] <- mk$size
    size[is.na(size)] <- 0
    # Cells p * R + r, allele positions only.
    heightCells <- numeric(A * R)
    thresholdRep <- reps$threshold[seq_len(R)]
    for (r in seq_len(R)) {
      h <- numeric(A)
      h[match(names(heights[[r]]), alleles)] <- heights[[r]]
      heightCells[(seq_len(A) - 1) * R + r] <- h
    }
    repOfCell <- rep(seq_len(R), times = A)
    lambda <- reps$dropinRate[repOfCell]
    # Drop-in heights: exponential with rate lambda above T - 1. The
    # cumulative term is the drop-in probability of the interval (T - 1, x]
    # with x the upper bound, or the cell's own height when the bound is 0.
    lower <- thresholdRep[repOfCell] - 1
    dropinLogDensity <- log(lambda) - lambda * (heightCells - lower)
    upper <- if (heightUpperBound > 1e-30) heightUpperBound else heightCells
    dropinLogCumulative <- log(-expm1(-lambda * pmax(upper - lower, 0)))

    out$alleleOffset <- c(out$alleleOffset, length(out$alleleFrequencies))
    out$cellOffset <- c(out$cellOffset, length(out$peakHeights))
    out$replicateOffset <- c(out$replicateOffset, length(out$detectionThreshold))
    out$genotypeOffset <- c(out$genotypeOffset, length(out$genotypeAlleles))
    out$genotypeCountOffset <- c(out$genotypeCountOffset, length(out$genotypeAlleleCounts))
    out$stutterOffset <- c(out$stutterOffset, length(out$stutterFrom))
    out$combinationOffset <- c(out$combinationOffset,
                               if (length(out$combinationCount)) sum(out$combinationCount) else 0L)
    out$combinationCount <- c(out$combinationCount, as.integer(G^U))
    out$knownCount <- c(out$knownCount, nC - U)
    out$replicateCount <- c(out$replicateCount, R)
    out$alleleCount <- c(out$alleleCount, A)
    out$positionCount <- c(out$positionCount, length(positions))
    out$genotypeCount <- c(out$genotypeCount, G)
    out$stutterRelationCount <- c(out$stutterRelationCount, length(from))
    out$fst <- c(out$fst, if (!is.null(mk$fst)) mk$fst else if (!is.null(case$fst)) case$fst else 0)
    out$typedAlleleTotal <- c(out$typedAlleleTotal, sum(typed))
    out$detectionThreshold <- c(out$detectionThreshold, thresholdRep)
    out$dropinProbability <- c(out$dropinProbability, reps$dropin[seq_len(R)])
    out$replicateParameterSet <- c(out$replicateParameterSet, as.integer(reps$set[seq_len(R)]) - 1L)
    out$peakHeights <- c(out$peakHeights, heightCells)
    out$dropinLogDensity <- c(out$dropinLogDensity, dropinLogDensity)
    out$dropinLogCumulative <- c(out$dropinLogCumulative, dropinLogCumulative)
    out$fragmentSize <- c(out$fragmentSize, rep(size, each = R))
    out$alleleFrequencies <- c(out$alleleFrequencies, unname(freq))
    out$typedAlleleCounts <- c(out$typedAlleleCounts, typed)
    out$genotypeAlleles <- c(out$genotypeAlleles, as.integer(t(pairs - 1L)))
    out$genotypeAlleleCounts <- c(out$genotypeAlleleCounts, as.integer(t(copies)))
    out$stutterFrom <- c(out$stutterFrom, from)
    out$stutterTo <- c(out$stutterTo, to)
    out$stutterType <- c(out$stutterType, type)
    out$knownGenotype <- c(out$knownGenotype, knownG)
    out$relativeGenotype <- c(out$relativeGenotype, relativeG)
    layout[[markerName]] <- list(alleles = alleles, positions = positions, replicates = R)
  }
  nS <- length(parameterSets)
  mixture <- numeric(nC * nS)
  for (s in seq_len(nS)) {
    mix <- parameterSets[[s]]$mixture
    if (!is.null(names(mix))) mix <- mix[contributors]
    stopIfNot(length(mix) == nC && !anyNA(mix), "parameter set ", s, ": one mixture proportion per contributor")
    mixture[(s - 1) * nC + seq_len(nC)] <- mix
  }
  ibd <- numeric(3 * nC)
  ibd[3 * (seq_len(nC) - 1) + 1] <- 1
  for (who in names(relatives)) {
    c <- match(who, contributors)
    ibd[3 * (c - 1) + 1:3] <- relatives[[who]]$ibd
  }
  pick <- function(name) vapply(parameterSets, function(ps) as.numeric(ps[[name]]), 0)
  model <- c(out, list(
    contributorCount = nC, parameterSetCount = nS, markerCount = length(markerNames),
    mixtureProportions = mixture, peakMean = pick("mean"), peakCv = pick("cv"),
    degradationBase = pick("degradation"),
    stutterProportions = as.numeric(unlist(lapply(parameterSets, function(ps) ps$stutter[1:2]))),
    ibdProbabilities = ibd
  ))
  ints <- c("combinationCount", "contributorCount", "knownCount", "parameterSetCount", "markerCount",
            "replicateCount", "alleleCount", "positionCount", "alleleOffset", "cellOffset",
            "replicateParameterSet", "replicateOffset", "genotypeCount", "genotypeAlleles",
            "genotypeAlleleCounts", "genotypeOffset", "genotypeCountOffset", "combinationOffset",
            "stutterRelationCount", "stutterFrom", "stutterTo", "stutterType", "stutterOffset",
            "knownGenotype", "relativeGenotype")
  for (name in names(model)) {
    model[[name]] <- if (name %in% ints) as.integer(model[[name]]) else as.double(model[[name]])
  }
  pellorinModel(model, case = list(markers = layout, contributors = contributors))
}

# Cells of a flat model as a table
#
# One row per allele cell (allele position and replicate) of every marker:
# marker and allele names, replicate (1-based), the cell's index in the
# per-cell arrays (1-based) and its observed height.
cellTable <- function(model) {
  info <- attr(model, "case")
  if (is.null(info)) stop("cellTable needs a model made by buildModel()", call. = FALSE)
  rows <- list()
  for (m in seq_along(info$markers)) {
    mk <- info$markers[[m]]
    R <- model$replicateCount[m]
    A <- model$alleleCount[m]
    if (A * R == 0) next
    p <- rep(seq_len(A), each = R)
    r <- rep(seq_len(R), times = A)
    cell <- model$cellOffset[m] + (p - 1) * R + r
    rows[[length(rows) + 1]] <- data.frame(marker = names(info$markers)[m], allele = mk$alleles[p],
                                           replicate = r, cell = cell, height = model$peakHeights[cell])
  }
  do.call(rbind, rows)
}
