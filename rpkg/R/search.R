# Database search: one likelihood ratio per candidate reference profile,
# the prosecution hypothesis with the candidate as one of the unknown
# contributors against the defence hypothesis with those unknowns. The
# candidate counts as typed under both hypotheses.
#
# At fixed parameters a marker's likelihood depends on the candidate only
# through the candidate's genotype at that marker and the unknown whose
# place the candidate takes, so the search evaluates every distinct
# (marker, genotype) pair of the database once per place, on one-marker
# hypotheses, adds up each candidate's per-marker log-likelihood ratios per
# place and averages the places' ratios (placeAverage()). With a refit,
# each candidate is one element of work.

# The candidates as two allele matrices (one row per candidate, one column
# per marker of the evidence; NA where a candidate has no genotype), read
# in one pass so that a database of a million profiles stays cheap. Takes
# a file or a data frame in the reference layout (one row per person and
# marker: "Sample Name", "Marker", "Allele 1", "Allele 2"; one allele
# alone is a homozygote; an empty or "OL" genotype is no genotype), or a
# list of profiles as readReferences() gives. A marker that matches no
# marker of the evidence is an error, unless `drop` (then it is left out
# and listed in `unmatched`).
candidateTable <- function(candidates, markers, drop = FALSE) {
  file <- "candidates"
  if (is.character(candidates) && length(candidates) == 1) {
    file <- candidates
    if (!file.exists(file)) stop(sprintf("file '%s' does not exist", file), call. = FALSE)
    first <- readLines(file, n = 1L, warn = FALSE)
    candidates <- utils::read.table(file, header = TRUE, sep = if (grepl("\t", first)) "\t" else ",",
                                    colClasses = "character", check.names = FALSE, quote = "\"",
                                    na.strings = character(), comment.char = "", strip.white = TRUE,
                                    blank.lines.skip = TRUE)
  } else if (is.list(candidates) && !is.data.frame(candidates) && !is.null(names(candidates))) {
    rows <- lapply(names(candidates), function(id) {
      p <- candidates[[id]]
      if (!length(p)) return(NULL)
      g <- vapply(p, function(x) c(as.character(x), NA, NA)[1:2], character(2))
      data.frame(`Sample Name` = id, Marker = names(p), `Allele 1` = g[1, ], `Allele 2` = g[2, ],
                 check.names = FALSE, stringsAsFactors = FALSE)
    })
    candidates <- do.call(rbind, rows)
  }
  if (!is.data.frame(candidates)) {
    stop("candidates must be a reference file, a data frame in the reference layout or a list of profiles",
         call. = FALSE)
  }
  header <- names(candidates)
  id <- as.character(candidates[[findColumn(header, c("Sample Name", "Sample", "SampleName", "Id"), file)]])
  marker <- as.character(candidates[[findColumn(header, c("Marker", "Locus"), file)]])
  alleleCols <- numberedColumns(header, "Allele")
  if (length(alleleCols) < 2) fileError(file, 1, "'Allele 2'", "no such column in the header")
  clean <- function(a) {
    a <- trimws(as.character(a))
    a[is.na(a) | a == "" | toupper(a) == "OL"] <- NA
    a
  }
  given <- lapply(alleleCols, function(j) clean(candidates[[j]]))
  if (length(given) > 2) {
    extra <- Reduce(`|`, lapply(given[-(1:2)], Negate(is.na)))
    if (any(extra)) fileError(file, which(extra)[1] + 1L, unname(alleleCols[3]),
                              "a reference profile has at most two alleles per marker")
  }
  a1 <- given[[1]]
  a2 <- given[[2]]
  a2[is.na(a2)] <- a1[is.na(a2)]
  a1[is.na(a1)] <- a2[is.na(a1)]
  if (anyNA(id) || any(id == "")) fileError(file, which(is.na(id) | id == "")[1] + 1L, NULL, "empty sample name")
  ids <- unique(id)
  named <- unique(marker)
  j <- matchMarker(named, markers)[match(marker, named)]
  unmatched <- named[is.na(matchMarker(named, markers))]
  if (length(unmatched) && !drop) {
    k <- match(unmatched[1], marker)
    fileError(file, k + 1L, NULL, "marker '", unmatched[1], "' matches no marker of the evidence",
              didYouMean(unmatched[1], markers), " (dropMarkers = TRUE leaves it out)")
  }
  i <- match(id, ids)
  twice <- !is.na(j) & duplicated(as.double(i) * (length(markers) + 1) + ifelse(is.na(j), 0, j))
  if (any(twice)) fileError(file, which(twice)[1] + 1L, NULL, "person '", id[twice][1], "' lists marker '",
                            marker[twice][1], "' twice")
  use <- !is.na(j) & !is.na(a1)
  A1 <- A2 <- matrix(NA_character_, length(ids), length(markers), dimnames = list(NULL, markers))
  g <- orderedGenotypes(a1[use], a2[use])
  A1[cbind(i[use], j[use])] <- g$a1
  A2[cbind(i[use], j[use])] <- g$a2
  list(ids = ids, a1 = A1, a2 = A2, unmatched = unmatched)
}

