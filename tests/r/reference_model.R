# A slow, plain-R evaluation of the gamma peak-height model, read from the
# same flat arrays that the native entry points take: the tests compare
# every entry point with it (the R host tests in tests/r, and the package's
# own tests, into whose inst/tinytest scripts/build-rpkg copies this file).
# It is written for clarity, not speed: every genotype combination of a
# marker is enumerated in R, and R's own dgamma and pgamma give the
# densities and distribution values. Use it on small cases only.
#
# It reads a marker through markerData() and its shapes through
# expectedShapes() (rpkg/R/expected_heights.R: sourced by the R host tests,
# taken from the package's namespace in the package's tests).
#
# Conventions: `model` is the named list of flat arrays (see
# ?pellorinModel); marker, contributor, genotype and position numbers are
# 0-based as in the arrays, and the R vectors are indexed with `+ 1`.

for (name in c("shapeFloor", "markerData", "expectedShapes")) {
  if (!exists(name)) assign(name, get(name, envir = asNamespace("pellorin")))
}
rm(name)

# Probability of drawing allele x (frequency p) when y copies of it are
# among the n alleles drawn before, at co-ancestry theta (Balding-Nichols).
alleleDraw <- function(p, y, n, theta) ((1 - theta) * p + y * theta) / (1 + (n - 1) * theta)

# Prior of genotype g (0-based row of the genotype table) given the alleles
# typed so far, optionally with a typed relative of genotype `relative`
# sharing 0, 1 or 2 alleles identical by descent with probabilities ibd.
genotypePrior <- function(d, g, relative, ibd, counts, n) {
  a <- d$table[g + 1, 1]; b <- d$table[g + 1, 2]
  pa <- d$freq[a + 1]; pb <- d$freq[b + 1]
  ha <- alleleDraw(pa, counts[a + 1], n, d$theta)
  hb <- alleleDraw(pb, counts[b + 1], n, d$theta)
  unrelated <- if (a == b) ha * alleleDraw(pa, counts[a + 1] + 1, n + 1, d$theta)
               else 2 * ha * alleleDraw(pb, counts[b + 1], n + 1, d$theta)
  if (relative < 0) return(unrelated)
  # One allele identical by descent: each allele of the relative is passed
  # on with probability 1/2, the other allele is a fresh draw.
  rel <- d$table[relative + 1, ]
  oneShared <- 0
  for (s in rel) {
    if (a == b) {
      if (s == a) oneShared <- oneShared + 0.5 * ha
    } else {
      if (s == a) oneShared <- oneShared + 0.5 * hb
      if (s == b) oneShared <- oneShared + 0.5 * ha
    }
  }
  bothShared <- if (relative == g) 1 else 0
  ibd[1] * unrelated + ibd[2] * oneShared + ibd[3] * bothShared
}

# Genotype index of every contributor under combination number i: known
# contributors keep theirs, unknown ones (ascending) take the base-G digits
# of i, least significant first.
combinationGenotypes <- function(d, i) {
  genotypes <- d$known
  unknown <- which(d$known < 0)
  for (k in seq_along(unknown)) {
    genotypes[unknown[k]] <- i %% d$G
    i <- i %/% d$G
  }
  genotypes
}

# Combination prior: unknown contributors in ascending order, each
# conditioned on the typed alleles and on the alleles of those before it.
combinationPrior <- function(model, d, genotypes) {
  counts <- d$typed
  n <- d$typedTotal
  prior <- 1
  for (c in which(d$known < 0)) {
    g <- genotypes[c]
    prior <- prior * genotypePrior(d, g, d$relative[c], model$ibdProbabilities[3 * (c - 1) + 1:3], counts, n)
    for (a in d$table[g + 1, ]) counts[a + 1] <- counts[a + 1] + 1
    n <- n + 2
  }
  prior
}

