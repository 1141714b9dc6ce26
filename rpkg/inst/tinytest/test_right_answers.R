# Likelihood ratios of people put in an unknown's place: the candidate as
# any one of the unknowns (a minor donor of a mixture too), the alleles of
# typed people that the evidence does not show changing nothing, and the
# exact check that the ratios of random people average to 1 at fst 0.
library(future)
source("simulate_peaks.R")
plan(sequential)
freq <- readFrequencies(system.file("extdata", "norSTR_NorskDB_v2023.txt", package = "pellorin"))
panel <- c("D3S1358", "vWA", "D16S539", "CSF1PO", "TPOX", "D8S1179")
fixedAt <- function(mixture) list(mixture = mixture, mean = 1500, cv = 0.2, degradation = 1,
                                  stutter = c(back = 0.05, forward = 0.01))
atParameters <- function(h, p) fitHypothesis(h, fixed = p, threads = 1)
reference <- function(id, p) data.frame(`Sample Name` = id, Marker = names(p), `Allele 1` = vapply(p, `[`, "", 1),
                                        `Allele 2` = vapply(p, `[`, "", 2), check.names = FALSE)

# A 4:1 mixture. Hd's unknowns are in the order major, minor: a candidate
# put in the first unknown's place alone gives the true minor donor a ratio
# far below 1; as one of the unknowns he gets a ratio above 1, and so does
# the major donor.
sim <- simulatePeaks(freq, panel, c(A = 0.8, B = 0.2), seed = 11)
p2 <- fixedAt(c(U1 = 0.8, U2 = 0.2))
hd2 <- suppressWarnings(hypothesis(sim$evidence, freq, unknowns = 2, fst = 0, parameters = p2))
fd2 <- atParameters(hd2, p2)
set.seed(5)
random <- pellorin:::randomProfiles(freq, panel, 20)
candidates <- rbind(reference("A", sim$references$A), reference("B", sim$references$B), random)
search <- suppressWarnings(searchDatabase(sim$evidence, freq, candidates, unknowns = 2, fst = 0,
                                          parameters = p2, threads = 1))
lrOf <- function(id) search$log10LR[search$id == id]
expect_true(lrOf("B") > 2)
expect_true(lrOf("A") > 2)
expect_true(any(grepl("each of Hd's 2 unknowns' places", capture.output(print(search)), fixed = TRUE)))
expect_true(any(grepl("conditioned on (typed): the candidate", capture.output(print(search)), fixed = TRUE)))

# The search's ratio of every candidate is the place average of the exact
# check's per-marker tables at the candidate's genotypes (alleles that the
# evidence does not show read as "Q"), and at fst 0 the tables' expectation
# is 1.
check <- expectedLR(fd2, thresholds = c(1, 100), threads = 1)
expect_equal(check$expected$expected[check$expected$fst == 0], 1, tolerance = 1e-10)
tab <- check$markers[check$markers$fst == 0, ]
byTables <- function(profile) {
  perPlace <- Reduce(`+`, lapply(panel, function(mk) {
    seen <- unique(sim$evidence$allele[sim$evidence$marker == mk])
    g <- pellorin:::alleleOrder(ifelse(profile[[mk]] %in% seen, profile[[mk]], "Q"))
    g <- c(g[g != "Q"], g[g == "Q"])
    row <- tab[tab$marker == mk & tab$genotype == paste(g, collapse = "/"), ]
    expect_identical(nrow(row), 1L, info = mk)
    row$log10LR[1, ]
  }))
  log10(mean(10^perPlace))
}
for (id in c("A", "B", sprintf("random%02d", c(1, 7, 20)))) {
  profile <- if (id %in% c("A", "B")) sim$references[[id]] else {
    r <- random[random$`Sample Name` == id, ]
    setNames(Map(c, r$`Allele 1`, r$`Allele 2`), r$Marker)
  }
  expect_equal(lrOf(id), byTables(profile), tolerance = 1e-9, info = id)
}

# At fst 0 a typed person whose alleles the evidence does not show changes
# nothing in Hd's likelihood, whether the alleles are in the frequency
# table or not, next to an observed allele (a stutter parent) or not; with
# fst > 0 only through the typed copies of "Q", which any such genotype
# gives alike.
unseenProfile <- function(pick) lapply(setNames(panel, panel), function(mk) {
  seen <- unique(sim$evidence$allele[sim$evidence$marker == mk])
  pick(seen, setdiff(names(freq[[mk]]), seen))
})
near <- unseenProfile(function(seen, other) {
  up <- format(max(as.numeric(seen)) + 1)
  c(if (up %in% seen) other[1] else up, other[length(other)])
})
far <- unseenProfile(function(seen, other) c("99", "98"))
hdLogLik <- function(fst, typed) {
  refs <- list(near = near, far = far)
  h <- suppressWarnings(hypothesis(sim$evidence, freq, unknowns = 2, references = refs, typed = typed,
                                   fst = fst, parameters = p2))
  loglikGamma_allcomb1(h$model, 1)
}
expect_identical(hdLogLik(0, "near"), hdLogLik(0, character()))
expect_identical(hdLogLik(0, "far"), hdLogLik(0, character()))
expect_identical(hdLogLik(0.05, "near"), hdLogLik(0.05, "far"))
expect_true(hdLogLik(0.05, "near") != hdLogLik(0.05, character()))

