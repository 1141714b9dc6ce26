# The forensic workflow on the package's example files (a simulated
# two-person mixture: victim 70 %, suspect 30 %, two replicates, twenty
# markers): reading, hypotheses, fits, the likelihood ratio,
# deconvolution and validation.
ex <- function(f) system.file("extdata", f, package = "pellorin")
peaks <- readPeaks(ex("mixture-peaks.csv"))
refs <- readReferences(ex("references.csv"))
freq <- readFrequencies(ex("norSTR_NorskDB_v2023.txt"))
truth <- list(mixture = c(0.7, 0.3), mean = 1500, cv = 0.25, degradation = 0.85,
              stutter = c(0.08, 0.015))

expect_equal(length(unique(peaks$sample)), 2L)
expect_identical(refs$victim$vWA, c("16", "16"))

# The example's stutter peaks at 10.3 (D2S441) and 10 (D22S1045) are not in
# the frequency table: one warning names both, once per case in a session
# (other test files of this session met the case already), and every
# hypothesis lists them.
warned <- pellorin:::warnedAlleles
rm(list = ls(warned), envir = warned)
expect_warning(hp <- hypothesis(peaks, freq, known = c("victim", "suspect"), references = refs,
                                fst = 0.01), "D2S441 10.3, D22S1045 10")
hd <- suppressWarnings(hypothesis(peaks, freq, known = "victim", unknowns = 1, references = refs,
                                  fst = 0.01))
expect_identical(hd$rareAlleles, hp$rareAlleles)
expect_identical(hp$rareAlleles, c("D2S441 10.3", "D22S1045 10"))
expect_equal(hd$contributors, c("victim", "U1"))

fp <- fitHypothesis(hp, starts = 2)
fd <- fitHypothesis(hd, starts = 2)
# The fit finds the simulation's parameters within a few standard errors,
# and no start ends above the reported maximum.
for (f in list(fp, fd)) {
  est <- coef(f)
  z <- (est - c(0.7, 0.3, 1500, 0.25, 0.85, 0.08, 0.015)) / f$se
  expect_true(all(abs(z) < 4), info = paste(names(z), round(z, 2), collapse = " "))
  expect_true(all(f$starts$logLik <= f$logLik + 1e-8))
  expect_equal(sum(f$markerLogLik), f$logLik, tolerance = 1e-9)
  # Each marker's log-likelihood from the library in one call: the value
  # of that marker evaluated alone.
  markerModel <- get("markerModel", envir = asNamespace("pellorin"))
  expect_identical(unname(f$markerLogLik),
                   vapply(seq_along(f$hypothesis$markers),
                          function(m) loglikGamma_allcomb1(markerModel(f$model, m), f$threads), 0))
}

# Standard errors: the marginal error of a parameter is at least its
# conditional one, 1 / sqrt(-d2l/dx2) with the others held, and of the
# same order.
for (name in c("mean", "cv")) {
  x <- coef(fd)
  h <- 1e-3 * x[[name]]
  at <- function(d) { y <- x; y[[name]] <- y[[name]] + d; pellorin:::listParameters(y, hd$contributors) }
  l <- vapply(c(-h, 0, h), function(d) loglikGamma_allcomb1(pellorin:::withParameters(hd$model, at(d))), 0)
  conditional <- 1 / sqrt(-(l[1] - 2 * l[2] + l[3]) / h^2)
  expect_true(fd$se[[name]] >= 0.999 * conditional && fd$se[[name]] < 5 * conditional, info = name)
}
# Bounds hold: with the cv bounded above its estimate the fit stops at the
# bound and says so; a bound of an unknown parameter is refused.
capped <- fitHypothesis(hp, starts = 1, upper = c(cv = 0.2))
expect_equal(capped$parameters$cv, 0.2)
expect_true(capped$atBound[["cv"]])
expect_true(capped$logLik < fp$logLik)
expect_error(fitHypothesis(hp, lower = c(sd = 1)), "named bounds of mean, cv")

# Starts are seeded: the same seed gives the same fit, and the session's
# random stream is left as it was.
set.seed(99)
before <- .Random.seed
again <- fitHypothesis(hd, starts = 2)
expect_identical(.Random.seed, before)
expect_identical(coef(again), coef(fd))
expect_identical(again$starts, fd$starts)

# The likelihood ratio is the one of two raw calls of the entry point at
# the fitted parameters, and at fixed parameters on request.
lr <- likelihoodRatio(fp, fd)
raw <- (loglikGamma_allcomb1(fp$model) - loglikGamma_allcomb1(fd$model)) / log(10)
expect_equal(lr$log10LR, raw, tolerance = 1e-12)
expect_equal(sum(lr$markers$log10LR), raw, tolerance = 1e-9)
expect_true(lr$log10LR > 10)
fixed <- likelihoodRatio(hp, hd, parameters = truth)
atTruth <- function(h) {
  m <- h$model
  m$mixtureProportions <- truth$mixture; m$peakMean <- truth$mean; m$peakCv <- truth$cv
  m$degradationBase <- truth$degradation; m$stutterProportions <- truth$stutter
  loglikGamma_allcomb1(m)
}
expect_equal(fixed$log10LR, (atTruth(hp) - atTruth(hd)) / log(10), tolerance = 1e-12)
# One parameter set for each hypothesis: Hd's own mixture applies to Hd.
own <- truth
own$mixture <- c(0.75, 0.25)
each <- likelihoodRatio(hp, hd, parameters = list(Hp = truth, Hd = own))
expect_equal(each$hp$logLik, fixed$hp$logLik)
expect_equal(each$hd$logLik, loglikGamma_allcomb1(setParameters(hd$model, mixtureProportions = c(0.75, 0.25),
                                                                peakMean = 1500, peakCv = 0.25,
                                                                degradationBase = 0.85,
                                                                stutterProportions = c(0.08, 0.015))))

