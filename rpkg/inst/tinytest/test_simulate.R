# The simulation of cases from the model: heights with the model's mean and
# variance (and the log-normal departure with the same two), stutter,
# degradation, drop-in, per-marker amplification and stutter spread,
# relatives, kits per replicate with their own thresholds, the fit of the
# analysis recovering the simulated parameters, and the files written.
freq <- readFrequencies(system.file("extdata", "norSTR_NorskDB_v2023.txt", package = "pellorin"))
kit <- readKit(system.file("extdata", "example-kit-bins.txt", package = "pellorin"))
panel <- c("D3S1358", "vWA", "D16S539", "TH01")

# One heterozygous contributor typed many times: the heights of each
# allele, per replicate.
alleleHeights <- function(sim, marker) {
  g <- sim$references$C1[[marker]]
  e <- sim$evidence[sim$evidence$marker == marker, ]
  vapply(g, function(a) {
    h <- e$height[e$allele == a]
    if (length(h) != length(unique(e$sample))) NA_real_ else mean(h)
  }, 0)
}
heterozygote <- function(seed) {
  repeat {
    s <- simulateCase(freq, 1, markers = "vWA", replicates = 400, stutter = c(0, 0), mean = 1000, cv = 0.3,
                      threshold = 1, nonDonors = 0, seed = seed, heights = "gamma")
    if (length(unique(s$references$C1$vWA)) == 2) return(seed)
    seed <- seed + 1
  }
}
seed <- heterozygote(1)
for (shape in c("gamma", "lognormal")) {
  s <- simulateCase(freq, 1, markers = "vWA", replicates = 400, stutter = c(0, 0), mean = 1000, cv = 0.3,
                    threshold = 1, nonDonors = 0, seed = seed, heights = shape)
  a <- s$references$C1$vWA[1]
  h <- s$evidence$height[s$evidence$allele == a]
  # Mean 1000 and variance cv^2 * mean * expected = 90,000 for both.
  expect_equal(length(h), 400L, info = shape)
  expect_true(abs(mean(h) - 1000) < 4 * 300 / sqrt(400), info = shape)
  expect_true(abs(stats::var(h) / 90000 - 1) < 0.25, info = shape)
  skew <- mean((h - mean(h))^3) / stats::sd(h)^3
  # Gamma of shape 1000 / 90 has skewness 2 / sqrt(11.1) = 0.6; the
  # log-normal of the same moments 3 * 0.3 + 0.3^3 = 0.93.
  expect_true(if (shape == "gamma") skew < 0.8 else skew > 0.75, info = paste(shape, skew))
}

# Stutter one repeat down and up, degradation over the kit's lengths.
s <- simulateCase(freq, 1, markers = "TH01", replicates = 300, stutter = c(0.1, 0.04), mean = 4000, cv = 0.1,
                  threshold = 1, nonDonors = 0, seed = 5, kit = kit, degradation = 0.5)
g <- as.numeric(s$references$C1$TH01)
e <- s$evidence
parent <- if (g[1] == g[2]) 2 else 1
low <- format(min(g) - 1)
if (!format(min(g) - 1) %in% format(g)) {
  size <- kit$size[kit$marker == "TH01" & kit$allele == format(min(g))]
  expected <- 0.1 * parent * 4000 * 0.5^((size - 125) / 100)
  got <- mean(e$height[e$allele == low])
  expect_true(abs(got / expected - 1) < 0.05, info = sprintf("back stutter %.1f, expected %.1f", got, expected))
}
expect_true(all(!is.na(e$size)))

# Degradation without stutter: the longer of two alleles of a person
# keeps degradation^(difference / 100) of the shorter's signal.
s <- simulateCase(freq, 1, markers = "D16S539", replicates = 300, stutter = c(0, 0), mean = 3000, cv = 0.1,
                  threshold = 1, nonDonors = 0, seed = 3, kit = kit, degradation = 0.4)
g <- s$references$C1$D16S539
if (g[1] != g[2]) {
  m <- tapply(s$evidence$height, s$evidence$allele, mean)
  sizes <- kit$size[kit$marker == "D16S539"][match(g, kit$allele[kit$marker == "D16S539"])]
  expect_equal(unname(m[g[2]] / m[g[1]]), 0.4^((sizes[2] - sizes[1]) / 100), tolerance = 0.03)
}

