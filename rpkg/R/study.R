# Validation studies: many tests of known truth (a person who did or did
# not contribute to a mixture), each one likelihood ratio exactly as
# likelihoodRatio() gives it, run as elements of work under the user's
# future plan; then the figures a laboratory reports from such a study:
# rates of misleading evidence, the non-donors' ratios against their
# bound, the log-likelihood-ratio cost and its calibration, the exact
# expectation of a random person's ratio per case, and how often the
# number of contributors is chosen right.

# The columns of a ground-truth table: those every row needs and those it
# may have.
studyColumns <- c("case", "evidence", "references", "poi", "donor", "unknowns")
studyOptionalColumns <- c("kit", "known", "contributors", "relationship", "analysedAs", "share", "group")

# The options of validationStudy()'s `...`: those of hypothesis() but the
# people typed (each test types the known people and the person tested)
# and the kit (the table's), and those of fitHypothesis().
studyOptions <- c(setdiff(hypothesisOptions, c("typed", "kit", "relatives")), fitOptions)

# An error about a cell of the ground-truth table.
truthError <- function(row, column, ...) {
  stop("truth row ", row, ", column '", column, "': ", ..., call. = FALSE)
}

# The ground-truth table as a data frame of character columns, with the
# directory its relative file names are relative to.
readTruth <- function(truth) {
  if (is.character(truth) && length(truth) == 1 && !is.na(truth)) {
    if (!file.exists(truth)) stop(sprintf("truth: file '%s' does not exist", truth), call. = FALSE)
    file <- truth
    truth <- utils::read.csv(truth, colClasses = "character", na.strings = character(), check.names = FALSE,
                             strip.white = TRUE)
    attr(truth, "file") <- file
    attr(truth, "base") <- dirname(file)
  }
  if (!is.data.frame(truth)) stop("truth must be a data frame or the name of a CSV file", call. = FALSE)
  if (!nrow(truth)) stop("truth: the table has no row", call. = FALSE)
  names(truth) <- trimws(names(truth))
  missing <- setdiff(studyColumns, names(truth))
  if (length(missing)) {
    stop("truth: no column '", missing[1], "' (a ground-truth table needs ", paste(studyColumns, collapse = ", "),
         "; it has ", paste(names(truth), collapse = ", "), ")", call. = FALSE)
  }
  for (col in intersect(c(studyColumns, studyOptionalColumns), names(truth))) {
    if (col != "donor") truth[[col]] <- ifelse(is.na(truth[[col]]), "", trimws(as.character(truth[[col]])))
  }
  if (is.null(attr(truth, "base"))) attr(truth, "base") <- "."
  truth
}

# A file named in the table: relative names are relative to the table's
# directory.
truthPath <- function(x, base) {
  if (!nzchar(x) || grepl("^(/|~|[A-Za-z]:[/\\\\])", x)) path.expand(x) else file.path(base, x)
}

# A whole number of a cell, or NA for an empty one where that is allowed.
truthCount <- function(x, row, column, empty = FALSE) {
  if (empty && !nzchar(x)) return(NA_integer_)
  v <- suppressWarnings(as.numeric(x))
  if (is.na(v) || v < 0 || v != round(v)) truthError(row, column, "'", x, "' is not a whole number, 0 or more")
  as.integer(v)
}

# TRUE or FALSE from a logical or a cell's text.
truthLogical <- function(x, row) {
  if (is.logical(x) && !is.na(x)) return(x)
  v <- toupper(trimws(as.character(x)))
  if (identical(v, "TRUE") || identical(v, "T")) return(TRUE)
  if (identical(v, "FALSE") || identical(v, "F")) return(FALSE)
  truthError(row, "donor", "'", x, "' is not TRUE or FALSE")
}

