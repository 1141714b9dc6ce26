# Database search: one likelihood ratio per candidate reference profile,
# the prosecution hypothesis with the candidate in the place of one unknown
# contributor against the defence hypothesis with that unknown. The
# candidate counts as typed under both hypotheses.
#
# At fixed parameters a marker's likelihood depends on the candidate only
# through the candidate's genotype at that marker, so the search evaluates
# every distinct (marker, genotype) pair of the database once, on one-marker
# models, and adds the per-marker log-likelihood ratios of each candidate.
# With a refit, each candidate is one element of work.

# Reference profiles as a list: profile id -> marker -> two alleles
# (character(0) where the profile has no genotype at a marker). Takes a
# data frame or a file (tab- or comma-separated) with one row per person
# and marker: a sample column ("Sample Name", "Sample", "Id"), a marker
# column ("Marker", "Locus") and two allele columns ("Allele 1",
# "Allele 2"). One allele with the second column empty is a homozygote; an
# empty, NA or "OL" genotype is no genotype.
referenceProfiles <- function(candidates) {
  source <- "candidates"
  if (is.character(candidates) && length(candidates) == 1) {
    source <- candidates
    if (!file.exists(candidates)) stop("no such file: ", candidates, call. = FALSE)
    header <- readLines(candidates, n = 1L, warn = FALSE)
    candidates <- utils::read.table(candidates, header = TRUE, sep = if (grepl("\t", header)) "\t" else ",",
                                    colClasses = "character", check.names = FALSE, quote = "\"",
                                    na.strings = c("", "NA"), comment.char = "", strip.white = TRUE)
  }
  if (!is.data.frame(candidates)) stop("candidates must be a data frame or a file name", call. = FALSE)
  key <- tolower(gsub("[^[:alnum:]]", "", names(candidates)))
  column <- function(choices, what) {
    i <- match(choices, key)
    i <- i[!is.na(i)]
    if (!length(i)) stop(source, ": no ", what, " column (one of ", paste(choices, collapse = ", "), ")",
                         call. = FALSE)
    as.character(candidates[[i[1]]])
  }
  id <- column(c("samplename", "sample", "id", "name"), "sample")
  marker <- column(c("marker", "locus"), "marker")
  a1 <- column(c("allele1", "allele"), "first allele")
  a2 <- column(c("allele2"), "second allele")
  clean <- function(a) {
    a <- trimws(a)
    a[is.na(a) | a == "" | toupper(a) == "OL"] <- NA
    a
  }
  a1 <- clean(a1)
  a2 <- clean(a2)
  a2[is.na(a2) & !is.na(a1)] <- a1[is.na(a2) & !is.na(a1)]
  a1[is.na(a1) & !is.na(a2)] <- a2[is.na(a1) & !is.na(a2)]
  if (anyNA(id) || any(id == "")) stop(source, ": a row without sample name (row ",
                                       which(is.na(id) | id == "")[1], ")", call. = FALSE)
  ids <- unique(id)
  profiles <- lapply(setNames(ids, ids), function(x) list())
  for (i in seq_along(id)) {
    profiles[[id[i]]][[marker[i]]] <- if (is.na(a1[i])) character() else sort(c(a1[i], a2[i]))
  }
  profiles
}

