# Cases typed with several kits and with a laboratory's per-marker
# calibration: which kit types each replicate, which markers each
# replicate has, the detection threshold of every marker and replicate,
# and the parameter sets that the model selects per marker and replicate
# (one per group of replicates that share a peak mean, cv and degradation,
# and per pair of stutter proportions that a marker's kit fixes). The
# mixture proportions are the same in every set: the replicates are
# amplifications of one extract.

# The kit of every replicate: NULL (no kit), one kit for all, or a list of
# kits named by sample. Returns the kits per sample (NULL where none) and
# their names.
replicateKits <- function(kit, samples) {
  if (is.null(kit) || inherits(kit, "pellorinKit")) {
    kits <- setNames(rep(list(kit), length(samples)), samples)
    return(list(kits = kits, names = rep(if (is.null(kit)) NA_character_ else kitName(kit), length(samples)),
                several = FALSE))
  }
  if (!is.list(kit) || is.null(names(kit)) || any(names(kit) == "")) {
    stop("kit must be a kit read by readKit(), or a list of kits named by the evidence's samples", call. = FALSE)
  }
  for (s in names(kit)) {
    notAFileName(kit[[s]], sprintf("kit$%s", s), "readKit")
    if (!inherits(kit[[s]], "pellorinKit")) stop(sprintf("kit$%s must be a kit read by readKit()", s), call. = FALSE)
  }
  twice <- unique(names(kit)[duplicated(names(kit))])
  if (length(twice)) stop(sprintf("kit: sample '%s' is given two kits", twice[1]), call. = FALSE)
  stray <- setdiff(names(kit), samples)
  if (length(stray)) {
    stop(sprintf("kit: '%s' is not a sample of the evidence (samples: %s)", stray[1], paste(samples, collapse = ", ")),
         call. = FALSE)
  }
  lacking <- setdiff(samples, names(kit))
  if (length(lacking)) {
    stop(sprintf("kit: sample '%s' of the evidence has no kit (give one per sample: kit = list(%s = kitA, ...))",
                 lacking[1], lacking[1]), call. = FALSE)
  }
  kits <- kit[samples]
  list(kits = kits, names = vapply(kits, kitName, ""), several = TRUE)
}

kitName <- function(kit) attr(kit, "name", exact = TRUE)

# Which replicate types which marker: a logical matrix, samples by markers
# (every replicate without a kit, or with the one kit, types every marker).
typedMatrix <- function(kits, samples, markerNames) {
  out <- matrix(TRUE, length(samples), length(markerNames), dimnames = list(samples, markerNames))
  if (!kits$several) return(out)
  for (s in samples) out[s, ] <- !is.na(matchMarker(markerNames, unique(kits$kits[[s]]$marker)))
  out
}

# With several kits: a marker that no kit types (an error, or dropped with
# dropMarkers), and a sample with peaks at a marker its kit does not type
# (an error; a row without peaks there is taken as the marker's absence).
checkKitMarkers <- function(evidence, kits, typed) {
  if (!kits$several) return(character())
  listed <- unique(data.frame(sample = evidence$sample, marker = evidence$marker, stringsAsFactors = FALSE))
  for (i in which(!typed[cbind(match(listed$sample, rownames(typed)), match(listed$marker, colnames(typed)))])) {
    s <- listed$sample[i]
    mk <- listed$marker[i]
    if (!any(typed[, mk])) next
    stop(evidenceWhere(evidence, mk), ": sample '", s, "' has peaks at marker '", mk, "', which its kit '",
         kits$names[[s]], "' does not type", call. = FALSE)
  }
  colnames(typed)[colSums(typed) == 0]
}