# Evidence log-likelihood of one marker under the expected shapes. A
# designated cell c(p, r) (0-based) takes the interval term of the
# cumulative entry point instead of its ordinary term.
evidenceLogLik <- function(model, d, shape, designated = NULL, heightUpperBound = 0,
                           dropinLogCumulative = NULL) {
  L <- 0
  for (r in seq_len(d$R)) {
    s <- d$set[r] + 1
    scale <- model$peakCv[s]^2 * model$peakMean[s]
    threshold <- d$threshold[r]
    unexplained <- 0
    for (p in seq_len(d$A)) {
      k <- shape[p, r]
      y <- d$height[p, r]
      present <- isTRUE(k > shapeFloor)
      if (!is.null(designated) && designated[1] == p - 1 && designated[2] == r - 1) {
        if (present) {
          x <- if (isTRUE(heightUpperBound > 1e-30)) heightUpperBound else y
          L <- L + log(pgamma(x, k, scale = scale) - pgamma(threshold - 1, k, scale = scale))
        } else {
          unexplained <- unexplained + 1
          L <- L + dropinLogCumulative[d$cellOffset + (p - 1) * d$R + r]
        }
      } else if (isTRUE(y >= threshold)) {
        if (present) {
          L <- L + dgamma(y, k, scale = scale, log = TRUE)
        } else {
          unexplained <- unexplained + 1
          L <- L + d$dropinLogDensity[p, r]
        }
      } else if (present) {
        L <- L + pgamma(threshold, k, scale = scale, log.p = TRUE)
      }
    }
    for (p in seq_len(d$P - d$A) + d$A) {
      if (isTRUE(shape[p, r] > shapeFloor)) {
        L <- L + pgamma(threshold, shape[p, r], scale = scale, log.p = TRUE)
      }
    }
    q <- d$dropin[r]
    L <- L + if (unexplained > 0) unexplained * log(q) else log(1 - q)
  }
  L
}

# Plain-R evaluation of every genotype combination of one marker.
#
# Returns a data frame with one row per combination number: its prior and
# the evidence log-likelihood (NA for a marker without replicates).
referenceMarker <- function(model, m, designated = NULL, heightUpperBound = 0,
                            dropinLogCumulative = NULL) {
  d <- markerData(model, m)
  N <- model$combinationCount[m + 1]
  prior <- numeric(N)
  logLik <- rep(NA_real_, N)
  for (i in seq_len(N) - 1) {
    genotypes <- combinationGenotypes(d, i)
    prior[i + 1] <- combinationPrior(model, d, genotypes)
    if (d$R > 0) {
      logLik[i + 1] <- evidenceLogLik(model, d, expectedShapes(model, m, genotypes, d),
                                      designated, heightUpperBound, dropinLogCumulative)
    }
  }
  data.frame(combination = seq_len(N) - 1, prior = prior, logLik = logLik, evidence = d$R > 0)
}

# A marker without replicates has no evidence: its likelihood is the sum of
# the priors.
markerLikelihood <- function(combinations) {
  if (!all(combinations$evidence)) sum(combinations$prior)
  else sum(combinations$prior * exp(combinations$logLik))
}

# Log-likelihood of every marker (what loglikGamma_allcomb1 adds up).
referenceMarkerLogLik <- function(model) {
  vapply(seq_len(model$markerCount[1]) - 1,
         function(m) log(markerLikelihood(referenceMarker(model, m))), 0)
}

# log(prior) + log-likelihood of every combination, placed at
# combinationOffset[m] + i of a vector of length `length` that starts as
# `initial` (what loglikGamma_allcomb2 writes).
referenceCombinations <- function(model, initial) {
  out <- initial
  for (m in seq_len(model$markerCount[1]) - 1) {
    comb <- referenceMarker(model, m)
    value <- log(comb$prior) + ifelse(comb$evidence, comb$logLik, 0)
    out[model$combinationOffset[m + 1] + comb$combination + 1] <- value
  }
  out
}

# Per observed cell, the marker likelihood with that cell's term replaced by
# the interval term (what loglikGamma_cumprob writes); other cells keep
# `initial`.
referenceCumulative <- function(model, heightUpperBound, dropinLogCumulative, initial) {
  out <- initial
  for (m in seq_len(model$markerCount[1]) - 1) {
    d <- markerData(model, m)
    for (r in seq_len(d$R)) for (p in seq_len(d$A)) {
      if (isTRUE(d$threshold[r] > d$height[p, r])) next
      comb <- referenceMarker(model, m, c(p - 1, r - 1), heightUpperBound, dropinLogCumulative)
      out[d$cellOffset + (p - 1) * d$R + r] <- markerLikelihood(comb)
    }
  }
  out
}
