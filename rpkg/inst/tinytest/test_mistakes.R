# Mistakes in a case or a flat model: each one an R error that names the
# field, where it would otherwise give a finite, wrong likelihood.
source("cases.R")     # richerCase(), workedExample()
source("big_case.R")  # bigCase()

# The richer case with a suspect S who is typed but not a contributor.
base <- richerCase()
base$profiles <- list(S = list(M1 = c("10", "12"), M2 = c("8", "8")), K = base$known$K)
base$known <- "K"
base$typed <- NULL
expect_silent(valid <- buildModel(base))
# A reference typed at more markers than the case has is fine.
wider <- base
wider$profiles$S$D3S1358 <- c("15", "16")
expect_identical(unclass(buildModel(wider)), unclass(valid))

change <- function(f) function() { case <- base; f(case) }
caseMistakes <- list(
  # names checked against the case
  list(change(function(x) { names(x$profiles$K)[1] <- "m1"; x }),
       "case$profiles$K names marker 'm1', which the case calls 'M1'"),
  list(change(function(x) { x$known <- list(K = list(M1 = c("11", "12"))); x }),
       "case$known$K has no genotype at marker 'M2'"),
  list(change(function(x) { x$known <- list(K = list(M1 = c("11", "12"), M2 = c("7", "7"), "m-2" = c("7", "7"))); x }),
       "case$known$K names marker 'm-2', which the case calls 'M2'"),
  list(change(function(x) { x$profiles$K$M1 <- c("11", "13"); x }), "case$profiles$K$M1 has allele '13'"),
  list(change(function(x) { x$known <- list(k = base$profiles$K); x }), "case$known names 'k', not a contributor"),
  list(change(function(x) { x$known <- "V"; x }), "case$known names 'V', who has no profile"),
  list(change(function(x) { x$relatives <- list(U3 = x$relatives$U1); x }), "case$relatives names 'U3'"),
  list(change(function(x) { x$parameterSets[[1]]$mixture <- c(K = 0.5, U1 = 0.3, u2 = 0.2); x }),
       "case$parameterSets[[1]]$mixture is named"),
  list(change(function(x) { x$markers$M1$heights[[2]] <- c("10" = 500, "13" = 80); x }),
       "case$markers$M1$heights[[2]] has a peak at '13'"),
  list(change(function(x) { x$markers$M2$size <- c("7" = 1, "9.2" = 1.3); x }),
       "case$markers$M2$size must be named by alleles of the marker; not one: '9.2'"),
  list(function() list(), "case$markers must be a non-empty named list"),
  # ranges and sums
  list(change(function(x) { x$parameterSets[[2]]$mixture <- c(K = 0.6, U1 = 0.4, U2 = 0.2); x }),
       "case$parameterSets[[2]]$mixture sum to 1.2, not 1"),
  list(change(function(x) { x$parameterSets[[1]]$cv <- -0.3; x }), "case$parameterSets[[1]]$cv = -0.3"),
  list(change(function(x) { x$parameterSets[[1]]$mean <- 0; x }), "case$parameterSets[[1]]$mean = 0"),
  list(change(function(x) { x$parameterSets[[2]]$degradation <- 1.5; x }),
       "case$parameterSets[[2]]$degradation = 1.5"),
  list(change(function(x) { x$parameterSets[[1]]$stutter <- c(0.08, -0.01); x }),
       "case$parameterSets[[1]]$stutter[2] = -0.01"),
  list(change(function(x) { x$parameterSets[[1]]$stutter <- 0.08; x }),
       "case$parameterSets[[1]]$stutter must be 2 numbers"),
  list(change(function(x) { x$replicates$threshold[2] <- NA; x }), "case$replicates$threshold[2] = NA"),
  list(change(function(x) { x$replicates$dropin[1] <- 1.5; x }), "case$replicates$dropin[1] = 1.5"),
  list(change(function(x) { x$replicates$dropinRate[1] <- 0; x }), "case$replicates$dropinRate[1] = 0"),
  list(change(function(x) { x$replicates$set[2] <- 3; x }), "case$replicates$set[2] = 3"),
  list(change(function(x) { x$markers$M1$frequencies <- c("10" = 0.6, "11" = 0.54, "12" = 0.5, "14" = 0.2); x }),
       "case$markers$M1$frequencies sum to 1.84, more than 1"),
  list(change(function(x) { x$markers$M2$frequencies[2] <- -0.1; x }),
       "case$markers$M2$frequencies[2] = -0.1"),
  list(change(function(x) { x$fst <- 1.5; x }), "case$fst = 1.5"),
  list(change(function(x) { x$markers$M2$fst <- -0.01; x }), "case$markers$M2$fst = -0.01"),
  list(change(function(x) { x$relatives$U1$ibd <- c(0.5, 0.5, 0.5); x }),
       "case$relatives$U1$ibd sum to 1.5, not 1"),
  list(change(function(x) { x$relatives$U1$ibd <- c(0.5, 0.5); x }), "case$relatives$U1$ibd must be 3 numbers"),
  # who is typed, and how many combinations
  list(change(function(x) { x$profiles <- NULL; x$known <- list(K = base$profiles$K); x }),
       "does not say who is typed"),
  list(function() bigCase(4, 23), "marker 'M1': 4 unknown contributors over 276 genotypes give 5.803e+09")
)
for (row in caseMistakes) {
  expect_error(buildModel(row[[1]]()), row[[2]], fixed = TRUE, info = row[[2]])
}
# Markers whose counts fit an int each, but not their total: the model is
# made (the total entry point never indexes the combinations), its printout
# estimates a call's time, and only the per-combination entry point refuses.
large <- buildModel(bigCase(4, 12, markers = 60))
expect_equal(sum(as.double(large$combinationCount)), 60 * 78^4)
expect_identical(large$combinationOffset[59:60], c(58L * 37015056L, -1L))
expect_true(any(grepl("genotype combinations per evaluation: 2220903360 (enumerated, one evaluation would take about",
                      capture.output(print(large)), fixed = TRUE)))
