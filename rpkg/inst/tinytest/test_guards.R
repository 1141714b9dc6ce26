# Rules of the package that its other tests leave open: the BIC's sample
# size, the standard errors of a fit whose best start is not its first, the
# streams of the Bayesian LR's two samplers, the non-contributor p-value,
# the sampler's prior on the simplex, the refusal of hypotheses whose
# replicates' settings differ, the kit reader's duplicate rule, the case
# report's tables as text, and the app's "drop markers" setting.
source("example_case.R")
write <- function(lines, ext = ".csv") {
  f <- tempfile(fileext = ext)
  writeLines(lines, f)
  f
}
freq <- readFrequencies(system.file("extdata", "norSTR_NorskDB_v2023.txt", package = "pellorin"))

# --- The BIC's sample size: the observed peaks ------------------------------
# A peak exactly at the threshold (50) is observed, one below it (49) is
# not, and the model's cells of unseen alleles (drop-outs, the rest allele)
# are no peaks: 3 of the model's 6 cells.
small <- readPeaks(write(c("Sample Name,Marker,Allele 1,Allele 2,Height 1,Height 2",
                           "rep1,D3S1358,16,18,50,800",
                           "rep1,vWA,16,17,1000,49")))
smallRefs <- list(victim = list(D3S1358 = c("16", "18"), vWA = c("16", "16")))
hs <- suppressWarnings(hypothesis(small, freq, known = "victim", unknowns = 1, references = smallRefs,
                                  threshold = 50))
expect_identical(length(hs$model$peakHeights), 6L)
expect_identical(pellorin:::observedPeaks(hs$model), 3)

# --- Replicate settings: every replicate's, not the first one's -------------
case <- exampleCase(c("D3S1358", "vWA", "TH01", "FGA"))
evidence <- case$evidence
refs <- case$references
make <- function(...) suppressWarnings(hypothesis(evidence, case$frequencies, references = refs, fst = 0.01, ...))
for (setting in list(list(threshold = c(50, 60)), list(dropin = c(0.05, 0.1)), list(dropinRate = c(0.01, 0.02)))) {
  name <- names(setting)
  hp <- make(known = c("victim", "suspect"))
  hd <- do.call(make, c(list(known = "victim", unknowns = 1), setting))
  expect_error(likelihoodRatio(hp, hd, threads = 1), paste0("differ in ", name), info = name)
}

# --- A fit's standard errors are those of the run it keeps ------------------
# A poor first start and two iterations per run: a later start wins, and
# the errors are the curvature's at its point (the log-likelihood's Hessian
# in the victim's proportion, the mean and the cv, taken here by finite
# differences), not those of the first run, which scaled the later ones.
hd <- make(known = "victim", unknowns = 1)
held <- list(stutter = c(back = 0.07, forward = 0.013), degradation = 1)
fit <- fitHypothesis(hd, fixed = held, start = list(mixture = c(0.05, 0.95), cv = 1.9), starts = 3, seed = 1,
                     threads = 1, derivatives = "exact", control = list(maxit = 2))
expect_true(which.max(fit$starts$logLik) > 1)
expect_identical(fit$submodels$model[fit$submodels$chosen], "every parameter free")
logLikAt <- function(v) {
  p <- list(mixture = c(victim = v[1], U1 = 1 - v[1]), mean = v[2], cv = v[3], degradation = 1, stutter = held$stutter)
  loglikGamma_allcomb1(pellorin:::withParameters(hd$model, p), 1)
}
at <- c(fit$coefficients[["mixture.victim"]], fit$coefficients[["mean"]], fit$coefficients[["cv"]])
curvature <- stats::optimHess(at, logLikAt, control = list(ndeps = 1e-4 * abs(at)))
expect_equal(unname(fit$se[c("mixture.victim", "mean", "cv")]), sqrt(diag(solve(-curvature))), tolerance = 2e-3)

# --- The Bayesian LR's samplers draw from two streams -----------------------
# Hp and Hd the same fit: one stream for both would pair every draw with
# itself, a log10 LR of exactly 0 throughout.
same <- bayesianLR(fit, fit, iterations = 20, chains = 1, importance = 0, threads = 1)
expect_true(any(same$log10LR != 0))

