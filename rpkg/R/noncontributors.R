# The non-contributor test: how the case's likelihood ratio compares with
# those of random people from the population put in the place of the
# person of interest, at the defence hypothesis's fitted parameters,
# through the database search. With the single-source likelihood ratio
# of the person's profile (the reciprocal of its match probability) as the
# upper reference.

# The person of interest: the one contributor that Hp has and Hd has not.
personOfInterest <- function(hp, hd) {
  poi <- setdiff(hp$known, hd$known)
  if (length(poi) != 1 || length(setdiff(hd$known, hp$known)) ||
      length(hd$unknowns) != length(hp$unknowns) + 1) {
    stop("a non-contributor test needs Hp with one known person (the person of interest) in the place ",
         "of one of Hd's unknown contributors, the other contributors the same", call. = FALSE)
  }
  if (length(hd$relatives) || length(hp$relatives)) stop("a non-contributor test takes no relatives", call. = FALSE)
  poi
}

# The frequency table's entry for a marker, matched as hypothesis() does.
tableMarker <- function(frequencies, marker) {
  f <- frequencies[[match(columnKey(marker), columnKey(names(frequencies)))]]
  if (is.null(f)) stop("marker '", marker, "' is not in the frequency table", call. = FALSE)
  f
}

# `n` random profiles at the given markers, both alleles of a marker
# drawn independently from its frequencies, in the reference layout.
randomProfiles <- function(frequencies, markers, n, prefix = "random") {
  ids <- sprintf("%s%0*d", prefix, nchar(n), seq_len(n))
  alleles <- lapply(markers, function(mk) {
    f <- tableMarker(frequencies, mk)
    matrix(sample(names(f), 2 * n, replace = TRUE, prob = f), ncol = 2)
  })
  data.frame(`Sample Name` = rep(ids, each = length(markers)), Marker = rep(markers, times = n),
             `Allele 1` = as.vector(t(vapply(alleles, function(a) a[, 1], character(n)))),
             `Allele 2` = as.vector(t(vapply(alleles, function(a) a[, 2], character(n)))),
             check.names = FALSE, stringsAsFactors = FALSE)
}

# The single-source likelihood ratio of a profile per marker: the
# reciprocal of its genotype's match probability with the
# sub-population correction of NRC II (4.10), alleles missing from the
# table at the minimum frequency.
singleSourceLR <- function(profile, frequencies, fst, minFrequency) {
  markers <- names(profile)
  log10LR <- vapply(markers, function(mk) {
    f <- tableMarker(frequencies, mk)
    g <- profile[[mk]]
    p <- f[g]
    p[is.na(p)] <- minFrequency
    t <- fst
    denominator <- (1 + t) * (1 + 2 * t)
    match <- if (g[1] == g[2]) {
      (2 * t + (1 - t) * p[[1]]) * (3 * t + (1 - t) * p[[1]]) / denominator
    } else {
      2 * (t + (1 - t) * p[[1]]) * (t + (1 - t) * p[[2]]) / denominator
    }
    -log10(match)
  }, 0)
  data.frame(marker = markers, genotype = vapply(profile, function(g) paste(alleleOrder(g), collapse = "/"), ""),
             log10LR = unname(log10LR), stringsAsFactors = FALSE)
}

