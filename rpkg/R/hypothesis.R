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

# The alleles missing from the frequency table that a session has been
# warned of, per case: every hypothesis of a case (Hp, Hd, the fits of a
# number of contributors, a study's many hypotheses) meets the same
# alleles, and one warning of each allele is enough.
warnedAlleles <- new.env(parent = emptyenv())

# A case's evidence as a short key: its file and its peaks.
caseFingerprint <- function(evidence) {
  rows <- peakRows(evidence, TRUE, c("sample", "marker", "allele", "height"))
  paste(c(attr(evidence, "file"), nrow(rows), format(sum(as.double(rows$height), na.rm = TRUE), digits = 17),
          utils::head(paste(rows$sample, rows$marker, rows$allele), 3)), collapse = "\r")
}

# Of `items`, those not yet warned of for `key`; marks them warned.
notYetWarned <- function(items, key) {
  key <- paste(key, collapse = "\r")
  done <- warnedAlleles[[key]]
  fresh <- setdiff(items, done)
  if (length(fresh)) assign(key, c(done, fresh), envir = warnedAlleles)
  fresh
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

# One marker of a case: the frequencies of every allele seen in the
# evidence, the rest allele "Q" for every other allele of the population
# (the "Q" of buildModel(), the mass the named alleles leave), the peak
# heights of each sample and the degradation exponents of the alleles'
# lengths, from `sizes` (allele and size of the sized fragments: the kit's
# bins or the peak table's sizes; NULL when there are none); with the
# alleles missing from the frequency table (`rare`), whether the marker
# has sizes, and `pool`, which maps a genotype of any person onto the
# marker's alleles.
#
# An allele of a reference profile that the evidence does not show is not
# named: it is one of the alleles that "Q" stands for. Naming it would
# give it a fragment length and stutter products of its own, so that the
# likelihood of a hypothesis would change with the profiles of the people
# it types but does not take as contributors, and a candidate's likelihood
# ratio would depend on alleles that play no part in the evidence. Pooled,
# the typed copies of such alleles count as copies of "Q", which gives the
# sub-population correction exactly the probabilities of the pooled
# alleles together (the correction is linear in the counts). Only when the
# evidence's alleles leave no mass for "Q" are the profiles' other alleles
# named (`referenceAlleles`), as alleles missing from the table.
markerEntry <- function(f, rows, samples, referenceAlleles, minFrequency, sizes) {
  frequenciesOf <- function(alleles) {
    freq <- f[alleles]
    absent <- is.na(freq)
    freq[absent] <- minFrequency
    names(freq) <- alleles
    # Rare alleles can push the sum above 1 when every allele of the table
    # is seen: the frequencies are then scaled to sum to 1.
    if (sum(freq) > 1) freq <- freq / sum(freq)
    list(freq = freq, rare = alleles[absent])
  }
  seen <- alleleOrder(unique(rows$allele))
  named <- frequenciesOf(seen)
  pooled <- 1 - sum(named$freq) > 1e-9
  if (!pooled) named <- frequenciesOf(alleleOrder(unique(c(seen, referenceAlleles))))
  freq <- named$freq
  alleles <- names(freq)
  heights <- lapply(samples, function(s) {
    r <- rows[rows$sample == s, , drop = FALSE]
    setNames(as.double(r$height), r$allele)
  })
  sized <- if (1 - sum(freq) > 1e-9) c(alleles, "Q") else alleles  # buildModel's rest allele
  size <- if (!is.null(sizes)) markerSizes(sized, sizes) else NULL
  pool <- function(g) if (pooled) poolAlleles(g, alleles) else g
  list(entry = list(frequencies = freq, heights = heights, size = if (!is.null(size)) sizeExponent(size)),
       rare = named$rare, sized = !is.null(size), pool = pool)
}

# Alleles that a marker's model does not name, as its rest allele "Q"
# (NA stays NA).
poolAlleles <- function(a, named) ifelse(is.na(a) | a %in% named, a, "Q")

# Every genotype of the profiles at a marker mapped onto its alleles.
poolProfiles <- function(profiles, marker, pool) {
  lapply(profiles, function(p) {
    if (!is.null(p[[marker]])) p[[marker]] <- pool(p[[marker]])
    p
  })
}

# The sized fragments of a marker: the kit's bins when a kit is given, the
# peak table's sizes otherwise.
markerSizeRows <- function(rows, kitRows) {
  if (!is.null(kitRows)) return(kitRows[, c("allele", "size")])
  if ("size" %in% names(rows)) rows[!is.na(rows$size), c("allele", "size"), drop = FALSE]
}

hypothesis <- function(evidence, frequencies, known = character(), unknowns = 0L,
                       references = list(), typed = names(references), relatives = list(),
                       fst = 0.01, threshold = NULL, dropin = 0.05, dropinRate = 0.01,
                       parameters = list(), minFrequency = attr(frequencies, "minFrequency"),
                       kit = NULL, dropMarkers = FALSE, missingRows = c("error", "nothing detected"),
                       stutter = NULL, peakParameters = c("per kit", "shared", "per replicate"),
                       amplification = c("none", "per marker")) {
  h <- hypothesisCase(evidence, frequencies, known, unknowns, references, typed, relatives, fst, threshold,
                      dropin, dropinRate, parameters, minFrequency, kit, dropMarkers, missingRows, stutter,
                      peakParameters, amplification)
  case <- h$case
  h$case <- NULL
  # The inputs the hypothesis was built from, for the functions that build
  # more hypotheses of the case (a search, the non-contributor test, the
  # number of contributors): R shares them between the hypotheses and fits
  # that hold them, nothing is copied.
  h$inputs <- list(evidence = evidence, frequencies = frequencies, references = references, kit = kit,
                   arguments = list(known = known, unknowns = unknowns, typed = typed, relatives = relatives,
                                    fst = fst, threshold = threshold, dropin = dropin, dropinRate = dropinRate,
                                    parameters = parameters, minFrequency = minFrequency,
                                    dropMarkers = dropMarkers, missingRows = h$settings$missingRows,
                                    stutter = h$settings$stutter, peakParameters = h$settings$peakParameters,
                                    amplification = h$settings$amplification))
  structure(c(list(model = inUserTerms(buildModel(case))), h), class = "pellorinHypothesis")
}

# The inputs of a hypothesis or of a fit's hypothesis; `what` names the
# caller's argument for the message.
inputsOf <- function(x, what = "the hypothesis") {
  h <- if (inherits(x, "pellorinFit")) x$hypothesis else x
  if (!inherits(h, "pellorinHypothesis")) stop(what, " must be a hypothesis() or a fit", call. = FALSE)
  if (is.null(h$inputs)) {
    stop(what, " was made by an older version of the package and does not carry its inputs: ",
         "build it again with hypothesis()", call. = FALSE)
  }
  h$inputs
}

# An error of buildModel() about the case that hypothesis() assembled,
# worded in the terms of hypothesis()'s own arguments.
inUserTerms <- function(expr) {
  withCallingHandlers(expr, error = function(e) {
    msg <- conditionMessage(e)
    msg <- gsub("case\\$replicates\\$([A-Za-z]+)", "\\1", msg)
    msg <- gsub("case\\$fst", "fst", msg)
    msg <- gsub("case\\$parameterSets\\[\\[1\\]\\]\\$?", "parameters", msg)
    msg <- gsub("case\\$markers\\$([^$ ]+)\\$frequencies", "frequencies (marker \\1)", msg)
    msg <- gsub("case\\$known\\$([^$ ]+)", "references$\\1", msg)
    if (!identical(msg, conditionMessage(e))) stop(msg, call. = FALSE)
  })
}

# Everything of a hypothesis but its model, and the case that buildModel()
# turns into the model; takes the arguments of hypothesis(), with the same
# defaults.
hypothesisCase <- function(evidence, frequencies, known, unknowns, references, typed, relatives, fst,
                           threshold, dropin, dropinRate, parameters, minFrequency, kit, dropMarkers,
                           missingRows, stutter, peakParameters, amplification) {
  missingRows <- match.arg(missingRows, c("error", "nothing detected"))
  amplification <- match.arg(amplification, c("none", "per marker"))
  peakParameters <- match.arg(peakParameters, c("per kit", "shared", "per replicate"))
  if (is.null(minFrequency)) minFrequency <- defaultMinFrequency
  checkHypothesisInputs(evidence, frequencies, references, kit, dropMarkers, unknowns, known)
  typed <- unique(c(known, typed))
  missingPeople <- setdiff(typed, names(references))
  if (length(missingPeople)) {
    stop("no reference profile for ", paste(missingPeople, collapse = ", "), call. = FALSE)
  }
  unknownNames <- if (unknowns > 0) paste0("U", seq_len(unknowns)) else character()
  if (any(known %in% unknownNames)) stop("U1, U2, ... name the unknown contributors", call. = FALSE)
  contributors <- c(known, unknownNames)
  if (!length(contributors)) stop("a hypothesis needs at least one contributor", call. = FALSE)
  relativeSpec <- relativeSpecs(relatives, unknownNames, references)
  layout <- evidenceLayout(evidence, kit, dropin, dropinRate, missingRows)
  people <- unique(c(known, typed, vapply(relativeSpec, `[[`, "", "of")))
  used <- caseMarkers(evidence, frequencies, layout$kits, references, people, layout$markers, dropMarkers,
                      layout$typed)
  markerNames <- used$markers
  kitted <- kitSettings(layout, markerNames, threshold, stutter, peakParameters, amplification)
  entries <- markerEntries(evidence, frequencies, layout$kits, used$references, people, markerNames,
                           layout$samples, minFrequency, kitted)
  for (who in names(relativeSpec)) relativeSpec[[who]]$genotypes <- entries$modelled[[relativeSpec[[who]]$of]]
  sizes <- caseSizes(layout$kits$kits[[1]], entries$unsized, markerNames, evidence, attr(frequencies, "file"), entries$rare,
                     minFrequency)
  parameters <- completeParameters(parameters, contributors)
  modelled <- entries$modelled
  replicates <- layout$replicates
  replicates$threshold <- kitted$thresholds$replicate
  sets <- if (is.null(kitted$sets)) list(parameters) else rep(list(parameters), nrow(kitted$sets$layout))
  case <- list(contributors = contributors, fst = fst, markers = entries$markers,
               known = modelled[known], typed = unname(modelled[typed]),
               relatives = lapply(relativeSpec, function(r) r[c("ibd", "genotypes")]),
               parameterSets = sets, replicates = replicates)
  if (!is.null(kitted$sets)) case$parameterLayout <- kitted$sets$layout
  parameters <- amplificationParameters(amplification, completeGroups(parameters, extraGroups(case$parameterLayout)))
  parameters <- completeMarkerStutter(parameters, kitted, markerNames)
  settings <- c(recordedSettings(evidence, frequencies, kit, layout$samples, markerNames, entries, replicates,
                                 fst, minFrequency, sizes, typed, missingRows, used),
                kitRecord(layout, kitted, peakParameters), list(amplification = amplification))
  list(contributors = contributors, known = known, unknowns = unknownNames,
       typed = typed, relatives = relativeSpec, samples = layout$samples, markers = markerNames,
       parameters = parameters, sized = sizes != "none", replicates = replicates,
       rareAlleles = entries$rare, minFrequency = minFrequency, settings = settings,
       profiles = used$references[intersect(people, names(used$references))], case = case)
}

# The inputs of hypothesis() checked for their kinds.
checkHypothesisInputs <- function(evidence, frequencies, references, kit, dropMarkers, unknowns, known) {
  notAFileName(evidence, "evidence", "readPeaks")
  notAFileName(frequencies, "frequencies", "readFrequencies")
  notAFileName(references, "references", "readReferences")
  notAFileName(kit, "kit", "readKit")
  if (!isTRUE(dropMarkers) && !isFALSE(dropMarkers)) stop("dropMarkers must be TRUE or FALSE", call. = FALSE)
  if (!is.data.frame(evidence) || !all(c("sample", "marker", "allele", "height") %in% names(evidence))) {
    stop("evidence must be a peak table read by readPeaks() (columns sample, marker, allele, height)",
         call. = FALSE)
  }
  if (!is.list(frequencies) || is.null(names(frequencies))) {
    stop("frequencies must be a frequency table read by readFrequencies()", call. = FALSE)
  }
  if (!is.null(kit) && !inherits(kit, "pellorinKit") && !(is.list(kit) && !is.data.frame(kit))) {
    stop("kit must be a kit read by readKit(), or a list of kits named by the evidence's samples", call. = FALSE)
  }
  if (length(unknowns) != 1 || is.na(unknowns) || unknowns < 0 || unknowns != round(unknowns)) {
    stop("unknowns must be a whole number of unknown contributors", call. = FALSE)
  }
  if (!is.character(known)) stop("known must name people of the references", call. = FALSE)
  invisible(TRUE)
}

# Relatives: an unknown contributor related to a typed person, with the
# IBD probabilities of a named relationship or given.
relativeSpecs <- function(relatives, unknownNames, references) {
  out <- list()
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
    out[[who]] <- list(ibd = ibd, of = r$of)
  }
  out
}

