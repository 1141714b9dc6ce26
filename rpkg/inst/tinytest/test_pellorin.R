# The package's front ends on the worked example and on a richer model
# (checked against the plain-R evaluation of the model), and malformed
# models that must give R errors and leave the session running.
source("cases.R")  # workedExample(), richerCase(); the R host tests' fixtures
# Calls without a thread count use two threads at most.
savedThreads <- options(pellorin.threads = 2L)
source("reference_model.R")  # the plain-R evaluation of the model, from tests/r
reference <- function(name) get(name)

w <- workedExample()

# Worked example, through the registered routines.
for (threads in c(1L, 2L)) {
  expect_equal(loglikGamma_allcomb1(w, threads), -15.03457, tolerance = 1e-6)
  expect_equal(loglikGamma_allcomb2(w, threads), c(-19.72459, -15.05312, -19.72459), tolerance = 1e-6)
  expect_equal(loglikGamma_cumprob(w, threads = threads), c(2.11953e-4, 2.11953e-4), tolerance = 1e-5)
}
expect_equal(loglikGamma_allcomb1(w, logLik = 10), 10 + loglikGamma_allcomb1(w), tolerance = 1e-15)

# Richer model: two markers, replicates on two parameter sets, stutter, a
# known contributor and an unknown one with a typed relative.
rich <- buildModel(richerCase())
markers <- reference("referenceMarkerLogLik")(rich)
expect_equal(loglikGamma_allcomb1(rich), sum(markers), tolerance = 1e-10)
slots <- loglikGamma_allcomb2(rich, threads = 1)
expect_identical(loglikGamma_allcomb2(rich, threads = 2), slots)
expect_equal(slots, reference("referenceCombinations")(rich, numeric(200)), tolerance = 1e-10)
cells <- loglikGamma_cumprob(rich, 0)
expect_equal(cells, reference("referenceCumulative")(rich, 0, rich$dropinLogCumulative,
                                                     rep(NA_real_, 12)), tolerance = 1e-10)
expect_true(all(is.na(cells[which(cellTable(rich)$height < 50)])))

# The classed model: the same values as the plain list, parameters changed
# in place of a new model.
model <- pellorinModel(w)
expect_inherits(model, "pellorinModel")
expect_identical(loglikGamma_allcomb1(model, 1), loglikGamma_allcomb1(w, 1))
expect_identical(loglikGamma_allcomb2(model, 1), loglikGamma_allcomb2(w, 1))
expect_identical(loglikGamma_cumprob(model, threads = 1), loglikGamma_cumprob(w, threads = 1))
changed <- setParameters(rich, peakCv = c(0.3, 0.2), fst = c(0.01, 0.03))
again <- unclass(rich)
again$peakCv <- c(0.3, 0.2)
again$fst <- c(0.01, 0.03)
expect_identical(loglikGamma_allcomb1(changed, 1), loglikGamma_allcomb1(again, 1))
replaced <- rich
replaced$peakCv <- c(0.3, 0.2)
replaced[["fst"]] <- c(0.01, 0.03)
expect_inherits(replaced, "pellorinModel")
expect_identical(unclass(replaced), unclass(changed))
expect_identical(attr(changed, "case"), attr(rich, "case"))
# The routine checks the lengths the model was made with.
tampered <- rich
attr(tampered, "needs")[match("peakHeights", names(unclass(rich)))] <- 1e6
expect_error(loglikGamma_allcomb1(tampered), "model$peakHeights has 12 elements but needs 1000000", fixed = TRUE)
# Every array of every entry point one element short of what the lengths
# say: refused by name, but an array that the entry point never reads.
entries <- list(allcomb1 = function(m) loglikGamma_allcomb1(m, threads = 1),
                allcomb2 = function(m) loglikGamma_allcomb2(m, threads = 1),
                cumprob = function(m) loglikGamma_cumprob(m, threads = 1))