# Every row checked and read before any fit: the files exist and read,
# the person tested and the known people are in the references, the
# numbers are numbers. Each distinct file is read once; the rows carry the
# inputs they need.
checkTruth <- function(truth) {
  base <- attr(truth, "base")
  files <- new.env(parent = emptyenv())
  input <- function(path, row, column, reader) {
    key <- paste(column, path)
    if (is.null(files[[key]])) {
      if (!file.exists(path)) truthError(row, column, "file '", path, "' does not exist")
      files[[key]] <- tryCatch(reader(path), error = function(e) truthError(row, column, conditionMessage(e)))
    }
    files[[key]]
  }
  hasKit <- "kit" %in% names(truth)
  rows <- lapply(seq_len(nrow(truth)), function(i) {
    t <- truth[i, , drop = FALSE]
    if (!nzchar(t$case)) truthError(i, "case", "empty case name")
    paths <- list(evidence = truthPath(t$evidence, base), references = truthPath(t$references, base))
    evidence <- input(paths$evidence, i, "evidence", readPeaks)
    references <- input(paths$references, i, "references", readReferences)
    kitFiles <- if (hasKit && nzchar(t$kit)) vapply(strsplit(t$kit, ";", fixed = TRUE)[[1]], truthPath, "", base)
    kits <- lapply(unname(kitFiles), input, row = i, column = "kit", reader = readKit)
    known <- if ("known" %in% names(truth) && nzchar(t$known)) trimws(strsplit(t$known, ";", fixed = TRUE)[[1]]) else
      character()
    for (p in c(known, t$poi)) {
      if (!p %in% names(references)) {
        truthError(i, if (p %in% known) "known" else "poi", "'", p, "' is not in the references file '",
                   paths$references, "'", didYouMean(p, names(references)))
      }
    }
    if (t$poi %in% known) truthError(i, "poi", "'", t$poi, "' is also a known contributor")
    list(row = i, case = t$case, evidence = evidence, references = references,
         kit = if (length(kits) == 1) kits[[1]] else if (length(kits)) kits, known = known, poi = t$poi,
         donor = truthLogical(t$donor, i), unknowns = truthCount(t$unknowns, i, "unknowns"),
         contributors = if ("contributors" %in% names(truth)) truthCount(t$contributors, i, "contributors", TRUE) else NA,
         analysedAs = if ("analysedAs" %in% names(truth)) truthCount(t$analysedAs, i, "analysedAs", TRUE) else NA,
         files = c(paths, kit = if (length(kitFiles)) paste(kitFiles, collapse = ";")))
  })
  for (r in rows) {
    if (!is.na(r$analysedAs) && r$analysedAs < length(r$known) + 1) {
      truthError(r$row, "analysedAs", r$analysedAs, " contributors cannot hold the ", length(r$known),
                 " known contributor(s) and the person tested")
    }
  }
  rows
}

# The number of unknowns of a row's Hp: the table's, or those that make
# the number of contributors the one it is analysed as.
hpUnknowns <- function(r) if (is.na(r$analysedAs)) r$unknowns else r$analysedAs - length(r$known) - 1L

# The kit of a row's hypotheses: one kit, or one per replicate named by
# the evidence's samples.
rowKit <- function(r) {
  if (is.null(r$kit) || is.data.frame(r$kit)) return(r$kit)
  samples <- unique(c(attr(r$evidence, "markers")$sample, r$evidence$sample))
  if (length(samples) != length(r$kit)) {
    stop(length(r$kit), " kits for ", length(samples), " replicates", call. = FALSE)
  }
  setNames(r$kit, samples)
}

# One hypothesis of a test, fitted: the known people and `extra` with
# `unknowns` unknowns, the known people and the person tested typed.
studyFit <- function(r, extra, unknowns, typed, setup, threads) {
  h <- suppressWarnings(do.call(hypothesis, c(list(r$evidence, setup$frequencies, known = c(r$known, extra),
                                                   unknowns = unknowns, references = r$references,
                                                   typed = typed, kit = rowKit(r)), setup$hypothesis)))
  do.call(fitHypothesis, c(list(h, starts = setup$starts, seed = setup$seed, threads = threads), setup$fit))
}

# One test: Hp = known + poi + unknowns, Hd = known + (unknowns + 1), the
# ratio of likelihoodRatio(); or the error's message in its place.
studyTest <- function(r, threads, setup) {
  started <- proc.time()[["elapsed"]]
  out <- tryCatch({
    typed <- c(r$known, r$poi)
    u <- hpUnknowns(r)
    fp <- studyFit(r, r$poi, u, typed, setup, threads)
    fd <- studyFit(r, character(), u + 1L, typed, setup, threads)
    lr <- likelihoodRatio(fp, fd, threads = threads)
    list(log10LR = lr$log10LR, logLikHp = fp$logLik, logLikHd = fd$logLik, error = NA_character_)
  }, error = function(e) list(log10LR = NA_real_, logLikHp = NA_real_, logLikHd = NA_real_,
                              error = conditionMessage(e)))
  out$time <- proc.time()[["elapsed"]] - started
  out$worker <- paste(Sys.info()[["nodename"]], Sys.getpid())
  out
}