# --- The non-contributor p-value is (k + 1) / (n + 1) -----------------------
# The suspect (a true contributor) above all n random profiles: k = 0 and
# p = 1 / (n + 1), never 0.
hp <- make(known = c("victim", "suspect"))
fd <- fitHypothesis(hd, starts = 1, threads = 1)
n <- 20
nc <- suppressWarnings(nonContributorTest(hp, fd, n = n, seed = 3, threads = 1))
expect_identical(nc$exceed, 0L)
expect_identical(nc$p.value, 1 / (n + 1))

# --- The sampler's prior: uniform on the mixture's simplex ------------------
# On the unbounded scale of three proportions (two log ratios) the prior
# density, (3 - 1)! times the product of the proportions, integrates to 1
# (trapezoids on a wide grid: the density falls off exponentially).
space <- list(estimate = c(mixture.A = 1 / 3, mixture.B = 1 / 3, mixture.C = 1 / 3), freeMixture = TRUE,
              mixture = c("mixture.A", "mixture.B", "mixture.C"), other = character())
step <- 0.25
grid <- seq(-30, 30, by = step)
density <- vapply(grid, function(z1) sum(vapply(grid, function(z2) {
  z <- c(z1, z2)
  exp(pellorin:::logPriorUnbounded(space, z, pellorin:::toNaturalSpace(space, z)))
}, 0)), 0)
expect_equal(sum(density) * step^2, 1, tolerance = 1e-6)

# --- A kit lists each marker's allele once, whatever the marker's spelling --
kitRows <- list(list(c("vWA,14,150", "VWA,14,151"), "lists allele '14' twice"),
                list(c("D8S1179,10,120", "D8 S1179,10,121"), "lists allele '10' twice"),
                list(c("TH01,6,180", "TH-01,6,181"), "lists allele '6' twice"),
                list(c("vWA,14,150", "VWA,15,154", "D8S1179,10,120"), NA))
for (row in kitRows) {
  file <- write(c("Marker,Allele,Size", row[[1]]))
  if (is.na(row[[2]])) {
    expect_identical(nrow(readKit(file)), length(row[[1]]), info = row[[1]][2])
  } else {
    expect_error(readKit(file), row[[2]], fixed = TRUE, info = row[[1]][2])
  }
}

# --- The case report's tables hold text, never markup -----------------------
if (rmarkdown::pandoc_available()) {
  fp <- fitHypothesis(hp, starts = 1, threads = 1)
  file <- tempfile(fileext = ".html")
  caseReport(file, fp, fd, files = c(evidence = "<b>x</b>.csv"), threads = 1)
  html <- paste(readLines(file, warn = FALSE), collapse = "\n")
  expect_false(grepl("<b>x</b>", html, fixed = TRUE))
  expect_true(grepl("&lt;b&gt;x&lt;/b&gt;.csv", html, fixed = TRUE))
}

# --- The app's "drop markers" setting reaches hypothesis() ------------------
# A frequency table without vWA: the app's hypotheses leave vWA out, as
# hypothesis(dropMarkers = TRUE) does, and without the setting they are
# refused.
if (requireNamespace("shiny", quietly = TRUE)) {
  lacking <- case$frequencies
  lacking[["vWA"]] <- NULL
  data <- list(evidence = shiny::reactive(evidence), references = shiny::reactive(refs),
               frequencies = shiny::reactive(lacking))
  inputs <- list(hpKnown = c("victim", "suspect"), hpUnknowns = 0, hdKnown = "victim", hdUnknowns = 1,
                 relativeOf = "", relationship = "parent", fst = 0.01, threshold = 50, dropin = 0.05,
                 dropinRate = 0.01, missingRows = "error")
  want <- function(...) suppressWarnings(hypothesis(evidence, lacking, references = refs, fst = 0.01,
                                                    dropMarkers = TRUE, missingRows = "error", ...))
  shiny::testServer(pellorin:::hypothesesServer, args = list(data = data), {
    do.call(session$setInputs, c(inputs, dropMarkers = TRUE))
    expect_identical(hypotheses(), list(Hp = want(known = c("victim", "suspect"), unknowns = 0),
                                        Hd = want(known = "victim", unknowns = 1)))
    expect_false("vWA" %in% hypotheses()$Hd$markers)
    session$setInputs(dropMarkers = FALSE)
    expect_null(hypotheses())
  })
}
