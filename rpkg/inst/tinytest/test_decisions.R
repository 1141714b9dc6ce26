# The decisions a case needs beyond one likelihood ratio: the number of
# contributors, the sampler and the likelihood ratio over the parameters'
# posterior, the non-contributor test; each the same under sequential and
# multisession plans with the same seed.
library(future)
source("simulate_peaks.R")
plan(sequential)
freq <- readFrequencies(system.file("extdata", "norSTR_NorskDB_v2023.txt", package = "pellorin"))
panel <- c("D3S1358", "vWA", "D16S539", "CSF1PO", "TPOX", "D8S1179", "D21S11", "D18S51")

# The number of contributors: mixtures simulated with two and with three
# people (the first known), the BIC picks the true number, and the fit
# with one more unknown puts that unknown at its bound.
truths <- list(two = list(mixture = c(A = 0.7, B = 0.3), unknowns = 0:2, seed = 3),
               three = list(mixture = c(A = 0.5, B = 0.3, C = 0.2), unknowns = 1:3, seed = 4))
for (name in names(truths)) {
  t <- truths[[name]]
  sim <- simulatePeaks(freq, panel, t$mixture, replicates = 2, seed = t$seed)
  cc <- suppressWarnings(compareContributors(sim$evidence, freq, known = "A", references = sim$references["A"],
                                             unknowns = t$unknowns, starts = 2, threads = 1))
  expect_identical(attr(cc, "chosen"), length(t$mixture), info = name)
  expect_identical(cc$contributors[cc$chosen], length(t$mixture), info = name)
  expect_true(cc$atBound[cc$contributors == length(t$mixture) + 1], info = name)
  expect_identical(cc$df, cc$unknowns + 4L, info = name)
  expect_equal(cc$BIC, log(attr(cc, "peaks")) * cc$df - 2 * cc$logLik, info = name)
}
# AIC on request.
expect_identical(attr(compareContributors(sim$evidence, freq, known = "A", references = sim$references["A"],
                                          unknowns = 1:2, criterion = "AIC", starts = 1, threads = 1),
                      "criterion"), "AIC")
expect_error(compareContributors(sim$evidence, freq, known = "A", references = sim$references["A"], starts = 1,
                                 fst = 0.01, iterations = 3), "not iterations")

# The sampler against a known posterior. One person, known, heterozygous at
# three markers, every peak observed, cv and stutter held (0.5, none), no
# sizes: each height is gamma with shape 1/cv^2 and scale cv^2 mean, so
# under the flat prior the mean's posterior is inverse gamma, shape
# A - 1 with A the sum of the shapes, scale S = sum(heights) / cv^2.
cv <- 0.5
one <- list(P = list(D3S1358 = c("15", "17"), vWA = c("16", "18"), TH01 = c("6", "9.3")))
single <- data.frame(sample = "s", marker = rep(names(one$P), each = 2), allele = unlist(one$P),
                     height = c(820, 1430, 610, 1210, 1650, 900), stringsAsFactors = FALSE)
h1 <- hypothesis(single, freq, known = "P", references = one)
f1 <- fitHypothesis(h1, fixed = list(cv = cv, stutter = c(0, 0)), starts = 1, threads = 1)
A <- nrow(single) / cv^2
S <- sum(single$height) / cv^2
# The likelihood is the one assumed: its differences in the mean are those
# of -A log(mean) - S / mean.
l <- function(mu) loglikGamma_allcomb1(pellorin:::withParameters(h1$model, modifyList(f1$parameters, list(mean = mu))), 1)
expect_equal(l(1500) - l(900), -A * log(1500 / 900) - S * (1 / 1500 - 1 / 900), tolerance = 1e-9)
post <- sampleParameters(f1, iterations = 4000, chains = 4, seed = 11, threads = 1)
mu <- as.vector(post$draws[, , "mean"])
sdPost <- S / (A - 2) / sqrt(A - 3)
expect_equal(mean(mu), S / (A - 2), tolerance = 0.1 * sdPost, scale = 1)
for (p in c(0.05, 0.5, 0.95)) {
  expect_equal(stats::quantile(mu, p, names = FALSE), S / stats::qgamma(1 - p, A - 1), tolerance = 0.15 * sdPost,
               scale = 1, info = p)
}
expect_true(all(post$diagnostics$Rhat < 1.05))
expect_true(all(post$acceptance > 0.15 & post$acceptance < 0.6))
# The marginal likelihood under the flat prior on [lower, upper] is
# C Gamma(A - 1) S^-(A - 1) / (upper - lower), C from the likelihood at
# one point; the importance-sampling estimate lies within four of its
# standard errors.
C <- l(1000) + A * log(1000) + S / 1000
exact <- C + lgamma(A - 1) - (A - 1) * log(S) - log(f1$upper[["mean"]] - f1$lower[["mean"]])
est <- pellorin:::withSeed(5, pellorin:::logMarginal(post, 4000, 1))
expect_true(abs(est[["logMarginal"]] - exact) < 4 * est[["se"]] + 1e-3,
            info = sprintf("%.4f vs %.4f (se %.4f)", est[["logMarginal"]], exact, est[["se"]]))

