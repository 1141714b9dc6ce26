# R host tests: loads the built shared library with dyn.load and calls the
# three entry points through .C(), as a host package does, with every
# argument in its position. Expected values come from the documented worked
# example and from a plain-R evaluation of the model (reference_model.R),
# which shares no code with the library.
#
# Usage: Rscript test_entry_points.R <path of libpellorin.so> <source root>
#          <model_fields.R written by scripts/model-fields.R>

args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) == 3)
library <- normalizePath(args[1])
root <- normalizePath(args[2])
here <- file.path(root, "tests", "r")
source(args[3])
source(file.path(root, "rpkg", "R", "expected_heights.R"))
source(file.path(here, "reference_model.R"))
source(file.path(root, "rpkg", "R", "flat_model.R"))
source(file.path(root, "rpkg", "R", "model.R"))
source(file.path(here, "cases.R"))
source(file.path(here, "assert.R"))

dll <- dyn.load(library)
symbol <- function(name) getNativeSymbolInfo(name, PACKAGE = dll)

# The three calls, argument by argument in the order of the entry points
# (modelArguments and cumprobArguments, written from the library's field
# list, which a C++ test holds to the public header). Position 33 of the
# allcomb entry points is the combination offsets, which allcomb1 (and
# cumprob at its position 35) accepts and never reads.
argumentsOf <- function(names, h, combinationOffset, threads) {
  lapply(setNames(names, names), function(name) {
    switch(name, threadCount = as.integer(threads), combinationOffset = combinationOffset, h[[name]])
  })
}
allcombArgs <- function(h, position33, threads) unname(argumentsOf(modelArguments, h, position33, threads))

allcomb1 <- function(h, threads = 0L, logLik = 0) {
  do.call(.C, c(list(symbol("loglikGamma_allcomb1"), logLik = as.double(logLik)),
                allcombArgs(h, integer(1), threads), NAOK = TRUE))$logLik
}

allcomb2 <- function(h, out, threads = 0L) {
  do.call(.C, c(list(symbol("loglikGamma_allcomb2"), out = as.double(out)),
                allcombArgs(h, h$combinationOffset, threads), NAOK = TRUE))$out
}

cumprob <- function(h, out, heightUpperBound = 0, threads = 0L) {
  do.call(.C, c(list(symbol("loglikGamma_cumprob"), out = as.double(out), as.double(heightUpperBound)),
                unname(argumentsOf(cumprobArguments, h, integer(1), threads)), NAOK = TRUE))$out
}

sentinel <- 12345.5
cellCount <- function(h) max(h$cellOffset + h$alleleCount * h$replicateCount)
slotCount <- function(h) max(h$combinationOffset + h$combinationCount)

# Expected results of a model from the plain-R evaluation, laid out in the
# model's own output layout, unwritten positions holding the sentinel.
expected <- function(h, heightUpperBound = 0) {
  list(
    markers = referenceMarkerLogLik(h),
    slots = referenceCombinations(h, rep(sentinel, slotCount(h))),
    cells = referenceCumulative(h, heightUpperBound, h$dropinLogCumulative, rep(sentinel, cellCount(h)))
  )
}

# --- The worked example ---------------------------------------------------
test("worked example: all three entry points", {
  w <- workedExample()
  expectNear(allcomb1(w), -15.03457, abs = 5e-6)
  expectNear(allcomb2(w, rep(sentinel, 5)), c(-19.72459, -15.05312, -19.72459, sentinel, sentinel),
             abs = 5e-6)
  expectNear(cumprob(w, c(sentinel, sentinel)), c(2.11953e-4, 2.11953e-4), rel = 5e-6)
  # The designated cell of genotype 2 is a drop-in with its own cumulative
  # term: changing that term moves the slot by exactly that combination.
  w2 <- w
  w2$dropinLogCumulative <- c(-3, -1)
  lgd8 <- dgamma(1000, 8, scale = 250, log = TRUE)
  expectNear(cumprob(w2, c(0, 0))[1] - cumprob(w, c(0, 0))[1],
             0.25 * (exp(-3 + lgd8 + log(0.05)) - exp(-1 + lgd8 + log(0.05))), rel = 1e-9)
})

