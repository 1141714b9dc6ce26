# The exact check of a defence hypothesis's fit: the expected likelihood
# ratio of a random person put in the place of one of Hd's unknown
# contributors, and the probability that such a person's ratio exceeds a
# threshold, computed from every genotype of every marker rather than by
# drawing people.
#
# At fixed parameters a person's ratio is the mean over the unknowns'
# places (placeAverage()) of a product over markers of per-marker ratios,
# each depending on the person's genotype at that marker alone. The genotypes
# of a random person are independent across markers, so for each place
#   E[LR_i | Hd] = prod over markers m of sum over genotypes g of p(g) r_mi(g),
# with p(g) the probability of genotype g in the population (given the
# typed people, with the sub-population correction at fst > 0) and r_mi(g)
# the ratio at marker m with the person of genotype g in place i, typed
# under both hypotheses. At fst 0 the sum over g of p(g) times Hp's
# likelihood is Hd's likelihood (the person's genotype summed out is the
# unknown's), so the expectation is 1 for every case: a value away from 1
# is a fault of the model's construction (a ratio that depends on alleles
# that play no part in the evidence, or a place that is not averaged). With
# fst > 0 it is at most about 1.
#
# The genotypes are those of Hd's model: the alleles of the evidence and the
# rest allele "Q" for every other allele of the population, which is how a
# candidate's profile reaches the model (searchDatabase() pools a
# candidate's unseen alleles into "Q"), so the tables hold every ratio a
# person can have.

# The probability of every genotype of a marker (pairs of allele
# positions, 0-based, in `alleles`) for a person drawn from the
# sub-population after `counts` typed copies of each allele: the first
# allele a with probability (theta c_a + (1 - theta) p_a) / (1 + (n - 1) theta),
# the second b given a with (theta (c_b + [a = b]) + (1 - theta) p_b) / (1 + n theta),
# twice that product for a heterozygote.
genotypeProbabilities <- function(pairs, frequencies, counts, theta) {
  n <- sum(counts)
  a <- pairs[, 1] + 1L
  b <- pairs[, 2] + 1L
  first <- (theta * counts[a] + (1 - theta) * frequencies[a]) / (1 + (n - 1) * theta)
  second <- (theta * (counts[b] + (a == b)) + (1 - theta) * frequencies[b]) / (1 + n * theta)
  ifelse(a == b, 1, 2) * first * second
}

# The one-marker model `mm` with the person of genotype g (0-based) typed:
# as a known contributor in place of contributor `place` (Hp), or only
# typed (place NA: Hd).
withPerson <- function(mm, g, pair, place = NA_integer_) {
  x <- unclass(mm)
  a <- x$alleleOffset + pair + 1L
  for (q in a) x$typedAlleleCounts[q] <- x$typedAlleleCounts[q] + 1
  x$typedAlleleTotal <- x$typedAlleleTotal + 2
  if (!is.na(place)) {
    x$knownGenotype[place] <- as.integer(g)
    x$knownCount <- x$knownCount + 1L
    x$combinationCount <- as.integer(x$genotypeCount^(x$contributorCount - x$knownCount))
  }
  modelFromArrays(x, attr(mm, "case"))
}

# The per-marker table of a fit's model at one marker: every genotype of
# the marker, its probability, and the natural log-likelihood ratio with
# the person of that genotype in each place (columns).
markerRatioTable <- function(model, m, places, theta, threads) {
  mm <- markerModel(model, m)
  G <- mm$genotypeCount
  pairs <- matrix(mm$genotypeAlleles[mm$genotypeOffset + seq_len(2 * G)], ncol = 2, byrow = TRUE)
  alleles <- attr(model, "case")$markers[[m]]$alleles
  A <- mm$alleleCount
  frequencies <- mm$alleleFrequencies[mm$alleleOffset + seq_len(A)]
  counts <- mm$typedAlleleCounts[mm$alleleOffset + seq_len(A)]
  prior <- genotypeProbabilities(pairs, frequencies, counts, theta)
  hd <- loglikGamma_allcomb1(mm, threads)
  ratio <- matrix(NA_real_, G, length(places))
  for (g in seq_len(G)) {
    # At fst 0 the typed counts change no prior, so Hd is the same for
    # every genotype.
    denominator <- if (theta > 0) loglikGamma_allcomb1(withPerson(mm, g - 1L, pairs[g, ]), threads) else hd
    for (i in seq_along(places)) {
      ratio[g, i] <- loglikGamma_allcomb1(withPerson(mm, g - 1L, pairs[g, ], places[i]), threads) - denominator
    }
  }
  list(genotype = paste(alleles[pairs[, 1] + 1L], alleles[pairs[, 2] + 1L], sep = "/"), prior = prior,
       logRatio = ratio)
}