# The mixture's coordinate: two known people, everything but the mixture
# held, so that the posterior is the likelihood in one proportion on
# [0, 1], integrated on a fine grid; the draws agree with its mean and
# quantiles.
two <- simulatePeaks(freq, panel[1:4], c(A = 0.65, B = 0.35), stutter = c(0, 0), cv = 0.3, seed = 8)
h2 <- suppressWarnings(hypothesis(two$evidence, freq, known = c("A", "B"), references = two$references))
f2 <- fitHypothesis(h2, fixed = list(mean = 1500, cv = 0.3, stutter = c(0, 0)), starts = 1, threads = 1)
grid <- seq(0.0005, 0.9995, by = 0.001)
lg <- vapply(grid, function(w) loglikGamma_allcomb1(pellorin:::withParameters(
  h2$model, modifyList(f2$parameters, list(mixture = c(A = w, B = 1 - w)))), 1), 0)
dens <- exp(lg - max(lg))
dens <- dens / sum(dens)
cdf <- cumsum(dens)
sdGrid <- sqrt(sum(dens * grid^2) - sum(dens * grid)^2)
post2 <- sampleParameters(f2, iterations = 4000, chains = 4, seed = 12, threads = 1)
w <- as.vector(post2$draws[, , "mixture.A"])
expect_equal(mean(w), sum(dens * grid), tolerance = 0.1 * sdGrid, scale = 1)
for (p in c(0.05, 0.5, 0.95)) {
  expect_equal(stats::quantile(w, p, names = FALSE), grid[which(cdf >= p)[1]], tolerance = 0.15 * sdGrid,
               scale = 1, info = p)
}
expect_true(max(abs(post2$draws[, , "mixture.A"] + post2$draws[, , "mixture.B"] - 1)) < 1e-12)

# The likelihood ratio over the posterior, on the example case.
source("example_case.R")
case <- exampleFits()
for (name in c("evidence", "hp", "hd", "fp", "fd")) assign(name, case[[name]])
refs <- case$references
sp <- sampleParameters(fp, iterations = 1500, chains = 3, seed = 1, threads = 1)
sd <- sampleParameters(fd, iterations = 1500, chains = 3, seed = 2, threads = 1)
b <- bayesianLR(sp, sd, importance = 500)
expect_equal(b$mle, likelihoodRatio(fp, fd)$log10LR)
expect_true(b$conservative <= b$median)
expect_equal(b$conservative, stats::quantile(b$log10LR, 0.05, names = FALSE))
expect_true(abs(b$median - b$mle) < 0.3, info = sprintf("median %.3f, MLE %.3f", b$median, b$mle))
# Each value is the log-likelihood difference at a pair of draws.
i <- 17
expect_equal(b$log10LR[i], (sp$logLik[(i - 1) %/% 3 + 1, (i - 1) %% 3 + 1] -
                              sd$logLik[(i - 1) %/% 3 + 1, (i - 1) %% 3 + 1]) / log(10))
x <- sp$draws[(i - 1) %/% 3 + 1, (i - 1) %% 3 + 1, ]
at <- pellorin:::listParameters(c(x, coef(fp)[setdiff(names(coef(fp)), names(x))])[names(coef(fp))], hp$contributors)
expect_equal(sp$logLik[(i - 1) %/% 3 + 1, (i - 1) %% 3 + 1],
             loglikGamma_allcomb1(pellorin:::withParameters(hp$model, at), 1))
expect_true(abs(b$integrated[["log10LR"]] - b$mle) < 1)
expect_true(b$integrated[["se"]] > 0 && b$integrated[["se"]] < 0.1, info = b$integrated[["se"]])
expect_error(bayesianLR(sp, sd, quantile = 0.6), "at most 0.5")
# A higher quantile never passes the median.
expect_true(bayesianLR(sp, sd, quantile = 0.5, importance = 0)$conservative <= b$median)

# The non-contributor test: the suspect (a true contributor) above every
# random profile, p = 1/(n+1); the random profiles' LRs are those of
# searchDatabase() on the same profiles and of likelihoodRatio() at Hd's
# parameters.
n <- 200
nc <- suppressWarnings(nonContributorTest(hp, fd, n = n, evidence = evidence, frequencies = freq,
                                          references = refs, seed = 3, threads = 1))
expect_identical(nc$exceed, 0L)
expect_true(nc$p.value <= 1 / (n + 1))
expect_identical(nc$rank, 1L)
expect_identical(length(nc$log10LR), as.integer(n))
s <- suppressWarnings(searchDatabase(evidence, freq, nc$profiles, known = "victim", references = refs["victim"],
                                     typed = "victim", parameters = fd$parameters, fst = 0.01, threads = 1))