# Drop-in: a peak with probability q, each further one with q again, so
# q / (1 - q) peaks per marker and replicate; heights above threshold - 1
# with mean 1 / rate.
s <- simulateCase(freq, 1, markers = panel, replicates = 250, dropin = 0.3, dropinRate = 0.02, nonDonors = 0,
                  seed = 4)
expect_true(abs(s$truth$dropinPeaks / (4 * 250) - 0.3 / 0.7) < 0.06, info = s$truth$dropinPeaks)
none <- simulateCase(freq, 1, markers = panel, replicates = 50, nonDonors = 0, seed = 4)
expect_equal(none$truth$dropinPeaks, 0L)

# Per-marker amplification efficiency and stutter: spread 0 gives factors
# of 1, a spread gives log-normal factors of that log-scale deviation.
flat <- simulateCase(freq, 2, kit = kit, seed = 6)
expect_true(all(flat$truth$calibration$amplification == 1))
expect_true(all(flat$truth$calibration$stutterFactor == 1))
spread <- simulateCase(freq, 2, kit = rep(list(kit), 5), amplification = 0.5, stutterSpread = 0.4, seed = 6)
expect_equal(dim(spread$truth$calibration$amplification), c(20L, 5L))
spreadOf <- stats::sd(log(spread$truth$calibration$amplification))
expect_true(spreadOf > 0.38 && spreadOf < 0.65, info = spreadOf)
expect_true(abs(stats::sd(log(spread$truth$calibration$stutterFactor)) - 0.4) < 0.2)
expect_equal(unname(spread$truth$calibration$back[, 2]), unname(0.05 * spread$truth$calibration$stutterFactor))

# Relatives: a child shares an allele with its parent at every marker, an
# unrelated person does not; a sibling who is no contributor is a
# non-donor reference with its relationship.
fam <- simulateCase(freq, c("P", "Q"), markers = names(freq)[1:30], nonDonors = 3, seed = 7,
                    relatives = list(Q = list(of = "P", ibd = "child"), S = list(of = "P", ibd = "sibling")))
shares <- function(a, b) mapply(function(x, y) length(intersect(x, y)) > 0, a, b)
expect_true(all(shares(fam$references$P, fam$references$Q)))
expect_false(all(shares(fam$references$P, fam$references$N1)))
expect_equal(fam$truth$people$person, c("P", "Q", "S", "N1", "N2", "N3"))
expect_equal(fam$truth$people$donor, c(TRUE, TRUE, FALSE, FALSE, FALSE, FALSE))
expect_equal(fam$truth$people$relationship[3], "sibling")
expect_error(simulateCase(freq, 2, relatives = list(C2 = list(of = "C3", ibd = "sibling"))), "of")
expect_error(simulateCase(freq, 2, relatives = list(C2 = list(of = "C1", ibd = "twin"))), "ibd")

# Kits per replicate: each replicate typed at its own kit's markers, with
# the kit's Threshold column where it has one.
k2 <- kit[kit$marker %in% panel[1:2], ]
k2$Threshold <- ifelse(k2$marker == panel[1], 400, NA)
two <- simulateCase(freq, 2, kit = list(kit[kit$marker %in% panel, ], k2), mixture = c(0.8, 0.2), seed = 8)
typed <- attr(two$evidence, "markers")
expect_equal(sort(typed$marker[typed$sample == "rep2"]), sort(panel[1:2]))
expect_equal(sort(typed$marker[typed$sample == "rep1"]), sort(panel))
expect_equal(unname(two$truth$calibration$threshold[panel[1], ]), c(50, 400))
r2 <- two$evidence[two$evidence$sample == "rep2", ]
expect_true(all(r2$height[r2$marker == panel[1]] >= 400))
r1 <- two$evidence[two$evidence$sample == "rep1", ]
expect_true(any(r1$height[r1$marker == panel[1]] < 400))
expect_error(simulateCase(freq, 2, kit = list(kit, kit), replicates = 3), "3 replicates")