# One case's checks: the exact E[LR | Hd] of a random person at the fit
# of Hd (the known people typed), and the number of contributors that
# compareContributors() chooses from the truth and one either side.
studyCaseCheck <- function(r, threads, setup) {
  out <- list(case = r$case, expected0 = NA_real_, expected = NA_real_, expectedError = NA_character_,
              truth = r$contributors, chosen = NA_integer_, contributorsError = NA_character_)
  if (setup$expected) {
    e <- tryCatch({
      fd <- studyFit(r, character(), r$unknowns + 1L, r$known, setup, threads)
      expectedLR(fd, thresholds = 1, threads = threads)$expected
    }, error = function(e) conditionMessage(e))
    if (is.character(e)) out$expectedError <- e else {
      out$expected0 <- e$expected[e$fst == 0][1]
      out$expected <- e$expected[nrow(e)]
    }
  }
  if (setup$contributors && !is.na(r$contributors)) {
    numbers <- seq.int(max(length(r$known), 1L, r$contributors - 1L), r$contributors + 1L)
    chosen <- tryCatch(suppressWarnings(do.call(compareContributors, c(list(
      r$evidence, setup$frequencies, known = r$known, references = r$references[r$known],
      unknowns = numbers - length(r$known), starts = setup$starts, threads = threads, kit = rowKit(r)),
      setup$hypothesis, setup$fit))), error = function(e) conditionMessage(e))
    if (is.character(chosen)) out$contributorsError <- chosen else out$chosen <- attr(chosen, "chosen")
  }
  out
}

# One element of the study's work: a test or a case's checks.
studyElement <- function(x, threads, setup) {
  if (identical(x$kind, "test")) studyTest(x$row, threads, setup) else studyCaseCheck(x$row, threads, setup)
}

# The settings of a study: the options for hypothesis() and
# fitHypothesis(), checked by name.
studySetup <- function(frequencies, options, starts, seed, expected, contributors) {
  if (is.character(frequencies) && length(frequencies) == 1) frequencies <- readFrequencies(frequencies)
  if (!is.list(frequencies) || is.null(names(frequencies))) {
    stop("frequencies must be a frequency table (readFrequencies()) or its file", call. = FALSE)
  }
  bad <- setdiff(names(options), studyOptions)
  if (length(bad) || (length(options) && is.null(names(options)))) {
    stop("validationStudy passes on only named arguments of hypothesis() and fitHypothesis() (",
         paste(studyOptions, collapse = ", "), ")", if (length(bad)) paste0("; not ", paste(bad, collapse = ", ")),
         call. = FALSE)
  }
  if (length(starts) != 1 || is.na(starts) || starts < 1) stop("starts must be at least 1", call. = FALSE)
  if (length(seed) != 1 || !is.numeric(seed) || is.na(seed)) stop("seed must be one number", call. = FALSE)
  if (!isTRUE(expected) && !isFALSE(expected)) stop("expected must be TRUE or FALSE", call. = FALSE)
  if (!isTRUE(contributors) && !isFALSE(contributors)) stop("contributors must be TRUE or FALSE", call. = FALSE)
  list(frequencies = frequencies, hypothesis = options[intersect(names(options), hypothesisOptions)],
       fit = options[intersect(names(options), fitOptions)], starts = as.integer(starts), seed = seed,
       expected = expected, contributors = contributors)
}