# Genotypes (two allele vectors) each in the order of alleleOrder():
# numeric alleles first, by value, then the others by name.
orderedGenotypes <- function(a1, a2) {
  x1 <- suppressWarnings(as.numeric(a1))
  x2 <- suppressWarnings(as.numeric(a2))
  swap <- ifelse(is.na(x1) == is.na(x2), ifelse(is.na(x1), a1 > a2, x1 > x2 | (x1 == x2 & a1 > a2)), is.na(x1))
  list(a1 = ifelse(swap, a2, a1), a2 = ifelse(swap, a1, a2))
}

# Genotypes (two allele columns, NA where there is none) with the alleles
# that a marker's model does not name pooled into its rest allele "Q", in
# the order of alleleOrder() ("Q" last); unchanged where the model has no
# "Q".
poolGenotypes <- function(a1, a2, alleles) {
  if (!"Q" %in% alleles) return(list(a1 = a1, a2 = a2))
  p1 <- poolAlleles(a1, alleles)
  p2 <- poolAlleles(a2, alleles)
  swap <- !is.na(p1) & p1 == "Q" & p2 != "Q"
  list(a1 = ifelse(swap, p2, p1), a2 = ifelse(swap, p1, p2))
}

# The profile of candidate i as a list of genotypes by marker.
candidateProfile <- function(table, i) {
  have <- which(!is.na(table$a1[i, ]))
  setNames(lapply(have, function(j) unname(c(table$a1[i, j], table$a2[i, j]))), colnames(table$a1)[have])
}

# The candidates' profiles as one string each, the markers' genotypes in
# the table's order (two alleles, or nothing where a candidate has none),
# as a refit search sends them to the workers: a chunk of strings is a
# fraction of the size of a chunk of profile lists, and a chunk that fits
# in one short message reaches its worker sooner. NULL when an allele name
# holds one of the separators.
profileCodes <- function(table) {
  if (any(grepl("[\036\037]", c(table$a1, table$a2)))) return(NULL)
  g <- ifelse(is.na(table$a1), "", paste(table$a1, table$a2, sep = "\037"))
  dim(g) <- dim(table$a1)
  apply(g, 1, paste, collapse = "\036")
}

# The profile of a code of profileCodes(), as candidateProfile() gives it.
codeProfile <- function(code, markers) {
  g <- strsplit(code, "\036", fixed = TRUE)[[1]]
  have <- which(!is.na(g) & g != "")
  setNames(strsplit(g[have], "\037", fixed = TRUE), markers[have])
}

# The evidence restricted to some markers, every replicate kept at each (a
# sample without peaks at a marker still has every allele dropped out
# there).
evidenceMarkers <- function(evidence, markers, samples) {
  out <- evidence[evidence$marker %in% markers, , drop = FALSE]
  rownames(out) <- NULL
  for (a in c("file", "markerColumn", "alleleColumn")) attr(out, a) <- attr(evidence, a)
  rows <- attr(evidence, "markers")
  line <- if (is.null(rows)) rep(NA_integer_, length(markers)) else rows$line[match(markers, rows$marker)]
  attr(out, "markers") <- data.frame(sample = rep(samples, times = length(markers)),
                                     marker = rep(markers, each = length(samples)),
                                     line = rep(line, each = length(samples)), stringsAsFactors = FALSE)
  out
}

# A name for the candidate that no reference and no unknown contributor
# uses.
candidateName <- function(references) {
  name <- "candidate"
  while (name %in% names(references)) name <- paste0(name, "_")
  name
}

# Hp and Hd of one candidate profile on the evidence `evidence`; `make` is
# hypothesis() or hypothesisCase().
candidateHypotheses <- function(setup, evidence, profile, markers = NULL, make = hypothesis) {
  refs <- setup$references
  if (!is.null(markers)) refs <- lapply(refs, function(p) p[intersect(names(p), markers)])
  refs[[setup$candidate]] <- profile
  typed <- c(setup$typed, setup$candidate)
  build <- function(known, unknowns, relatives = list()) {
    suppressWarnings(do.call(make, c(list(evidence, setup$frequencies, known = known,
                                          unknowns = unknowns, references = refs, typed = typed,
                                          relatives = relatives), setup$options)))
  }
  hd <- build(setup$known, setup$unknowns)
  if (is.null(setup$relationship)) {
    hp <- build(c(setup$known, setup$candidate), setup$unknowns - 1L)
    checkSameCase(hp, hd)
    return(list(hp = hp, hd = hd))
  }
  # A familial search: under Hp one of Hd's unknowns (each in turn) is the
  # candidate's relative.
  hp <- lapply(seq_len(setup$unknowns), function(i) {
    build(setup$known, setup$unknowns, setNames(list(list(of = setup$candidate, ibd = setup$relationship)),
                                                paste0("U", i)))
  })
  checkSameCase(hp[[1]], hd)
  list(hp = hp, hd = hd)
}

# The Hd parameters carried over to Hp with the candidate in the place of
# Hd's unknown contributor `place`: the candidate takes that unknown's
# mixture proportion, the other unknowns follow in order.
hpParameters <- function(parameters, hp, place = 1L, known = length(hp$known) - 1L) {
  mix <- unname(parameters$mixture)
  unknown <- known + place
  parameters$mixture <- setNames(c(mix[seq_len(known)], mix[unknown], mix[-c(seq_len(known), unknown)]),
                                 hp$contributors)
  parameters
}