# The marker `mk` of a readable case with the alleles `alleles` added to its
# frequencies where they are missing: each at its frequency in `table`
# (the full frequency table of the marker, or NULL), else at
# `minFrequency`; the frequencies are scaled to sum 1 if the additions make
# them exceed it. An added allele's degradation exponent is extrapolated
# linearly in its repeat number from the marker's other alleles.
markerWithAlleles <- function(mk, alleles, table, minFrequency) {
  new <- setdiff(unique(alleles), names(mk$frequencies))
  if (!length(new)) return(list(marker = mk, imputed = character()))
  f <- if (is.null(table)) rep(NA_real_, length(new)) else unname(table[new])
  imputed <- new[is.na(f)]
  f[is.na(f)] <- minFrequency
  freq <- c(mk$frequencies, setNames(f, new))
  if (sum(freq) > 1) freq <- freq / sum(freq)
  mk$frequencies <- freq
  if (!is.null(mk$size)) {
    known <- mk$size[!is.na(mk$size)]
    x <- suppressWarnings(as.numeric(names(known)))
    ok <- !is.na(x)
    xNew <- suppressWarnings(as.numeric(new))
    sizeNew <- if (sum(ok) >= 2 && length(unique(x[ok])) >= 2) {
      fit <- stats::lm.fit(cbind(1, x[ok]), unname(known[ok]))$coefficients
      fit[1] + fit[2] * xNew
    } else if (any(ok)) rep(mean(known[ok]), length(new)) else rep(0, length(new))
    sizeNew[is.na(sizeNew)] <- 0
    mk$size <- c(mk$size, setNames(sizeNew, new))
  }
  list(marker = mk, imputed = imputed)
}

# The defence hypothesis of a search, with everything a worker needs.
searchBase <- function(case, candidate, frequencies, minFrequency) {
  if (!is.list(case) || is.null(case$markers) || is.null(case$contributors)) {
    stop("case must be a readable case (see ?buildModel)", call. = FALSE)
  }
  unknown <- setdiff(case$contributors, names(case$known))
  if (is.null(candidate)) {
    if (!length(unknown)) stop("the case has no unknown contributor for the candidate", call. = FALSE)
    candidate <- unknown[1]
  }
  if (length(candidate) != 1 || !candidate %in% unknown) {
    stop("candidate must name an unknown contributor of the case (one of ",
         paste(unknown, collapse = ", "), ")", call. = FALSE)
  }
  if (length(minFrequency) != 1 || !is.finite(minFrequency) || minFrequency <= 0 || minFrequency >= 1) {
    stop("minFrequency must be one number in (0, 1)", call. = FALSE)
  }
  if (is.null(case$known)) case$known <- list()
  typed <- if (is.null(case$typed)) unname(case$known) else case$typed
  list(case = case, candidate = candidate, typed = typed, frequencies = frequencies,
       minFrequency = minFrequency, markers = names(case$markers))
}

# Hp and Hd of one candidate profile (a named list of genotypes) on the
# markers `markers`, with the candidate's alleles added to the frequencies.
candidateCases <- function(base, profile, markers) {
  hd <- base$case
  imputed <- character()
  hd$markers <- lapply(setNames(markers, markers), function(m) {
    added <- markerWithAlleles(hd$markers[[m]], profile[[m]], base$frequencies[[m]], base$minFrequency)
    if (length(added$imputed)) imputed <<- c(imputed, paste0(m, ":", added$imputed))
    added$marker
  })
  profile <- profile[intersect(names(profile), markers)]
  hd$typed <- c(base$typed, list(profile))
  hp <- hd
  hp$known[[base$candidate]] <- profile
  list(hp = hp, hd = hd, imputed = imputed)
}

# One (marker, genotype) pair at fixed parameters: the natural
# log-likelihoods under Hp and Hd of that marker alone.
markerPair <- function(unit, base, threads) {
  cases <- candidateCases(base, setNames(list(unit$genotype), unit$marker), unit$marker)
  c(hp = loglikGamma_allcomb1(buildModel(cases$hp), threads),
    hd = loglikGamma_allcomb1(buildModel(cases$hd), threads))
}