# The evidence's samples (one replicate each, with its settings) and
# markers; a marker written twice, and a sample without a row for a
# marker (unless missingRows says that nothing was detected there), are
# errors.
evidenceLayout <- function(evidence, kit, dropin, dropinRate, missingRows) {
  samples <- unique(c(attr(evidence, "markers")$sample, evidence$sample))
  nR <- length(samples)
  if (!nR) stop("the evidence has no sample", call. = FALSE)
  replicates <- list(set = rep(1, nR), threshold = rep(defaultThreshold, nR),
                     dropin = perReplicate(dropin, nR, "dropin"),
                     dropinRate = perReplicate(dropinRate, nR, "dropinRate"))
  markerNames <- unique(c(attr(evidence, "markers")$marker, evidence$marker))
  twice <- duplicated(markerKey(markerNames))
  if (any(twice)) {
    stop(evidenceWhere(evidence, markerNames[twice][1]), ": marker '", markerNames[twice][1],
         "' is marker '", markerNames[match(markerKey(markerNames[twice][1]), markerKey(markerNames))],
         "' written differently", call. = FALSE)
  }
  # A sample without a row for a marker: a marker the sample was not typed
  # for, or one where nothing was detected; only the user can tell.
  # With several kits, a marker that a sample's kit does not type is absent
  # there.
  kits <- replicateKits(kit, samples)
  typed <- typedMatrix(kits, samples, markerNames)
  listed <- rbind(attr(evidence, "markers")[, c("sample", "marker")], evidence[, c("sample", "marker")])
  grid <- expand.grid(sample = samples, marker = markerNames, stringsAsFactors = FALSE)
  grid <- grid[typed[cbind(match(grid$sample, samples), match(grid$marker, markerNames))], , drop = FALSE]
  absent <- grid[!paste(grid$sample, grid$marker) %in% paste(listed$sample, listed$marker), ]
  if (nrow(absent) && missingRows == "error") {
    file <- attr(evidence, "file")
    stop("evidence", if (!is.null(file)) sprintf(": file '%s'", file), ": no row for ",
         paste0("sample '", absent$sample, "' at marker '", absent$marker, "'", collapse = ", "),
         " (missingRows = \"nothing detected\" takes such a replicate as one where no allele of the marker ",
         "was detected)", call. = FALSE)
  }
  list(samples = samples, replicates = replicates, markers = markerNames, kits = kits, typed = typed)
}

