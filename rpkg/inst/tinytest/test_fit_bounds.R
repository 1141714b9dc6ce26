# The fit at the edges of its parameters: points the optimiser puts a
# rounding error beyond a bound, stutter held at exactly 0 and a
# contributor absent as models of their own, and fits that did not move
# or that ended on a bound reported as not converged.
internal <- function(name) get(name, envir = asNamespace("pellorin"))
ex <- function(f) system.file("extdata", f, package = "pellorin")
peaks <- readPeaks(ex("mixture-peaks.csv"))
refs <- readReferences(ex("references.csv"))
freq <- readFrequencies(ex("norSTR_NorskDB_v2023.txt"))
kit <- readKit(ex("example-kit-bins.txt"))
hyp <- function(unknowns, ...) {
  suppressWarnings(hypothesis(peaks, freq, known = "victim", unknowns = unknowns, references = refs, kit = kit, ...))
}

# The optimiser's vector to natural parameters: a value a rounding error
# beyond its bound is the bound, which the model accepts.
thetaToNatural <- internal("thetaToNatural")
lo <- internal("defaultLower")
hi <- internal("defaultUpper")
natural <- c(mixture.A = 0.6, mixture.B = 0.4, mean = 1000, cv = 0.3, degradation = 0.9, backStutter = 0.05,
             forwardStutter = 0.01)
free <- c("mean", "cv", "degradation", "backStutter", "forwardStutter")
beyond <- list(
  list(name = "forwardStutter", theta = -2.49093621716652e-18, want = 0),
  list(name = "backStutter", theta = 0.5 + 1e-16, want = 0.5),
  list(name = "degradation", theta = 1 + 2e-16, want = 1),
  list(name = "cv", theta = log(0.01) - 1e-15, want = 0.01))
h1 <- hyp(1)
for (b in beyond) {
  theta <- c(stick1 = 0.6, mean = log(1000), cv = log(0.3), degradation = 0.9, backStutter = 0.05,
             forwardStutter = 0.01)
  theta[[b$name]] <- b$theta
  x <- thetaToNatural(theta, natural, "stick1", c("mixture.A", "mixture.B"), free, c("mean", "cv"), lo, hi)
  expect_identical(x[[b$name]], b$want, info = b$name)
  expect_true(is.finite(loglikGamma_allcomb1(internal("withParameters")(
    h1$model, internal("listParameters")(x, h1$contributors)), 1)), info = b$name)
}
# Bounds the model would refuse are refused at once, in the fit's terms.
expect_error(fitHypothesis(h1, upper = c(backStutter = 1)), "stutter proportions in \\[0, 1\\)")

# Forward stutter at exactly 0 fits better than any positive proportion
# here (a small peak at vWA 17 that only forward stutter of 16 or drop-in
# explains): the fit reports that model, and the fit is at least as likely
# as the one with forward stutter held at 0.
one <- list(P = list(D3S1358 = c("15", "17"), vWA = c("16", "18"), TH01 = c("6", "9.3")))
single <- data.frame(sample = "s", marker = c(rep(names(one$P), each = 2), "D3S1358", "vWA"),
                     allele = c(unlist(one$P), "14", "17"), height = c(820, 1430, 610, 1210, 1650, 900, 60, 75),
                     stringsAsFactors = FALSE)
hs <- suppressWarnings(hypothesis(single, freq, known = "P", references = one))
fs <- fitHypothesis(hs, threads = 1)
held <- fitHypothesis(hs, fixed = list(stutter = c(fs$parameters$stutter[["back"]], 0)), threads = 1)
expect_true(fs$logLik >= held$logLik - 1e-9)
expect_identical(fs$notModelled, "forwardStutter")
expect_identical(fs$parameters$stutter[["forward"]], 0)
expect_true(is.na(fs$se[["forwardStutter"]]) && startsWith(attr(fs$se, "reason")[["forwardStutter"]], "held at 0"))
expect_true(any(grepl("forward stutter: not modelled", capture.output(print(fs)), fixed = TRUE)))
expect_identical(fs$convergence, 0L)
# No model compared comes out above the reported maximum.
expect_true(all(fs$submodels$logLik <= fs$logLik + 1e-9))