# Search a database of reference profiles (see ?searchDatabase).
searchDatabase <- function(case, candidates, candidate = NULL, frequencies = NULL,
                           minFrequency = 0.001, refit = FALSE, starts = 1L, threads = NULL,
                           chunkSize = NULL, seed = TRUE) {
  base <- searchBase(case, candidate, frequencies, minFrequency)
  profiles <- referenceProfiles(candidates)
  markers <- base$markers
  ids <- names(profiles)
  nCand <- length(ids)
  # Per candidate and marker: the genotype's key, NA where not compared.
  keys <- matrix(NA_character_, nCand, length(markers), dimnames = list(ids, markers))
  for (i in seq_len(nCand)) {
    for (m in markers) {
      g <- profiles[[i]][[m]]
      if (length(g) == 2) keys[i, m] <- paste(m, g[1], g[2], sep = "\r")
    }
  }
  compared <- rowSums(!is.na(keys))
  imputedOf <- function(i) {
    out <- character()
    for (m in markers) {
      g <- profiles[[i]][[m]]
      if (length(g) != 2) next
      missing <- setdiff(g, names(base$case$markers[[m]]$frequencies))
      if (!is.null(frequencies[[m]])) missing <- missing[is.na(frequencies[[m]][missing])]
      if (length(missing)) out <- c(out, paste0(m, ":", unique(missing)))
    }
    paste(out, collapse = " ")
  }
  imputed <- vapply(seq_len(nCand), imputedOf, "")
  if (any(imputed != "")) {
    all <- sort(unique(unlist(strsplit(imputed[imputed != ""], " ", fixed = TRUE))))
    warning(sprintf("alleles missing from the frequency table take frequency %g: %s", minFrequency,
                    paste(all, collapse = ", ")), call. = FALSE)
  }
  perMarker <- matrix(0, nCand, length(markers), dimnames = list(NULL, markers))
  error <- rep(NA_character_, nCand)
  if (!refit) {
    unitKeys <- unique(as.vector(keys[!is.na(keys)]))
    units <- lapply(strsplit(unitKeys, "\r", fixed = TRUE),
                    function(k) list(marker = k[1], genotype = k[2:3]))
    values <- runElements(units, function(unit, threads) {
      tryCatch(markerPair(unit, base, threads), error = function(e) conditionMessage(e))
    }, threads = threads, chunkSize = chunkSize, seed = FALSE)
    failed <- vapply(values, is.character, NA)
    ratio <- vapply(values, function(v) if (is.character(v)) NA_real_ else (v[["hp"]] - v[["hd"]]) / log(10), 0)
    names(ratio) <- unitKeys
    for (j in seq_along(markers)) {
      k <- keys[, j]
      use <- !is.na(k)
      perMarker[use, j] <- ratio[k[use]]
      bad <- use & k %in% unitKeys[failed]
      if (any(bad)) {
        msg <- paste0(markers[j], ": ", unlist(values[match(k[bad], unitKeys)]))
        error[bad] <- ifelse(is.na(error[bad]), msg, paste(error[bad], msg, sep = "; "))
      }
    }
    log10LR <- rowSums(perMarker)
  } else {
    values <- runElements(profiles, function(profile, threads) {
      tryCatch(refitCandidate(base, profile, starts, threads), error = function(e) conditionMessage(e))
    }, threads = threads, chunkSize = chunkSize, seed = seed)
    log10LR <- rep(NA_real_, nCand)
    for (i in seq_len(nCand)) {
      v <- values[[i]]
      if (is.character(v)) {
        error[i] <- v
        perMarker[i, ] <- NA
      } else {
        perMarker[i, ] <- v$perMarker
        log10LR[i] <- v$log10LR
      }
    }
  }
  out <- data.frame(id = ids, log10LR = log10LR, markers = as.integer(compared),
                    imputed = imputed, error = error, stringsAsFactors = FALSE)
  out$markerLog10LR <- perMarker
  out <- out[order(-out$log10LR, out$id, na.last = TRUE), , drop = FALSE]
  out$rank <- seq_len(nCand)
  rownames(out) <- NULL
  out[c("rank", "id", "log10LR", "markers", "imputed", "error", "markerLog10LR")]
}

# A candidate with the parameters refitted under both hypotheses.
refitCandidate <- function(base, profile, starts, threads) {
  cases <- candidateCases(base, profile, base$markers)
  hp <- fitCase(cases$hp, starts, threads)
  hd <- fitCase(cases$hd, starts, threads)
  perMarker <- (markerLogLiks(hp$case, threads) - markerLogLiks(hd$case, threads)) / log(10)
  list(log10LR = (hp$logLik - hd$logLik) / log(10), perMarker = perMarker)
}