# Run a validation study (see ?validationStudy).
validationStudy <- function(truth, frequencies, ..., starts = 3L, seed = 1L, expected = TRUE,
                            contributors = TRUE, threads = NULL, chunkSize = NULL) {
  started <- Sys.time()
  setup <- studySetup(frequencies, list(...), starts, seed, expected, contributors)
  table <- readTruth(truth)
  rows <- checkTruth(table)
  # One check per case, at its true number of contributors and its known
  # people (the first row of the case that is not analysed as another
  # number).
  plain <- Filter(function(r) is.na(r$analysedAs), rows)
  checks <- plain[!duplicated(vapply(plain, `[[`, "", "case"))]
  if (!setup$expected && !setup$contributors) checks <- list()
  work <- c(lapply(rows, function(r) list(kind = "test", row = r)),
            lapply(checks, function(r) list(kind = "check", row = r)))
  # The costliest first: the most unknowns.
  cost <- vapply(work, function(w) hpUnknowns(w$row) + if (w$kind == "check") 1.5 else 0, 0)
  order <- order(-cost)
  # Every element has its own random-number stream from the study's seed
  # (the number-of-contributors fits draw their seeds from it), so that
  # the study's results are those of any plan; the tests go to the
  # workers straight away, none is first run in the session.
  values <- runElements(work[order], studyElement, setup = setup, threads = threads, chunkSize = chunkSize,
                        seed = as.integer(seed))
  values <- values[order(order)]
  tests <- values[seq_along(rows)]
  cases <- studyCases(table, rows, tests)
  caseChecks <- studyChecks(values[length(rows) + seq_along(checks)])
  inputs <- studyInputs(table, rows, setup$frequencies)
  setup$frequencies <- NULL
  structure(list(cases = cases, summary = studySummary(cases, caseChecks), checks = caseChecks,
                 settings = c(setup, list(options = list(...))), inputs = inputs, started = started,
                 time = as.double(difftime(Sys.time(), started, units = "secs"))),
            class = "pellorinStudy")
}

# The result per test: the table's columns, the ratio and both
# log-likelihoods, the time, the error.
studyCases <- function(table, rows, tests) {
  pick <- function(name, type) vapply(tests, function(t) t[[name]], type)
  shown <- intersect(c(studyColumns, studyOptionalColumns), names(table))
  out <- data.frame(table[shown], stringsAsFactors = FALSE, check.names = FALSE)
  out$donor <- vapply(rows, `[[`, NA, "donor")
  out$unknowns <- vapply(rows, `[[`, 0L, "unknowns")
  for (col in intersect(c("contributors", "analysedAs"), names(out))) {
    out[[col]] <- vapply(rows, function(r) as.integer(r[[col]]), 0L)
  }
  if ("share" %in% names(out)) out$share <- suppressWarnings(as.numeric(out$share))
  out$log10LR <- pick("log10LR", 0)
  out$logLikHp <- pick("logLikHp", 0)
  out$logLikHd <- pick("logLikHd", 0)
  out$time <- pick("time", 0)
  out$worker <- pick("worker", "")
  out$error <- pick("error", "")
  rownames(out) <- NULL
  out
}

studyChecks <- function(values) {
  if (!length(values)) {
    return(data.frame(case = character(), expected0 = numeric(), expected = numeric(), expectedError = character(),
                      truth = integer(), chosen = integer(), contributorsError = character()))
  }
  out <- do.call(rbind, lapply(values, function(v) as.data.frame(v, stringsAsFactors = FALSE)))
  out$truth <- as.integer(out$truth)
  out$chosen <- as.integer(out$chosen)
  rownames(out) <- NULL
  out
}

# The study's inputs as a case record lists them: name, role, size and
# SHA-256 of every file (the frequency table as on disk, or written in the
# readers' format when it has no file).
studyInputs <- function(table, rows, frequencies) {
  files <- list(truth = attr(table, "file"),
                evidence = unique(vapply(rows, function(r) r$files$evidence, "")),
                references = unique(vapply(rows, function(r) r$files$references, "")),
                kit = unique(unlist(lapply(rows, function(r) if (!is.null(r$files$kit)) strsplit(r$files$kit, ";")[[1]]))))
  out <- do.call(rbind, lapply(names(files), function(role) {
    f <- files[[role]]
    if (!length(f)) return(NULL)
    data.frame(name = f, role = role, bytes = file.size(f),
               sha256 = vapply(f, function(x) digest::digest(file = x, algo = "sha256"), ""),
               stringsAsFactors = FALSE)
  }))
  staging <- tempfile("pellorin-study-inputs-")
  dir.create(staging)
  on.exit(unlink(staging, recursive = TRUE))
  f <- recordInput(frequencies, "frequencies", staging, character())
  out <- rbind(out, data.frame(name = if (!is.null(f$file) && f$origin == "file") f$file else basename(f$name),
                               role = "frequencies", bytes = f$bytes, sha256 = f$sha256, stringsAsFactors = FALSE))
  rownames(out) <- NULL
  out
}

# --- The study's figures ------------------------------------------------------