nonContributorTest <- function(hp, hd, n = 1000L, evidence = NULL, frequencies = NULL, references = NULL,
                               seed = 1L, threads = NULL, chunkSize = NULL, ...) {
  if (length(n) != 1 || !is.numeric(n) || is.na(n) || n < 1 || n != round(n)) {
    stop("n must be a whole number of random profiles", call. = FALSE)
  }
  if (length(seed) != 1 || is.na(seed)) stop("seed must be one number", call. = FALSE)
  refuseAmplified(hd, "nonContributorTest()")
  fd <- if (inherits(hd, "pellorinFit")) hd else
    asFit(hd, NULL, if (is.null(threads)) pellorinThreads() else threads, "hd")
  hp <- if (inherits(hp, "pellorinFit")) hp$hypothesis else hp
  if (!inherits(hp, "pellorinHypothesis")) stop("hp must be a hypothesis() or a fit", call. = FALSE)
  h <- fd$hypothesis
  poi <- personOfInterest(hp, h)
  # What the call does not give comes from the hypotheses: the evidence,
  # the table and the kit of Hd, the references of both (the person of
  # interest's profile is Hp's).
  inputs <- inputsOf(h, "hd")
  if (is.null(evidence)) evidence <- inputs$evidence
  if (is.null(frequencies)) frequencies <- inputs$frequencies
  if (is.null(references)) {
    references <- inputs$references
    fromHp <- inputsOf(hp, "hp")$references
    references[setdiff(names(fromHp), names(references))] <- fromHp[setdiff(names(fromHp), names(references))]
  }
  options <- list(...)
  if (!"kit" %in% names(options) && !is.null(inputs$kit)) options$kit <- inputs$kit
  if (!"dropMarkers" %in% names(options)) options$dropMarkers <- isTRUE(inputs$arguments$dropMarkers)
  if (is.null(references[[poi]])) stop("references lack the person of interest, '", poi, "'", call. = FALSE)
  profile <- references[[poi]][intersect(h$markers, names(references[[poi]]))]
  random <- withSeed(seed, randomProfiles(frequencies, h$markers, as.integer(n)))
  mine <- data.frame(`Sample Name` = poi, Marker = names(profile), `Allele 1` = vapply(profile, `[`, "", 1),
                     `Allele 2` = vapply(profile, `[`, "", 2), check.names = FALSE, stringsAsFactors = FALSE)
  # The random people stand where the person of interest stands: typed
  # under both hypotheses in the person's place, the person no longer.
  others <- references[setdiff(names(references), poi)]
  rep <- h$replicates
  search <- do.call(searchDatabase, c(list(evidence, frequencies, rbind(mine, random), known = h$known,
                           unknowns = length(h$unknowns), references = others,
                           typed = setdiff(h$typed, poi), parameters = fd$parameters, threads = threads,
                           chunkSize = chunkSize, fst = h$model$fst[1], threshold = caseThreshold(h),
                           dropin = rep$dropin, dropinRate = rep$dropinRate, minFrequency = h$minFrequency,
                           missingRows = h$settings$missingRows, stutter = h$settings$stutter,
                           peakParameters = h$settings$peakParameters), options))
  # The search's hypotheses must describe Hd's case: the same evidence
  # and settings (the kit among them).
  # They differ in whom they type (the random person for the person of
  # interest), and so in the alleles of the markers' entries.
  searched <- attr(search, "settings")
  searched[c("typed", "frequencyValues", "sizeExponents")] <- h$settings[c("typed", "frequencyValues", "sizeExponents")]
  differences <- caseDifferences(list(settings = searched), h, c("the search", "hd"))
  if (length(differences)) {
    stop("the random profiles' hypotheses are not Hd's case: they differ in ", paste(differences, collapse = "; "),
         " (the evidence, frequencies, references and kit given here must be those that hd was built from; left out, they are hd's own)", call. = FALSE)
  }
  isPoi <- search$id == poi
  own <- search$log10LR[isPoi]
  lrs <- search$log10LR[!isPoi]
  names(lrs) <- search$id[!isPoi]
  lrs <- lrs[order(names(lrs))]
  exceed <- sum(lrs >= own)
  structure(list(
    log10LR = unname(lrs), ids = names(lrs), person = poi, personLog10LR = own,
    exceed = exceed, proportion = exceed / n, p.value = (exceed + 1) / (n + 1), n = as.integer(n),
    max = max(lrs), rank = 1L + sum(lrs > own),
    singleSource = singleSourceLR(profile, frequencies, h$model$fst[1], h$minFrequency),
    parameters = fd$parameters, profiles = random, seed = seed, search = search
  ), class = "pellorinNonContributors")
}

