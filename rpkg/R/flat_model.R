# The flat model and its checks.
#
# A flat model is a named list of the integer and double arrays that the
# native entry points take (see ?pellorinModel). The class "pellorinModel"
# is such a list with every field in the entry points' order, checked once
# when it is made: types and lengths against the index formulas, and the
# values that would otherwise give a finite, wrong likelihood. Its
# parameters change through setParameters() (or `$<-`), which re-checks
# only the parameters; any other change checks the whole model again. The
# entry points then take its vectors as they are, without another check
# and without copying them.

# modelArguments (positions 2 to 42 of the allcomb entry points),
# modelFields (the fields of a pellorinModel, in order) and doubleArguments
# are in R/model_fields.R, which scripts/build-rpkg writes from the
# library's field list (src/base/model_fields.h).

# The parameters that setParameters() changes: values only, never a length.
parameterFields <- c("mixtureProportions", "peakMean", "peakCv", "degradationBase",
                     "stutterProportions", "fst", "dropinProbability", "ibdProbabilities")

# Smallest length that an array must have so that every index its formula
# reaches for these dimensions exists: max over markers of offset + extent,
# over the markers whose slice is not empty.
sliceEnd <- function(offset, extent) {
  used <- extent > 0
  if (!any(used)) 0 else max(as.double(offset[used]) + extent[used])
}

# 1-based indices of every element of the markers' slices.
sliceIndices <- function(offset, extent) {
  used <- which(extent > 0)
  if (!length(used)) return(integer())
  unlist(lapply(used, function(m) offset[m] + seq_len(extent[m])), use.names = FALSE)
}

# The fields that an entry point reads.
entryFields <- function(entry) {
  switch(entry,
         allcomb1 = setdiff(modelFields, c("combinationOffset", "dropinLogCumulative")),
         allcomb2 = setdiff(modelFields, "dropinLogCumulative"),
         cumprob = setdiff(modelFields, "combinationOffset"))
}

# The dimensions of a model whose scalars are present and of the right type.
modelDimensions <- function(model) {
  scalar <- function(name) {
    if (length(model[[name]]) < 1) stop("model$", name, " must have one element", call. = FALSE)
    model[[name]][1]
  }
  nC <- scalar("contributorCount")
  nS <- scalar("parameterSetCount")
  nM <- scalar("markerCount")
  list(nC = nC, nS = nS, nM = nM)
}

# Least length of every field (named like modelFields) and the formula
# that gives it, for a model whose per-marker arrays are long enough.
fieldNeeds <- function(model, d) {
  need <- setNames(numeric(length(modelFields)), modelFields)
  formula <- setNames(character(length(modelFields)), modelFields)
  set <- function(names, len, text) {
    need[names] <<- len
    formula[names] <<- text
  }
  perMarker <- c("combinationCount", "knownCount", "fst", "replicateCount", "alleleCount",
                 "positionCount", "alleleOffset", "cellOffset", "typedAlleleTotal",
                 "replicateOffset", "genotypeCount", "genotypeOffset", "genotypeCountOffset",
                 "stutterRelationCount", "stutterOffset", "combinationOffset")
  set(c("contributorCount", "parameterSetCount", "markerCount"), 1, "one element")
  set(perMarker, max(0, d$nM), "one per marker")
  set("mixtureProportions", d$nC * d$nS, "contributorCount * parameterSetCount")
  set(c("peakMean", "peakCv", "degradationBase"), d$nS, "one per parameter set")
  set("stutterProportions", 2 * d$nS, "two per parameter set")
  set("ibdProbabilities", 3 * d$nC, "three per contributor")
  set(c("knownGenotype", "relativeGenotype"), d$nM * d$nC, "markerCount * contributorCount")
  if (d$nM <= 0) return(list(need = pmax(need, 0), formula = formula))
  m <- seq_len(d$nM)
  R <- model$replicateCount[m]
  A <- model$alleleCount[m]
  G <- model$genotypeCount[m]
  S <- model$stutterRelationCount[m]
  set(c("dropinLogDensity", "peakHeights", "fragmentSize", "dropinLogCumulative"),
      sliceEnd(model$cellOffset[m], as.double(A) * R),
      "cellOffset[m] + alleleCount[m] * replicateCount[m]")
  set(c("detectionThreshold", "dropinProbability", "replicateParameterSet"),
      sliceEnd(model$replicateOffset[m], R), "replicateOffset[m] + replicateCount[m]")
  set(c("alleleFrequencies", "typedAlleleCounts"), sliceEnd(model$alleleOffset[m], A),
      "alleleOffset[m] + alleleCount[m]")
  set("genotypeAlleles", sliceEnd(model$genotypeOffset[m], 2 * as.double(G)),
      "genotypeOffset[m] + 2 * genotypeCount[m]")
  set("genotypeAlleleCounts", sliceEnd(model$genotypeCountOffset[m], as.double(G) * A),
      "genotypeCountOffset[m] + genotypeCount[m] * alleleCount[m]")
  set(c("stutterFrom", "stutterTo", "stutterType"), sliceEnd(model$stutterOffset[m], S),
      "stutterOffset[m] + stutterRelationCount[m]")
  list(need = pmax(need, 0), formula = formula)
}

