# Example-grade host code: builds the flat arrays of the native entry points
# from a readable description of a case. It enumerates the genotypes of
# every marker, places back and forward stutter, computes the drop-in terms
# and lays every array out compactly, marker after marker. A production host
# package would add its own allele handling (lumping of rare alleles, marker
# kits, size tables); the library serves any layout that meets the index
# formulas.

# --- Checks of a readable case --------------------------------------------
#
# Every field of the case is checked before anything is built, and an error
# names the field in the case's own terms (case$parameterSets[[2]]$cv,
# case$known$victim, marker names, 1-based positions).

caseError <- function(...) stop(..., call. = FALSE)

quoteNames <- function(x) paste0("'", x, "'", collapse = ", ")

# One number or a vector of numbers with every element in a range.
checkNumbers <- function(x, field, low, high, lowOpen = FALSE, highOpen = FALSE, length = NULL,
                         what = "a number") {
  if (!is.numeric(x) || (!is.null(length) && length(x) != length)) {
    caseError(field, " must be ", if (is.null(length)) "numeric" else
      if (length == 1) "one number" else paste(length, "numbers"), ", got ", deparse1(x))
  }
  ok <- !is.na(x) & is.finite(x) & (if (lowOpen) x > low else x >= low) &
    (if (highOpen) x < high else x <= high)
  if (!all(ok)) {
    i <- which(!ok)[1]
    range <- paste0(if (lowOpen) "(" else "[", low, ", ", high, if (highOpen) ")" else "]")
    caseError(field, if (length(x) > 1) paste0("[", i, "]"), " = ", format(x[i], digits = 15),
              ": ", what, " must lie in ", range)
  }
  invisible(x)
}

# Probabilities that must sum to 1.
checkSumsToOne <- function(x, field, what) {
  s <- sum(x)
  if (abs(s - 1) > sumTolerance) caseError(field, " sum to ", format(s, digits = 15), ", not 1 (", what, ")")
}

# A marker name without case, spaces, dots, dashes, underscores and slashes.
markerKey <- function(x) toupper(gsub("[[:space:]._/-]", "", x))

# A profile: a named list of two-allele genotypes per marker. A marker the
# case does not have is left out (a reference is often typed at more
# markers than the case uses), unless its name is a case marker's written
# differently, which is a misspelling; every allele must be one of the
# marker's; with complete = TRUE the profile must cover every marker.
# Returns the profile's genotypes at the case's markers.
checkProfile <- function(profile, field, alleles, complete) {
  if (!is.list(profile) || (length(profile) && is.null(names(profile)))) {
    caseError(field, " must be a named list of genotypes, one per marker")
  }
  other <- setdiff(names(profile), names(alleles))
  near <- match(markerKey(other), markerKey(names(alleles)))
  if (any(!is.na(near))) {
    i <- which(!is.na(near))[1]
    caseError(field, " names marker ", quoteNames(other[i]), ", which the case calls ",
              quoteNames(names(alleles)[near[i]]))
  }
  profile <- profile[intersect(names(profile), names(alleles))]
  if (complete) {
    lacking <- setdiff(names(alleles), names(profile))
    if (length(lacking)) {
      caseError(field, " has no genotype at marker ", quoteNames(lacking),
                ": a known contributor needs a genotype at every marker")
    }
  }
  for (mk in names(profile)) {
    g <- profile[[mk]]
    if (!is.character(g) || length(g) != 2 || anyNA(g)) {
      caseError(field, "$", mk, " must be two allele names, got ", deparse1(g))
    }
    bad <- setdiff(g, alleles[[mk]])
    if (length(bad)) {
      caseError(field, "$", mk, " has allele ", quoteNames(bad), ", not an allele of marker '", mk,
                "' (alleles: ", quoteNames(alleles[[mk]]), ")")
    }
  }
  profile
}