# The markers of the case: every marker of the evidence must be in the
# frequency table, the kit and the profile of every person the hypothesis
# names, else it is an error (or, with dropMarkers, left out and listed);
# the references with their markers in the evidence's spelling, and the
# reference markers the evidence lacks.
caseMarkers <- function(evidence, frequencies, kits, references, people, markerNames, dropMarkers, typed) {
  kit <- if (!kits$several) kits$kits[[1]]
  dropped <- data.frame(marker = character(), reason = character(), stringsAsFactors = FALSE)
  drop <- function(mk, reason, where, source, choices) {
    if (!dropMarkers) {
      stop(where, ": marker '", mk, "' is not in ", source, didYouMean(mk, choices),
           " (dropMarkers = TRUE leaves it out of the case)", call. = FALSE)
    }
    dropped[nrow(dropped) + 1, ] <<- c(mk, reason)
  }
  tableFile <- attr(frequencies, "file")
  tableName <- if (is.null(tableFile)) "the frequency table" else sprintf("the frequency table ('%s')", tableFile)
  fIndex <- matchMarker(markerNames, names(frequencies))
  for (k in which(is.na(fIndex))) {
    drop(markerNames[k], "not in the frequency table", evidenceWhere(evidence, markerNames[k]), tableName,
         names(frequencies))
  }
  kitMarkers <- if (!is.null(kit)) unique(kit$marker)
  if (!is.null(kit)) {
    for (mk in markerNames[is.na(matchMarker(markerNames, kitMarkers))]) {
      drop(mk, "not in the kit", evidenceWhere(evidence, mk), sprintf("the kit '%s'", attr(kit, "name", exact = TRUE)),
           kitMarkers)
    }
  }
  for (mk in checkKitMarkers(evidence, kits, typed)) {
    drop(mk, "in no kit", evidenceWhere(evidence, mk),
         sprintf("any of the kits (%s)", paste0("'", unique(kits$names), "'", collapse = ", ")),
         unique(unlist(lapply(kits$kits, `[[`, "marker"))))
  }
  aligned <- alignProfiles(references, people, setdiff(markerNames, dropped$marker), dropMarkers)
  dropped <- rbind(dropped, aligned$dropped[aligned$dropped$marker %in% markerNames, , drop = FALSE])
  extra <- aligned$dropped[!aligned$dropped$marker %in% markerNames, , drop = FALSE]
  markerNames <- setdiff(markerNames, dropped$marker)
  if (!length(markerNames)) stop("no marker of the evidence is left", call. = FALSE)
  list(markers = markerNames, references = aligned$references, dropped = dropped, ignored = extra)
}