# The detection threshold of every replicate (samples) and marker: the
# `threshold` argument when it is given as one number or one per
# replicate; else each marker's threshold from its replicate's kit
# (calibration column Threshold), or the value named for the marker in
# `threshold`, or 50 RFU.
caseThresholds <- function(threshold, kits, samples, markerNames) {
  nR <- length(samples)
  named <- !is.null(threshold) && !is.null(names(threshold))
  if (!is.null(threshold) && !named) {
    return(list(replicate = perReplicate(threshold, nR, "threshold"), marker = NULL))
  }
  out <- matrix(defaultThreshold, nR, length(markerNames), dimnames = list(samples, markerNames))
  for (r in seq_len(nR)) {
    cal <- if (!is.null(kits$kits[[r]])) kitCalibration(kits$kits[[r]])
    if (is.null(cal)) next
    at <- matchMarker(markerNames, cal$marker)
    given <- !is.na(at) & !is.na(cal$threshold[pmax(at, 1)])
    out[r, given] <- cal$threshold[at[given]]
  }
  if (named) {
    if (!is.numeric(threshold) || anyNA(threshold) || any(!(threshold > 0)) || any(!is.finite(threshold))) {
      stop("threshold must be positive numbers of RFU", call. = FALSE)
    }
    for (mk in names(threshold)) {
      j <- matchMarker(mk, markerNames)
      if (is.na(j)) {
        stop("threshold: '", mk, "' is not a marker of the case", didYouMean(mk, markerNames), call. = FALSE)
      }
      out[, j] <- threshold[[mk]]
    }
  }
  perMarker <- if (any(out != defaultThreshold)) out
  list(replicate = rep(defaultThreshold, nR), marker = perMarker)
}

# The detection threshold, in RFU, of a replicate and marker that neither
# the threshold argument nor a kit sets.
defaultThreshold <- 50

# The group of every replicate whose peak mean, cv and degradation are
# shared: its kit's name (one group per kit), one group for all, or the
# replicate's own.
replicateGroups <- function(peakParameters, kits, samples) {
  switch(peakParameters,
         "per kit" = if (kits$several) kits$names else rep("all", length(samples)),
         shared = rep("all", length(samples)),
         "per replicate" = samples)
}

# The stutter proportions that a kit fixes at each of its markers (NA
# where the kit gives none), per replicate and marker: two matrices,
# samples by markers.
kitStutter <- function(kits, samples, markerNames) {
  back <- matrix(NA_real_, length(samples), length(markerNames), dimnames = list(samples, markerNames))
  forward <- back
  for (r in seq_along(samples)) {
    cal <- if (!is.null(kits$kits[[r]])) kitCalibration(kits$kits[[r]])
    if (is.null(cal)) next
    at <- matchMarker(markerNames, cal$marker)
    back[r, !is.na(at)] <- cal$backStutter[at[!is.na(at)]]
    forward[r, !is.na(at)] <- cal$forwardStutter[at[!is.na(at)]]
  }
  list(back = back, forward = forward)
}

# The parameter sets of a case: one per distinct (group, back stutter,
# forward stutter) among its markers' replicates, the stutter NA where the
# fit's own stutter applies, and with perMarker (amplification) one per
# marker too. Returns the layout (one row per set: group, (marker),
# back, forward) and each replicate's set at each marker (samples by
# markers); NULL when every replicate shares one set with the fit's own
# stutter (the model of one kit: one parameter set).
parameterLayout <- function(groups, stutter, kitValues, samples, markerNames, perMarker = FALSE) {
  nR <- length(samples)
  perMarker <- perMarker || stutter == "per marker"
  back <- if (stutter == "kit") kitValues$back else matrix(NA_real_, nR, length(markerNames))
  forward <- if (stutter == "kit") kitValues$forward else matrix(NA_real_, nR, length(markerNames))
  marker <- rep(markerNames, each = nR)
  key <- matrix(paste(rep(groups, length(markerNames)), back, forward, if (perMarker) marker, sep = "\r"), nR)
  keys <- unique(as.vector(key))
  if (!perMarker && length(keys) == 1 && all(is.na(back)) && all(is.na(forward))) return(NULL)
  first <- match(keys, as.vector(key))
  layout <- data.frame(group = rep(groups, length(markerNames))[first], back = as.vector(back)[first],
                       forward = as.vector(forward)[first], stringsAsFactors = FALSE)
  if (perMarker) layout$marker <- marker[first]
  if (stutter == "per marker") layout$own <- TRUE
  sets <- matrix(match(as.vector(key), keys), nR, dimnames = list(samples, markerNames))
  list(layout = layout, sets = sets)
}