# The alleles of every marker, after the checks of its frequencies: the
# frequencies' names, and "Q" for a missing mass.
caseAlleles <- function(case) {
  markers <- case$markers
  if (!is.list(markers) || !length(markers)) caseError("case$markers must be a non-empty named list of markers")
  if (is.null(names(markers)) || any(names(markers) == "") || anyDuplicated(names(markers))) {
    caseError("case$markers must have a different name for every marker")
  }
  lapply(setNames(names(markers), names(markers)), function(mk) {
    field <- paste0("case$markers$", mk, "$frequencies")
    freq <- markers[[mk]]$frequencies
    # No named allele at all (a marker without peaks, whose people's
    # alleles are all the rest allele's): every allele is "Q".
    if (is.numeric(freq) && !length(freq)) return("Q")
    if (!is.numeric(freq) || is.null(names(freq)) || any(names(freq) == "") ||
        anyDuplicated(names(freq))) {
      caseError(field, " must be a numeric vector named by distinct allele names")
    }
    checkNumbers(freq, field, 0, 1, what = "an allele frequency")
    s <- sum(freq)
    if (s > 1 + sumTolerance) caseError(field, " sum to ", format(s, digits = 15), ", more than 1")
    rest <- 1 - s
    if (rest > 1e-9 && "Q" %in% names(freq)) {
      caseError(field, " sum to ", format(s, digits = 15), " and already have an allele 'Q' for the rest")
    }
    if (rest > 1e-9) c(names(freq), "Q") else names(freq)
  })
}

# The number of combinations of every marker, in double precision, and the
# refusal of a marker beyond what one call can serve: each marker's count
# must fit the library's 32-bit integers. Their total needs to fit only
# where an entry point indexes every combination of the case
# (loglikGamma_allcomb2's slots, which refuses a larger model itself).
combinationBudget <- function(genotypes, unknowns, markerNames) {
  combinations <- as.double(genotypes)^unknowns
  limit <- .Machine$integer.max
  over <- which(combinations > limit)
  if (length(over)) {
    i <- over[1]
    caseError(sprintf("marker '%s': %d unknown contributors over %d genotypes give %.4g genotype combinations, more than the %d one marker may have (the library counts them in 32-bit integers)",
                      markerNames[i], unknowns[i], genotypes[i], combinations[i], limit))
  }
  combinations
}

# The checked case: known genotypes and typed profiles resolved to lists
# of genotypes per marker. Each part is checked in its own step, in the
# case's order: contributors, alleles, profiles, known contributors, typed
# people, theta, relatives, parameter sets, replicates, observations.
checkCase <- function(case) {
  if (!is.list(case)) caseError("the case must be a list (see ?buildModel)")
  contributors <- case$contributors
  if (is.null(contributors)) contributors <- character()
  if (!is.character(contributors) || anyNA(contributors) || any(contributors == "") ||
      anyDuplicated(contributors)) {
    caseError("case$contributors must be distinct contributor names")
  }
  alleles <- caseAlleles(case)
  profiles <- checkProfiles(case$profiles, alleles)
  known <- checkKnown(case$known, profiles, contributors, alleles)
  typed <- checkTyped(case$typed, profiles, known, alleles)
  thetas <- checkThetas(case, names(alleles))
  if (is.null(case$typed) && !length(profiles) && any(thetas > 0) && length(setdiff(contributors, names(known)))) {
    caseError("the case has unknown contributors and theta > 0 but does not say who is typed: ",
              "give every typed person's genotypes in case$profiles (the suspect too, when he is not a contributor), ",
              "or list them in case$typed")
  }
  relatives <- checkRelatives(case$relatives, contributors, alleles)
  checkParameterSets(case$parameterSets, contributors)
  nR <- checkReplicates(case$replicates, length(case$parameterSets))
  checkObservations(case$markers, alleles, nR, length(case$parameterSets))
  list(contributors = contributors, alleles = alleles, known = known, typed = unname(typed),
       relatives = relatives, thetas = thetas)
}

# The case's profiles, named by person, each checked.
checkProfiles <- function(profiles, alleles) {
  if (is.null(profiles)) profiles <- list()
  if (!is.list(profiles) || (length(profiles) && (is.null(names(profiles)) || any(names(profiles) == "")))) {
    caseError("case$profiles must be a list of profiles named by person")
  }
  for (who in names(profiles)) {
    profiles[[who]] <- checkProfile(profiles[[who]], paste0("case$profiles$", who), alleles, complete = FALSE)
  }
  profiles
}