# Check a flat model against the index formulas
#
# Verifies that every array that an entry point reads is present, has the
# right type (integer or double) and is at least as long as its index
# formula requires for the model's dimensions. Returns the model
# invisibly; an error names the first array that fails. See ?checkModel.
checkModel <- function(model, entry = c("allcomb1", "allcomb2", "cumprob")) {
  entry <- match.arg(entry)
  if (!is.list(model)) stop("the model must be a named list of flat arrays", call. = FALSE)
  needed <- entryFields(entry)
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
  d <- modelDimensions(model)
  first <- c("combinationCount", "knownCount", "fst", "replicateCount", "alleleCount",
             "positionCount", "alleleOffset", "cellOffset", "typedAlleleTotal",
             "replicateOffset", "genotypeCount", "genotypeOffset", "genotypeCountOffset",
             "stutterRelationCount", "stutterOffset", if (entry == "allcomb2") "combinationOffset")
  need <- function(name, len, formula) {
    if (length(model[[name]]) < len) {
      stop(sprintf("model$%s has %d elements but needs %.0f (%s)", name, length(model[[name]]),
                   len, formula), call. = FALSE)
    }
  }
  for (name in first) need(name, d$nM, "one per marker")
  if (d$nM > 0) {
    m <- seq_len(d$nM)
    offsets <- c("alleleOffset", "cellOffset", "replicateOffset", "genotypeOffset",
                 "genotypeCountOffset", "stutterOffset", if (entry == "allcomb2") "combinationOffset")
    for (name in offsets) {
      bad <- which(model[[name]][m] < 0)
      if (length(bad)) stop(sprintf("model$%s[%d] is negative", name, bad[1]), call. = FALSE)
    }
  }
  needs <- fieldNeeds(model, d)
  for (name in needed) need(name, needs$need[[name]], needs$formula[[name]])
  invisible(model)
}

# --- Values ---------------------------------------------------------------

# "model$name[i] = value" for the first element of x that fails ok, or NULL.
firstBad <- function(name, x, ok, index = seq_along(x)) {
  bad <- which(!ok)
  if (!length(bad)) return(NULL)
  i <- bad[1]
  sprintf("model$%s[%d] = %s", name, index[i], format(x[i], digits = 15))
}

refuseValue <- function(message, rule) stop(message, ": ", rule, call. = FALSE)

inRange <- function(x, low, high, lowOpen = FALSE, highOpen = FALSE) {
  !is.na(x) & is.finite(x) & (if (lowOpen) x > low else x >= low) &
    (if (highOpen) x < high else x <= high)
}

# Within this of 1 a sum of probabilities counts as 1.
sumTolerance <- 1e-6

# The range of each parameter: low, high, whether each end is open, and the
# rule an error states.
parameterRanges <- list(
  mixtureProportions = list(0, 1, FALSE, FALSE, "a mixture proportion must lie in [0, 1]"),
  peakMean = list(0, Inf, TRUE, TRUE, "the peak-height mean must be a finite number above 0"),
  peakCv = list(0, Inf, TRUE, TRUE, "the peak-height cv must be a finite number above 0"),
  degradationBase = list(0, 1, TRUE, FALSE, "the degradation base must lie in (0, 1]"),
  stutterProportions = list(0, 1, FALSE, TRUE, "a stutter proportion must lie in [0, 1)"),
  fst = list(0, 1, FALSE, TRUE, "theta (fst) must lie in [0, 1)"),
  dropinProbability = list(0, 1, FALSE, FALSE, "a drop-in probability must lie in [0, 1]"),
  ibdProbabilities = list(0, 1, FALSE, FALSE, "an IBD probability must lie in [0, 1]")
)

