# The exact gradient of the log-likelihood against central differences of
# the plain-R evaluation of the model, and the fit that uses it against the
# fit of finite differences: the same optimum and standard errors with
# fewer evaluations, the truth of a simulated case within its standard
# errors, the start from another fit and the rule that stops the starts.
source("cases.R")  # richerCase(); the R host tests' fixtures
savedThreads <- options(pellorin.threads = 2L)
internal <- function(name) get(name, envir = asNamespace("pellorin"))
loglikGradient <- internal("loglikGradient")
source("reference_model.R")  # the plain-R evaluation of the model, from tests/r
referenceLogLik <- function(model) sum(referenceMarkerLogLik(model))

# Richer model: two markers, replicates on two parameter sets, stutter, a
# known contributor, an unknown with a typed relative and degradation. The
# gradient sums each parameter's slopes over the parameter sets, as a
# change of the fit's one value moves every set.
rich <- buildModel(richerCase())
g <- loglikGradient(rich, threads = 1)
expect_equal(g$logLik, loglikGamma_allcomb1(rich, 1), tolerance = 1e-12)
expect_identical(loglikGradient(rich, threads = 2), g)
nC <- rich$contributorCount
nS <- rich$parameterSetCount
perturbations <- c(
  lapply(seq_len(nC), function(c) list(field = "mixtureProportions", at = c + nC * (seq_len(nS) - 1))),
  list(list(field = "peakMean", at = seq_len(nS)), list(field = "peakCv", at = seq_len(nS)),
       list(field = "degradationBase", at = seq_len(nS)),
       list(field = "stutterProportions", at = 2 * seq_len(nS) - 1),
       list(field = "stutterProportions", at = 2 * seq_len(nS))))
for (j in seq_along(perturbations)) {
  p <- perturbations[[j]]
  x <- rich[[p$field]]
  h <- 1e-5 * max(abs(x[p$at]))
  at <- function(step) {
    y <- x
    y[p$at] <- y[p$at] + step
    # One proportion alone moved: the plain list, which the R evaluation
    # takes as it is (setParameters() keeps the proportions a simplex).
    moved <- unclass(rich)
    moved[[p$field]] <- y
    referenceLogLik(moved)
  }
  difference <- (at(h) - at(-h)) / (2 * h)
  expect_equal(unname(g$gradient[j]), difference, tolerance = 1e-6,
               info = paste("slope in", names(g$gradient)[j]))
}

# The demonstration's case, fitted both ways.
ex <- function(f) system.file("extdata", f, package = "pellorin")
peaks <- readPeaks(ex("mixture-peaks.csv"))
refs <- readReferences(ex("references.csv"))
freq <- readFrequencies(ex("norSTR_NorskDB_v2023.txt"))
kit <- readKit(ex("example-kit-bins.txt"))
hp <- suppressWarnings(hypothesis(peaks, freq, known = c("victim", "suspect"), references = refs, kit = kit))
hd <- suppressWarnings(hypothesis(peaks, freq, known = "victim", unknowns = 1, references = refs, kit = kit))
numeric <- fitHypothesis(hp, derivatives = "numeric")
exact <- fitHypothesis(hp)
expect_identical(exact$derivatives, "exact")
expect_true(exact$logLik >= numeric$logLik - 1e-6)
expect_equal(exact$coefficients, numeric$coefficients, tolerance = 1e-3)
expect_equal(exact$se, numeric$se, tolerance = 1e-2)
expect_true(exact$evaluations < numeric$evaluations / 5)
expect_true(exact$gradientCalls > 0 && numeric$gradientCalls == 0)
# The simulation's truth (demo/simulate.R: victim 70 %, mean 1500, cv
# 0.25, degradation 0.85, stutter 0.08 and 0.015) within three standard
# errors of the estimates.
truth <- c(mixture.victim = 0.7, mixture.suspect = 0.3, mean = 1500, cv = 0.25, degradation = 0.85,
           backStutter = 0.08, forwardStutter = 0.015)
expect_true(all(abs(exact$coefficients[names(truth)] - truth) < 3 * exact$se[names(truth)]),
            info = paste(names(truth), collapse = " "))

# Hd from Hp's estimates (the unknown in the suspect's place): the same
# optimum as from the data, and the starts end once two agree.
fromData <- fitHypothesis(hd)
fromHp <- fitHypothesis(hd, from = exact)
expect_equal(fromHp$logLik, fromData$logLik, tolerance = 1e-6)
expect_equal(nrow(fromData$starts), 2L)
expect_true(abs(diff(fromData$starts$logLik)) < 1e-3)
expect_identical(fitHypothesis(hd)$coefficients, fromData$coefficients)
options(savedThreads)

# Three unknowns beside the victim: the markers with many combinations
# have their gradient from the allele-count path (none of their
# combinations enumerated), the others are enumerated; the value is the
# total entry point's, the slopes agree with central differences of it and
# are the same on one thread and on two.
gradientEnumerations <- internal("gradientEnumerations")
h3 <- suppressWarnings(hypothesis(peaks, freq, known = "victim", unknowns = 3, references = refs, kit = kit))
m3 <- h3$model
combinations <- m3$combinationCount[seq_len(m3$markerCount)]
enumerated <- gradientEnumerations(m3)
expect_true(any(enumerated == 0) && all(enumerated %in% c(0, combinations)))
expect_true(all(enumerated[combinations > 5000] == 0))
g3 <- loglikGradient(m3, threads = 1)
expect_equal(g3$logLik, loglikGamma_allcomb1(m3, 1), tolerance = 1e-12)
expect_identical(loglikGradient(m3, threads = 2), g3)
slopes <- list(mean = list("peakMean", 1), cv = list("peakCv", 1), backStutter = list("stutterProportions", 1),
               forwardStutter = list("stutterProportions", 2))