# Known contributors: names of profiles, or their genotypes, each a
# contributor with a genotype at every marker.
checkKnown <- function(known, profiles, contributors, alleles) {
  if (is.null(known)) known <- list()
  if (is.character(known)) {
    lacking <- setdiff(known, names(profiles))
    if (length(lacking)) caseError("case$known names ", quoteNames(lacking), ", who has no profile in case$profiles")
    known <- profiles[known]
  }
  if (!is.list(known) || (length(known) && is.null(names(known)))) {
    caseError("case$known must be a list of genotypes named by contributor, or names of case$profiles")
  }
  strangers <- setdiff(names(known), contributors)
  if (length(strangers)) {
    caseError("case$known names ", quoteNames(strangers), ", not a contributor (contributors: ",
              quoteNames(contributors), ")")
  }
  for (who in names(known)) {
    known[[who]] <- checkProfile(known[[who]], paste0("case$known$", who), alleles, complete = TRUE)
  }
  known
}

# Typed persons: by default every person with a profile, contributor or
# not, under every hypothesis; or named; or given as profiles.
checkTyped <- function(typed, profiles, known, alleles) {
  everyone <- c(profiles, known[setdiff(names(known), names(profiles))])
  if (is.null(typed)) {
    typed <- everyone
  } else if (is.character(typed)) {
    lacking <- setdiff(typed, c(names(profiles), names(known)))
    if (length(lacking)) caseError("case$typed names ", quoteNames(lacking), ", who has no profile in the case")
    typed <- everyone[typed]
  } else if (!is.list(typed)) {
    caseError("case$typed must be names of persons with a profile, or a list of profiles")
  }
  for (i in seq_along(typed)) {
    typed[[i]] <- checkProfile(typed[[i]], paste0("case$typed[[", i, "]]"), alleles, complete = FALSE)
  }
  typed
}

# Theta of every marker: the marker's own or the case's.
checkThetas <- function(case, markerNames) {
  theta <- if (is.null(case$fst)) 0 else case$fst
  checkNumbers(theta, "case$fst", 0, 1, highOpen = TRUE, length = 1, what = "theta")
  vapply(markerNames, function(mk) {
    f <- case$markers[[mk]]$fst
    if (is.null(f)) theta else checkNumbers(f, paste0("case$markers$", mk, "$fst"), 0, 1,
                                           highOpen = TRUE, length = 1, what = "theta")
  }, 0)
}

# Relatives of unknown contributors: IBD probabilities and the relative's
# genotypes.
checkRelatives <- function(relatives, contributors, alleles) {
  if (is.null(relatives)) relatives <- list()
  strangers <- setdiff(names(relatives), contributors)
  if (length(strangers)) {
    caseError("case$relatives names ", quoteNames(strangers), ", not a contributor (contributors: ",
              quoteNames(contributors), ")")
  }
  for (who in names(relatives)) {
    field <- paste0("case$relatives$", who)
    checkNumbers(relatives[[who]]$ibd, paste0(field, "$ibd"), 0, 1, length = 3, what = "an IBD probability")
    checkSumsToOne(relatives[[who]]$ibd, paste0(field, "$ibd"), "the probabilities of sharing 0, 1 and 2 alleles")
    relatives[[who]]$genotypes <- checkProfile(relatives[[who]]$genotypes, paste0(field, "$genotypes"),
                                               alleles, complete = FALSE)
  }
  relatives
}