# The log10 likelihood ratio of candidates from their log-likelihood
# ratios (natural logarithms) with the candidate in each of Hd's unknowns'
# places (one column per place): each place equally likely, the ratio is
# the mean over the places. The mean keeps the ratio's expectation over
# random people at 1 under Hd (at fixed parameters and fst 0), which no
# single place does: the order of a fit's unknowns is arbitrary, and with
# the candidate in a minor contributor's place alone a true minor donor can
# get a ratio far below 1.
placeAverage <- function(logRatio) {
  logRatio <- as.matrix(logRatio)
  top <- apply(logRatio, 1, max)
  finite <- is.finite(top)
  out <- top
  out[finite] <- top[finite] + log(rowMeans(exp(logRatio[finite, , drop = FALSE] - top[finite])))
  out / log(10)
}

# The one-marker cases of Hp and Hd at one marker, built once with any
# genotype of the candidate (`genotype`), from which markerCases() derives
# those of every other genotype; or the message of the error that building
# them gave.
markerTemplate <- function(setup, marker, genotype) {
  tryCatch({
    h <- candidateHypotheses(setup, setup$byMarker[[marker]], setNames(list(genotype), marker), marker,
                             make = hypothesisCase)
    rows <- setup$byMarker[[marker]]
    rows <- rows[rows$marker == marker, , drop = FALSE]
    kit <- setup$options$kit
    list(hp = h$hp, hd = h$hd, rows = rows, candidate = setup$candidate,
         f = setup$frequencies[[matchMarker(marker, names(setup$frequencies))]], kit = kit)
  }, error = conditionMessage)
}

# The cases of Hp and Hd at the template's marker with the candidate's
# genotype `genotype`: all that the genotype changes is the candidate's
# profile (and in a familial search the genotype of the unknown's
# relative) and the marker's entry (its alleles, their frequencies and
# lengths), which is rebuilt as hypothesis() builds it. In a familial
# search `hp` is the list of Hp's cases, one per place.
markerCases <- function(template, setup, marker, genotype) {
  profile <- setNames(list(genotype), marker)
  entry <- NULL
  put <- function(h) {
    case <- h$case
    case$typed[[match(setup$candidate, h$typed)]] <- profile
    k <- match(setup$candidate, names(case$known))
    if (!is.na(k)) case$known[[k]] <- profile
    for (who in names(case$relatives)) case$relatives[[who]]$genotypes <- profile
    if (!is.null(entry)) case$markers[[marker]] <- entry
    case
  }
  hd <- put(template$hd)
  referenceAlleles <- unlist(lapply(hd$typed, function(p) p[[marker]]))
  entry <- rebuiltEntry(template, referenceAlleles, template$kit, marker)
  hd$markers[[marker]] <- entry
  hp <- if (is.null(setup$relationship)) put(template$hp) else lapply(template$hp, put)
  list(hp = hp, hd = hd)
}

# The alleles of a marker's entry that every genotype of the candidate
# shares: those of the evidence and of the other typed people.
templateAlleles <- function(template, marker) {
  others <- template$hd$case$typed[-match(template$candidate, template$hd$typed)]
  unique(c(template$rows$allele, unlist(lapply(others, function(p) p[[marker]]))))
}

# The log-likelihoods at the search's fixed parameters of one marker under
# Hp and Hd, for genotypes of the candidate that give the marker the same
# alleles: c(hp, hd) per genotype (natural logarithms), or the error's
# message. The models of the first genotype are built in full; those of
# the others differ from them only in the candidate's genotype index (Hp)
# and the typed allele counts, which are changed and checked alone.
markerGroup <- function(unit, threads, setup) {
  if (!is.null(setup$relationship)) return(familialGroup(unit, threads, setup))
  marker <- unit$marker
  template <- setup$templates[[marker]]
  base <- NULL
  lapply(unit$genotypes, function(genotype) tryCatch({
    if (is.character(template)) stop(template, call. = FALSE)
    places <- seq_len(setup$unknowns)
    if (is.null(base)) {
      cases <- markerCases(template, setup, marker, genotype)
      hpModel <- buildModel(cases$hp)
      hp <- lapply(places, function(i) withParameters(hpModel, hpParameters(setup$parameters, template$hp, i)))
      hd <- withParameters(buildModel(cases$hd), setup$parameters)
      base <<- list(hp = hp, hd = hd, genotype = genotype)
    } else {
      alleles <- attr(base$hd, "case")$markers[[marker]]$alleles
      old <- match(base$genotype, alleles)
      new <- match(genotype, alleles)
      if (anyNA(new)) stop("genotype ", paste(genotype, collapse = "/"), " outside the group's alleles", call. = FALSE)
      counts <- function(model) {
        x <- model$typedAlleleCounts
        for (q in old) x[q] <- x[q] - 1
        for (q in new) x[q] <- x[q] + 1
        x
      }
      # Genotype (i, j), i <= j, of A alleles in the order buildModel()
      # lists them: row by row of the upper triangle.
      i <- min(new)
      j <- max(new)
      A <- length(alleles)
      known <- base$hp[[1]]$knownGenotype
      known[match(template$candidate, template$hp$contributors)] <-
        as.integer((i - 1) * A - (i - 1) * (i - 2) / 2 + (j - i))
      hp <- lapply(base$hp, function(model) withKnownGenotypes(model, known, counts(model)))
      hd <- withKnownGenotypes(base$hd, base$hd$knownGenotype, counts(base$hd))
    }
    c(hp = vapply(hp, loglikGamma_allcomb1, 0, threads = threads), hd = loglikGamma_allcomb1(hd, threads))
  }, error = conditionMessage))
}