# log2(1 + 10^x), without overflow for large |x|.
log2OnePlus10 <- function(x) {
  z <- x * log(10)
  (pmax(z, 0) + log1p(exp(-abs(z)))) / log(2)
}

# The empirical cross-entropy at prior log10 odds `prior` of ratios
# `log10LR` of donors (`donor` TRUE) and non-donors; at prior odds 1 it is
# the log-likelihood-ratio cost, Cllr.
crossEntropy <- function(log10LR, donor, prior = 0) {
  vapply(prior, function(o) {
    p <- 1 / (1 + 10^-o)
    p * mean(log2OnePlus10(-(log10LR[donor] + o))) + (1 - p) * mean(log2OnePlus10(log10LR[!donor] + o))
  }, 0)
}

# The ratios after pool-adjacent-violators calibration: the proportion of
# donors among the tests, made non-decreasing in the reported ratio (tied
# ratios pooled), turned into a likelihood ratio by dividing its odds by
# the study's odds of donors to non-donors. The best ratios that keep the
# order of the reported ones: their cost is Cllr-min.
pavLog10LR <- function(log10LR, donor) {
  score <- sort(unique(log10LR))
  at <- match(log10LR, score)
  weight <- tabulate(at, length(score))
  value <- as.numeric(tapply(donor, factor(at, seq_along(score)), mean))
  # Blocks pooled while a block's mean falls below its predecessor's.
  mean <- numeric(); w <- numeric(); size <- integer()
  for (k in seq_along(score)) {
    mean <- c(mean, value[k]); w <- c(w, weight[k]); size <- c(size, 1L)
    while (length(mean) > 1 && mean[length(mean) - 1] > mean[length(mean)]) {
      j <- length(mean)
      pooled <- (mean[j - 1] * w[j - 1] + mean[j] * w[j]) / (w[j - 1] + w[j])
      mean <- c(mean[seq_len(j - 2)], pooled); w <- c(w[seq_len(j - 2)], w[j - 1] + w[j])
      size <- c(size[seq_len(j - 2)], size[j - 1] + size[j])
    }
  }
  posterior <- rep(mean, size)[at]
  log10(posterior / (1 - posterior)) - log10(sum(donor) / sum(!donor))
}

# A rate with its exact binomial 95% confidence interval.
rateRow <- function(measure, count, n) {
  ci <- if (n > 0) stats::binom.test(count, n)$conf.int else c(NA_real_, NA_real_)
  data.frame(measure = measure, count = count, n = n, rate = if (n > 0) count / n else NA_real_,
             lower = ci[1], upper = ci[2], stringsAsFactors = FALSE)
}

# The calibration by range of the reported log10 LR: per bin the tests,
# donors and non-donors, the median reported and PAV-calibrated log10 LR
# (the calibrated one is infinite where the study's lowest or highest
# ratios are all of non-donors or all of donors), and the log10 of the
# bin's share of donors over its share of non-donors. Where the reported
# value exceeds the calibrated one the reported ratios are overstated.
calibrationBins <- function(log10LR, donor, breaks = c(-Inf, -3, -1, 0, 1, 2, 3, 4, 6, Inf)) {
  calibrated <- pavLog10LR(log10LR, donor)
  bin <- cut(log10LR, breaks, right = FALSE)
  nd <- sum(donor); nn <- sum(!donor)
  out <- do.call(rbind, lapply(levels(bin), function(b) {
    i <- which(bin == b)
    if (!length(i)) return(NULL)
    data.frame(bin = b, tests = length(i), donors = sum(donor[i]), nonDonors = sum(!donor[i]),
               reported = stats::median(log10LR[i]), calibrated = stats::median(calibrated[i]),
               empirical = log10((sum(donor[i]) / nd) / (sum(!donor[i]) / nn)), stringsAsFactors = FALSE)
  }))
  out$overstated <- out$reported - out$calibrated
  out
}