nonContributorSummary <- function(x) {
  bound <- if (x$exceed == 0) " (none reached it: the smallest p-value n random profiles can give)" else ""
  places <- attr(x$search, "conditioned")$unknowns
  paste0(sprintf("%d random profiles in the place of %s, each LR at Hd's fitted parameters ", x$n, x$person),
         "(so is the person's own here; the LR of the case refits Hp)",
         if (!is.null(places) && places > 1) sprintf(", each person as any one of Hd's %d unknowns (the mean over their places)", places),
         ". ",
         sprintf("%s's log10 LR %.3f; %d of the random profiles reach it (proportion %.3g), ",
                 x$person, x$personLog10LR, x$exceed, x$proportion),
         sprintf("p-value (k + 1)/(n + 1) = %.3g%s. ", x$p.value, bound),
         sprintf("Largest random log10 LR %.3f; %s ranks %d of %d. ", x$max, x$person, x$rank, x$n + 1),
         sprintf("Upper reference, the single-source log10 LR of %s's profile (1 / match probability): %.3f.",
                 x$person, sum(x$singleSource$log10LR)))
}

# The test's numbers as a table, for the report.
nonContributorTable <- function(x) {
  q <- stats::quantile(x$log10LR, c(0.5, 0.99), names = FALSE)
  data.frame(quantity = c("random profiles (n)", "seed", sprintf("log10 LR of %s", x$person),
                          "random profiles at or above it", "p-value (k + 1)/(n + 1)",
                          "median and 99 % quantile of the random log10 LRs", "largest random log10 LR",
                          sprintf("rank of %s", x$person), "single-source log10 LR (upper reference)"),
             value = c(format(x$n), format(x$seed), sprintf("%.3f", x$personLog10LR), format(x$exceed),
                       sprintf("%.3g", x$p.value), sprintf("%.3f, %.3f", q[1], q[2]), sprintf("%.3f", x$max),
                       sprintf("%d of %d", x$rank, x$n + 1), sprintf("%.3f", sum(x$singleSource$log10LR))),
             stringsAsFactors = FALSE)
}

print.pellorinNonContributors <- function(x, ...) {
  cat("Non-contributor test\n")
  cat(strwrap(nonContributorSummary(x), indent = 2, exdent = 2), sep = "\n")
  invisible(x)
}

plotTippett <- function(x, main = NULL, ...) {
  if (!inherits(x, "pellorinNonContributors")) stop("plotTippett needs a nonContributorTest() result", call. = FALSE)
  v <- sort(x$log10LR)
  n <- length(v)
  upper <- sum(x$singleSource$log10LR)
  above <- 1 - seq_len(n) / n
  graphics::plot(c(v[1], v), c(1, above), type = "s", ylim = c(0, 1),
                 xlim = range(v, x$personLog10LR, upper, 0), xlab = "log10 likelihood ratio x",
                 ylab = "fraction of non-contributors with log10 LR > x", col = "#1b6ca8", lwd = 2,
                 main = if (is.null(main)) sprintf("Tippett plot: %d random non-contributors", n) else main, ...)
  graphics::abline(v = x$personLog10LR, col = "#d1495b", lwd = 2)
  graphics::abline(v = upper, col = "grey40", lty = 2)
  graphics::abline(v = 0, col = "grey70", lty = 3)
  graphics::legend("topright", bty = "n", cex = 0.85, col = c("#1b6ca8", "#d1495b", "grey40"), lwd = c(2, 2, 1),
                   lty = c(1, 1, 2),
                   legend = c("random non-contributors", sprintf("%s: %.2f (p = %.3g)", x$person, x$personLog10LR,
                                                                x$p.value),
                              sprintf("single-source upper reference %.2f", upper)))
  invisible(x)
}

plot.pellorinNonContributors <- function(x, ...) plotTippett(x, ...)