test("logLik[0] is added to, never reset", {
  w <- workedExample()
  once <- allcomb1(w, logLik = 0)
  expectNear(allcomb1(w, logLik = 100), 100 + once, rel = 1e-15)
  expectNear(allcomb1(w, logLik = allcomb1(w, logLik = 0)), 2 * once, rel = 1e-15)
})

# --- The richer model against the plain-R evaluation ------------------------
# The flat arrays alone: the edge cases below change them freely.
rich <- unclass(buildModel(richerCase()))
# A relation whose parent is a stutter-only position ("9" -> "10" at M1)
# moves nothing.
rich$stutterFrom <- append(rich$stutterFrom, 4L, after = 8L)
rich$stutterTo <- append(rich$stutterTo, 0L, after = 8L)
rich$stutterType <- append(rich$stutterType, 0L, after = 8L)
rich$stutterRelationCount[1] <- rich$stutterRelationCount[1] + 1L
rich$stutterOffset[2] <- rich$stutterOffset[2] + 1L
richExpected <- expected(rich)

test("richer model: the fixture reaches the features it is meant to", {
  expectTrue(all(rich$combinationCount == 100L), "two unknowns, ten genotypes per marker")
  expectTrue(any(rich$relativeGenotype >= 0), "a typed relative")
  expectTrue(all(rich$knownGenotype[c(1, 4)] >= 0), "a known contributor")
  expectTrue(length(unique(rich$replicateParameterSet[1:2])) == 2, "replicates on two parameter sets")
  expectTrue(all(rich$positionCount > rich$alleleCount), "stutter-only positions")
  expectTrue(all(is.finite(richExpected$markers)), "finite reference")
})

test("richer model: allcomb1 against the plain-R evaluation, for several thread counts", {
  for (threads in c(1L, 2L, 0L, -2L, 1000L)) {
    expectNear(allcomb1(rich, threads), sum(richExpected$markers), rel = 1e-10,
               what = paste("threads", threads))
  }
})

test("richer model: allcomb2 slots against the plain-R evaluation; identical for every thread count", {
  one <- allcomb2(rich, rep(sentinel, slotCount(rich)), 1L)
  expectNear(one, richExpected$slots, rel = 1e-10)
  for (threads in c(2L, 0L)) expectIdentical(allcomb2(rich, rep(sentinel, slotCount(rich)), threads), one)
  # Per marker, the slots sum (on the linear scale) to allcomb1's marker term.
  for (m in 1:2) {
    block <- one[rich$combinationOffset[m] + seq_len(rich$combinationCount[m])]
    expectNear(log(sum(exp(block))), richExpected$markers[m], rel = 1e-10)
  }
})

test("richer model: cumprob cells against the plain-R evaluation, bound 0 and bound 2000", {
  out <- rep(sentinel, cellCount(rich))
  for (threads in c(1L, 2L, 0L)) {
    expectNear(cumprob(rich, out, 0, threads), richExpected$cells, rel = 1e-10,
               what = paste("threads", threads))
  }
  # Cells below their threshold keep the caller's value; a height exactly at
  # the threshold (M1 allele 12, replicate 1) is evaluated, a NaN height too.
  cells <- cellTable(rich)
  got <- cumprob(rich, out)
  marker <- match(cells$marker, names(attr(rich, "case")$markers))
  threshold <- rich$detectionThreshold[rich$replicateOffset[marker] + cells$replicate]
  below <- !is.na(cells$height) & cells$height < threshold
  expectTrue(sum(below) >= 2, "the fixture has cells below their threshold")
  expectIdentical(got[cells$cell[below]], rep(sentinel, sum(below)))
  atThreshold <- with(cells, cell[marker == "M1" & allele == "12" & replicate == 1])
  expectTrue(is.finite(got[atThreshold]) && got[atThreshold] != sentinel, "cell at the threshold written")
  nanCell <- with(cells, cell[marker == "M1" & allele == "11" & replicate == 2])
  expectTrue(is.nan(got[nanCell]), "NaN height evaluated and NaN stored")
  # An upper bound above 1e-30 serves every cell; 1e-31 counts as no bound.
  bounded <- rich
  bounded$dropinLogCumulative <- buildModel(richerCase(), heightUpperBound = 2000)$dropinLogCumulative
  expectNear(cumprob(bounded, out, 2000),
             referenceCumulative(bounded, 2000, bounded$dropinLogCumulative, out), rel = 1e-10)
  expectIdentical(cumprob(rich, out, 1e-31), cumprob(rich, out, 0))
})