# The model without an unrelated unknown is the model with that unknown
# at proportion 0, with and without fst, and where the unknown left out
# is not the last contributor (the last one has a typed relative).
withoutUnknown <- internal("withoutUnknown")
at <- function(model, mixture) {
  loglikGamma_allcomb1(setParameters(model, mixtureProportions = mixture, peakMean = 1500, peakCv = 0.25,
                                     degradationBase = 0.85, stutterProportions = c(0.08, 0.015)), 1)
}
nestings <- list(
  list(h = hyp(2, fst = 0), drop = "U2", full = c(0.6, 0.4, 0), smaller = c(0.6, 0.4)),
  list(h = hyp(2, fst = 0.05), drop = "U2", full = c(0.5, 0.5, 0), smaller = c(0.5, 0.5)),
  list(h = hyp(2, fst = 0.02, typed = "suspect", relatives = list(U2 = list(of = "suspect", ibd = "sibling"))),
       drop = "U1", full = c(0.7, 0, 0.3), smaller = c(0.7, 0.3)))
for (n in nestings) {
  expect_identical(internal("droppableUnknown")(n$h), n$drop)
  small <- withoutUnknown(n$h, n$drop)
  expect_identical(small$contributors, setdiff(n$h$contributors, n$drop))
  expect_equal(at(small$model, n$smaller), at(n$h$model, n$full), tolerance = 1e-10, info = n$drop)
}

# A fit with one more unknown than the evidence needs: never below the fit
# with one fewer; where that fit is at least as good, its point with the
# further unknown absent (proportion exactly 0, the model there giving the
# smaller fit's value), a standard error NA with its reason, and the
# warning that the peaks show no trace of it. The smaller fit can be given.
f1 <- fitHypothesis(h1, threads = 2)
f2 <- fitHypothesis(hyp(2), threads = 2, smaller = f1)
expect_true(f2$logLik >= f1$logLik - 1e-9)
expect_identical(f2$absent, "U2")
expect_identical(f2$parameters$mixture[["U2"]], 0)
expect_equal(f2$logLik, f1$logLik, tolerance = 1e-10)
expect_true(is.na(f2$se[["mixture.U2"]]) && grepl("absent", attr(f2$se, "reason")[["mixture.U2"]]))
expect_true(any(grepl("no trace of U2", internal("fitWarnings")(f2), fixed = TRUE)))
expect_identical(fitHypothesis(hyp(2), threads = 2)$logLik, f2$logLik)
expect_error(fitHypothesis(hyp(2), smaller = f2), "without U2")

# The number of contributors: never a lower maximum for more unknowns,
# across the comparison's elements (each with its own random starts); an
# element below a smaller number takes that number's point with the
# further unknowns at 0.
cc <- compareContributors(peaks, freq, known = "victim", references = refs, unknowns = 1:3, starts = 2,
                          threads = 1, kit = kit)
expect_identical(cc$logLik, cummax(cc$logLik))
fake <- list(list(unknowns = 1L, logLik = -10, mixture = c(victim = 0.7, U1 = 0.3), atBound = FALSE, convergence = 0L,
                  coefficients = c(mixture.victim = 0.7, mixture.U1 = 0.3, mean = 1000)),
             list(unknowns = 2L, logLik = -12, mixture = c(victim = 0.5, U1 = 0.3, U2 = 0.2), atBound = FALSE,
                  convergence = 0L, coefficients = c(mixture.victim = 0.5, mixture.U1 = 0.3, mixture.U2 = 0.2, mean = 900)),
             list(unknowns = 3L, error = "failed"))
mended <- internal("nestedMaxima")(fake)
expect_identical(mended[[2]]$logLik, -10)
expect_identical(mended[[2]]$coefficients, c(mixture.victim = 0.7, mixture.U1 = 0.3, mixture.U2 = 0, mean = 1000))
expect_true(mended[[2]]$atBound)
expect_identical(mended[c(1, 3)], fake[c(1, 3)])