# The groups other than the first, whose mean, cv and degradation the
# parameters hold in `kits` (the first group's are mean, cv and
# degradation themselves).
extraGroups <- function(layout) if (is.null(layout)) character() else unique(layout$group)[-1]

# The model's parameter arrays from the parameters and the layout: every
# set the same mixture, its group's mean, cv and degradation, its fixed
# stutter or the parameters' own.
layoutArrays <- function(layout, p, factors = 1) {
  first <- unique(layout$group)[1]
  value <- function(name) {
    vapply(layout$group, function(g) if (g == first) p[[name]] else p$kits[[g]][[name]], 0, USE.NAMES = FALSE)
  }
  back <- ifelse(is.na(layout$back), p$stutter[["back"]], layout$back)
  forward <- ifelse(is.na(layout$forward), p$stutter[["forward"]], layout$forward)
  if (isTRUE(layout$own[1])) {
    back <- vapply(layout$marker, function(mk) p$markerStutter[[mk]][["back"]], 0, USE.NAMES = FALSE)
    forward <- vapply(layout$marker, function(mk) p$markerStutter[[mk]][["forward"]], 0, USE.NAMES = FALSE)
  }
  list(mixtureProportions = rep(unname(p$mixture), nrow(layout)), peakMean = value("mean") * factors,
       peakCv = value("cv"),
       degradationBase = value("degradation"), stutterProportions = as.numeric(rbind(back, forward)))
}

# The natural gradient from the slopes of every set (a matrix, nC + 5 rows
# by set: mixture, mean, cv, degradation, back and forward stutter): the
# mixture's over all sets, each group's mean, cv and degradation over its
# sets, the stutter over the sets that use the parameters' own.
layoutGradient <- function(slopes, layout, contributors) {
  nC <- length(contributors)
  groups <- unique(layout$group)
  sumOver <- function(row, sets) sum(slopes[row, sets])
  out <- c(setNames(rowSums(slopes[seq_len(nC), , drop = FALSE]), paste0("mixture.", contributors)),
           mean = sumOver(nC + 1, layout$group == groups[1]), cv = sumOver(nC + 2, layout$group == groups[1]),
           degradation = sumOver(nC + 3, layout$group == groups[1]),
           backStutter = sumOver(nC + 4, is.na(layout$back) & !ownStutter(layout)),
           forwardStutter = sumOver(nC + 5, is.na(layout$forward) & !ownStutter(layout)))
  if (isTRUE(layout$own[1])) {
    for (mk in unique(layout$marker)) {
      at <- layout$marker == mk
      out[paste0(c("backStutter.", "forwardStutter."), mk)] <- c(sumOver(nC + 4, at), sumOver(nC + 5, at))
    }
  }
  for (g in groups[-1]) {
    at <- layout$group == g
    out[paste0(c("mean.", "cv.", "degradation."), g)] <- c(sumOver(nC + 1, at), sumOver(nC + 2, at),
                                                          sumOver(nC + 3, at))
  }
  out
}

# The stem of a fit parameter's name: "mean" of "mean.kitB".
parameterStem <- function(x) {
  x <- as.character(x)
  ifelse(startsWith(x, "mixture."), "mixture", sub("[.].*$", "", x))
}

