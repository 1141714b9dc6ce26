# A hypothesis about the contributors of a DNA mixture: who contributed
# (known people, by their reference profiles, and a number of unknown
# people), whose profiles are typed for the sub-population correction,
# which unknown contributor is related to a typed person, and the settings
# of the replicates. hypothesis() turns the peak table, the references and
# the frequency table into the flat model of the native library.

# Identity-by-descent probabilities (none, one, two alleles shared) of the
# usual relationships.
relationshipIbd <- list(
  parent = c(0, 1, 0), child = c(0, 1, 0), sibling = c(0.25, 0.5, 0.25),
  halfsibling = c(0.5, 0.5, 0), grandparent = c(0.5, 0.5, 0), grandchild = c(0.5, 0.5, 0),
  uncle = c(0.5, 0.5, 0), aunt = c(0.5, 0.5, 0), nephew = c(0.5, 0.5, 0), niece = c(0.5, 0.5, 0),
  cousin = c(0.75, 0.25, 0)
)

# Degradation exponent of a fragment of the given length (bp): the
# degradation base is the share of signal kept per 100 bp beyond 125 bp.
sizeExponent <- function(size) (size - 125) / 100

alleleOrder <- function(alleles) {
  number <- suppressWarnings(as.numeric(alleles))
  alleles[order(is.na(number), number, alleles)]
}

# Fragment lengths of every allele of a marker from the observed ones: a
# straight line through the mean observed length of every numeric allele
# (4 bp per repeat when only one allele was sized); other alleles take the
# mean observed length. NULL when no peak of the marker has a size.
markerSizes <- function(alleles, observed) {
  observed <- observed[!is.na(observed$size), , drop = FALSE]
  if (!nrow(observed)) return(NULL)
  mean <- tapply(observed$size, observed$allele, mean)
  repeats <- suppressWarnings(as.numeric(names(mean)))
  numeric <- !is.na(repeats)
  size <- setNames(rep(mean(mean), length(alleles)), alleles)
  target <- suppressWarnings(as.numeric(alleles))
  if (sum(numeric) >= 2 && length(unique(repeats[numeric])) >= 2) {
    line <- stats::lm.fit(cbind(1, repeats[numeric]), mean[numeric])$coefficients
    size[!is.na(target)] <- line[1] + line[2] * target[!is.na(target)]
  } else if (any(numeric)) {
    size[!is.na(target)] <- mean[numeric][1] + 4 * (target[!is.na(target)] - repeats[numeric][1])
  }
  known <- intersect(names(mean), alleles)
  size[known] <- mean[known]
  size
}

perReplicate <- function(x, n, name) {
  if (!is.numeric(x) || !(length(x) %in% c(1, n)) || anyNA(x)) {
    stop(name, " must be one number or one per replicate (", n, ")", call. = FALSE)
  }
  rep_len(as.double(x), n)
}

# Where a marker of the evidence comes from, for messages.
evidenceWhere <- function(evidence, marker) {
  file <- attr(evidence, "file")
  rows <- attr(evidence, "markers")
  if (is.null(file) || is.null(rows)) return(paste0("marker '", marker, "' of the evidence"))
  line <- rows$line[match(marker, rows$marker)]
  sprintf("file '%s', line %d, column %d (Marker)", file, line, attr(evidence, "markerColumn"))
}

# Parameters as a list (mixture named by contributor, mean, cv,
# degradation, back and forward stutter), completed from defaults.
completeParameters <- function(parameters, contributors) {
  nC <- length(contributors)
  out <- list(mixture = setNames(rep(1 / nC, nC), contributors), mean = 1000, cv = 0.3,
              degradation = 1, stutter = c(back = 0.05, forward = 0.01))
  unknownNames <- setdiff(names(parameters), names(out))
  if (length(unknownNames)) {
    stop("unknown parameter ", paste(unknownNames, collapse = ", "),
         " (parameters are mixture, mean, cv, degradation, stutter)", call. = FALSE)
  }
  for (name in names(parameters)) out[[name]] <- parameters[[name]]
  mix <- as.double(out$mixture)
  if (length(mix) != nC || anyNA(mix) || any(mix < 0) || abs(sum(mix) - 1) > 1e-8) {
    stop("mixture must give one proportion per contributor (", nC, "), summing to 1", call. = FALSE)
  }
  if (!is.null(names(out$mixture)) && all(contributors %in% names(out$mixture))) {
    mix <- as.double(out$mixture[contributors])
  }
  out$mixture <- setNames(mix, contributors)
  for (name in c("mean", "cv", "degradation")) {
    if (length(out[[name]]) != 1 || !is.numeric(out[[name]]) || is.na(out[[name]])) {
      stop(name, " must be one number", call. = FALSE)
    }
    out[[name]] <- as.double(out[[name]])
  }
  if (length(out$stutter) != 2 || !is.numeric(out$stutter) || anyNA(out$stutter)) {
    stop("stutter must be two numbers (back, forward)", call. = FALSE)
  }
  out$stutter <- setNames(as.double(out$stutter), c("back", "forward"))
  out
}