# Convergence. A start on the forward stutter bound reaches the maximum
# of the default start (the free run starts above 0, the value 0 is fitted
# as a model of its own). A run that cannot leave its start, and a fit
# that ends on a bound it was not asked to hold, are not converged and
# say so in plain words.
base <- fitHypothesis(h1, threads = 2, nested = FALSE)
onBound <- fitHypothesis(h1, start = list(stutter = c(back = 0.05, forward = 0)), starts = 1, threads = 2, nested = FALSE)
expect_equal(onBound$logLik, base$logLik, tolerance = 1e-4, scale = 1)
expect_identical(onBound$convergence, 0L)
stuck <- fitHypothesis(h1, control = list(pgtol = 1e10), threads = 2, nested = FALSE)
capped <- fitHypothesis(h1, upper = c(cv = 0.2), starts = 1, threads = 2, nested = FALSE)
notConverged <- list(list(fit = stuck, words = "did not move from its start"),
                     list(fit = capped, words = "cv ended on its upper bound 0.2"))
for (n in notConverged) {
  expect_true(n$fit$convergence != 0, info = n$words)
  expect_true(grepl(n$words, n$fit$message, fixed = TRUE), info = n$words)
  expect_true(any(grepl("Not converged", capture.output(print(n$fit)), fixed = TRUE)), info = n$words)
}

# A degradation base of 1 is no degradation, the model's own limit rather
# than a bound of the search: peaks that grow with their length end there,
# and the fit has converged.
grown <- peaks
grown$height <- round(grown$height * 1.8^((grown$size - 125) / 100))
hg <- suppressWarnings(hypothesis(grown, freq, known = "victim", unknowns = 1, references = refs, kit = kit))
fg <- fitHypothesis(hg, starts = 1, threads = 2, nested = FALSE)
expect_equal(fg$parameters$degradation, 1)
expect_identical(fg$convergence, 0L)

# A start with every share on one contributor leaves the later
# contributors' stick fractions 0 / 0: the fit starts from the margin
# instead of stopping.
fromCorner <- fitHypothesis(hyp(2), start = list(mixture = c(1, 0, 0)), starts = 1, threads = 2, nested = FALSE)
expect_true(is.finite(fromCorner$logLik))

# A session that a parallel run left on another generator draws the same
# starts from the same seed, and keeps its generator.
before <- fitHypothesis(hyp(1), starts = 2, seed = 5, threads = 2, nested = FALSE)
kind <- RNGkind()
RNGkind("L'Ecuyer-CMRG")
after <- fitHypothesis(hyp(1), starts = 2, seed = 5, threads = 2, nested = FALSE)
expect_identical(RNGkind()[1], "L'Ecuyer-CMRG")
RNGkind(kind[1], kind[2], kind[3])
expect_identical(after$starts, before$starts)

# On a plateau of the likelihood the slopes underflow below the smallest
# normal double: they are 0 to the optimiser, whose update would overflow
# on them (a fit from a random start stopped there with "non-finite value
# supplied by optim").
slopeFit <- new.env()
slopeFit$sticks <- character()
slopeFit$mixtureNames <- "mixture.A"
x <- c(mixture.A = 1, mean = 10, cv = 0.04, degradation = 1, backStutter = 0.1, forwardStutter = 0.03)
slopeFit$last <- list(x = x, logLik = -1139, gradient = c(mixture.A = 0, mean = 2.5e-319, cv = 5e-319, degradation = 0,
                                                         backStutter = 1e-320, forwardStutter = 3))
task <- list(toNatural = function(theta) x, free = c("mean", "cv", "degradation", "backStutter", "forwardStutter"),
             logScale = c("mean", "cv"))
slope <- internal("fitSlope")(c(mean = log(10), cv = log(0.04), degradation = 1, backStutter = 0.1,
                                forwardStutter = 0.03), task, slopeFit)
expect_identical(unname(slope), c(0, 0, 0, 0, -3))
# The optimiser's own failure stops no fit: the run is reported as not
# converged, with the optimiser's words.
broken <- suppressWarnings(fitHypothesis(hyp(1), control = list(parscale = rep(0, 7)), starts = 1, threads = 2,
                                         nested = FALSE))
expect_identical(broken$convergence, 52L)
expect_true(grepl("the optimiser stopped", broken$message, fixed = TRUE))
expect_true(is.finite(broken$logLik))