# P(S > cut) for every cut, S the sum over markers of independent discrete
# values (`tables`: per marker, values in log10 and their probabilities),
# each value rounded to a multiple of `delta` by `round` (floor gives a
# lower bound of the probabilities, ceiling an upper one). The sum is
# formed by convolution on that grid; a partial sum too low to reach the
# lowest cut with the largest values of the markers still to come is left
# out, since it can exceed no cut.
tailProbabilities <- function(tables, cuts, delta, round) {
  steps <- lapply(tables, function(t) {
    ok <- is.finite(t$value) & t$prob > 0
    v <- round(t$value[ok] / delta)
    p <- tapply(t$prob[ok], v, sum)
    list(v = as.numeric(names(p)), p = unname(p))
  })
  if (any(vapply(steps, function(s) !length(s$v), NA))) return(rep(0, length(cuts)))
  best <- vapply(steps, function(s) max(s$v), 0)
  after <- rev(cumsum(rev(c(best[-1], 0))))
  low <- floor(min(cuts) / delta)
  d <- 1
  base <- 0
  for (m in seq_along(steps)) {
    s <- steps[[m]]
    from <- base + min(s$v)
    to <- base + length(d) - 1 + max(s$v)
    next_ <- numeric(to - from + 1)
    for (k in seq_along(s$v)) {
      at <- base + s$v[k] - from + seq_along(d)
      next_[at] <- next_[at] + s$p[k] * d
    }
    keep <- seq(from, to) >= low - after[m]
    if (!any(keep)) return(rep(0, length(cuts)))
    first <- which(keep)[1]
    d <- next_[first:length(next_)]
    base <- from + first - 1
  }
  bins <- base + seq_along(d) - 1
  vapply(cuts, function(cut) sum(d[bins * delta > cut]), 0)
}

