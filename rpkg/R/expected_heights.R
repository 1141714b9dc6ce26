# Expected peak heights: the gamma shape of every cell of a marker after
# mixture, degradation and stutter for one genotype assignment, and the
# expected heights of a model whose contributors are all known (plots and
# simulations). Plain R, read from the flat arrays that the native entry
# points take (see ?pellorinModel); marker, contributor, genotype and
# position numbers are 0-based as in the arrays, and the R vectors are
# indexed with `+ 1`.

# Below this a gamma shape counts as no signal.
shapeFloor <- 1e-30

sliceOf <- function(x, offset, n) {
  if (n <= 0) x[0] else x[offset + seq_len(n)]
}

# The pieces of marker m that the shapes (and the plain-R evaluation of
# the model in the tests) read, gathered once.
markerData <- function(model, m) {
  i <- m + 1L
  nC <- model$contributorCount[1]
  R <- model$replicateCount[i]
  A <- model$alleleCount[i]
  P <- model$positionCount[i]
  G <- model$genotypeCount[i]
  S <- model$stutterRelationCount[i]
  cells <- function(x) matrix(sliceOf(x, model$cellOffset[i], A * R), nrow = A, ncol = R, byrow = TRUE)
  reps <- function(x) sliceOf(x, model$replicateOffset[i], R)
  list(
    m = m, nC = nC, R = R, A = A, P = P, G = G,
    set = reps(model$replicateParameterSet),
    threshold = reps(model$detectionThreshold),
    dropin = reps(model$dropinProbability),
    height = cells(model$peakHeights),
    dropinLogDensity = cells(model$dropinLogDensity),
    fragment = cells(model$fragmentSize),
    freq = sliceOf(model$alleleFrequencies, model$alleleOffset[i], A),
    typed = sliceOf(model$typedAlleleCounts, model$alleleOffset[i], A),
    typedTotal = model$typedAlleleTotal[i],
    theta = model$fst[i],
    table = matrix(sliceOf(model$genotypeAlleles, model$genotypeOffset[i], 2 * G), ncol = 2, byrow = TRUE),
    copies = matrix(sliceOf(model$genotypeAlleleCounts, model$genotypeCountOffset[i], G * A),
                    nrow = G, ncol = A, byrow = TRUE),
    from = sliceOf(model$stutterFrom, model$stutterOffset[i], S),
    to = sliceOf(model$stutterTo, model$stutterOffset[i], S),
    type = sliceOf(model$stutterType, model$stutterOffset[i], S),
    known = model$knownGenotype[m * nC + seq_len(nC)],
    relative = model$relativeGenotype[m * nC + seq_len(nC)],
    cellOffset = model$cellOffset[i]
  )
}

# Expected gamma shapes of one marker for a genotype assignment.
#
# Returns a P-by-R matrix (allele positions, then stutter-only positions) of
# the gamma shape of every cell after stutter, for the contributors'
# genotype indices `genotypes` (0-based, one per contributor). Multiplied by
# the replicate's gamma scale (peakCv^2 * peakMean) a shape is the expected
# peak height.
expectedShapes <- function(model, m, genotypes, d = markerData(model, m)) {
  pre <- matrix(0, nrow = d$P, ncol = d$R)
  for (r in seq_len(d$R)) {
    s <- d$set[r]
    mixture <- model$mixtureProportions[s * d$nC + seq_len(d$nC)]
    signal <- numeric(d$A)
    for (c in seq_len(d$nC)) signal <- signal + mixture[c] * d$copies[genotypes[c] + 1, ]
    factor <- model$degradationBase[s + 1]^d$fragment[, r] / model$peakCv[s + 1]^2
    pre[seq_len(d$A), r] <- signal * factor
  }
  shape <- pre
  for (r in seq_len(d$R)) {
    for (j in seq_along(d$from)) {
      parent <- pre[d$from[j] + 1, r]
      if (parent > shapeFloor) {
        moved <- model$stutterProportions[2 * d$set[r] + d$type[j] + 1] * parent
        shape[d$to[j] + 1, r] <- shape[d$to[j] + 1, r] + moved
        shape[d$from[j] + 1, r] <- shape[d$from[j] + 1, r] - moved
      }
    }
  }
  shape
}

# Expected peak heights of a fully specified model
#
# For a model in which every contributor is known at every marker (each
# combinationCount is 1, for example the prosecution hypothesis of
# a case), returns the expected peak height of every cell: the gamma shape
# after mixture, degradation and stutter times the replicate's gamma scale
# peakCv^2 * peakMean. Computed in plain R, for plots and
# simulations; one row per position (allele or stutter-only) and replicate.
expectedHeights <- function(model) {
  info <- attr(model, "case")
  if (is.null(info)) stop("expectedHeights needs a model made by buildModel()", call. = FALSE)
  rows <- list()
  for (m in seq_len(model$markerCount) - 1) {
    d <- markerData(model, m)
    if (any(d$known < 0)) {
      stop("expectedHeights needs every contributor known; marker ", names(info$markers)[m + 1],
           " has unknown contributors", call. = FALSE)
    }
    if (d$R == 0) next
    shape <- expectedShapes(model, m, d$known, d)
    scale <- model$peakCv[d$set + 1]^2 * model$peakMean[d$set + 1]
    p <- rep(seq_len(d$P), times = d$R)
    r <- rep(seq_len(d$R), each = d$P)
    allele <- p <= d$A
    cell <- ifelse(allele, d$cellOffset + (p - 1) * d$R + r, NA)
    rows[[length(rows) + 1]] <- data.frame(
      marker = names(info$markers)[m + 1], position = info$markers[[m + 1]]$positions[p],
      stutterOnly = !allele, replicate = r, cell = cell,
      expected = shape[cbind(p, r)] * scale[r], observed = model$peakHeights[cell])
  }
  do.call(rbind, rows)
}