# Every parameter set's mixture, mean, cv, degradation and stutter.
checkParameterSets <- function(sets, contributors) {
  if (!is.list(sets) || !length(sets)) caseError("case$parameterSets must be a non-empty list of parameter sets")
  for (s in seq_along(sets)) {
    ps <- sets[[s]]
    field <- paste0("case$parameterSets[[", s, "]]")
    mix <- ps$mixture
    checkNumbers(mix, paste0(field, "$mixture"), 0, 1, length = length(contributors),
                 what = "a mixture proportion")
    if (!is.null(names(mix)) && !setequal(names(mix), contributors)) {
      caseError(field, "$mixture is named ", quoteNames(names(mix)), ", not by the contributors ",
                quoteNames(contributors))
    }
    if (length(contributors)) checkSumsToOne(mix, paste0(field, "$mixture"), "the mixture proportions")
    checkNumbers(ps$mean, paste0(field, "$mean"), 0, Inf, lowOpen = TRUE, highOpen = TRUE, length = 1,
                 what = "the peak-height mean")
    checkNumbers(ps$cv, paste0(field, "$cv"), 0, Inf, lowOpen = TRUE, highOpen = TRUE, length = 1,
                 what = "the peak-height cv")
    checkNumbers(ps$degradation, paste0(field, "$degradation"), 0, 1, lowOpen = TRUE, length = 1,
                 what = "the degradation base")
    checkNumbers(ps$stutter, paste0(field, "$stutter"), 0, 1, highOpen = TRUE, length = 2,
                 what = "a stutter proportion (back, forward)")
  }
  invisible(TRUE)
}

# The replicate settings, one value of each per replicate; the number of
# replicates.
checkReplicates <- function(reps, sets) {
  if (!is.list(reps)) caseError("case$replicates must be a list with set, threshold, dropin and dropinRate")
  nR <- length(reps$threshold)
  for (name in c("set", "threshold", "dropin", "dropinRate")) {
    if (length(reps[[name]]) != nR || !nR) {
      caseError("case$replicates$", name, " must have one value per replicate (", max(nR, 1), ")")
    }
  }
  checkNumbers(reps$set, "case$replicates$set", 1, sets, what = "a parameter set number")
  if (any(reps$set != round(reps$set))) caseError("case$replicates$set must be whole parameter set numbers")
  checkNumbers(reps$threshold, "case$replicates$threshold", 0, Inf, lowOpen = TRUE, highOpen = TRUE,
               what = "a detection threshold")
  checkNumbers(reps$dropin, "case$replicates$dropin", 0, 1, what = "a drop-in probability")
  checkNumbers(reps$dropinRate, "case$replicates$dropinRate", 0, Inf, lowOpen = TRUE, highOpen = TRUE,
               what = "a drop-in rate")
  nR
}

# The observations and sizes of every marker.
checkObservations <- function(markers, alleles, nR, sets) {
  for (mk in names(alleles)) {
    marker <- markers[[mk]]
    field <- paste0("case$markers$", mk)
    heights <- marker$heights
    if (!is.list(heights) || length(heights) > nR) {
      caseError(field, "$heights must be a list of at most ", nR, " replicates (one per replicate setting)")
    }
    for (r in seq_along(heights)) {
      h <- heights[[r]]
      where <- paste0(field, "$heights[[", r, "]]")
      if (!is.numeric(h) || (length(h) && is.null(names(h)))) caseError(where, " must be heights named by allele")
      bad <- setdiff(names(h), alleles[[mk]])
      if (length(bad)) {
        caseError(where, " has a peak at ", quoteNames(bad), ", not an allele of marker '", mk,
                  "' (alleles: ", quoteNames(alleles[[mk]]), ")")
      }
      if (any(!is.na(h) & h < 0)) caseError(where, " has a negative height")
    }
    checkMarkerReplicates(marker, field, length(heights), nR, sets)
    sizes <- if (is.list(marker$size)) marker$size else list(marker$size)
    if (is.list(marker$size) && length(sizes) != length(heights)) {
      caseError(field, "$size must be one vector of sizes, or one per replicate of the marker (", length(heights), ")")
    }
    for (size in sizes) {
      if (is.null(size)) next
      bad <- setdiff(names(size), alleles[[mk]])
      if (is.null(names(size)) || length(bad)) {
        caseError(field, "$size must be named by alleles of the marker; not one: ", quoteNames(bad))
      }
      checkNumbers(size, paste0(field, "$size"), -Inf, Inf, what = "a fragment size")
    }
  }
  invisible(TRUE)
}