expectedLR <- function(fit, thresholds = c(1, 1e3, 1e6), fst = NULL, resolution = 1e-3,
                       threads = pellorinThreads()) {
  if (!inherits(fit, "pellorinFit")) stop("expectedLR needs a fit of Hd (fitHypothesis())", call. = FALSE)
  refuseAmplified(fit, "expectedLR()")
  h <- fit$hypothesis
  if (!length(h$unknowns)) {
    stop("expectedLR needs a fit of a hypothesis with an unknown contributor, for the random person's place",
         call. = FALSE)
  }
  if (length(h$relatives)) stop("expectedLR takes a hypothesis without relatives", call. = FALSE)
  if (!is.numeric(thresholds) || !length(thresholds) || anyNA(thresholds) || any(thresholds <= 0)) {
    stop("thresholds must be positive numbers", call. = FALSE)
  }
  if (length(resolution) != 1 || !is.numeric(resolution) || !(resolution > 0)) {
    stop("resolution must be one positive number (log10 units)", call. = FALSE)
  }
  model <- fit$model
  fitted <- unique(model$fst[seq_len(model$markerCount)])
  if (is.null(fst)) fst <- unique(c(0, fitted))
  if (!is.numeric(fst) || anyNA(fst) || any(fst < 0 | fst >= 1)) stop("fst must lie in [0, 1)", call. = FALSE)
  places <- match(h$unknowns, h$contributors)
  markers <- h$markers
  k <- length(places)
  expected <- list()
  exceed <- list()
  tables <- list()
  for (theta in fst) {
    at <- setParameters(model, fst = rep(theta, model$markerCount))
    perMarker <- lapply(seq_along(markers), markerRatioTable, model = at, places = places, theta = theta,
                        threads = threads)
    names(perMarker) <- markers
    # Per place, the logarithm of the expectation: a sum over markers of
    # the log of the prior-weighted mean ratio.
    logE <- vapply(seq_len(k), function(i) {
      sum(vapply(perMarker, function(t) {
        v <- log(t$prior) + t$logRatio[, i]
        top <- max(v)
        if (!is.finite(top)) return(top)
        top + log(sum(exp(v - top)))
      }, 0))
    }, 0)
    logMean <- placeAverage(matrix(logE, 1)) * log(10)
    expected[[length(expected) + 1]] <- data.frame(fst = theta, expected = exp(logMean), log10Expected = logMean / log(10))
    placeTables <- lapply(seq_len(k), function(i) lapply(perMarker, function(t) {
      list(value = t$logRatio[, i] / log(10), prob = t$prior)
    }))
    cuts <- log10(thresholds)
    lowerEach <- lapply(placeTables, tailProbabilities, cuts = cuts + log10(k), delta = resolution, round = floor)
    upperEach <- lapply(placeTables, tailProbabilities, cuts = cuts, delta = resolution, round = ceiling)
    lower <- do.call(pmax, lowerEach)
    upper <- pmin(1, Reduce(`+`, upperEach))
    if (k == 1) lower <- lowerEach[[1]]
    exceed[[length(exceed) + 1]] <- data.frame(fst = theta, threshold = thresholds, lower = lower,
                                               upper = pmin(upper, exp(logMean) / thresholds))
    tables[[length(tables) + 1]] <- lapply(names(perMarker), function(mk) {
      t <- perMarker[[mk]]
      out <- data.frame(fst = theta, marker = mk, genotype = t$genotype, prior = t$prior, stringsAsFactors = FALSE)
      out$log10LR <- t$logRatio / log(10)
      out
    })
  }
  structure(list(
    expected = do.call(rbind, expected), exceed = do.call(rbind, exceed),
    markers = do.call(rbind, unlist(tables, recursive = FALSE)),
    places = h$unknowns, parameters = fit$parameters, resolution = resolution, hypothesis = h
  ), class = "pellorinExpectedLR")
}

print.pellorinExpectedLR <- function(x, ...) {
  cat("Exact check at Hd's fitted parameters (Hd: ", describeHypothesis(x$hypothesis),
      "): a random person in the place of an unknown\n", sep = "")
  k <- length(x$places)
  cat(sprintf("  every genotype of every marker (%d markers); %s\n", length(unique(x$markers$marker)),
              if (k > 1) sprintf("the person in each of the %d unknowns' places, each equally likely", k) else
                "the person in the unknown's place"))
  for (i in seq_len(nrow(x$expected))) {
    e <- x$expected[i, ]
    cat(sprintf("  fst %s: E[LR | Hd] = %.10g%s\n", format(e$fst), e$expected,
                if (e$fst == 0) " (1 for a sound model, to rounding)" else ""))
  }
  cat(sprintf("  P(LR > t | Hd)%s:\n", if (k > 1) ", between bounds (the places' ratios are summed in one person)" else ""))
  shown <- x$exceed
  shown$probability <- ifelse(abs(shown$upper - shown$lower) <= 1e-12 * pmax(shown$upper, 1e-300),
                              formatC(shown$upper, digits = 4, format = "g"),
                              sprintf("%s to %s", formatC(shown$lower, digits = 4, format = "g"),
                                      formatC(shown$upper, digits = 4, format = "g")))
  shown$bound <- formatC(1 / shown$threshold, digits = 4, format = "g")
  print(shown[c("fst", "threshold", "probability", "bound")], row.names = FALSE, right = TRUE)
  cat(sprintf("  (bound: 1/t, which the probability cannot exceed when E[LR | Hd] <= 1; log10 ratios on a grid of %g)\n",
              x$resolution))
  invisible(x)
}