# Three unknowns: the expectation is 1 at fst 0 for each place and for
# their mean.
sim3 <- simulatePeaks(freq, panel[1:3], c(A = 0.6, B = 0.3, C = 0.1), seed = 12)
p3 <- fixedAt(c(U1 = 0.6, U2 = 0.3, U3 = 0.1))
hd3 <- suppressWarnings(hypothesis(sim3$evidence, freq, unknowns = 3, fst = 0.01, parameters = p3))
check3 <- expectedLR(atParameters(hd3, p3), threads = 1)
expect_equal(check3$expected$expected[check3$expected$fst == 0], 1, tolerance = 1e-10)
expect_true(all(check3$exceed$lower <= check3$exceed$upper))

# P(LR > t) with one unknown: the bounds enclose the probability that
# every combination of genotypes of three markers gives.
few <- panel[1:3]
p1 <- fixedAt(c(A = 0.7, U1 = 0.3))
one <- simulatePeaks(freq, few, c(A = 0.7, B = 0.3), seed = 13)
hd1 <- suppressWarnings(hypothesis(one$evidence, freq, known = "A", unknowns = 1, references = one$references["A"],
                                   fst = 0, parameters = p1))
thresholds <- c(0.5, 1, 10, 1000)
check1 <- expectedLR(atParameters(hd1, p1), thresholds = thresholds, fst = 0, threads = 1)
t1 <- check1$markers
grid <- expand.grid(lapply(few, function(mk) which(t1$marker == mk)))
sums <- Reduce(`+`, lapply(grid, function(rows) t1$log10LR[rows, 1]))
probability <- Reduce(`*`, lapply(grid, function(rows) t1$prior[rows]))
exact <- vapply(log10(thresholds), function(cut) sum(probability[sums > cut]), 0)
expect_true(all(check1$exceed$lower <= exact + 1e-12 & exact <= check1$exceed$upper + 1e-12))
expect_true(all(check1$exceed$upper - check1$exceed$lower < 0.02))
expect_equal(check1$expected$expected, sum(probability * 10^sums), tolerance = 1e-10)

# A case's allele that the frequency table lacks is warned of once, however
# many hypotheses of the case meet it; another case warns again.
odd <- sim$evidence
odd <- rbind(odd, data.frame(sample = odd$sample[1], marker = "vWA", allele = "10.7", height = 90))
attr(odd, "markers") <- attr(sim$evidence, "markers")
warningsOf <- function(expr) {
  seen <- character()
  withCallingHandlers(expr, warning = function(w) {
    seen <<- c(seen, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  sum(grepl("vWA 10.7", seen, fixed = TRUE))
}
expect_identical(warningsOf(hypothesis(odd, freq, unknowns = 2)), 1L)
expect_identical(warningsOf(hypothesis(odd, freq, unknowns = 3)), 0L)
other <- odd
other$height[1] <- other$height[1] + 1
expect_identical(warningsOf(hypothesis(other, freq, unknowns = 2)), 1L)

# One default number of starts for a fit and for a batch of cases.
expect_identical(formals(evaluateCases)$starts, formals(fitHypothesis)$starts)

# The conservative LR's Monte Carlo error from batch means: for independent
# draws, close to the standard error of a sample quantile,
# sqrt(p (1 - p) / n) / density at the quantile.
set.seed(9)
draws <- stats::rnorm(8000)
theory <- sqrt(0.05 * 0.95 / 8000) / stats::dnorm(stats::qnorm(0.05))
expect_true(abs(pellorin:::quantileError(draws, 0.05, chains = 4) / theory - 1) < 0.4)
expect_true(is.na(pellorin:::quantileError(draws[1:20], 0.05, chains = 4)))

# A marker without any peak, at which a known contributor's alleles are
# all the rest allele's: one genotype, Q/Q, and the marker still counts.
blank <- sim$evidence[sim$evidence$marker != "TPOX", ]
attr(blank, "markers") <- attr(sim$evidence, "markers")
hBlank <- suppressWarnings(hypothesis(blank, freq, known = "A", unknowns = 1, references = sim$references["A"],
                                      parameters = fixedAt(c(A = 0.8, U1 = 0.2))))
expect_identical(attr(hBlank$model, "case")$markers$TPOX$alleles, "Q")
expect_true(is.finite(loglikGamma_allcomb1(hBlank$model, 1)))