# A marker's own replicates (positions in case$replicates, distinct, one
# per heights vector), thresholds and parameter sets.
checkMarkerReplicates <- function(marker, field, nH, nR, sets) {
  if (!is.null(marker$replicates)) {
    r <- marker$replicates
    checkNumbers(r, paste0(field, "$replicates"), 1, nR, length = nH, what = "a replicate number")
    if (any(r != round(r)) || anyDuplicated(r)) caseError(field, "$replicates must be distinct replicate numbers")
  }
  if (!is.null(marker$threshold)) {
    checkNumbers(marker$threshold, paste0(field, "$threshold"), 0, Inf, lowOpen = TRUE, highOpen = TRUE,
                 length = nH, what = "a detection threshold")
  }
  if (!is.null(marker$sets)) {
    checkNumbers(marker$sets, paste0(field, "$sets"), 1, sets, length = nH, what = "a parameter set number")
    if (any(marker$sets != round(marker$sets))) caseError(field, "$sets must be whole parameter set numbers")
  }
  invisible(TRUE)
}

# Build the flat model of a case (see ?buildModel for the case's fields).
# It enumerates every unordered genotype of the listed alleles, adds back
# stutter (one repeat shorter, stutter type 0) and forward stutter (one
# repeat longer, type 1) for alleles with numeric names, and models drop-in
# heights as exponential above the detection threshold minus 1. The
# attribute "case" keeps the allele and position names of every marker.
buildModel <- function(case, heightUpperBound = 0) {
  checked <- checkCase(case)
  if (length(heightUpperBound) != 1 || !is.numeric(heightUpperBound) || is.na(heightUpperBound)) {
    caseError("heightUpperBound must be one number")
  }
  contributors <- checked$contributors
  markerNames <- names(case$markers)
  genotypeCounts <- vapply(checked$alleles, function(a) length(a) * (length(a) + 1) / 2, 0)
  combinationBudget(genotypeCounts, rep(length(contributors) - length(checked$known), length(markerNames)),
                    markerNames)
  pieces <- lapply(setNames(markerNames, markerNames), function(markerName) {
    markerArrays(markerName, case$markers[[markerName]], checked, case$replicates, heightUpperBound)
  })
  model <- c(layOutMarkers(pieces), parameterArrays(case$parameterSets, contributors, checked$relatives),
             list(contributorCount = length(contributors), markerCount = length(markerNames)))
  ints <- setdiff(modelFields, doubleArguments)
  for (name in names(model)) {
    model[[name]] <- if (name %in% ints) as.integer(model[[name]]) else as.double(model[[name]])
  }
  info <- list(markers = lapply(pieces, `[[`, "layout"), contributors = contributors)
  if (!is.null(case$parameterLayout)) info$parameterLayout <- case$parameterLayout
  modelFromArrays(model, case = info)
}