# Each marker's entry of the case (markerEntry()), the alleles missing
# from the table, the markers without sizes, and the profiles as the model
# sees them: alleles the evidence does not show pooled into "Q".
markerEntries <- function(evidence, frequencies, kits, references, people, markerNames, samples, minFrequency,
                          kitted) {
  rare <- character()
  unsized <- character()
  markers <- list()
  modelled <- references
  for (mk in markerNames) {
    f <- frequencies[[matchMarker(mk, names(frequencies))]]
    rows <- plainRows(peakRows(evidence, evidence$marker == mk))
    own <- samples[kitted$typed[, mk]]
    kit <- kits$kits[[own[1]]]
    kitRows <- if (!is.null(kit)) kit[matchMarker(kit$marker, mk) %in% 1, , drop = FALSE]
    referenceAlleles <- unlist(lapply(people, function(p) references[[p]][[mk]]))
    m <- markerEntry(f, rows, own, referenceAlleles, minFrequency, markerSizeRows(rows, kitRows))
    if (length(m$rare)) rare <- c(rare, paste(mk, m$rare))
    if (!m$sized) unsized <- c(unsized, mk)
    markers[[mk]] <- markerKitEntry(m$entry, mk, own, samples, kits, kitted)
    modelled[people] <- poolProfiles(modelled[people], mk, m$pool)
  }
  list(markers = markers, rare = rare, unsized = unsized, modelled = modelled)
}

