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
# the frequency table: one warning per hypothesis names both.
expect_warning(hp <- hypothesis(peaks, freq, known = c("victim", "suspect"), references = refs,
                                fst = 0.01), "D2S441 10.3, D22S1045 10")
hd <- suppressWarnings(hypothesis(peaks, freq, known = "victim", unknowns = 1, references = refs,
                                  fst = 0.01))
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
}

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