expect_error(loglikGamma_allcomb2(large, threads = 1),
             "the model has 2.221e+09 genotype combinations over all markers, more than the 2147483647 slots",
             fixed = TRUE)

# Mistakes in a flat model: when it is made, when its parameters change,
# and when a plain list goes to an entry point.
w <- workedExample()
rich <- unclass(valid)
flat <- function(f) function() { x <- rich; f(x) }
flatMistakes <- list(
  list(function() { x <- w; x$peakCv <- NA_real_; x }, "model$peakCv[1] = NA"),
  list(function() { x <- w; x$mixtureProportions <- NA_real_; x }, "model$mixtureProportions[1] = NA"),
  list(flat(function(x) { x$mixtureProportions[4] <- 0.7; x }),
       "model$mixtureProportions: the proportions of parameter set 2 sum to 1.25, not 1"),
  list(flat(function(x) { x$peakMean[2] <- -900; x }), "model$peakMean[2] = -900"),
  list(flat(function(x) { x$degradationBase[1] <- 0; x }), "model$degradationBase[1] = 0"),
  list(flat(function(x) { x$stutterProportions[3] <- 1; x }), "model$stutterProportions[3] = 1"),
  list(flat(function(x) { x$fst[2] <- 1.5; x }), "model$fst[2] = 1.5"),
  list(flat(function(x) { x$dropinProbability[3] <- 2; x }), "model$dropinProbability[3] = 2"),
  list(flat(function(x) { x$ibdProbabilities[4:6] <- c(0.5, 0.5, 0.5); x }),
       "the IBD probabilities of contributor 2, who has a typed relative, sum to 1.5"),
  list(function() { x <- w; x$alleleFrequencies <- c(0.92, 0.92); x },
       "model$alleleFrequencies: the frequencies of marker 1 sum to 1.84"),
  list(function() { x <- w; x$combinationCount <- 2L; x },
       "model$combinationCount[1] = 2, but marker 1 has genotypeCount^unknowns = 3^1 = 3 combinations"),
  list(function() { x <- w; x$knownCount <- 1L; x }, "model$knownCount[1] = 1, but marker 1 has 0 known"),
  list(function() { x <- w; x$genotypeAlleleCounts[3] <- 0L; x },
       "model$genotypeAlleleCounts[3] = 0 disagrees with model$genotypeAlleles"),
  list(function() { x <- w; x$fragmentSize[2] <- NaN; x }, "model$fragmentSize[2] = NaN"),
  list(function() { x <- w; x$typedAlleleCounts[1] <- -1; x }, "model$typedAlleleCounts[1] = -1")
)
for (row in flatMistakes) {
  expect_error(pellorinModel(row[[1]]()), row[[2]], fixed = TRUE, info = row[[2]])
  expect_error(loglikGamma_allcomb1(row[[1]]()), row[[2]], fixed = TRUE, info = row[[2]])
}

# Parameter changes are checked the same way; other changes check the
# whole model again.
model <- pellorinModel(w)
expect_error(setParameters(model, peakCv = NA), "model$peakCv[1] = NA", fixed = TRUE)
expect_error(model$peakCv <- Inf, "model$peakCv[1] = Inf", fixed = TRUE)
expect_error(model[["mixtureProportions"]] <- 1.2, "model$mixtureProportions[1] = 1.2", fixed = TRUE)
expect_error(model$mixtureProportions <- 0.9, "the proportions of parameter set 1 sum to 0.9, not 1", fixed = TRUE)
expect_error(setParameters(valid, ibdProbabilities = c(1, 0, 0, 0.5, 0.5, 0.5, 1, 0, 0)),
             "the IBD probabilities of contributor 2, who has a typed relative, sum to 1.5", fixed = TRUE)
expect_error(setParameters(model, peakMean = c(1000, 900)), "model$peakMean must keep its length 1, not 2",
             fixed = TRUE)
expect_error(setParameters(model, peakHeights = c(1, 2)), "model$peakHeights is not a parameter", fixed = TRUE)
expect_error(model$peakHeights <- 1000, "model$peakHeights has 1 elements but needs 2", fixed = TRUE)
expect_error(model$combinationCount <- 2L, "model$combinationCount[1] = 2", fixed = TRUE)