# The study's summary from its tests (see ?validationStudy): over the
# tests of unrelated people at the number of contributors of the table,
# and per group (the table's groups, relatives, other numbers analysed
# as).
studySummary <- function(cases, checks, thresholds = 10^(0:6)) {
  ok <- !is.na(cases$log10LR)
  main <- ok & studyGroup(cases) == "main"
  x <- cases$log10LR[main]
  d <- cases$donor[main]
  n <- x[!d]
  lr <- 10^n
  meanLR <- if (length(n)) mean(lr) else NA_real_
  se <- if (length(n) > 1) stats::sd(lr) / sqrt(length(n)) else NA_real_
  both <- length(unique(d)) == 2
  cllr <- if (both) crossEntropy(x, d) else NA_real_
  cllrMin <- if (both) crossEntropy(pavLog10LR(x, d), d) else NA_real_
  out <- list(
    counts = data.frame(tests = nrow(cases), failed = sum(!ok), summarised = sum(main), donors = sum(d),
                        nonDonors = sum(!d), otherGroups = sum(ok & !main)),
    rates = rbind(rateRow("donors with LR < 1", sum(x[d] < 0), sum(d)),
                  rateRow("non-donors with LR > 1", sum(n > 0), length(n)),
                  rateRow("non-donors with LR > 1,000", sum(n > 3), length(n)),
                  rateRow("non-donors with LR > 10^6", sum(n > 6), length(n))),
    largestNonDonor = if (length(n)) cases[main & !cases$donor, , drop = FALSE][which.max(n), c("case", "poi", "log10LR")],
    meanNonDonorLR = data.frame(mean = meanLR, lower = max(0, meanLR - 1.96 * se), upper = meanLR + 1.96 * se,
                                n = length(n)),
    exceedance = data.frame(threshold = thresholds, fraction = vapply(thresholds, function(t) mean(lr >= t), 0),
                            bound = 1 / thresholds),
    cllr = data.frame(Cllr = cllr, CllrMin = cllrMin, CllrCal = cllr - cllrMin),
    calibration = if (both) calibrationBins(x, d),
    groups = groupTable(cases[ok, , drop = FALSE]),
    expected = checks[!is.na(checks$expected) | !is.na(checks$expectedError), c("case", "expected0", "expected",
                                                                                 "expectedError")])
  chosen <- checks[!is.na(checks$truth), , drop = FALSE]
  out$contributors <- rateRow("number of contributors chosen right", sum(chosen$chosen == chosen$truth, na.rm = TRUE),
                              sum(!is.na(chosen$chosen)))
  out$exceedance$within <- out$exceedance$fraction <= out$exceedance$bound
  out
}

# The group of each test: "main" for unrelated people at the table's
# number of contributors, else the table's group, the relationship of a
# relative, or the number analysed as.
studyGroup <- function(cases) {
  g <- rep("main", nrow(cases))
  if ("group" %in% names(cases)) g <- ifelse(nzchar(cases$group), cases$group, g)
  if ("relationship" %in% names(cases)) {
    rel <- !is.na(cases$relationship) & nzchar(cases$relationship)
    g[rel] <- paste0("relative (", cases$relationship[rel], ")")
  }
  if ("analysedAs" %in% names(cases)) {
    as <- !is.na(cases$analysedAs)
    g[as] <- paste0(g[as], ", analysed as ", cases$analysedAs[as], " contributors")
  }
  g
}

# Per group: donors and non-donors, the misleading rates, the donors'
# median log10 LR and the largest non-donor's.
groupTable <- function(cases) {
  g <- studyGroup(cases)
  do.call(rbind, lapply(unique(g), function(k) {
    x <- cases[g == k, , drop = FALSE]
    dl <- x$log10LR[x$donor]
    nl <- x$log10LR[!x$donor]
    data.frame(group = k, donors = length(dl), nonDonors = length(nl),
               donorsBelow1 = if (length(dl)) mean(dl < 0) else NA_real_,
               nonDonorsAbove1 = if (length(nl)) mean(nl > 0) else NA_real_,
               nonDonorsAbove1000 = if (length(nl)) mean(nl > 3) else NA_real_,
               medianDonorLog10LR = if (length(dl)) stats::median(dl) else NA_real_,
               maxNonDonorLog10LR = if (length(nl)) max(nl) else NA_real_, stringsAsFactors = FALSE)
  }))
}

# --- Printout, plots, report ----------------------------------------------------

# A table with its numbers to `digits` significant digits, for a printout
# or a report.
significantTable <- function(d, digits = 3) {
  for (n in names(d)) if (is.double(d[[n]])) d[[n]] <- signif(d[[n]], digits)
  d
}

