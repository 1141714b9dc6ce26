# checkModel() against the arrays' index formulas: on a model of two markers
# stored in reverse order with gaps between their slices (so that the first
# marker's slices end last, and one marker has two replicates), every array
# cut to one element less than its formula needs is refused with an error
# that names it, and every array cut to exactly what it needs is accepted.
source("cases.R")  # richerCase(), relayout()

model <- relayout(buildModel(richerCase()), gap = 2L)
m <- seq_len(model$markerCount)
nM <- model$markerCount; nC <- model$contributorCount; nS <- model$parameterSetCount
R <- model$replicateCount[m]; A <- model$alleleCount[m]
G <- model$genotypeCount[m]; S <- model$stutterRelationCount[m]
expect_true(any(R > 1) && model$cellOffset[1] > model$cellOffset[nM])
sliceNeed <- function(offset, size) max(model[[offset]][m] + size)

needs <- c(
  contributorCount = 1, parameterSetCount = 1, markerCount = 1,
  sapply(c("combinationCount", "knownCount", "fst", "replicateCount", "alleleCount",
           "positionCount", "alleleOffset", "cellOffset", "typedAlleleTotal", "replicateOffset",
           "genotypeCount", "genotypeOffset", "genotypeCountOffset", "stutterRelationCount",
           "stutterOffset", "combinationOffset"), function(name) nM),
  mixtureProportions = nC * nS, peakMean = nS, peakCv = nS, degradationBase = nS,
  stutterProportions = 2 * nS, ibdProbabilities = 3 * nC,
  knownGenotype = nM * nC, relativeGenotype = nM * nC,
  sapply(c("peakHeights", "dropinLogDensity", "fragmentSize", "dropinLogCumulative"),
         function(name) sliceNeed("cellOffset", A * R)),
  sapply(c("detectionThreshold", "dropinProbability", "replicateParameterSet"),
         function(name) sliceNeed("replicateOffset", R)),
  sapply(c("alleleFrequencies", "typedAlleleCounts"), function(name) sliceNeed("alleleOffset", A)),
  genotypeAlleles = sliceNeed("genotypeOffset", 2 * G),
  genotypeAlleleCounts = sliceNeed("genotypeCountOffset", G * A),
  sapply(c("stutterFrom", "stutterTo", "stutterType"), function(name) sliceNeed("stutterOffset", S))
)
# The entry point that reads each array (cumprob also reads every array of
# allcomb1; only allcomb2 reads combinationOffset).
entryOf <- function(name) {
  if (name == "combinationOffset") "allcomb2" else if (name == "dropinLogCumulative") "cumprob" else "allcomb1"
}

exact <- model
for (name in names(needs)) exact[[name]] <- model[[name]][seq_len(needs[[name]])]
for (entry in c("allcomb1", "allcomb2", "cumprob")) {
  expect_silent(checkModel(exact, entry))
}
for (name in names(needs)) {
  short <- exact
  short[[name]] <- exact[[name]][seq_len(needs[[name]] - 1)]
  expect_error(checkModel(short, entryOf(name)), paste0("model$", name, " "), fixed = TRUE, info = name)
}

# --- One check on the way to a call ------------------------------------------
# A case is checked where its model is built, and neither the model made from
# it nor a call of it checks the arrays again; a plain list is checked once at
# its call (types and lengths, then values), for the entry point it goes to.
ns <- asNamespace("pellorin")
counted <- function(expr) {
  calls <- new.env()
  for (f in c("checkModel", "checkValues")) {
    assign(f, 0L, envir = calls)
    suppressMessages(trace(f, where = ns, print = FALSE,
                           tracer = bquote(assign(.(f), get(.(f), envir = .(calls)) + 1L, envir = .(calls)))))
  }
  on.exit(suppressMessages(for (f in c("checkModel", "checkValues")) untrace(f, where = ns)))
  force(expr)
  c(checkModel = calls$checkModel, checkValues = calls$checkValues)
}
built <- NULL
expect_identical(counted({
  built <- buildModel(richerCase())
  loglikGamma_allcomb1(built, threads = 1)
}), c(checkModel = 0L, checkValues = 0L))
flat <- unclass(built)
attr(flat, "needs") <- attr(flat, "case") <- NULL
expect_identical(counted(loglikGamma_allcomb1(flat, threads = 1)), c(checkModel = 1L, checkValues = 1L))
expect_identical(counted(loglikGamma_cumprob(flat, threads = 1)), c(checkModel = 1L, checkValues = 1L))
expect_identical(loglikGamma_allcomb1(flat, threads = 1), loglikGamma_allcomb1(built, threads = 1))