# The log-likelihoods of markerGroup() in a familial search, where the
# candidate is no contributor: c(hp per place, hd) per genotype, each
# genotype's models built in full.
familialGroup <- function(unit, threads, setup) {
  template <- setup$templates[[unit$marker]]
  lapply(unit$genotypes, function(genotype) tryCatch({
    if (is.character(template)) stop(template, call. = FALSE)
    cases <- markerCases(template, setup, unit$marker, genotype)
    loglik <- function(case) loglikGamma_allcomb1(withParameters(buildModel(case), setup$parameters), threads)
    c(hp = vapply(cases$hp, loglik, 0), hd = loglik(cases$hd))
  }, error = conditionMessage))
}

# A candidate with the parameters refitted under both hypotheses, on the
# markers where it has a genotype; the random starts of both fits draw
# their seeds from the element's stream.
refitCandidate <- function(profile, threads, setup, starts) {
  if (is.character(profile)) profile <- codeProfile(profile, setup$markers)
  tryCatch(refitMarkers(profile, threads, setup, starts), error = conditionMessage)
}
refitMarkers <- function(profile, threads, setup, starts) {
  markers <- intersect(setup$markers, names(profile))
  if (!length(markers)) stop("no genotype at any marker of the evidence", call. = FALSE)
  evidence <- evidenceMarkers(setup$evidence, markers, setup$samples)
  h <- candidateHypotheses(setup, evidence, profile[markers], markers)
  seeds <- if (starts > 1) sample.int(.Machine$integer.max, 2L) else c(1L, 1L)
  lr <- likelihoodRatio(fitHypothesis(h$hp, starts = starts, seed = seeds[1], threads = threads),
                        fitHypothesis(h$hd, starts = starts, seed = seeds[2], threads = threads))
  perMarker <- setNames(numeric(length(setup$markers)), setup$markers)
  perMarker[lr$markers$marker] <- lr$markers$log10LR
  list(log10LR = lr$log10LR, perMarker = perMarker)
}

# Search a database of reference profiles (see ?searchDatabase): the case
# (from the arguments or from a hypothesis), Hd and its parameters, the
# candidates' genotype keys, their ratios at fixed parameters or refitted,
# and the ranked table.
searchDatabase <- function(evidence, frequencies, candidates, known = character(), unknowns = 1L,
                           references = list(), typed = character(), parameters = NULL,
                           refit = FALSE, starts = 1L, threads = NULL, chunkSize = NULL,
                           seed = TRUE, dropMarkers = FALSE, relationship = NULL, top = NULL, above = NULL,
                           ...) {
  if (inherits(evidence, c("pellorinHypothesis", "pellorinFit")) && missing(candidates)) candidates <- frequencies
  refuseAmplified(evidence, "searchDatabase()")
  case <- searchCase(evidence, frequencies, known, unknowns, references, typed, parameters, refit,
                     if (missing(dropMarkers)) NULL else dropMarkers, list(...))
  if (length(starts) != 1 || is.na(starts) || starts < 1) stop("starts must be at least 1", call. = FALSE)
  case$relationship <- searchRelationship(relationship, refit)
  case$selection <- searchSelection(top, above)
  source <- databaseSource(candidates)
  if (!is.null(source) && refit) {
    stop("refit = TRUE takes the candidates from a file or a data frame: a database is searched at fixed ",
         "parameters", call. = FALSE)
  }
  # Hd without a candidate, with hypothesis()'s warnings (alleles missing
  # from the table, no fragment sizes) given once; the per-candidate
  # hypotheses repeat them and stay quiet.
  hd <- do.call(hypothesis, c(list(case$evidence, case$frequencies, known = case$known, unknowns = case$unknowns,
                                   references = case$references, typed = case$typed), case$options))
  origin <- if (refit) "refitted per candidate" else if (is.null(case$parameters)) "fitted once under Hd" else
    if (isTRUE(case$fromFit)) "of Hd's fit" else "given"
  parameters <- case$parameters
  if (!refit && is.null(parameters)) {
    parameters <- fitHypothesis(hd, starts = starts,
                                threads = if (is.null(threads)) pellorinThreads() else threads)$parameters
  }
  if (!refit) parameters <- completeParameters(parameters, hd$contributors)
  setup <- searchSetup(case, hd, parameters, refit)
  if (!is.null(source)) {
    found <- databaseSearch(source, setup, hd, case, threads, chunkSize)
    return(searchResult(found$rows, found$searched, found$unmatched, hd, case, parameters, origin, refit,
                        found$source))
  }
  table <- candidateTable(candidates, hd$markers, case$dropMarkers)
  setup$candidate <- candidateName(c(setup$references, setNames(table$ids, table$ids)))
  keyed <- candidateKeys(table, hd, case)
  values <- if (refit) {
    refitValues(keyed, setup, starts, threads, chunkSize, seed)
  } else {
    fixedParameterValues(keyed, setup, threads, chunkSize)
  }
  perMarker <- values$perMarker
  perMarker[keyed$refused, ] <- NA
  rows <- data.frame(id = keyed$table$ids, log10LR = values$log10LR, markers = as.integer(keyed$compared),
                     imputed = keyed$imputed, error = values$error, lacking = keyed$lacking,
                     stringsAsFactors = FALSE)
  rows$markerLog10LR <- perMarker
  searchResult(rankedRows(rows, seq_len(nrow(rows)), case$selection), nrow(rows), table$unmatched, hd, case,
               parameters, origin, refit, NULL)
}