print.pellorinStudy <- function(x, ...) {
  s <- x$summary
  k <- s$counts
  cat(sprintf("Validation study: %d tests (%d failed) in %.1f s; summarised: %d donors, %d non-donors%s\n",
              k$tests, k$failed, x$time, k$donors, k$nonDonors,
              if (k$otherGroups) sprintf(" (%d tests of other groups below)", k$otherGroups) else ""))
  cat("\nRates of misleading evidence (exact 95% intervals):\n")
  print(significantTable(s$rates), row.names = FALSE)
  if (!is.null(s$largestNonDonor) && nrow(s$largestNonDonor)) {
    cat(sprintf("\nLargest non-donor log10 LR: %.3f (case %s, %s)\n", s$largestNonDonor$log10LR,
                s$largestNonDonor$case, s$largestNonDonor$poi))
  }
  m <- s$meanNonDonorLR
  cat(sprintf("Mean non-donor LR: %.3g (95%% interval %.3g to %.3g; its expectation is at most 1)\n",
              m$mean, m$lower, m$upper))
  cat(sprintf("Cllr %.4f, Cllr-min %.4f, Cllr-cal %.4f (bits)\n", s$cllr$Cllr, s$cllr$CllrMin, s$cllr$CllrCal))
  if (!is.null(s$calibration)) {
    cat("\nCalibration by reported log10 LR (median reported against median PAV-calibrated):\n")
    print(significantTable(s$calibration), row.names = FALSE)
  }
  cat("\nNon-donors with LR >= t against the bound 1/t:\n")
  print(significantTable(s$exceedance), row.names = FALSE)
  if (nrow(s$expected)) {
    cat(sprintf("\nE[LR | Hd] per case (exact): %d case(s), at fst 0 from %.4f to %.4f, at the fit's fst from %.4f to %.4f\n",
                nrow(s$expected), min(s$expected$expected0, na.rm = TRUE), max(s$expected$expected0, na.rm = TRUE),
                min(s$expected$expected, na.rm = TRUE), max(s$expected$expected, na.rm = TRUE)))
  }
  if (s$contributors$n > 0) {
    cat(sprintf("Number of contributors chosen right: %d of %d (%.3f, 95%% interval %.3f to %.3f)\n",
                s$contributors$count, s$contributors$n, s$contributors$rate, s$contributors$lower, s$contributors$upper))
  }
  if (length(unique(s$groups$group)) > 1) {
    cat("\nBy group:\n")
    print(significantTable(s$groups), row.names = FALSE)
  }
  if (k$failed) {
    cat("\nFailed tests:\n")
    e <- x$cases[!is.na(x$cases$error), c("case", "poi", "error")]
    print(utils::head(e, 10), row.names = FALSE)
  }
  invisible(x)
}

# The tests a study's plots and summary use.
summarisedTests <- function(x) {
  c <- x$cases
  c[!is.na(c$log10LR) & studyGroup(c) == "main", , drop = FALSE]
}

# Tippett curves: the fraction of donors and of non-donors whose log10 LR
# exceeds x.
plotStudyTippett <- function(c, main = "Tippett plot") {
  finite <- c$log10LR[is.finite(c$log10LR)]
  range <- if (length(finite)) range(finite, 0) else c(-1, 1)
  curve <- function(v) {
    v <- sort(v)
    list(x = c(range[1], v, range[2]), y = c(1, 1 - seq_along(v) / length(v), 0))
  }
  graphics::plot(NA, xlim = range, ylim = c(0, 1), xlab = "log10 likelihood ratio x",
                 ylab = "fraction with log10 LR > x", main = main)
  for (who in c(TRUE, FALSE)) {
    v <- c$log10LR[c$donor == who]
    if (length(v)) graphics::lines(curve(v), type = "s", lwd = 2, col = if (who) "#d1495b" else "#1b6ca8")
  }
  graphics::abline(v = 0, col = "grey60", lty = 3)
  graphics::legend("topright", bty = "n", lwd = 2, col = c("#d1495b", "#1b6ca8"),
                   legend = c(sprintf("donors (%d)", sum(c$donor)), sprintf("non-donors (%d)", sum(!c$donor))))
}