# The model of a hypothesis at the given parameters.
withParameters <- function(model, parameters) {
  setParameters(model, mixtureProportions = unname(parameters$mixture), peakMean = parameters$mean,
                peakCv = parameters$cv, degradationBase = parameters$degradation,
                stutterProportions = unname(parameters$stutter))
}

# One marker of a case: the frequencies of every allele seen in the
# evidence or in a profile of the hypothesis (`referenceAlleles`), the
# peak heights of each sample and the degradation exponents of the
# alleles' lengths; with the alleles missing from the frequency table
# (`rare`) and whether any peak had a size.
markerEntry <- function(f, rows, samples, referenceAlleles, minFrequency) {
  alleles <- alleleOrder(unique(c(rows$allele, referenceAlleles)))
  freq <- f[alleles]
  absent <- is.na(freq)
  freq[absent] <- minFrequency
  names(freq) <- alleles
  # Rare alleles can push the sum above 1 when every allele of the table
  # is seen: the frequencies are then scaled to sum to 1.
  if (sum(freq) > 1) freq <- freq / sum(freq)
  heights <- lapply(samples, function(s) {
    r <- rows[rows$sample == s, , drop = FALSE]
    setNames(as.double(r$height), r$allele)
  })
  sized <- if (1 - sum(freq) > 1e-9) c(alleles, "Q") else alleles  # buildModel's rest allele
  size <- if ("size" %in% names(rows)) markerSizes(sized, rows) else NULL
  list(entry = list(frequencies = freq, heights = heights, size = if (!is.null(size)) sizeExponent(size)),
       rare = alleles[absent], sized = !is.null(size))
}

hypothesis <- function(evidence, frequencies, known = character(), unknowns = 0L,
                       references = list(), typed = names(references), relatives = list(),
                       fst = 0, threshold = 50, dropin = 0.05, dropinRate = 0.01,
                       parameters = list(), minFrequency = attr(frequencies, "minFrequency")) {
  h <- hypothesisCase(evidence, frequencies, known, unknowns, references, typed, relatives, fst, threshold,
                      dropin, dropinRate, parameters, minFrequency)
  case <- h$case
  h$case <- NULL
  structure(c(list(model = buildModel(case)), h), class = "pellorinHypothesis")
}