expect_identical(nc$log10LR, s$log10LR[match(nc$ids, s$id)])
for (id in nc$ids[c(1, 77)]) {
  rows <- nc$profiles[nc$profiles$`Sample Name` == id, ]
  prof <- setNames(lapply(seq_len(nrow(rows)), function(r) c(rows$`Allele 1`[r], rows$`Allele 2`[r])), rows$Marker)
  rr <- c(refs["victim"], setNames(list(prof), id))
  hpi <- suppressWarnings(hypothesis(evidence, freq, known = c("victim", id), references = rr, fst = 0.01))
  hdi <- suppressWarnings(hypothesis(evidence, freq, known = "victim", unknowns = 1, references = rr, fst = 0.01))
  pars <- list(Hp = modifyList(fd$parameters, list(mixture = setNames(unname(fd$parameters$mixture), c("victim", id)))),
               Hd = fd$parameters)
  expect_equal(nc$log10LR[match(id, nc$ids)], likelihoodRatio(hpi, hdi, parameters = pars, threads = 1)$log10LR,
               tolerance = 1e-9, info = id)
}
# The single-source reference: 1 / match probability per marker (theta 0.01).
g <- refs$suspect$vWA
p <- freq$vWA[g]
th <- 0.01
m <- if (g[1] == g[2]) (2 * th + (1 - th) * p[1]) * (3 * th + (1 - th) * p[1]) else
  2 * (th + (1 - th) * p[1]) * (th + (1 - th) * p[2])
expect_equal(nc$singleSource$log10LR[nc$singleSource$marker == "vWA"],
             unname(-log10(m / ((1 + th) * (1 + 2 * th)))))
expect_error(nonContributorTest(hd, fd, n = 10, evidence = evidence, frequencies = freq, references = refs),
             "person of interest")
# Hd built with a kit: the random profiles' hypotheses take it from Hd, as
# they take the evidence, the table and the references the hypotheses were
# built from; inputs given that differ from Hd's are refused, naming what
# differs.
kit <- readKit(system.file("extdata", "example-kit-bins.txt", package = "pellorin"))
hdKit <- suppressWarnings(hypothesis(evidence, freq, known = "victim", unknowns = 1, references = refs, kit = kit))
fdKit <- fitHypothesis(hdKit, starts = 1, threads = 1)
expect_error(suppressWarnings(nonContributorTest(hp, fdKit, n = 10, evidence = evidence, frequencies = freq,
                                                 references = refs, threads = 1, kit = NULL)), "not Hd's case: .*kit")
withKit <- suppressWarnings(nonContributorTest(hp, fdKit, n = 10, evidence = evidence, frequencies = freq,
                                               references = refs, threads = 1, kit = kit))
expect_identical(length(withKit$log10LR), 10L)
fromHd <- suppressWarnings(nonContributorTest(hp, fdKit, n = 10, threads = 1))
expect_identical(fromHd$log10LR, withKit$log10LR)
expect_identical(fromHd$personLog10LR, withKit$personLog10LR)
other <- evidence
other$height[1] <- other$height[1] * 2
expect_error(suppressWarnings(nonContributorTest(hp, fdKit, n = 10, evidence = other, threads = 1)),
             "not Hd's case: .*evidence peaks")
# The search takes the case from Hd's fit in the same way.
direct <- suppressWarnings(searchDatabase(fdKit, withKit$profiles, threads = 1))
explicit <- suppressWarnings(searchDatabase(evidence, freq, withKit$profiles, known = "victim", unknowns = 1,
                                            references = refs, parameters = fdKit$parameters,
                                            kit = kit, threads = 1))
expect_identical(direct$log10LR, explicit$log10LR)
expect_identical(direct$id, explicit$id)

# The same results under plan(multisession) with the same seeds.
plan(multisession, workers = 2)
expect_identical(sampleParameters(fd, iterations = 1500, chains = 3, seed = 2, threads = 1)$draws, sd$draws)
nc2 <- suppressWarnings(nonContributorTest(hp, fd, n = n, evidence = evidence, frequencies = freq,
                                           references = refs, seed = 3, threads = 1))
expect_identical(nc2$log10LR, nc$log10LR)
cc2 <- suppressWarnings(compareContributors(sim$evidence, freq, known = "A", references = sim$references["A"],
                                            unknowns = 1:2, criterion = "AIC", starts = 2, threads = 1))
plan(sequential)
cc1 <- suppressWarnings(compareContributors(sim$evidence, freq, known = "A", references = sim$references["A"],
                                            unknowns = 1:2, criterion = "AIC", starts = 2, threads = 1))
expect_identical(cc2$logLik, cc1$logLik)
expect_identical(attr(cc2, "fitSeeds"), attr(cc1, "fitSeeds"))
# The comparison takes the case from a hypothesis of it.
hA <- suppressWarnings(hypothesis(sim$evidence, freq, known = "A", unknowns = 1, references = sim$references["A"]))
cc3 <- suppressWarnings(compareContributors(hA, 1:2, criterion = "AIC", starts = 2, threads = 1))
expect_identical(cc3$logLik, cc1$logLik)