# Checks the values of one parameter field of a model; the error names the
# field and its element (1-based). It runs at every parameter change, so the
# common case, every value in range, costs a few vector comparisons.
checkParameter <- function(model, name, x = model[[name]]) {
  range <- parameterRanges[[name]]
  if (is.null(range)) {
    stop("model$", name, " is not a parameter (parameters: ",
         paste(parameterFields, collapse = ", "), ")", call. = FALSE)
  }
  nC <- model$contributorCount[1]
  nS <- model$parameterSetCount[1]
  # The elements the index formulas reach.
  used <- switch(name, mixtureProportions = nC * nS, stutterProportions = 2 * nS,
                 ibdProbabilities = 3 * nC, fst = model$markerCount[1], dropinProbability = length(x), nS)
  if (used < length(x)) x <- x[seq_len(max(0, used))]
  low <- range[[1]]
  high <- range[[2]]
  ok <- (if (range[[3]]) x > low else x >= low) & (if (range[[4]]) x < high else x <= high)
  if (!isTRUE(all(ok))) {
    index <- seq_along(x)
    if (name == "dropinProbability") {
      # Only the replicates' own elements are read.
      m <- seq_len(max(0L, model$markerCount[1]))
      index <- sliceIndices(model$replicateOffset[m], model$replicateCount[m])
      ok <- ok[index]
    }
    bad <- firstBad(name, x[index], !is.na(ok) & ok, index)
    if (!is.null(bad)) refuseValue(bad, range[[5]])
  }
  if (name == "mixtureProportions" && nC > 0 && nS > 0) {
    sums <- .colSums(x, nC, nS)
    if (any(abs(sums - 1) > sumTolerance)) {
      bad <- which(abs(sums - 1) > sumTolerance)[1]
      stop(sprintf("model$mixtureProportions: the proportions of parameter set %d sum to %s, not 1",
                   bad, format(sums[bad], digits = 15)), call. = FALSE)
    }
  }
  if (name == "ibdProbabilities" && nC > 0) {
    nM <- max(0L, model$markerCount[1])
    related <- which(.rowSums(model$relativeGenotype[seq_len(nM * nC)] >= 0, nC, nM) > 0)
    for (c in related) {
      s <- sum(x[3 * (c - 1) + 1:3])
      if (abs(s - 1) > sumTolerance) {
        stop(sprintf("model$ibdProbabilities[%d:%d] = (%s): the IBD probabilities of contributor %d, who has a typed relative, sum to %s, not 1",
                     3 * c - 2, 3 * c, paste(format(x[3 * (c - 1) + 1:3], digits = 15), collapse = ", "),
                     c, format(s, digits = 15)), call. = FALSE)
      }
    }
  }
  invisible(NULL)
}