# Deconvolution under Hd: the marginals of every marker sum to 1 and are
# the sums of the joint probabilities; wherever the data settle the
# unknown's genotype (top probability at least 0.9) it is the suspect's.
d <- deconvolve(fd, top = 1000)
expect_equal(as.vector(tapply(d$marginal$probability, d$marginal$marker, sum)), rep(1, 20),
             tolerance = 1e-12)
expect_equal(as.vector(tapply(d$joint$probability, d$joint$marker, sum)), rep(1, 20), tolerance = 1e-12)
sameGenotype <- function(a, b) identical(sort(strsplit(a, "/")[[1]]), sort(b))
settled <- d$top[d$top$probability >= 0.9, ]
expect_true(nrow(settled) >= 3)
for (i in seq_len(nrow(settled))) {
  expect_true(sameGenotype(settled$genotype[i], refs$suspect[[settled$marker[i]]]), info = settled$marker[i])
}
# The joint ranking follows the slots of the per-combination entry point.
slots <- loglikGamma_allcomb2(fd$model)
first <- slots[fd$model$combinationOffset[1] + seq_len(fd$model$combinationCount[1])]
expect_equal(d$joint$probability[d$joint$marker == "D3S1358"],
             sort(exp(first - max(first)) / sum(exp(first - max(first))), decreasing = TRUE),
             tolerance = 1e-12)
expect_equal(d$top$ratio, vapply(d$top$marker, function(mk) {
  p <- d$marginal$probability[d$marginal$marker == mk]
  p[1] / p[2]
}, 0), check.attributes = FALSE)

# Two unknowns at the simulation's parameters: combination numbers decode
# into U1 (70 %) and U2 (30 %) in digit order, so where the data settle it
# U1 is the victim and U2 the suspect.
h2 <- suppressWarnings(hypothesis(peaks, freq, unknowns = 2, references = refs, fst = 0.01))
d2 <- deconvolve(fitHypothesis(h2, fixed = truth))
settled <- d2$top[d2$top$probability >= 0.9, ]
expect_true(all(c("U1", "U2") %in% settled$contributor))
for (i in seq_len(nrow(settled))) {
  person <- if (settled$contributor[i] == "U1") "victim" else "suspect"
  expect_true(sameGenotype(settled$genotype[i], refs[[person]][[settled$marker[i]]]),
              info = paste(settled$marker[i], settled$contributor[i]))
}

# A relative: the unknown as the suspect's brother. The model carries the
# suspect's genotype as the relative's and the sibling IBD probabilities;
# a brother explains the suspect's alleles better than an unrelated man.
expect_error(hypothesis(peaks, freq, known = "victim", unknowns = 1, references = refs,
                        relatives = list(U2 = list(of = "suspect", ibd = "sibling"))),
             "'U2' is not an unknown contributor")
hs <- suppressWarnings(hypothesis(peaks, freq, known = "victim", unknowns = 1, references = refs,
                                  fst = 0.01, relatives = list(U1 = list(of = "suspect", ibd = "sibling"))))
expect_equal(hs$model$ibdProbabilities[4:6], c(0.25, 0.5, 0.25))
expect_identical(hs$model$relativeGenotype[2 * seq_len(20)], hp$model$knownGenotype[2 * seq_len(20)])
sibling <- likelihoodRatio(hp, hs, parameters = truth)
expect_true(sibling$log10LR < fixed$log10LR - 3)

# Validation: the PP values of the simulated peaks under the fitted Hp stay
# inside the envelope at 1 %; with the mixture proportions swapped (victim
# 30 %, suspect 70 %) they leave it.
v <- validateModel(fp)
expect_equal(v$n, sum(peaks$height >= 50))
expect_true(all(v$values$pp > 0 & v$values$pp < 1))
expect_true(v$envelope$pass[v$envelope$level == 0.01])
# The distance is the Kolmogorov-Smirnov statistic against the uniform, as
# ks.test() forms it, for the good fit and for the bad one below.
ksDistance <- function(v) unname(suppressWarnings(ks.test(v$values$pp, "punif"))$statistic)
expect_equal(v$distance, ksDistance(v), tolerance = 1e-12)
expect_false(v$flag && !any(v$values$outside5))
wrong <- truth
wrong$mixture <- c(0.3, 0.7)
vw <- validateModel(fitHypothesis(hp, fixed = wrong))
expect_false(vw$envelope$pass[vw$envelope$level == 0.01])
expect_true(vw$flag)
expect_equal(vw$distance, ksDistance(vw), tolerance = 1e-12)
expect_true(any(vw$values$outside1))
# One PP value by hand: the interval probability of the peak at its
# expected shape under Hp (everybody known), relative to all heights above
# the threshold minus 1.
e <- expectedHeights(fp$model)
cell <- e[e$marker == "TH01" & e$position == "6" & e$replicate == 1, ]
scale <- fp$parameters$cv^2 * fp$parameters$mean
byHand <- (pgamma(cell$observed, cell$expected / scale, scale = scale) -
           pgamma(49, cell$expected / scale, scale = scale)) /
          pgamma(49, cell$expected / scale, scale = scale, lower.tail = FALSE)
expect_equal(v$values$pp[v$values$marker == "TH01" & v$values$allele == "6" & v$values$replicate == 1],
             byHand, tolerance = 1e-10)

# The plots draw without error on a null device.
pdf(NULL)
plotHeights(fd)
plot(v)
plot(lr)
invisible(dev.off())