# The kit of every replicate and the per-marker settings, as lines of a
# printout (none for a case of one set and one threshold per replicate).
kitLines <- function(s) {
  out <- character()
  if (!is.null(s$replicateKits) && any(!is.na(s$replicateKits))) {
    out <- c(out, sprintf("kits: %s", paste0(s$samples, " (", s$replicateKits, ")", collapse = ", ")))
  }
  if (!is.null(s$absent) && length(s$absent)) {
    out <- c(out, sprintf("markers a replicate's kit does not type (absent there): %s", s$absent))
  }
  if (!is.null(s$markerThresholds)) {
    t <- s$markerThresholds
    out <- c(out, sprintf("detection thresholds per marker (RFU): %s",
                          paste(vapply(colnames(t), function(mk) sprintf("%s %s", mk, showValues(t[!is.na(t[, mk]), mk])), ""),
                                collapse = ", ")))
  }
  if (!is.null(s$stutter) && s$stutter != "one") out <- c(out, sprintf("stutter: %s", stutterWords(s)))
  if (!is.null(s$groups) && length(unique(s$groups)) > 1) {
    out <- c(out, sprintf("peak mean, cv and degradation per %s: %s", sub("per ", "", s$peakParameters),
                          paste(unique(s$groups), collapse = ", ")))
  }
  if (length(out)) paste0("  ", out, "\n") else character()
}

stutterWords <- function(s) {
  switch(s$stutter, kit = "each marker's back and forward proportions fixed at its kit's values (the fit's own where the kit gives none)",
         "per marker" = "each marker's back and forward proportions estimated (from its kit's values, where given)",
         one = "one back and one forward proportion for every marker")
}

# The case's settings of kits: which replicate types which of the case's
# markers, the detection thresholds, the stutter option, the groups of
# replicates sharing peak parameters and the parameter sets.
kitSettings <- function(layout, markerNames, threshold, stutter, peakParameters, amplification) {
  samples <- layout$samples
  kits <- layout$kits
  kitValues <- kitStutter(kits, samples, markerNames)
  given <- any(!is.na(c(kitValues$back, kitValues$forward)))
  if (is.null(stutter)) stutter <- if (given) "kit" else "one"
  if (!is.character(stutter) || length(stutter) != 1 || !stutter %in% c("kit", "per marker", "one")) {
    stop("stutter must be \"kit\", \"per marker\" or \"one\"", call. = FALSE)
  }
  groups <- replicateGroups(peakParameters, kits, samples)
  list(typed = layout$typed[, markerNames, drop = FALSE],
       thresholds = caseThresholds(threshold, kits, samples, markerNames), stutter = stutter, groups = groups,
       sets = parameterLayout(groups, stutter, kitValues, samples, markerNames, amplification == "per marker"),
       kitValues = kitValues)
}

# A marker's entry of the case with its kits' settings: the replicates
# that type it (when some do not), their thresholds and parameter sets
# (when the case has them per marker), and the fragment sizes of each
# replicate's kit (when its replicates come from different kits).
markerKitEntry <- function(entry, mk, own, samples, kits, kitted) {
  idx <- match(own, samples)
  if (!all(kitted$typed[, mk])) entry$replicates <- idx
  if (!is.null(kitted$thresholds$marker)) entry$threshold <- unname(kitted$thresholds$marker[idx, mk])
  if (!is.null(kitted$sets)) entry$sets <- unname(kitted$sets$sets[idx, mk])
  replicateSizes(entry, mk, own, kits)
}

# A marker's fragment sizes per replicate when its replicates come from
# kits of different lengths (each replicate its kit's bins).
replicateSizes <- function(entry, mk, own, kits) {
  if (!kits$several || length(unique(kits$names[own])) < 2 || is.null(entry$size)) return(entry)
  freq <- entry$frequencies
  sized <- if (1 - sum(freq) > 1e-9) c(names(freq), "Q") else names(freq)
  entry$size <- lapply(own, function(s) {
    k <- kits$kits[[s]]
    sizeExponent(markerSizes(sized, k[matchMarker(k$marker, mk) %in% 1, c("allele", "size"), drop = FALSE]))
  })
  entry
}