for (name in names(slopes)) {
  field <- slopes[[name]][[1]]
  x <- m3[[field]]
  at <- function(step) {
    moved <- m3
    moved[[field]][slopes[[name]][[2]]] <- x[slopes[[name]][[2]]] + step
    loglikGamma_allcomb1(moved, 1)
  }
  h <- 1e-5 * x[slopes[[name]][[2]]]
  expect_equal(unname(g3$gradient[[name]]), (at(h) - at(-h)) / (2 * h), tolerance = 1e-6, info = name)
}
# "auto" takes the exact gradient while the enumerated combinations add up
# to at most the limit, whatever the path's markers have.
exactGradientPays <- internal("exactGradientPays")
expect_true(exactGradientPays(m3, limit = sum(enumerated)))
expect_false(exactGradientPays(m3, limit = sum(enumerated) - 1))
h5 <- suppressWarnings(hypothesis(peaks, freq, known = "victim", unknowns = 5, references = refs, kit = kit))
expect_true(sum(as.double(h5$model$combinationCount)) > internal("exactCombinationLimit"))
expect_true(exactGradientPays(h5$model))

# Starts from another fit's parameters: the same names keep their
# proportions, the others take the remaining ones in order, and one left
# over shares the smallest.
# (A fit with one more unknown from the one with one fewer: the new
# unknown shares the smallest.)
startFrom <- internal("startFrom")
p <- list(mixture = c(victim = 0.7, suspect = 0.3), mean = 1500, cv = 0.25, degradation = 0.9,
          stutter = c(back = 0.08, forward = 0.01))
fewer <- modifyList(p, list(mixture = c(victim = 0.7, U1 = 0.3)))
starts <- list(
  list(p, c("victim", "U1"), c(victim = 0.7, U1 = 0.3)),
  list(p, c("victim", "suspect"), c(victim = 0.7, suspect = 0.3)),
  list(p, c("victim", "U1", "U2"), c(victim = 0.7, U1 = 0.15, U2 = 0.15)),
  list(p, c("U1", "U2"), c(U1 = 0.7, U2 = 0.3)),
  list(fewer, c("victim", "U1", "U2"), c(victim = 0.7, U1 = 0.15, U2 = 0.15)))
for (s in starts) {
  got <- startFrom(s[[1]], s[[2]])
  expect_equal(got$mixture, s[[3]], info = paste(s[[2]], collapse = " "))
  expect_identical(got[c("mean", "cv", "degradation", "stutter")], p[c("mean", "cv", "degradation", "stutter")])
}

# The optimiser's scales from another fit's standard errors follow the
# same contributors: the suspect's error scales Hd's first unknown's
# stick (over the proportion the victim leaves), a new unknown and a
# parameter without an error keep the default (NA), and mean and cv take
# relative errors on their log scale.
from <- list(coefficients = c(mixture.victim = 0.6, mixture.suspect = 0.4, mean = 1500, cv = 0.25,
                              degradation = 0.9, backStutter = 0.08, forwardStutter = 0.01),
             se = c(mixture.victim = 0.02, mixture.suspect = 0.02, mean = 30, cv = 0.01,
                    degradation = 0.05, backStutter = 0.004, forwardStutter = NA))
x <- c(mixture.victim = 0.6, mixture.U1 = 0.2, mixture.U2 = 0.2, mean = 1500, cv = 0.25, degradation = 0.9,
       backStutter = 0.08, forwardStutter = 0.01)
got <- internal("scaleFrom")(from, c("victim", "U1", "U2"), x, c("stick1", "stick2"),
                             names(x)[1:3], c("mean", "cv", "degradation", "backStutter", "forwardStutter"),
                             c("mean", "cv"))
expect_equal(got, c(stick1 = 0.02, stick2 = 0.02 / 0.4, mean = 0.02, cv = 0.04, degradation = 0.05,
                    backStutter = 0.004, forwardStutter = NA))
expect_equal(unname(internal("scaleFrom")(from, c("victim", "U1", "U2", "U3"), c(x[1:3], mixture.U3 = 0, x[-(1:3)]),
                                          paste0("stick", 1:3), c(names(x)[1:3], "mixture.U3"), character(),
                                          character())),
             c(0.02, 0.05, NA))

# The Hessian of the standard errors from forward differences of an exact
# gradient: exact where the gradient is linear, and symmetric.
A <- matrix(c(-4, 1, 0.5, 1, -3, 0.2, 0.5, 0.2, -2), 3)
H <- internal("forwardHessian")(c(a = 1, b = 2, c = 3), function(phi) drop(A %*% phi), c(1e-3, 2e-3, 1e-4))
expect_equal(unname(H), A, tolerance = 1e-10)
expect_equal(dimnames(H), list(c("a", "b", "c"), c("a", "b", "c")))
B <- A
B[1, 2] <- 2
expect_equal(unname(internal("forwardHessian")(c(1, 2, 3), function(phi) drop(B %*% phi), rep(1e-3, 3))),
             (B + t(B)) / 2, tolerance = 1e-10)
