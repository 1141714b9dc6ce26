# Locus-specific amplification: each marker's factor integrated out.
library(pellorin)
ex <- function(f) system.file("extdata", f, package = "pellorin")
peaks <- readPeaks(ex("mixture-peaks.csv"))
refs <- readReferences(ex("references.csv"))
freq <- readFrequencies(ex("norSTR_NorskDB_v2023.txt"))
few <- c("D3S1358", "vWA", "TH01", "FGA", "D8S1179")
evidence <- peaks[peaks$marker %in% few, ]
hyp <- function(...) suppressWarnings(hypothesis(evidence, freq, known = "victim", unknowns = 1, references = refs,
                                                 dropMarkers = TRUE, ...))
h <- hyp(amplification = "per marker")
p <- list(mixture = c(victim = 0.7, U1 = 0.3), mean = 1500, cv = 0.25, degradation = 0.85,
          stutter = c(back = 0.06, forward = 0.01))
plain <- pellorin:::markerLogLiks(pellorin:::withParameters(hyp()$model, p), h$markers, 1)
lay <- attr(h$model, "case")$parameterLayout
expect_identical(nrow(lay), length(few))
# A spread of 0 is the model without the factors.
expect_equal(pellorin:::amplifiedMarkerLogLiks(h$model, c(p, amplification = 0), h$markers, 1), plain, tolerance = 1e-12)
# Each marker's integral agrees with adaptive numerical integration over
# that marker's factor alone (the others at 1).
s <- 0.4
integrated <- vapply(seq_along(h$markers), function(m) {
  f <- function(u) vapply(u, function(v) {
    factors <- ifelse(lay$marker == h$markers[m], exp(v), 1)
    model <- do.call(setParameters, c(list(h$model), pellorin:::layoutArrays(lay, p, factors)))
    exp(pellorin:::markerLogLiks(model, h$markers, 1)[m] - plain[m]) * dnorm(v, -s^2 / 2, s)
  }, 0)
  plain[[m]] + log(integrate(f, -s^2 / 2 - 8 * s, -s^2 / 2 + 8 * s, rel.tol = 1e-10, subdivisions = 500)$value)
}, 0)
amplified <- pellorin:::amplifiedMarkerLogLiks(h$model, c(p, amplification = s), h$markers, 1)
expect_equal(unname(amplified), integrated, tolerance = 1e-6)
# The factors cost likelihood where the data fit one scale: a spread
# lowers these markers' likelihood.
expect_true(all(amplified < plain))

# The fit estimates the spread from differences of the integrated value;
# it has no exact gradient, and the decisions that do not integrate the
# factors refuse the hypothesis.
fit <- fitHypothesis(h, starts = 1, threads = 1, nested = FALSE)
expect_true("amplification" %in% names(coef(fit)))
expect_equal(fit$logLik, sum(pellorin:::amplifiedMarkerLogLiks(h$model, fit$parameters, h$markers, 1)), tolerance = 1e-9)
expect_identical(fit$derivatives, "numeric")
expect_true(any(grepl("amplification spread", capture.output(print(fit)), fixed = TRUE)))
fixed <- fitHypothesis(h, fixed = list(amplification = 0.3), starts = 1, threads = 1, nested = FALSE)
expect_identical(fixed$parameters$amplification, 0.3)
expect_error(fitHypothesis(h, derivatives = "exact"), "not available with amplification", fixed = TRUE)
expect_error(deconvolve(fit), "does not integrate locus-specific amplification", fixed = TRUE)
expect_error(hyp(parameters = list(amplification = 0.2)), "amplification = \"none\"", fixed = TRUE)

# The spread nests the model without the factors: a free amplified fit
# never ends below the fit of that model. On this simulated two-person
# case (one typed non-donor, two unknowns) the amplified optimiser alone
# stops 0.7 below it.
kitA <- readKit(ex("example-kit-bins.txt"))
kitA <- kitA[kitA$marker %in% unique(kitA$marker)[1:10], ]
sim <- simulateCase(freq, 2, kit = kitA, mean = 1500, cv = 0.2, degradation = 0.8, stutter = c(0.08, 0.01),
                    nonDonors = 1, seed = 2004, amplification = 0.3)
simHd <- function(...) suppressWarnings(hypothesis(sim$evidence, freq, unknowns = 2, references = sim$references["N1"],
                                                   kit = kitA, ...))
without <- fitHypothesis(simHd(), starts = 2, threads = 1)
with <- fitHypothesis(simHd(amplification = "per marker"), starts = 2, threads = 1)
expect_true(with$logLik >= without$logLik - 1e-8,
            info = sprintf("amplified %.4f against %.4f without the factors", with$logLik, without$logLik))