# A search's marker entry for a candidate's genotype, as hypothesis()
# builds it: the alleles of the evidence and the typed people's, the
# sizes of the replicates' kits, the template's replicates, thresholds and
# parameter sets.
rebuiltEntry <- function(template, referenceAlleles, kit, marker) {
  h <- template$hd
  old <- h$case$markers[[marker]]
  own <- if (is.null(old$replicates)) h$samples else h$samples[old$replicates]
  kits <- replicateKits(kit, h$samples)
  first <- kits$kits[[own[1]]]
  sizes <- markerSizeRows(template$rows, if (!is.null(first)) first[matchMarker(first$marker, marker) %in% 1, , drop = FALSE])
  entry <- markerEntry(template$f, template$rows, own, referenceAlleles, h$minFrequency, sizes)$entry
  for (field in c("replicates", "threshold", "sets")) entry[[field]] <- old[[field]]
  replicateSizes(entry, marker, own, kits)
}

# The parameters with a mean, cv and degradation for every group but the
# first (`kits`, named by group; a group not given starts at the first
# group's values); without other groups, the parameters as they are.
completeGroups <- function(parameters, groups) {
  if (!length(groups)) {
    parameters$kits <- NULL
    return(parameters)
  }
  base <- c(mean = parameters$mean, cv = parameters$cv, degradation = parameters$degradation)
  given <- parameters$kits
  stray <- setdiff(names(given), groups)
  if (length(stray)) {
    stop("parameters$kits names '", stray[1], "', not a group of replicates with parameters of their own (",
         paste(groups, collapse = ", "), ")", call. = FALSE)
  }
  parameters$kits <- lapply(setNames(groups, groups), function(g) {
    v <- base
    if (!is.null(given[[g]])) v[names(given[[g]])] <- unlist(given[[g]])
    v
  })
  parameters
}

# What a hypothesis records of its kits, for printouts and comparisons.
kitRecord <- function(layout, kitted, peakParameters) {
  absent <- which(!kitted$typed, arr.ind = TRUE)
  absentText <- if (nrow(absent)) {
    bySample <- split(colnames(kitted$typed)[absent[, 2]], rownames(kitted$typed)[absent[, 1]])
    paste(vapply(names(bySample), function(s) sprintf("%s: %s", s, paste(bySample[[s]], collapse = ", ")), ""),
          collapse = "; ")
  }
  thresholds <- kitted$thresholds$marker
  if (!is.null(thresholds)) thresholds[!kitted$typed] <- NA
  list(replicateKits = layout$kits$names, absent = absentText, markerThresholds = thresholds,
       stutter = kitted$stutter, peakParameters = peakParameters, groups = kitted$groups,
       parameterLayout = kitted$sets$layout)
}

# The kit's name for settings: the one kit's, or the kits' of the
# replicates.
kitLabel <- function(kit) {
  if (inherits(kit, "pellorinKit")) return(kitName(kit))
  paste(vapply(kit, kitName, ""), collapse = ", ")
}
kitFiles <- function(kit) {
  if (inherits(kit, "pellorinKit")) return(attr(kit, "file"))
  paste(vapply(kit, function(k) attr(k, "file"), ""), collapse = ", ")
}

# Bounds of the fit's parameters other than the mixture: a group's own
# (mean.kitB), else its stem's (mean).
stemBounds <- function(bounds, names) {
  setNames(ifelse(names %in% names(bounds), bounds[names], bounds[parameterStem(names)]), names)
}

# The fit's names of the group parameters that `fixed$kits` holds.
fixedGroupNames <- function(kits) {
  unlist(lapply(names(kits), function(g) paste0(names(unlist(kits[[g]])), ".", g)))
}

# A fit holds the stutter proportions where the kits fix them at every
# parameter set (the model then has no stutter of the fit's own).
kitFixed <- function(h, fixed) {
  layout <- attr(h$model, "case")$parameterLayout
  usesOwn <- !is.null(layout) && any((is.na(layout$back) | is.na(layout$forward)) & !ownStutter(layout))
  if (!is.null(layout) && is.null(fixed$stutter) && !usesOwn) {
    fixed$stutter <- h$parameters$stutter
  }
  fixed
}