# One marker's part of the flat model: its counts and its arrays (indexed
# from 0 within the marker; layOutMarkers() adds the offsets), and the
# names of its alleles and positions. Genotypes are every unordered pair
# of alleles, (i, j) with i <= j, in that order; allele a stutters back to
# a - 1 (type 0) and forward to a + 1 (type 1), a target that is not an
# allele of the marker becoming a stutter-only position.
markerArrays <- function(markerName, mk, checked, reps, heightUpperBound) {
  contributors <- checked$contributors
  nC <- length(contributors)
  freq <- mk$frequencies
  rest <- 1 - sum(freq)
  if (rest > 1e-9) freq <- c(freq, Q = rest)
  alleles <- names(freq)
  A <- length(alleles)
  heights <- mk$heights
  R <- length(heights)
  pairs <- which(upper.tri(diag(A), diag = TRUE), arr.ind = TRUE)
  pairs <- pairs[order(pairs[, 1], pairs[, 2]), , drop = FALSE]
  G <- nrow(pairs)
  genotypeIndex <- function(g, who) {
    pos <- match(g, alleles)
    if (!(length(g) == 2 && !anyNA(pos))) {
      stop("marker ", markerName, ", ", who, ": genotype needs two alleles of the marker, got ",
           paste(g, collapse = "/"), call. = FALSE)
    }
    pos <- sort(pos)
    which(pairs[, 1] == pos[1] & pairs[, 2] == pos[2]) - 1L
  }
  copies <- matrix(0L, G, A)
  for (g in seq_len(G)) {
    copies[g, pairs[g, 1]] <- copies[g, pairs[g, 1]] + 1L
    copies[g, pairs[g, 2]] <- copies[g, pairs[g, 2]] + 1L
  }
  stutter <- stutterRelations(alleles)
  knownG <- rep(-1L, nC)
  relativeG <- rep(-1L, nC)
  for (c in seq_len(nC)) {
    who <- contributors[c]
    g <- checked$known[[who]][[markerName]]
    if (!is.null(g)) knownG[c] <- genotypeIndex(g, who)
    rg <- checked$relatives[[who]]$genotypes[[markerName]]
    if (!is.null(rg)) relativeG[c] <- genotypeIndex(rg, paste("relative of", who))
  }
  typed <- numeric(A)
  for (prof in checked$typed) {
    g <- prof[[markerName]]
    if (is.null(g)) next
    for (q in match(g, alleles)) typed[q] <- typed[q] + 1
  }
  own <- markerReplicateSettings(mk, reps, R)
  cells <- markerCells(heights, alleles, own, heightUpperBound)
  list(combinationCount = as.integer(G^sum(knownG < 0)), knownCount = nC - sum(knownG < 0), replicateCount = R,
       alleleCount = A, positionCount = length(stutter$positions), genotypeCount = G,
       stutterRelationCount = length(stutter$from), fst = checked$thetas[[markerName]],
       typedAlleleTotal = sum(typed), detectionThreshold = own$threshold,
       dropinProbability = own$dropin,
       replicateParameterSet = as.integer(own$set) - 1L, peakHeights = cells$heights,
       dropinLogDensity = cells$dropinLogDensity, dropinLogCumulative = cells$dropinLogCumulative,
       fragmentSize = markerFragmentSizes(mk$size, alleles, R), alleleFrequencies = unname(freq),
       typedAlleleCounts = typed,
       genotypeAlleles = as.integer(t(pairs - 1L)), genotypeAlleleCounts = as.integer(t(copies)),
       stutterFrom = stutter$from, stutterTo = stutter$to, stutterType = stutter$type,
       knownGenotype = knownG, relativeGenotype = relativeG,
       layout = list(alleles = alleles, positions = stutter$positions, replicates = R))
}

# The settings of a marker's replicates: by default the first R of the
# case's replicates; a marker typed in some replicates only names them
# (`replicates`, positions in case$replicates), and may give its own
# thresholds and parameter sets (`threshold`, `sets`, one per replicate of
# the marker).
markerReplicateSettings <- function(mk, reps, R) {
  idx <- if (is.null(mk$replicates)) seq_len(R) else as.integer(mk$replicates)
  list(replicates = idx, threshold = if (is.null(mk$threshold)) reps$threshold[idx] else as.double(mk$threshold),
       dropin = reps$dropin[idx], dropinRate = reps$dropinRate[idx],
       set = if (is.null(mk$sets)) reps$set[idx] else mk$sets)
}

# The degradation exponent of every cell p * R + r: the marker's sizes
# (named by allele, 0 where not given), or one such vector per replicate
# of the marker when its replicates come from kits of different lengths.
markerFragmentSizes <- function(sizes, alleles, R) {
  A <- length(alleles)
  perAllele <- function(x) {
    size <- numeric(A)
    if (!is.null(x)) size[match(names(x), alleles)] <- x
    size[is.na(size)] <- 0
    size
  }
  if (!is.list(sizes)) return(rep(perAllele(sizes), each = R))
  as.double(t(vapply(sizes, perAllele, numeric(A))))
}