test("a different layout of the same model (reversed markers, gaps) gives the same results", {
  moved <- relayout(rich, doubleFill = NaN, intFill = 999999L)
  expectNear(allcomb1(moved), sum(richExpected$markers), rel = 1e-10)
  slots <- allcomb2(moved, rep(sentinel, attr(moved, "slots")))
  expectNear(slots, moveSlices(richExpected$slots, rich, moved, "combinationOffset", combinationSize,
                               attr(moved, "slots"), sentinel), rel = 1e-10)
  nCells <- length(moved$peakHeights)
  cells <- cumprob(moved, rep(sentinel, nCells))
  expectNear(cells, moveSlices(richExpected$cells, rich, moved, "cellOffset", cellSize, nCells, sentinel),
             rel = 1e-10)
})

# --- Edge cases of the entry points ----------------------------------------
test("markerCount 0 leaves every output as the caller passed it", {
  h <- rich
  h$markerCount <- 0L
  expectIdentical(allcomb1(h, logLik = 7.25), 7.25)
  expectIdentical(allcomb2(h, rep(sentinel, 10)), rep(sentinel, 10))
  expectIdentical(cumprob(h, rep(sentinel, 10)), rep(sentinel, 10))
})

test("combinationCount 0: minus infinity in allcomb1, no slot in allcomb2, later markers still done", {
  h <- rich
  h$combinationCount[1] <- 0L
  expectIdentical(allcomb1(h), -Inf)
  slots <- allcomb2(h, rep(sentinel, slotCount(rich)))
  expectIdentical(slots[1:100], rep(sentinel, 100))
  expectNear(slots[101:200], richExpected$slots[101:200], rel = 1e-10)
})

test("every contributor known: one combination, prior 1", {
  case <- richerCase()
  case$known$U1 <- list(M1 = c("10", "11"), M2 = c("8", "9.3"))
  case$known$U2 <- list(M1 = c("12", "14"), M2 = c("7", "Q"))
  h <- buildModel(case)
  expectIdentical(h$combinationCount, c(1L, 1L))
  e <- expected(h)
  expectNear(allcomb1(h), sum(e$markers), rel = 1e-10)
  expectNear(allcomb2(h, rep(sentinel, 2)), e$markers, rel = 1e-10)
  expectNear(cumprob(h, rep(sentinel, cellCount(h))), e$cells, rel = 1e-10)
})

test("a marker without replicates: priors only, no cumprob cell", {
  h <- rich
  h$replicateCount[2] <- 0L
  e <- expected(h)
  expectNear(allcomb1(h), sum(e$markers), rel = 1e-10)
  expectNear(e$markers[2], 0, abs = 1e-12)  # the priors of a full genotype table sum to 1
  slots <- allcomb2(h, rep(sentinel, slotCount(h)))
  expectNear(slots, e$slots, rel = 1e-10)
  prior <- referenceMarker(h, 1)$prior
  expectNear(slots[101:200], log(prior), rel = 1e-12)
  cells <- cumprob(h, rep(sentinel, cellCount(rich)))
  expectIdentical(cells[9:12], rep(sentinel, 4))
})