# The threshold argument that rebuilds a hypothesis's thresholds: the one
# it was given (per marker by name or from the kits when NULL), or its
# replicates' thresholds for a hypothesis that does not record it.
caseThreshold <- function(h) {
  a <- h$inputs$arguments
  if (!is.null(a) && "threshold" %in% names(a)) a$threshold else h$replicates$threshold
}

# A kit's calibration as a case record compares it (the values per kit
# marker, without the file's lines; nothing without one) and as the
# columns of the plain table that the record writes, one value per row.
calibrationContent <- function(kit) {
  cal <- kitCalibration(kit)
  if (is.null(cal)) return(list())
  given <- rowSums(!is.na(cal[c("threshold", "backStutter", "forwardStutter", "dye")])) > 0
  list(calibration = lapply(as.list(cal[given, c("marker", "threshold", "backStutter", "forwardStutter", "dye")]),
                            function(v) if (is.character(v)) v else as.double(v)))
}
calibrationTable <- function(kit) {
  cal <- kitCalibration(kit)
  if (is.null(cal)) return(data.frame(row.names = seq_len(nrow(kit)))[, 0, drop = FALSE])
  at <- match(markerKey(kit$marker), markerKey(cal$marker))
  number <- function(v) ifelse(is.na(v), "", exactNumber(v))
  data.frame(Threshold = number(cal$threshold[at]), BackStutter = number(cal$backStutter[at]),
             ForwardStutter = number(cal$forwardStutter[at]), Dye = ifelse(is.na(cal$dye[at]), "", cal$dye[at]),
             stringsAsFactors = FALSE)
}

# Whether each set takes its marker's own stutter proportions (stutter =
# "per marker").
ownStutter <- function(layout) if (is.null(layout$own)) rep(FALSE, nrow(layout)) else layout$own

# The parameters with a back and forward stutter proportion for every
# marker (`markerStutter`, named by marker) when the case estimates them
# per marker: given, else the marker's kit's values (its first replicate
# that types it), else the parameters' one pair.
completeMarkerStutter <- function(parameters, kitted, markerNames) {
  if (kitted$stutter != "per marker") {
    parameters$markerStutter <- NULL
    return(parameters)
  }
  given <- parameters$markerStutter
  parameters$markerStutter <- lapply(setNames(markerNames, markerNames), function(mk) {
    r <- which(kitted$typed[, mk])[1]
    v <- c(back = kitted$kitValues$back[r, mk], forward = kitted$kitValues$forward[r, mk])
    v[is.na(v)] <- parameters$stutter[is.na(v)]
    if (!is.null(given[[mk]])) v[names(given[[mk]])] <- unlist(given[[mk]])
    v
  })
  parameters
}

# The settings of several kits, per-marker calibration and amplification
# as rows of the report's and the application's settings table (none for
# a case of one kit without them).
kitSettingRows <- function(s) {
  rows <- character()
  if (length(unique(stats::na.omit(s$replicateKits))) > 1) {
    rows["kit of each replicate"] <- paste0(s$samples, ": ", s$replicateKits, collapse = ", ")
  }
  if (length(s$absent)) rows["markers a replicate's kit does not type"] <- s$absent
  if (!is.null(s$markerThresholds)) {
    t <- s$markerThresholds
    rows["detection thresholds per marker (RFU)"] <- paste(vapply(colnames(t), function(mk) {
      sprintf("%s %s", mk, showValues(t[!is.na(t[, mk]), mk]))
    }, ""), collapse = ", ")
  }
  if (!is.null(s$stutter) && s$stutter != "one") rows["stutter"] <- stutterWords(s)
  if (!is.null(s$groups) && length(unique(s$groups)) > 1) {
    rows["peak mean, cv and degradation"] <- paste(s$peakParameters, paste0("(", paste(unique(s$groups), collapse = ", "), ")"))
  }
  if (identical(s$amplification, "per marker")) {
    rows["amplification"] <- "per marker (a log-normal factor per marker, integrated out)"
  }
  data.frame(setting = names(rows), value = unname(rows), stringsAsFactors = FALSE)
}