# Where the case's fragment sizes come from ("kit", "peak table" or
# "none"), with the warnings of the alleles missing from the frequency
# table (every hypothesis lists them, printouts and reports show them; the
# warning names each once per case and session) and of missing sizes.
caseSizes <- function(kit, unsized, markerNames, evidence, tableFile, rare, minFrequency) {
  fresh <- notYetWarned(rare, c(caseFingerprint(evidence), tableFile, minFrequency))
  if (length(fresh)) {
    warning("alleles missing from the frequency table get frequency ", minFrequency, ": ",
            paste(fresh, collapse = ", "), call. = FALSE)
  }
  sizes <- if (!is.null(kit)) "kit" else if (length(unsized) < length(markerNames)) "peak table" else "none"
  if (sizes == "none") {
    warning("the evidence has no fragment sizes (no Size columns) and no kit was given: degradation is not ",
            "modelled; give the kit's size bins with hypothesis(..., kit = readKit(file))", call. = FALSE)
  } else if (length(unsized)) {
    warning("no fragment sizes at marker ", paste(unsized, collapse = ", "),
            ": degradation does not act there; give the kit's size bins with hypothesis(..., kit = readKit(file))",
            call. = FALSE)
  }
  sizes
}

# The settings a hypothesis rests on, which its printouts show and which
# two hypotheses of one case must share.
recordedSettings <- function(evidence, frequencies, kit, samples, markerNames, entries, replicates, fst,
                               minFrequency, sizes, typed, missingRows, used) {
  peaks <- peakRows(evidence, evidence$marker %in% markerNames, c("sample", "marker", "allele", "height"))
  peaks <- peakRows(peaks, order(peaks$sample, peaks$marker, peaks$allele))
  rownames(peaks) <- NULL
  list(
    evidence = attr(evidence, "file"), samples = samples, markers = markerNames, peaks = peaks,
    frequencies = attr(frequencies, "file"), frequencyValues = lapply(entries$markers, `[[`, "frequencies"),
    minFrequency = minFrequency, fst = fst, threshold = replicates$threshold, dropin = replicates$dropin,
    dropinRate = replicates$dropinRate, kit = if (!is.null(kit)) kitLabel(kit),
    kitFile = if (!is.null(kit)) kitFiles(kit), sizes = sizes, unsized = entries$unsized,
    sizeExponents = lapply(entries$markers, `[[`, "size"), typed = sort(typed), missingRows = missingRows,
    dropped = used$dropped, ignored = used$ignored)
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

# A few values for a printout: all when they are alike or few, else the
# first ones and the count.
showValues <- function(x, digits = 4) {
  x <- if (is.numeric(x)) signif(x, digits) else x
  if (length(unique(x)) == 1) return(format(x[1]))
  shown <- paste(vapply(utils::head(x, 6), format, ""), collapse = ", ")
  if (length(x) > 6) paste0(shown, ", ... (", length(x), ")") else shown
}

# The settings a hypothesis rests on, as lines of a printout: the
# evidence and its markers, fst, thresholds and drop-in, how degradation
# is treated (`degradation`, from a fit: "estimated" or "held at x"), the
# kit and the frequency table.
settingsLines <- function(s, degradation = NULL) {
  file <- function(f) if (is.null(f)) "" else sprintf(" (file '%s')", f)
  sizes <- switch(s$sizes, kit = sprintf("fragment sizes from the kit '%s'%s", s$kit, file(s$kitFile)),
                  "peak table" = "fragment sizes from the peak table (no kit)", none = NULL)
  if (length(s$unsized) && s$sizes != "none") sizes <- paste0(sizes, "; none at ", paste(s$unsized, collapse = ", "))
  degradationLine <- if (s$sizes == "none") "not modelled (no fragment sizes)" else
    paste(c(degradation, sizes), collapse = ", ")
  lines <- c(
    sprintf("evidence%s: %d replicate(s) (%s)", file(s$evidence), length(s$samples), paste(s$samples, collapse = ", ")),
    sprintf("markers used (%d): %s", length(s$markers), paste(s$markers, collapse = ", ")),
    if (nrow(s$dropped)) sprintf("markers dropped: %s", paste0(s$dropped$marker, " (", s$dropped$reason, ")", collapse = ", ")),
    if (nrow(s$ignored)) sprintf("reference markers left out: %s",
                                 paste0(s$ignored$marker, " (", s$ignored$reason, ")", collapse = ", ")),
    sprintf("fst %s; detection threshold %s; drop-in probability %s, rate %s%s", format(s$fst),
            if (is.null(s$markerThresholds)) paste(showValues(s$threshold), "RFU") else "per marker (below)", showValues(s$dropin), showValues(s$dropinRate),
            if (s$missingRows != "error") "; a replicate without a row for a marker: nothing detected" else ""),
    sprintf("degradation: %s", degradationLine),
    sprintf("frequencies: %s, minimum frequency %s",
            if (is.null(s$frequencies)) "a table without a file" else sprintf("file '%s'", s$frequencies),
            format(s$minFrequency)))
  c(paste0("  ", lines, "\n"), kitLines(s))
}

print.pellorinHypothesis <- function(x, ...) {
  cat("Hypothesis: ", describeHypothesis(x), "\n", sep = "")
  cat(sprintf("  typed (in the sub-population correction): %s\n",
              if (length(x$typed)) paste(x$typed, collapse = ", ") else "nobody"))
  cat(settingsLines(x$settings, if (x$sized) "estimated by the fit"), sep = "")
  cat(combinationLine(x$model))
  invisible(x)
}

# What two hypotheses' cases differ in, other than their contributors: one
# line per setting, naming it and both values.
caseDifferences <- function(a, b, names = c("hp", "hd")) {
  sa <- a$settings
  sb <- b$settings
  out <- character()
  differ <- function(label, x, y, show = TRUE) {
    if (identical(x, y)) return()
    out[length(out) + 1] <<- if (show) sprintf("%s (%s %s, %s %s)", label, names[1],
                                               if (is.null(x)) "none" else showValues(x), names[2],
                                               if (is.null(y)) "none" else showValues(y)) else label
  }
  differ("evidence samples", sa$samples, sb$samples)
  onlyA <- setdiff(sa$markers, sb$markers)
  onlyB <- setdiff(sb$markers, sa$markers)
  if (length(onlyA) || length(onlyB)) {
    out[length(out) + 1] <- sprintf("markers (%s)", paste(c(
      if (length(onlyA)) sprintf("only %s has %s", names[1], paste(onlyA, collapse = ", ")),
      if (length(onlyB)) sprintf("only %s has %s", names[2], paste(onlyB, collapse = ", "))), collapse = "; "))
  }
  if (identical(sa$samples, sb$samples) && !length(onlyA) && !length(onlyB) && !identical(sa$peaks, sb$peaks)) {
    out[length(out) + 1] <- "evidence peaks (the same samples and markers, different peaks or heights)"
  }
  differ("fst", sa$fst, sb$fst)
  # Per-replicate settings compare where the replicates are the same.
  if (identical(sa$samples, sb$samples)) {
    differ("threshold", sa$threshold, sb$threshold)
    differ("dropin", sa$dropin, sb$dropin)
    differ("dropinRate", sa$dropinRate, sb$dropinRate)
  }
  differ("minFrequency", sa$minFrequency, sb$minFrequency)
  differ("missingRows", sa$missingRows, sb$missingRows)
  differ("kit", sa$kit, sb$kit)
  differ("fragment sizes", sa$sizes, sb$sizes)
  differ("typed people", sa$typed, sb$typed)
  # Frequencies and fragment sizes compare at the alleles both markers
  # have (other alleles differ with the evidence and the typed people,
  # which are compared above); the rest allele "Q" has no size of its own.
  common <- intersect(sa$markers, sb$markers)
  atShared <- function(x, y) {
    shared <- setdiff(intersect(names(x), names(y)), "Q")
    !identical(unname(x[shared]), unname(y[shared]))
  }
  f <- common[mapply(atShared, sa$frequencyValues[common], sb$frequencyValues[common])]
  if (length(f)) out[length(out) + 1] <- sprintf("frequencies (at %s)", paste(f, collapse = ", "))
  if (identical(sa$sizes, sb$sizes) && identical(sa$kit, sb$kit)) {
    z <- common[mapply(atShared, sa$sizeExponents[common], sb$sizeExponents[common])]
    if (length(z)) out[length(out) + 1] <- sprintf("fragment sizes (at %s)", paste(z, collapse = ", "))
  }
  out
}

# Stops unless two hypotheses describe the same case; `names` are the
# caller's arguments.
checkSameCase <- function(a, b, names = c("hp", "hd")) {
  d <- caseDifferences(a, b, names)
  if (length(d)) {
    stop(names[1], " and ", names[2], " are not about the same case: they differ in ",
         paste(d, collapse = "; "), call. = FALSE)
  }
  invisible(TRUE)
}