# Checks every value of a model whose types and lengths are right: the
# parameters, the frequencies and typed counts, the fragment sizes, and the
# counts that must agree with each other. Markers are named 1-based.
checkValues <- function(model) {
  for (name in parameterFields) checkParameter(model, name)
  nM <- max(0L, model$markerCount[1])
  nC <- model$contributorCount[1]
  if (nM == 0) return(invisible(model))
  m <- seq_len(nM)
  R <- model$replicateCount[m]
  A <- model$alleleCount[m]
  G <- model$genotypeCount[m]
  check <- function(name, x, ok, index, rule) {
    bad <- firstBad(name, x, ok, index)
    if (!is.null(bad)) refuseValue(bad, rule)
  }
  alleles <- sliceIndices(model$alleleOffset[m], A)
  check("alleleFrequencies", model$alleleFrequencies[alleles],
        inRange(model$alleleFrequencies[alleles], 0, 1), alleles,
        "an allele frequency must lie in [0, 1]")
  for (i in m) {
    s <- sum(model$alleleFrequencies[model$alleleOffset[i] + seq_len(A[i])])
    if (A[i] > 0 && abs(s - 1) > sumTolerance) {
      stop(sprintf("model$alleleFrequencies: the frequencies of marker %d sum to %s, not 1 (give the rest as one more allele)",
                   i, format(s, digits = 15)), call. = FALSE)
    }
  }
  check("typedAlleleCounts", model$typedAlleleCounts[alleles],
        inRange(model$typedAlleleCounts[alleles], 0, Inf, highOpen = TRUE), alleles,
        "a typed allele count must be a finite number, 0 or more")
  check("typedAlleleTotal", model$typedAlleleTotal[m],
        inRange(model$typedAlleleTotal[m], 0, Inf, highOpen = TRUE), m,
        "a typed allele total must be a finite number, 0 or more")
  cells <- sliceIndices(model$cellOffset[m], as.double(A) * R)
  check("fragmentSize", model$fragmentSize[cells], is.finite(model$fragmentSize[cells]), cells,
        "a fragment size (degradation exponent) must be a finite number")
  known <- matrix(model$knownGenotype[seq_len(nM * nC)], nrow = nC, ncol = nM)
  found <- colSums(known >= 0)
  bad <- which(model$knownCount[m] != found)
  if (length(bad)) {
    stop(sprintf("model$knownCount[%d] = %d, but marker %d has %d known contributors in knownGenotype",
                 bad[1], model$knownCount[bad[1]], bad[1], found[bad[1]]), call. = FALSE)
  }
  possible <- as.double(G)^(nC - found)
  bad <- which(model$combinationCount[m] != possible)
  if (length(bad)) {
    i <- bad[1]
    stop(sprintf("model$combinationCount[%d] = %d, but marker %d has genotypeCount^unknowns = %d^%d = %.0f combinations%s",
                 i, model$combinationCount[i], i, G[i], nC - found[i], possible[i],
                 if (possible[i] > .Machine$integer.max) ", more than the 2147483647 that one marker may have" else ""),
         call. = FALSE)
  }
  # The allele-count matrix must agree with the genotype table.
  for (i in m) {
    if (G[i] == 0 || A[i] == 0) next
    table <- model$genotypeAlleles[model$genotypeOffset[i] + seq_len(2 * G[i])]
    if (any(table < 0 | table >= A[i])) next  # the library names the entry
    counts <- matrix(0L, A[i], G[i])
    rows <- rep(seq_len(G[i]), each = 2)
    for (k in seq_along(table)) counts[table[k] + 1, rows[k]] <- counts[table[k] + 1, rows[k]] + 1L
    given <- model$genotypeAlleleCounts[model$genotypeCountOffset[i] + seq_len(G[i] * A[i])]
    wrong <- which(given != as.vector(counts))
    if (length(wrong)) {
      g <- (wrong[1] - 1) %/% A[i]
      stop(sprintf("model$genotypeAlleleCounts[%d] = %d disagrees with model$genotypeAlleles: genotype %d of marker %d carries allele %d %d times",
                   model$genotypeCountOffset[i] + wrong[1], given[wrong[1]], g + 1, i,
                   (wrong[1] - 1) %% A[i] + 1, counts[wrong[1]]), call. = FALSE)
    }
  }
  invisible(model)
}

# --- The class ------------------------------------------------------------

# A checked flat model (see ?pellorinModel): a list from outside the
# package is checked here, once (its types and lengths for the entry point
# it goes to, then its values), and made into the class.
pellorinModel <- function(model, case = attr(model, "case"), entry = "allcomb1") {
  if (!is.list(model)) stop("the model must be a named list of flat arrays", call. = FALSE)
  model <- unclass(model)
  checkModel(model, entry)
  out <- modelFromArrays(model, case)
  checkValues(out)
  out
}

# The class around arrays that the package itself made from a checked case
# or a checked model (buildModel, a marker's or a person's variant of a
# model): no check again, only every field in the entry points' order as a
# bare vector, and the least length of each field for the C routines, which
# check names, types and lengths at the call.
modelFromArrays <- function(model, case) {
  model <- unclass(model)
  out <- vector("list", length(modelFields))
  names(out) <- modelFields
  for (name in modelFields) {
    x <- model[[name]]
    if (is.null(x)) x <- if (name %in% doubleArguments) double() else integer()
    if (name %in% c("combinationOffset", "dropinLogCumulative") && length(x)) {
      if (name %in% doubleArguments && !is.double(x)) {
        stop("model$", name, " must be a double vector (use as.double), not ", typeof(x), call. = FALSE)
      }
      if (!(name %in% doubleArguments) && (!is.integer(x) || anyNA(x))) {
        stop("model$", name, " must be an integer vector without NA (use as.integer)", call. = FALSE)
      }
    }
    # The elements only: the names of a named vector mean nothing to the
    # library.
    if (!is.null(attributes(x))) attributes(x) <- NULL
    out[name] <- list(x)
  }
  needs <- fieldNeeds(out, modelDimensions(out))
  structure(out, class = "pellorinModel", needs = needs$need, case = case)
}