# The empirical cross-entropy against the prior log10 odds: the reported
# ratios, the PAV-calibrated ones and ratios of 1 (no information).
plotStudyECE <- function(c, main = "Empirical cross-entropy") {
  if (length(unique(c$donor)) < 2) {
    graphics::plot.new()
    graphics::title(main = main)
    graphics::text(0.5, 0.5, "the cross-entropy needs both donors and non-donors")
    return(invisible())
  }
  prior <- seq(-3, 3, by = 0.05)
  reported <- crossEntropy(c$log10LR, c$donor, prior)
  calibrated <- crossEntropy(pavLog10LR(c$log10LR, c$donor), c$donor, prior)
  neutral <- crossEntropy(rep(0, nrow(c)), c$donor, prior)
  top <- max(c(neutral, reported[is.finite(reported)]), 1) * 1.05
  graphics::plot(prior, pmin(reported, top), type = "l", lwd = 2, col = "#d1495b", ylim = c(0, top),
                 xlab = "prior log10 odds", ylab = "empirical cross-entropy (bits)", main = main)
  graphics::lines(prior, calibrated, lwd = 2, lty = 2, col = "#1b6ca8")
  graphics::lines(prior, neutral, lty = 3, col = "grey40")
  graphics::abline(v = 0, col = "grey80")
  graphics::legend("topright", bty = "n", lwd = c(2, 2, 1), lty = c(1, 2, 3), col = c("#d1495b", "#1b6ca8", "grey40"),
                   legend = c("reported LR", "after PAV calibration", "LR = 1"))
}

# log10 LR against the person's share of the mixture (non-donors at 0).
plotStudyShare <- function(c, main = "log10 LR against the donor's share") {
  share <- if ("share" %in% names(c)) c$share else rep(NA_real_, nrow(c))
  share[!c$donor & is.na(share)] <- 0
  y <- pmin(pmax(c$log10LR, -30), 40)
  graphics::plot(share, y, pch = 19, cex = 0.7, col = ifelse(c$donor, "#d1495b", "#1b6ca8"),
                 xlab = "share of the mixture (non-donors at 0)", ylab = "log10 LR", main = main)
  graphics::abline(h = 0, col = "grey60", lty = 3)
  if (all(is.na(share[c$donor]))) graphics::mtext("the table gives no share of the donors", side = 3, cex = 0.8)
}

plot.pellorinStudy <- function(x, which = 1:3, ...) {
  c <- summarisedTests(x)
  if (!nrow(c)) stop("the study has no test to plot", call. = FALSE)
  if (length(which) > 1) {
    old <- graphics::par(mfrow = c(1, length(which)))
    on.exit(graphics::par(old))
  }
  for (w in which) {
    switch(as.character(w), "1" = plotStudyTippett(c), "2" = plotStudyECE(c), "3" = plotStudyShare(c),
           stop("which must be among 1 (Tippett), 2 (cross-entropy), 3 (log10 LR against share)", call. = FALSE))
  }
  invisible(x)
}

# Write a study's report (see ?validationReport).
validationReport <- function(file, study, title = "Validation study", quiet = TRUE) {
  if (!is.character(file) || length(file) != 1 || is.na(file) || !nzchar(file)) {
    stop("file must be the path of the HTML report to write", call. = FALSE)
  }
  if (!inherits(study, "pellorinStudy")) stop("study must be a validationStudy() result", call. = FALSE)
  report <- list(study = study, title = title, versions = reportVersions(), written = Sys.time(),
                 settings = studySettingsTable(study))
  invisible(renderReport(report, file, quiet, "validation-report.Rmd", "validationReport"))
}

# The settings of a study as rows of the report: those of every test's
# hypotheses (the package's defaults where the study gave none) and fits.
studySettingsTable <- function(study) {
  s <- study$settings
  o <- s$options
  shown <- function(v) if (is.list(v)) paste(names(v), vapply(v, function(e) paste(format(e), collapse = "/"), ""),
                                             sep = " = ", collapse = "; ") else paste(format(v), collapse = ", ")
  defaults <- formals(hypothesis)[c("fst", "threshold", "dropin", "dropinRate")]
  model <- vapply(names(defaults), function(n) {
    if (!is.null(o[[n]])) shown(o[[n]]) else paste(format(eval(defaults[[n]])), "(the default)")
  }, "")
  rest <- o[setdiff(names(o), names(defaults))]
  data.frame(setting = c(names(defaults), "people typed", "random starts per fit", "seed", "E[LR | Hd] per case",
                         "number of contributors per case", names(rest)),
             value = c(model, "the known contributors and the person tested", s$starts, format(s$seed), s$expected,
                       s$contributors, vapply(rest, shown, "")), stringsAsFactors = FALSE)
}