# The relationship of a familial search: NULL (the candidate as a
# contributor), or the name and IBD probabilities of one of the
# relationships hypothesis() knows ("half-sibling" is "halfsibling").
searchRelationship <- function(relationship, refit) {
  if (is.null(relationship)) return(NULL)
  key <- if (is.character(relationship) && length(relationship) == 1) gsub("[-_ ]", "", tolower(relationship))
  if (is.null(key) || !key %in% names(relationshipIbd)) {
    stop("relationship must be one of ", paste(names(relationshipIbd), collapse = ", "), call. = FALSE)
  }
  if (refit) stop("a familial search (relationship) runs at fixed parameters, not with refit = TRUE", call. = FALSE)
  list(name = key, ibd = relationshipIbd[[key]])
}

# Which of the ranked candidates a search returns: all (NULL, NULL), the
# top `top`, those with log10 LR at least `above`, or both conditions.
searchSelection <- function(top, above) {
  if (!is.null(top) && (length(top) != 1 || !is.numeric(top) || is.na(top) || top < 1 || top != round(top))) {
    stop("top must be one whole number, at least 1 (NULL: every candidate)", call. = FALSE)
  }
  if (!is.null(above) && (length(above) != 1 || !is.numeric(above) || is.na(above))) {
    stop("above must be one log10 likelihood ratio (NULL: every candidate)", call. = FALSE)
  }
  list(top = if (!is.null(top)) as.integer(top), above = above)
}

# Candidates' rows in the order of a search (decreasing ratio, the rows
# without a ratio last, ties in the order of `order`), cut to the
# selection.
rankedRows <- function(rows, order, selection) {
  rows <- rows[rankedIndex(rows$log10LR, order, selection), , drop = FALSE]
  rownames(rows) <- NULL
  rows
}

# The positions of the ratios `log10LR` in the order of rankedRows(), cut
# to the selection.
rankedIndex <- function(log10LR, order, selection) {
  i <- order(-log10LR, order, na.last = TRUE)
  if (!is.null(selection$above)) i <- i[!is.na(log10LR[i]) & log10LR[i] >= selection$above]
  if (!is.null(selection$top)) i <- utils::head(i, selection$top)
  i
}

# The case of a search: from the arguments, or from a hypothesis (Hd) or
# its fit given as `evidence`, whose evidence, table, kit, settings, known
# contributors and number of unknowns it takes (a fit's parameters too,
# unless others are given); the arguments checked.
searchCase <- function(evidence, frequencies, known, unknowns, references, typed, parameters, refit,
                       dropMarkers, options) {
  if (inherits(evidence, c("pellorinHypothesis", "pellorinFit"))) {
    source <- evidence
    h <- if (inherits(source, "pellorinFit")) source$hypothesis else source
    inputs <- inputsOf(h, "the hypothesis")
    if (length(h$relatives)) stop("a search takes no relatives", call. = FALSE)
    a <- inputs$arguments
    evidence <- inputs$evidence
    frequencies <- inputs$frequencies
    known <- h$known
    unknowns <- length(h$unknowns)
    references <- inputs$references
    # Hd's typed people who are not its contributors (a suspect) are the
    # people the candidates stand for: the search types only those the
    # call names besides the known contributors, as from the evidence.
    fromFit <- is.null(parameters) && inherits(source, "pellorinFit") && !refit
    if (fromFit) parameters <- source$parameters
    taken <- list(fst = a$fst, threshold = a$threshold, dropin = a$dropin, dropinRate = a$dropinRate,
                  minFrequency = a$minFrequency, kit = inputs$kit, missingRows = a$missingRows,
                  stutter = a$stutter, peakParameters = a$peakParameters)
    options <- c(options, taken[setdiff(names(taken), names(options))])
    if (is.null(dropMarkers)) dropMarkers <- isTRUE(a$dropMarkers)
  }
  if (is.null(dropMarkers)) dropMarkers <- FALSE
  options$dropMarkers <- dropMarkers
  notAFileName(evidence, "evidence", "readPeaks")
  notAFileName(frequencies, "frequencies", "readFrequencies")
  notAFileName(references, "references", "readReferences")
  if (!is.null(options$relatives)) {
    stop("a search takes no relatives (relationship = \"sibling\" and the like searches for relatives of the ",
         "candidates)", call. = FALSE)
  }
  if (length(unknowns) != 1 || is.na(unknowns) || unknowns < 1) {
    stop("a search needs at least one unknown contributor under Hd, for the candidate", call. = FALSE)
  }
  list(evidence = evidence, frequencies = frequencies, known = known, unknowns = as.integer(unknowns),
       references = references, typed = typed, parameters = parameters, dropMarkers = dropMarkers,
       options = options, fromFit = exists("fromFit", inherits = FALSE) && fromFit)
}