unread <- list(allcomb1 = c("combinationOffset", "dropinLogCumulative"), allcomb2 = "dropinLogCumulative",
               cumprob = "combinationOffset")
fieldNames <- names(unclass(rich))
for (entry in names(entries)) {
  for (i in seq_along(fieldNames)) {
    n <- length(rich[[i]])
    tampered <- rich
    attr(tampered, "needs")[i] <- n + 1
    if (fieldNames[i] %in% unread[[entry]]) {
      expect_identical(entries[[entry]](tampered), entries[[entry]](rich), info = paste(entry, fieldNames[i]))
    } else {
      expect_error(entries[[entry]](tampered), sprintf("model$%s has %d elements but needs %d", fieldNames[i], n, n + 1),
                   fixed = TRUE, info = paste(entry, fieldNames[i]))
    }
  }
}

# A typed person who is not a contributor (the suspect under Hd) counts in
# the sub-population correction by default, as under Hp.
hd <- richerCase()
hd$profiles <- list(K = hd$known$K, S = list(M1 = c("10", "12"), M2 = c("8", "8")))
hd$known <- "K"
hd$typed <- NULL
hdModel <- buildModel(hd)
expect_identical(hdModel$typedAlleleTotal, c(4, 4))
expect_identical(loglikGamma_allcomb1(hdModel, 1),
                 loglikGamma_allcomb1(buildModel(modifyList(hd, list(typed = c("K", "S")))), 1))
expect_true(loglikGamma_allcomb1(hdModel, 1) !=
              loglikGamma_allcomb1(buildModel(modifyList(hd, list(typed = "K"))), 1))

# Malformed models: R errors with clear messages, from the R checks ...
short <- w
short$peakHeights <- 1000
expect_error(loglikGamma_allcomb1(short), "peakHeights has 1 elements but needs 2")
wrongType <- w
wrongType$replicateCount <- 1
expect_error(loglikGamma_allcomb1(wrongType), "replicateCount must be an integer vector")
noOffsets <- w
noOffsets$combinationOffset <- NULL
expect_error(loglikGamma_allcomb2(noOffsets), "lacks combinationOffset")
expect_error(loglikGamma_cumprob(w, dropinLogCumulative = -1), "dropinLogCumulative has 1 elements")
expect_error(loglikGamma_allcomb1(w, threads = 1.5), "threads must be one whole number")

# ... and from the library, whose C++ exceptions become R errors with the
# same message: a negative parameterSetCount (the length error) ...
negative <- w
negative$parameterSetCount <- -1L
for (f in list(loglikGamma_allcomb1, loglikGamma_allcomb2, loglikGamma_cumprob)) {
  expect_error(f(negative), "cannot create std::vector larger than max_size()", fixed = TRUE)
}
# ... and a genotype table entry beyond the marker's alleles at marker 1.
outOfRange <- rich
outOfRange$genotypeAlleles[rich$genotypeOffset[2] + 3] <- 9L
expect_error(loglikGamma_allcomb1(outOfRange), "genotypeAlleles.*not below alleleCount")

# The session is still running and the library still answers.
expect_equal(loglikGamma_allcomb1(w), -15.03457, tolerance = 1e-6)

# R's pgamma raises a warning through the R API on one path only (the
# non-convergence of its continued fraction for shapes below 1); the
# library calls it from worker threads, where the R API must not be
# called. Across the shapes and scaled heights that path serves, this R
# build converges without a warning.
warned <- character()
withCallingHandlers({
  for (shape in c(10^seq(-30, -0.001, length.out = 200), 1 - 10^-(1:12))) {
    x <- c(1, 1 + 1e-12, 10^seq(0, 15.6, length.out = 200))
    pgamma(x, shape, scale = 1, log.p = TRUE)
    pgamma(x, shape, scale = 1)
  }
}, warning = function(w) {
  warned <<- c(warned, conditionMessage(w))
  invokeRestart("muffleWarning")
})
expect_identical(warned, character())
options(savedThreads)