# Puts a parameter's new values into the model, a list without its class,
# after checking them. Values all within the parameter's range are taken
# after one comparison per element (and, for mixture and IBD probabilities,
# their sums); anything else goes through checkParameter for its error.
assignParameter <- function(model, name, x) {
  range <- parameterRanges[[name]]
  if (is.null(range)) {
    stop("model$", name, " is not a parameter (parameters: ", paste(parameterFields, collapse = ", "),
         "); build a new model to change it", call. = FALSE)
  }
  if (!is.double(x) || !is.null(attributes(x))) {
    if (!(is.numeric(x) || is.logical(x)) || is.object(x)) stop("model$", name, " must be numeric", call. = FALSE)
    x <- as.double(x)
    attributes(x) <- NULL
  }
  if (length(x) != length(.subset2(model, name))) {
    stop(sprintf("model$%s must keep its length %d, not %d", name, length(.subset2(model, name)), length(x)),
         call. = FALSE)
  }
  inRange <- (if (range[[3]]) x > range[[1]] else x >= range[[1]]) &
    (if (range[[4]]) x < range[[2]] else x <= range[[2]])
  quick <- isTRUE(all(inRange)) && name != "ibdProbabilities"
  if (quick && name == "mixtureProportions") {
    nC <- .subset2(model, "contributorCount")[1]
    nS <- .subset2(model, "parameterSetCount")[1]
    quick <- length(x) == nC * nS && (nC == 0 || all(abs(.colSums(x, nC, nS) - 1) <= sumTolerance))
  }
  if (!quick) checkParameter(model, name, x)
  model[[name]] <- x
  model
}

# Change parameters of a pellorinModel (see ?setParameters).
setParameters <- function(model, ...) {
  if (!inherits(model, "pellorinModel")) stop("setParameters needs a pellorinModel", call. = FALSE)
  values <- list(...)
  names <- names(values)
  if (length(values) && (is.null(names) || any(names == ""))) {
    stop("setParameters takes named values, e.g. peakCv = 0.3", call. = FALSE)
  }
  model <- unclass(model)
  for (i in seq_along(values)) model <- assignParameter(model, names[i], values[[i]])
  class(model) <- "pellorinModel"
  model
}

# The model with other genotypes of the known contributors and other typed
# allele counts, and every other field as it was: the genotype indices must
# be known exactly where they were (so that the known and combination
# counts stay right) and name genotypes of their markers, the typed counts
# must be finite and not negative.
withKnownGenotypes <- function(model, knownGenotype, typedAlleleCounts) {
  if (!inherits(model, "pellorinModel")) stop("withKnownGenotypes needs a pellorinModel", call. = FALSE)
  old <- .subset2(model, "knownGenotype")
  nM <- .subset2(model, "markerCount")[1]
  if (!is.integer(knownGenotype) || length(knownGenotype) != length(old) || anyNA(knownGenotype) ||
      any((knownGenotype >= 0) != (old >= 0)) ||
      any(knownGenotype >= rep(.subset2(model, "genotypeCount")[seq_len(nM)], each = length(old) %/% max(1, nM)))) {
    stop("model$knownGenotype: the new genotypes do not fit the model", call. = FALSE)
  }
  if (!is.double(typedAlleleCounts) || length(typedAlleleCounts) != length(.subset2(model, "typedAlleleCounts")) ||
      !all(is.finite(typedAlleleCounts) & typedAlleleCounts >= 0)) {
    stop("model$typedAlleleCounts: the new counts do not fit the model", call. = FALSE)
  }
  attributes(knownGenotype) <- NULL
  attributes(typedAlleleCounts) <- NULL
  a <- attributes(model)
  model <- unclass(model)
  model$knownGenotype <- knownGenotype
  model$typedAlleleCounts <- typedAlleleCounts
  attributes(model) <- a
  model
}

# Replacement: a parameter as setParameters changes it, any other field by
# building the model again.
`$<-.pellorinModel` <- function(x, name, value) {
  if (!is.null(value) && !is.null(parameterRanges[[name]])) {
    x <- assignParameter(unclass(x), name, value)
    class(x) <- "pellorinModel"
    return(x)
  }
  y <- unclass(x)
  y[[name]] <- value
  pellorinModel(y, attr(x, "case"))
}

`[[<-.pellorinModel` <- function(x, i, value) {
  if (is.character(i) && length(i) == 1L && !is.na(i)) return(`$<-.pellorinModel`(x, i, value))
  y <- unclass(x)
  y[[i]] <- value
  pellorinModel(y, attr(x, "case"))
}

`[<-.pellorinModel` <- function(x, i, value) {
  case <- attr(x, "case")
  y <- unclass(x)
  y[i] <- value
  pellorinModel(y, case)
}

print.pellorinModel <- function(x, ...) {
  cat(sprintf("pellorinModel: %d markers, %d contributors, %d parameter sets\n",
              x$markerCount, x$contributorCount, x$parameterSetCount), combinationLine(x), sep = "")
  invisible(x)
}