# What the elements of work share: the case, the references with their
# markers in the evidence's spelling, and at fixed parameters the evidence
# of each marker on its own.
searchSetup <- function(case, hd, parameters, refit) {
  references <- case$references
  references[names(hd$profiles)] <- hd$profiles
  setup <- list(evidence = case$evidence, frequencies = case$frequencies, known = case$known,
                unknowns = case$unknowns, references = references, typed = unique(c(case$known, case$typed)),
                options = case$options, candidate = NULL, parameters = parameters,
                samples = hd$samples, markers = hd$markers, relationship = case$relationship$ibd)
  if (!refit) setup$byMarker <- lapply(setNames(hd$markers, hd$markers), evidenceMarkers,
                                      evidence = case$evidence, samples = hd$samples)
  setup
}

# Per candidate and marker, the genotype's key (NA where not compared), the
# genotypes pooled onto Hd's alleles, the alleles of the evidence that the
# table lacks (with one warning naming them all), the markers compared and
# lacking, the candidates refused, and their errors so far.
candidateKeys <- function(table, hd, case) {
  markers <- hd$markers
  nCand <- length(table$ids)
  keys <- matrix(NA_character_, nCand, length(markers))
  absent <- matrix("", nCand, length(markers))
  modelAlleles <- lapply(attr(hd$model, "case")$markers, `[[`, "alleles")
  for (j in seq_along(markers)) {
    have <- !is.na(table$a1[, j])
    # A candidate's alleles that the evidence does not show are "Q" to the
    # model, as every typed person's are (hypothesis()).
    pooled <- poolGenotypes(table$a1[, j], table$a2[, j], modelAlleles[[markers[j]]])
    table$a1[, j] <- pooled$a1
    table$a2[, j] <- pooled$a2
    keys[have, j] <- paste(markers[j], table$a1[have, j], table$a2[have, j], sep = "\r")
    f <- case$frequencies[[matchMarker(markers[j], names(case$frequencies))]]
    a1 <- table$a1[, j]
    a2 <- table$a2[, j]
    lacking1 <- have & is.na(f[a1]) & a1 != "Q"
    lacking2 <- have & is.na(f[a2]) & a2 != a1 & a2 != "Q"
    absent[lacking1, j] <- paste0(markers[j], ":", a1[lacking1])
    absent[lacking2, j] <- paste(absent[lacking2, j], paste0(markers[j], ":", a2[lacking2]))
  }
  imputed <- trimws(gsub(" +", " ", apply(absent, 1, paste, collapse = " ")))
  options <- case$options
  minFrequency <- if (!is.null(options$minFrequency)) options$minFrequency else
    if (!is.null(attr(case$frequencies, "minFrequency"))) attr(case$frequencies, "minFrequency") else defaultMinFrequency
  if (any(imputed != "")) {
    all <- sort(unique(unlist(strsplit(imputed[imputed != ""], " ", fixed = TRUE))))
    warning(sprintf("candidate alleles missing from the frequency table take frequency %g: %s",
                    minFrequency, paste(all, collapse = ", ")), call. = FALSE)
  }
  compared <- rowSums(!is.na(keys))
  # A candidate without a genotype at a marker of the evidence is compared
  # on fewer markers only on request.
  lacking <- apply(is.na(table$a1), 1, function(x) paste(markers[x], collapse = ", "))
  refused <- if (case$dropMarkers) rep(FALSE, nCand) else lacking != ""
  keys[refused, ] <- NA
  error <- addError(rep(NA_character_, nCand), which(refused),
                    paste0("no genotype at marker ", lacking[refused],
                           " (dropMarkers = TRUE compares the candidate on the markers it has)"))
  list(table = table, keys = keys, imputed = imputed, compared = compared, lacking = lacking,
       refused = refused, error = error, markers = markers)
}

# Errors of some candidates (`rows`) added to their error column.
addError <- function(error, rows, msg) {
  error[rows] <- ifelse(is.na(error[rows]), msg, paste(error[rows], msg, sep = "; "))
  error
}