test("overlapping allcomb2 blocks are written in marker order", {
  h <- rich
  h$combinationOffset <- c(0L, 50L)
  slots <- allcomb2(h, rep(sentinel, 160))
  expectNear(slots[1:50], richExpected$slots[1:50], rel = 1e-10)
  expectNear(slots[51:150], richExpected$slots[101:200], rel = 1e-10)
  expectIdentical(slots[151:160], rep(sentinel, 10))
})

test("a negative knownGenotype other than -1 marks an unknown contributor", {
  h <- rich
  h$knownGenotype[h$knownGenotype == -1L] <- -7L
  expectNear(allcomb1(h), sum(richExpected$markers), rel = 1e-10)
})

# --- Errors of the bare library ---------------------------------------------
# Runs entry on model h (and output out) in a fresh R process whose
# environment adds env; gives its exit status, its standard error and the
# output it got.
inFreshR <- function(entry, h, out, env = character()) {
  input <- tempfile(fileext = ".rds")
  result <- tempfile(fileext = ".rds")
  errors <- tempfile()
  on.exit(unlink(c(input, result, errors)))
  saveRDS(list(library = library, entry = entry, h = h, out = out,
               functions = list(symbol = symbol, argumentsOf = argumentsOf, modelArguments = modelArguments,
                                cumprobArguments = cumprobArguments, allcombArgs = allcombArgs, allcomb1 = allcomb1,
                                allcomb2 = allcomb2, cumprob = cumprob)), input)
  code <- sprintf(paste0('a <- readRDS("%s"); dll <- dyn.load(a$library); list2env(a$functions, globalenv()); ',
                         'saveRDS(if (a$entry == "allcomb1") allcomb1(a$h) else get(a$entry)(a$h, a$out), "%s")'),
                  input, result)
  status <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", "-e", shQuote(code)),
                                     stdout = FALSE, stderr = errors, env = env))
  list(status = status, stderr = paste(readLines(errors), collapse = "\n"),
       out = if (file.exists(result)) readRDS(result))
}

test("an invalid model: the exception ends the process, or with PELLORIN_ON_ERROR=report gives NaN", {
  # Marker 1 is valid, marker 2 names an allele beyond its alleleCount.
  bad <- rich
  bad$genotypeAlleles[bad$genotypeOffset[2] + 1L] <- 99L
  message <- "genotypeAlleles\\[[0-9]+\\] = 99 at marker 1 is not below alleleCount"
  rows <- list(
    # entry, output passed, output expected in report mode
    list("allcomb1", 0, NaN),
    list("allcomb2", rep(sentinel, slotCount(rich) + 3), c(rep(NaN, slotCount(rich)), rep(sentinel, 3))),
    list("cumprob", rep(sentinel, cellCount(rich) + 3), c(rep(NaN, cellCount(rich)), rep(sentinel, 3)))
  )
  for (row in rows) {
    entry <- row[[1]]
    raised <- inFreshR(entry, bad, row[[2]])
    expectTrue(raised$status != 0 && is.null(raised$out), paste(entry, "by default: the process ends"))
    expectTrue(grepl(message, raised$stderr), paste(entry, "by default: the message on standard error"))
    reported <- inFreshR(entry, bad, row[[2]], env = "PELLORIN_ON_ERROR=report")
    expectIdentical(reported$status, 0L, what = paste(entry, "report mode: the process goes on"))
    expectIdentical(reported$out, row[[3]], what = paste(entry, "report mode: the outputs"))
    expectTrue(grepl(paste0("pellorin: loglikGamma_", entry, ": ", message), reported$stderr),
               paste(entry, "report mode: the message on standard error"))
  }
  # A valid model gives its results in report mode too.
  valid <- inFreshR("allcomb1", rich, 0, env = "PELLORIN_ON_ERROR=report")
  expectNear(valid$out, sum(richExpected$markers), rel = 1e-10)
})

finish()