# Per-marker stutter and threshold as plain arguments.
per <- simulateCase(freq, 1, markers = panel[1:2], threshold = c(D3S1358 = 100, vWA = 30),
                    stutter = rbind(D3S1358 = c(0.1, 0), vWA = c(0.02, 0.01)), seed = 9)
expect_equal(unname(per$truth$calibration$threshold[, 1]), c(100, 30))
expect_equal(unname(per$truth$calibration$back[, 1]), c(0.1, 0.02))
expect_error(simulateCase(freq, 1, markers = panel[1:2], threshold = c(D3S1358 = 100, TH01 = 30)), "vWA")

# The seed gives the same case and leaves the session's stream alone.
set.seed(99)
before <- stats::runif(1)
set.seed(99)
a <- simulateCase(freq, 3, kit = kit, seed = 10)
expect_equal(stats::runif(1), before)
expect_identical(simulateCase(freq, 3, kit = kit, seed = 10), a)

# The analysis fits the simulated parameters back: a two-person mixture
# of 20 markers in two replicates with both contributors known.
sim <- simulateCase(freq, 2, mixture = c(0.7, 0.3), kit = kit, replicates = 2, mean = 1200, cv = 0.2,
                    degradation = 0.7, stutter = c(0.08, 0.02), seed = 11)
h <- hypothesis(sim$evidence, freq, known = c("C1", "C2"), references = sim$references, kit = kit)
est <- coef(fitHypothesis(h, threads = 1))
expect_true(abs(est[["mixture.C1"]] - 0.7) < 0.03, info = est[["mixture.C1"]])
expect_true(abs(est[["mean"]] / 1200 - 1) < 0.08, info = est[["mean"]])
expect_true(abs(est[["cv"]] - 0.2) < 0.04, info = est[["cv"]])
expect_true(abs(est[["degradation"]] - 0.7) < 0.06, info = est[["degradation"]])
expect_true(abs(est[["backStutter"]] - 0.08) < 0.015, info = est[["backStutter"]])

# The files read back as the case, and the truth rows name them.
dir <- tempfile("simulated")
truth <- writeCase(sim, dir, "c1", known = "C1")
expect_equal(truth$poi, c("C2", "N1"))
expect_equal(truth$donor, c(TRUE, FALSE))
expect_equal(truth$unknowns, c(0L, 0L))
expect_equal(truth$known, c("C1", "C1"))
peaks <- readPeaks(truth$evidence[1])
expect_equal(peaks[c("sample", "marker", "allele", "height", "size")],
             sim$evidence[order(match(sim$evidence$marker, unique(sim$evidence$marker)), sim$evidence$sample), ],
             check.attributes = FALSE)
expect_equal(lapply(readReferences(truth$references[1]), function(p) lapply(p, sort)),
             lapply(sim$references, function(p) lapply(p, sort)), check.attributes = FALSE)
expect_equal(readKit(truth$kit[1])[c("marker", "allele", "size")], kit[c("marker", "allele", "size")],
             check.attributes = FALSE)
expect_equal(utils::read.csv(file.path(dir, "c1-truth.csv"), stringsAsFactors = FALSE)$poi, truth$poi)
expect_error(writeCase(sim, dir, "../x"), "plain file name")
expect_error(writeCase(sim, dir, "c2", known = "N1"), "contributors")
unlink(dir, recursive = TRUE)

# --- A seed gives one case, whatever generator the session has ------------
# A parallel plan may leave L'Ecuyer's generator set in the session; the
# seeded case is the same as under the default one, and the session's
# generator and state are left as they were.
seeded <- function() simulateCase(freq, 2, markers = panel, nonDonors = 1, seed = 11)
default <- seeded()
kind <- RNGkind()
RNGkind("L'Ecuyer-CMRG")
set.seed(1)
state <- .Random.seed
other <- seeded()
expect_identical(other$evidence, default$evidence)
expect_identical(other$references, default$references)
expect_identical(RNGkind()[1], "L'Ecuyer-CMRG")
expect_identical(.Random.seed, state)
RNGkind(kind[1], kind[2], kind[3])