# The ratios of distinct (marker, genotype) pairs (keys
# "marker\rallele\rallele") at fixed parameters: every pair once, in groups
# of genotypes that give their marker the same alleles (one element of work
# each), with the candidate in each place (in a familial search: with each
# unknown the candidate's relative). A matrix of natural log-likelihood
# ratios, one row per key and one column per place (NA where the
# evaluation failed), and the failures' messages (NA where none).
unitRatios <- function(unitKeys, setup, threads, chunkSize) {
  nPlaces <- setup$unknowns
  units <- lapply(strsplit(unitKeys, "\r", fixed = TRUE), function(k) list(marker = k[1], genotype = k[2:3]))
  unitMarkers <- vapply(units, `[[`, "", "marker")
  first <- !duplicated(unitMarkers)
  setup$templates <- lapply(units[first], function(u) markerTemplate(setup, u$marker, u$genotype))
  names(setup$templates) <- unitMarkers[first]
  shared <- Map(function(t, marker) if (is.list(t)) templateAlleles(t, marker), setup$templates,
                names(setup$templates))
  groupKey <- vapply(units, function(u) {
    extra <- setdiff(u$genotype, shared[[u$marker]])
    paste(c(u$marker, sort(unique(extra))), collapse = "\r")
  }, "")
  groups <- split(seq_along(units), factor(groupKey, unique(groupKey)))
  elements <- lapply(unname(groups), function(g) list(marker = units[[g[1]]]$marker,
                                                     genotypes = lapply(units[g], `[[`, "genotype"),
                                                     progressSteps = length(g)))
  grouped <- runElements(elements, markerGroup, setup = setup, threads = threads, chunkSize = chunkSize,
                         seed = FALSE, perWorker = 1)
  values <- vector("list", length(units))
  values[unlist(groups, use.names = FALSE)] <- unlist(grouped, recursive = FALSE)
  failed <- vapply(values, function(v) if (is.character(v)) v[1] else NA_character_, "")
  ratio <- t(vapply(values, function(v) {
    if (is.character(v)) rep(NA_real_, nPlaces) else unname(v[seq_len(nPlaces)] - v[[nPlaces + 1L]])
  }, numeric(nPlaces)))
  dim(ratio) <- c(length(values), nPlaces)
  list(ratio = ratio, failed = failed)
}

# The candidates' ratios at fixed parameters: per candidate the place
# average of the markers' sums of the pairs' ratios (unitRatios()), and
# the per-marker ratios of its most likely place.
fixedParameterValues <- function(keyed, setup, threads, chunkSize) {
  keys <- keyed$keys
  markers <- keyed$markers
  nCand <- nrow(keys)
  error <- keyed$error
  unitKeys <- unique(keys[!is.na(keys)])
  units <- unitRatios(unitKeys, setup, threads, chunkSize)
  nPlaces <- setup$unknowns
  byPlace <- array(0, c(nCand, length(markers), nPlaces))
  for (j in seq_along(markers)) {
    use <- which(!is.na(keys[, j]))
    u <- match(keys[use, j], unitKeys)
    byPlace[use, j, ] <- units$ratio[u, , drop = FALSE]
    bad <- !is.na(units$failed[u])
    if (any(bad)) error <- addError(error, use[bad], paste0(markers[j], ": ", units$failed[u[bad]]))
  }
  totals <- apply(byPlace, c(1, 3), sum)
  dim(totals) <- c(nCand, nPlaces)
  log10LR <- placeAverage(totals)
  log10LR[keyed$refused] <- NA
  # The per-marker ratios shown are those of the candidate's most likely
  # place; the total averages over the places, so it lies between their
  # sum minus log10 of the number of places and their sum.
  place <- max.col(ifelse(is.na(totals), -Inf, totals), ties.method = "first")
  perMarker <- matrix(0, nCand, length(markers), dimnames = list(NULL, markers))
  for (i in seq_len(nCand)) perMarker[i, ] <- byPlace[i, , place[i]] / log(10)
  list(log10LR = log10LR, perMarker = perMarker, error = error)
}

# The candidates' ratios with both hypotheses refitted for each: one
# element of work per candidate. The candidates' fits are alike (the same
# evidence and hypotheses, one profile different), so two chunks per
# worker balance them.
refitValues <- function(keyed, setup, starts, threads, chunkSize, seed) {
  table <- keyed$table
  markers <- keyed$markers
  refused <- keyed$refused
  nCand <- length(table$ids)
  error <- keyed$error
  profiles <- profileCodes(table)
  if (is.null(profiles)) profiles <- lapply(seq_len(nCand), candidateProfile, table = table)
  values <- vector("list", nCand)
  values[!refused] <- runElements(as.list(profiles[!refused]), refitCandidate,
                                  setup = setup, starts = starts, threads = threads, chunkSize = chunkSize,
                                  seed = seed, perWorker = 2)
  log10LR <- rep(NA_real_, nCand)
  perMarker <- matrix(0, nCand, length(markers), dimnames = list(NULL, markers))
  for (i in which(!refused)) {
    v <- values[[i]]
    if (is.character(v)) {
      error <- addError(error, i, v)
      perMarker[i, ] <- NA
    } else {
      perMarker[i, ] <- v$perMarker[markers]
      log10LR[i] <- v$log10LR
    }
  }
  list(log10LR = log10LR, perMarker = perMarker, error = error)
}