# Everything of a hypothesis but its model, and the case that buildModel()
# turns into the model; takes the arguments of hypothesis(), with the same
# defaults.
hypothesisCase <- function(evidence, frequencies, known, unknowns, references, typed, relatives, fst,
                           threshold, dropin, dropinRate, parameters, minFrequency) {
  if (is.null(minFrequency)) minFrequency <- defaultMinFrequency
  if (!is.data.frame(evidence) || !all(c("sample", "marker", "allele", "height") %in% names(evidence))) {
    stop("evidence must be a peak table read by readPeaks() (columns sample, marker, allele, height)",
         call. = FALSE)
  }
  if (length(unknowns) != 1 || is.na(unknowns) || unknowns < 0 || unknowns != round(unknowns)) {
    stop("unknowns must be a whole number of unknown contributors", call. = FALSE)
  }
  if (!is.character(known)) stop("known must name people of the references", call. = FALSE)
  typed <- unique(c(known, typed))
  missingPeople <- setdiff(typed, names(references))
  if (length(missingPeople)) {
    stop("no reference profile for ", paste(missingPeople, collapse = ", "), call. = FALSE)
  }
  unknownNames <- if (unknowns > 0) paste0("U", seq_len(unknowns)) else character()
  if (any(known %in% unknownNames)) stop("U1, U2, ... name the unknown contributors", call. = FALSE)
  contributors <- c(known, unknownNames)
  if (!length(contributors)) stop("a hypothesis needs at least one contributor", call. = FALSE)

  # Relatives: an unknown contributor related to a typed person.
  relativeSpec <- list()
  for (who in names(relatives)) {
    r <- relatives[[who]]
    if (!who %in% unknownNames) stop("relatives: '", who, "' is not an unknown contributor", call. = FALSE)
    if (is.null(r$of) || !r$of %in% names(references)) {
      stop("relatives: '", who, "' needs `of`, the name of a reference profile", call. = FALSE)
    }
    ibd <- if (is.character(r$ibd)) relationshipIbd[[r$ibd]] else r$ibd
    if (length(ibd) != 3 || !is.numeric(ibd) || anyNA(ibd) || abs(sum(ibd) - 1) > 1e-8) {
      stop("relatives: the ibd of '", who, "' must be three probabilities summing to 1 or one of ",
           paste(names(relationshipIbd), collapse = ", "), call. = FALSE)
    }
    relativeSpec[[who]] <- list(ibd = ibd, genotypes = references[[r$of]], of = r$of)
  }

  samples <- unique(c(attr(evidence, "markers")$sample, evidence$sample))
  nR <- length(samples)
  if (!nR) stop("the evidence has no sample", call. = FALSE)
  replicates <- list(set = rep(1, nR), threshold = perReplicate(threshold, nR, "threshold"),
                     dropin = perReplicate(dropin, nR, "dropin"),
                     dropinRate = perReplicate(dropinRate, nR, "dropinRate"))
  markerNames <- unique(c(attr(evidence, "markers")$marker, evidence$marker))

  # A sample without a row for a marker is taken as a replicate in which
  # every allele of the marker dropped out; say so, as it may instead be a
  # marker that the sample was not typed for.
  listed <- rbind(attr(evidence, "markers")[, c("sample", "marker")], evidence[, c("sample", "marker")])
  grid <- expand.grid(sample = samples, marker = markerNames, stringsAsFactors = FALSE)
  absent <- grid[!paste(grid$sample, grid$marker) %in% paste(listed$sample, listed$marker), ]
  if (nrow(absent)) {
    warning("no row for ", paste(absent$sample, absent$marker, collapse = ", "),
            ": taken as replicates in which every allele dropped out", call. = FALSE)
  }

  # Frequency table markers, matched without regard to case and spaces.
  tableKey <- columnKey(names(frequencies))
  people <- unique(c(known, typed, vapply(relativeSpec, `[[`, "", "of")))
  rare <- character()
  anySize <- FALSE
  markers <- list()
  for (mk in markerNames) {
    f <- frequencies[[match(columnKey(mk), tableKey)]]
    if (is.null(f)) stop(evidenceWhere(evidence, mk), ": marker '", mk, "' is not in the frequency table",
                         call. = FALSE)
    rows <- evidence[evidence$marker == mk, , drop = FALSE]
    referenceAlleles <- unlist(lapply(people, function(p) references[[p]][[mk]]))
    m <- markerEntry(f, rows, samples, referenceAlleles, minFrequency)
    if (length(m$rare)) rare <- c(rare, paste(mk, m$rare))
    anySize <- anySize || m$sized
    markers[[mk]] <- m$entry
  }
  if (length(rare)) {
    warning("alleles missing from the frequency table get frequency ", minFrequency, ": ",
            paste(rare, collapse = ", "), call. = FALSE)
  }
  parameters <- completeParameters(parameters, contributors)
  case <- list(contributors = contributors, fst = fst, markers = markers,
               known = references[known], typed = unname(references[typed]),
               relatives = lapply(relativeSpec, function(r) r[c("ibd", "genotypes")]),
               parameterSets = list(parameters), replicates = replicates)
  list(contributors = contributors, known = known, unknowns = unknownNames,
       typed = typed, relatives = relativeSpec, samples = samples, markers = markerNames,
       parameters = parameters, sized = anySize, replicates = replicates,
       rareAlleles = rare, minFrequency = minFrequency, case = case)
}

formals(hypothesisCase) <- formals(hypothesis)

describeHypothesis <- function(h) {
  parts <- c(h$known, if (length(h$unknowns)) sprintf("%d unknown", length(h$unknowns)))
  text <- paste(parts, collapse = " + ")
  for (who in names(h$relatives)) {
    text <- paste0(text, sprintf(" (%s related to %s)", who, h$relatives[[who]]$of))
  }
  text
}

print.pellorinHypothesis <- function(x, ...) {
  cat("Hypothesis: ", describeHypothesis(x), "\n", sep = "")
  cat(sprintf("  %d markers, %d replicate(s) (%s); typed: %s\n", length(x$markers), length(x$samples),
              paste(x$samples, collapse = ", "),
              if (length(x$typed)) paste(x$typed, collapse = ", ") else "nobody"))
  cat(sprintf("  genotype combinations per evaluation: %.0f\n", sum(as.double(x$model$combinationCount))))
  invisible(x)
}