# The stutter relations of a marker's alleles: each allele with a numeric
# name stutters back one repeat (type 0) and forward one (type 1); a target
# that is not an allele is a stutter-only position after the alleles.
stutterRelations <- function(alleles) {
  positions <- alleles
  from <- integer(); to <- integer(); type <- integer()
  repeats <- suppressWarnings(as.numeric(alleles))
  for (p in seq_along(alleles)) {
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
  list(positions = positions, from = from, to = to, type = type)
}

# The cells p * R + r of a marker (allele positions only): observed
# heights, and the drop-in terms. Drop-in heights are exponential with
# rate lambda above T - 1; the cumulative term is the drop-in probability
# of the interval (T - 1, x] with x the upper bound, or the cell's own
# height when the bound is 0.
markerCells <- function(heights, alleles, reps, heightUpperBound) {
  A <- length(alleles)
  R <- length(heights)
  heightCells <- numeric(A * R)
  for (r in seq_len(R)) {
    h <- numeric(A)
    h[match(names(heights[[r]]), alleles)] <- heights[[r]]
    heightCells[(seq_len(A) - 1) * R + r] <- h
  }
  repOfCell <- rep(seq_len(R), times = A)
  lambda <- reps$dropinRate[repOfCell]
  lower <- reps$threshold[repOfCell] - 1
  upper <- if (heightUpperBound > 1e-30) heightUpperBound else heightCells
  list(heights = heightCells, dropinLogDensity = log(lambda) - lambda * (heightCells - lower),
       dropinLogCumulative = log(-expm1(-lambda * pmax(upper - lower, 0))))
}

# The markers' parts laid out marker after marker, with the offsets of
# every per-marker slice. A marker whose combination slots would start
# beyond the int range has none: -1, which loglikGamma_allcomb2 refuses
# (the other entry points never read the offsets).
layOutMarkers <- function(pieces) {
  join <- function(name) unlist(lapply(pieces, `[[`, name), use.names = FALSE)
  startsOf <- function(name) {
    lengths <- vapply(pieces, function(x) length(x[[name]]), 0)
    unname(cumsum(c(0, lengths))[seq_along(pieces)])
  }
  counts <- vapply(pieces, function(x) as.double(x$combinationCount), 0)
  before <- unname(cumsum(c(0, counts))[seq_along(pieces)])
  scalars <- c("combinationCount", "knownCount", "replicateCount", "alleleCount", "positionCount",
               "genotypeCount", "stutterRelationCount", "fst", "typedAlleleTotal")
  arrays <- c("detectionThreshold", "dropinProbability", "replicateParameterSet", "peakHeights",
              "dropinLogDensity", "dropinLogCumulative", "fragmentSize", "alleleFrequencies",
              "typedAlleleCounts", "genotypeAlleles", "genotypeAlleleCounts", "stutterFrom", "stutterTo",
              "stutterType", "knownGenotype", "relativeGenotype")
  out <- lapply(setNames(c(scalars, arrays), c(scalars, arrays)), join)
  c(out, list(alleleOffset = startsOf("alleleFrequencies"), cellOffset = startsOf("peakHeights"),
              replicateOffset = startsOf("detectionThreshold"), genotypeOffset = startsOf("genotypeAlleles"),
              genotypeCountOffset = startsOf("genotypeAlleleCounts"), stutterOffset = startsOf("stutterFrom"),
              combinationOffset = ifelse(before <= .Machine$integer.max, before, -1)))
}

# The arrays of the parameter sets (mixture proportions in contributor
# order per set, mean, cv, degradation, both stutter proportions) and of
# the contributors' relatives (IBD probabilities, 1 0 0 without one).
parameterArrays <- function(parameterSets, contributors, relatives) {
  nC <- length(contributors)
  nS <- length(parameterSets)
  mixture <- numeric(nC * nS)
  for (s in seq_len(nS)) {
    mix <- parameterSets[[s]]$mixture
    if (!is.null(names(mix))) mix <- mix[contributors]
    mixture[(s - 1) * nC + seq_len(nC)] <- mix
  }
  ibd <- numeric(3 * nC)
  ibd[3 * (seq_len(nC) - 1) + 1] <- 1
  for (who in names(relatives)) {
    c <- match(who, contributors)
    ibd[3 * (c - 1) + 1:3] <- relatives[[who]]$ibd
  }
  pick <- function(name) vapply(parameterSets, function(ps) as.numeric(ps[[name]]), 0)
  list(parameterSetCount = nS, mixtureProportions = mixture, peakMean = pick("mean"), peakCv = pick("cv"),
       degradationBase = pick("degradation"),
       stutterProportions = as.numeric(unlist(lapply(parameterSets, function(ps) ps$stutter[1:2]))),
       ibdProbabilities = ibd)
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