# The ranked table of a search (`rows`, ranked and selected, of
# `searched` candidates), with what it rests on in its attributes.
searchResult <- function(rows, searched, unmatched, hd, case, parameters, origin, refit, source) {
  result <- rows
  result$rank <- seq_len(nrow(rows))
  result <- result[c("rank", setdiff(names(rows), "rank"))]
  attr(result, "parameters") <- if (refit) NULL else parameters
  if (refit) attr(result, "refit") <- TRUE
  attr(result, "parametersSource") <- origin
  attr(result, "markers") <- hd$markers
  attr(result, "settings") <- hd$settings
  attr(result, "conditioned") <- list(known = case$known, typed = setdiff(unique(c(case$known, case$typed)), case$known),
                                      unknowns = case$unknowns)
  attr(result, "relationship") <- case$relationship$name
  attr(result, "searched") <- searched
  attr(result, "selection") <- case$selection
  attr(result, "source") <- source
  attr(result, "unmatchedMarkers") <- unmatched
  class(result) <- c("pellorinSearch", "data.frame")
  result
}

print.pellorinSearch <- function(x, n = 10L, ...) {
  if (!all(c("rank", "id", "log10LR", "markers", "imputed", "error") %in% names(x))) return(NextMethod())
  cat(paste0(searchLines(x), "\n"), sep = "")
  p <- attr(x, "parameters")
  if (!is.null(attr(x, "settings"))) {
    cat(settingsLines(attr(x, "settings"), if (!is.null(p)) sprintf("%.3f (%s)", p$degradation, attr(x, "parametersSource"))
                      else "refitted per candidate"), sep = "")
  }
  if (length(attr(x, "unmatchedMarkers"))) {
    cat("  database markers left out (they match no marker of the evidence): ",
        paste(attr(x, "unmatchedMarkers"), collapse = ", "), "\n", sep = "")
  }
  short <- sum(x$lacking != "" & is.na(x$error))
  if (short) cat(sprintf("  %d candidates compared on fewer markers (column lacking)\n", short))
  refused <- sum(x$lacking != "" & !is.na(x$error))
  if (refused) cat(sprintf("  %d candidates lack markers of the evidence and have no LR (dropMarkers = TRUE compares them)\n", refused))
  shown <- as.data.frame(unclass(x)[c("rank", "id", "log10LR", "markers", "imputed", "error")],
                         stringsAsFactors = FALSE)
  shown <- utils::head(shown, n)
  long <- !is.na(shown$error) & nchar(shown$error) > 60
  shown$error[long] <- paste0(substr(shown$error[long], 1, 57), "...")
  print(shown, row.names = FALSE, digits = 5)
  if (nrow(x) > n) cat(sprintf("... %d more candidates\n", nrow(x) - n))
  invisible(x)
}

# The lines of a search's printout and report that say what it searched:
# its heading, the hypotheses (a familial search names the relationship),
# who is typed, and how several unknowns' places are taken.
searchLines <- function(x) {
  out <- sub("\n$", "", searchHeading(x))
  cond <- attr(x, "conditioned")
  relationship <- attr(x, "relationship")
  if (is.null(cond)) return(out)
  others <- c(cond$known, if (cond$unknowns > 1) sprintf("%d unknown", cond$unknowns - 1))
  hd <- paste(c(cond$known, sprintf("%d unknown", cond$unknowns)), collapse = " + ")
  out <- c(out, if (is.null(relationship)) {
    sprintf("  Hp: %s; Hd: %s", paste(c(others, "the candidate"), collapse = " + "), hd)
  } else {
    sprintf("  familial search (%s): Hp: %s, an unknown the candidate's %s; Hd: %s, unrelated to the candidate",
            relationship, hd, relationship, hd)
  })
  typed <- c(cond$known, cond$typed)
  out <- c(out, sprintf("  conditioned on (typed): %s",
                        if (length(typed)) paste0(paste(typed, collapse = ", "), ", and the candidate") else "the candidate"))
  if (cond$unknowns > 1 && is.null(attr(x, "refit")) && !is.null(relationship)) {
    out <- c(out, sprintf("  each of Hd's %d unknowns in turn the candidate's relative, each equally likely: the LR is the mean over them",
                          cond$unknowns))
  } else if (cond$unknowns > 1 && is.null(attr(x, "refit"))) {
    out <- c(out, sprintf("  the candidate in each of Hd's %d unknowns' places, each equally likely: the LR is the mean over the places (per-marker values: the candidate's most likely place)",
                          cond$unknowns))
  }
  out
}

# The first line of a search's printout: how many candidates were
# searched and shown, from where, at which parameters.
searchHeading <- function(x) {
  searched <- attr(x, "searched")
  if (is.null(searched)) searched <- nrow(x)
  sel <- attr(x, "selection")
  rule <- c(if (!is.null(sel$top)) sprintf("the top %d", sel$top),
            if (!is.null(sel$above)) sprintf("log10 LR at least %g", sel$above))
  shown <- if (length(rule)) sprintf(", %d shown (%s)", nrow(x), paste(rule, collapse = ", ")) else ""
  from <- attr(x, "source")
  sprintf("Database search: %d candidates%s%s, parameters %s\n", searched,
          if (!is.null(from)) paste0(" from ", from) else "", shown, attr(x, "parametersSource"))
}
