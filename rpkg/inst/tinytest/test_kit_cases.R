# Cases typed with two kits, per-marker thresholds and stutter from the
# kits: each checked against the model of one kit that it must equal.
library(pellorin)
ex <- function(f) system.file("extdata", f, package = "pellorin")
peaks <- readPeaks(ex("mixture-peaks.csv"))
peaks$size <- NA
refs <- readReferences(ex("references.csv"))
freq <- readFrequencies(ex("norSTR_NorskDB_v2023.txt"))
kitA <- readKit(ex("example-kit-bins.txt"))
markers <- unique(kitA$marker)
bMarkers <- markers[seq(1, length(markers), 2)]
onlyA <- setdiff(markers, bMarkers)
plainKit <- function(rows, name, extra = list()) {
  f <- tempfile(fileext = ".csv")
  utils::write.csv(c(list(Marker = rows$marker, Allele = rows$allele, Size = rows$size), extra), f, row.names = FALSE)
  readKit(f, name = name)
}
kitB <- plainKit(kitA[kitA$marker %in% bMarkers, ], "kitB")
evidence <- peaks[!(peaks$sample == "mixture_rep2" & peaks$marker %in% onlyA), ]
twoKits <- list(mixture_rep1 = kitA, mixture_rep2 = kitB)
hyp <- function(ev, kit, ...) suppressWarnings(hypothesis(ev, freq, known = "victim", unknowns = 1, references = refs,
                                                          kit = kit, ...))
at <- list(mixture = c(victim = 0.7, U1 = 0.3), mean = 1500, cv = 0.25, degradation = 0.85,
           stutter = c(back = 0.06, forward = 0.01))
markerLL <- function(h, p = at) {
  m <- pellorin:::withParameters(h$model, pellorin:::completeGroups(p, pellorin:::extraGroups(attr(h$model, "case")$parameterLayout)))
  pellorin:::markerLogLiks(m, h$markers, 1)
}

# A marker that the second replicate's kit does not type is absent there:
# the case's log-likelihood is that of both replicates at the markers both
# kits type and of the first replicate alone at the others, each from a
# case of one kit.
two <- hyp(evidence, twoKits, peakParameters = "shared")
expect_identical(two$model$replicateCount, ifelse(two$markers %in% bMarkers, 2L, 1L))
expect_identical(two$model$parameterSetCount, 1L)
both <- hyp(peaks[peaks$marker %in% bMarkers, ], kitA, dropMarkers = TRUE)
first <- hyp(peaks[peaks$sample == "mixture_rep1" & peaks$marker %in% onlyA, ], kitA, dropMarkers = TRUE)
expect_equal(sum(markerLL(two)), sum(markerLL(both)) + sum(markerLL(first)), tolerance = 1e-12)
expect_true(any(grepl("kits: mixture_rep1 (Pellorin example panel), mixture_rep2 (kitB)", capture.output(print(two)),
                      fixed = TRUE)))
# Taking the absent markers as "nothing detected" is another model.
nothing <- hyp(evidence, kitA, missingRows = "nothing detected")
expect_true(abs(sum(markerLL(nothing)) - sum(markerLL(two))) > 1)

# Per kit, each kit has its mean, cv and degradation: at the same values
# the model is the shared one; the exact gradient of the fit's parameters
# agrees with central differences.
perKit <- hyp(evidence, twoKits)
expect_identical(perKit$model$parameterSetCount, 2L)
expect_equal(sum(markerLL(perKit)), sum(markerLL(two)), tolerance = 1e-12)
p <- pellorin:::completeGroups(modifyList(at, list(kits = list(kitB = c(mean = 900, cv = 0.35, degradation = 0.7)))),
                               "kitB")
x <- pellorin:::flatParameters(p)
llAt <- function(x) loglikGamma_allcomb1(pellorin:::withParameters(perKit$model, pellorin:::listParameters(x, perKit$contributors)), 1)
exact <- pellorin:::loglikGradient(pellorin:::withParameters(perKit$model, p), 1)
expect_equal(exact$logLik, llAt(x), tolerance = 1e-10)
# The mixture moves along the simplex: a share from U1 to the victim.
directions <- c(lapply(setdiff(names(x), c("mixture.victim", "mixture.U1")), function(n) setNames(1, n)),
                list(c(mixture.victim = 1, mixture.U1 = -1)))
for (d in directions) {
  e <- 1e-5 * abs(x[[names(d)[1]]])
  up <- x; down <- x
  up[names(d)] <- up[names(d)] + e * d; down[names(d)] <- down[names(d)] - e * d
  expect_equal(sum(exact$gradient[names(d)] * d), (llAt(up) - llAt(down)) / (2 * e), tolerance = 1e-4,
               info = paste(names(d), collapse = " - "))
}
# Split per replicate: one set per replicate, named by sample.
perRep <- hyp(evidence, twoKits, peakParameters = "per replicate")
expect_identical(unique(attr(perRep$model, "case")$parameterLayout$group), c("mixture_rep1", "mixture_rep2"))
# The fit estimates each kit's parameters and prints them.
fit <- fitHypothesis(perKit, starts = 1, threads = 1)
expect_true(all(c("mean.kitB", "cv.kitB", "degradation.kitB") %in% names(coef(fit))))
expect_true(any(grepl("kitB: mean", capture.output(print(fit)), fixed = TRUE)))

# Errors name the sample, the kit or the marker.
wrong <- list(
  list(list(mixture_rep1 = kitA), "kit: sample 'mixture_rep2' of the evidence has no kit"),
  list(c(twoKits, list(other = kitB)), "kit: 'other' is not a sample of the evidence"),
  list(list(mixture_rep1 = kitA, mixture_rep2 = kitB, mixture_rep2 = kitA), "kit: sample 'mixture_rep2' is given two kits"),
  list(list(mixture_rep1 = kitB, mixture_rep2 = kitB), "marker 'vWA' is not in any of the kits ('kitB')"))
for (w in wrong) expect_error(hyp(evidence, w[[1]]), w[[2]], fixed = TRUE, info = w[[2]])
expect_error(hyp(peaks, twoKits), "sample 'mixture_rep2' has peaks at marker 'vWA', which its kit 'kitB' does not type",
             fixed = TRUE)

# Per-marker thresholds from the kit's Threshold column: each marker's
# likelihood is that of the case with that marker's threshold; the
# threshold argument overrides, as one number or by marker.
tA <- plainKit(kitA, "kitA", list(Threshold = ifelse(kitA$marker == "TH01", 120, 70)))
withT <- hyp(peaks, tA)
llT <- markerLL(withT)
expect_equal(llT[["TH01"]], markerLL(hyp(peaks, kitA, threshold = 120))[["TH01"]], tolerance = 1e-12)
expect_equal(llT[["vWA"]], markerLL(hyp(peaks, kitA, threshold = 70))[["vWA"]], tolerance = 1e-12)
expect_equal(markerLL(hyp(peaks, tA, threshold = 50)), markerLL(hyp(peaks, kitA)), tolerance = 1e-12)
named <- markerLL(hyp(peaks, tA, threshold = c(TH01 = 70)))
expect_equal(named[["TH01"]], markerLL(hyp(peaks, kitA, threshold = 70))[["TH01"]],
             tolerance = 1e-12)
expect_error(hyp(peaks, tA, threshold = c(TH0l = 70)), "threshold: 'TH0l' is not a marker of the case; did you mean 'TH01'?",
             fixed = TRUE)

# Stutter from the kit: a marker with the kit's proportions has the
# likelihood of the case with those proportions, the others the fit's
# own; "one" ignores the kit's.
sA <- plainKit(kitA, "kitA", list(BackStutter = ifelse(kitA$marker == "vWA", 0.12, NA),
                                   ForwardStutter = ifelse(kitA$marker == "vWA", 0.02, NA)))
llS <- markerLL(hyp(peaks, sA))
kitValues <- markerLL(hyp(peaks, kitA), modifyList(at, list(stutter = c(back = 0.12, forward = 0.02))))
expect_equal(llS[["vWA"]], kitValues[["vWA"]], tolerance = 1e-12)
expect_equal(llS[names(llS) != "vWA"], markerLL(hyp(peaks, kitA))[names(llS) != "vWA"], tolerance = 1e-12)
expect_equal(markerLL(hyp(peaks, sA, stutter = "one")), markerLL(hyp(peaks, kitA)), tolerance = 1e-12)
# A kit without stutter columns leaves every marker the fit's own.
expect_equal(markerLL(hyp(peaks, kitA, stutter = "kit")), markerLL(hyp(peaks, kitA)), tolerance = 1e-12)

# The decisions on a case of two kits with calibration: a search's
# candidate has the likelihood ratio of the hypotheses with that person,
# and a case record replays the fits and the ratio.
calB <- plainKit(kitA[kitA$marker %in% bMarkers, ], "kitB", list(Threshold = 60, BackStutter = 0.08, ForwardStutter = 0.01))
calKits <- list(mixture_rep1 = kitA, mixture_rep2 = calB)
hp <- suppressWarnings(hypothesis(evidence, freq, known = c("victim", "suspect"), references = refs, kit = calKits))
hd <- hyp(evidence, calKits)
fd <- fitHypothesis(hd, starts = 1, threads = 1)
fixedLR <- likelihoodRatio(hp, hd, parameters = fd$parameters, threads = 1)
suspect <- data.frame(`Sample Name` = "s", Marker = names(refs$suspect), `Allele 1` = vapply(refs$suspect, `[`, "", 1),
                      `Allele 2` = vapply(refs$suspect, `[`, "", 2), check.names = FALSE)
found <- suppressWarnings(searchDatabase(fd, suspect, threads = 1))
expect_equal(found$log10LR[found$id == "s"], fixedLR$log10LR, tolerance = 1e-9)
fp <- fitHypothesis(hp, starts = 1, threads = 1)
record <- tempfile(fileext = ".zip")
saveCase(record, fp, fd, lr = likelihoodRatio(fp, fd, threads = 1))
again <- suppressWarnings(capture.output(replayed <- replayCase(record)))
expect_true(nrow(replayed) > 0)
expect_true(all(replayed$identical), info = attr(replayed, "verdict"))
# A kit that the record writes out (one made or changed in R) reads back
# with its calibration.
written <- tempfile(fileext = ".tsv")
pellorin:::writeInput(calB, "kit", written)
expect_identical(pellorin:::inputContent(readKit(written, name = "kitB"), "kit"), pellorin:::inputContent(calB, "kit"))

# Stutter estimated per marker: at every marker's pair equal to the one
# pair it is the model of one pair; the start is the kit's values; the
# exact gradient of a marker's proportions agrees with differences.
own <- hyp(peaks, sA, stutter = "per marker")
expect_identical(unname(own$parameters$markerStutter$vWA), c(0.12, 0.02))
same <- modifyList(at, list(markerStutter = lapply(setNames(own$markers, own$markers), function(mk) at$stutter)))
expect_equal(sum(pellorin:::markerLogLiks(pellorin:::withParameters(own$model, same), own$markers, 1)),
             sum(markerLL(hyp(peaks, kitA))), tolerance = 1e-12)
x <- pellorin:::flatParameters(pellorin:::completeParameters(same, own$contributors))
llOwn <- function(x) loglikGamma_allcomb1(pellorin:::withParameters(own$model, pellorin:::listParameters(x, own$contributors)), 1)
slopes <- pellorin:::loglikGradient(pellorin:::withParameters(own$model, same), 1)$gradient
for (n in c("backStutter.vWA", "forwardStutter.TH01", "backStutter.D21S11")) {
  up <- x; down <- x
  up[[n]] <- up[[n]] + 1e-6; down[[n]] <- down[[n]] - 1e-6
  expect_equal(slopes[[n]], (llOwn(up) - llOwn(down)) / 2e-6, tolerance = 1e-4, info = n)
}
expect_identical(slopes[["backStutter"]], 0)

# The report's settings and inputs name each replicate's kit.
rows <- pellorin:::caseSettings(hd)
expect_identical(rows$value[rows$setting == "kit of each replicate"], "mixture_rep1: Pellorin example panel, mixture_rep2: kitB")
expect_true(grepl("TH01 50, 60", rows$value[rows$setting == "detection thresholds per marker (RFU)"], fixed = TRUE))
expect_identical(sum(pellorin:::reportInputs(list(Hp = fp, Hd = fd))$inputs$role == "kit"), 2L)
# A case of one kit without calibration has none of these rows.
expect_false(any(grepl("per marker|each replicate", pellorin:::caseSettings(hyp(peaks, kitA))$setting)))

# Two kits with stutter per marker: the fit's parameters in the model's
# order of slopes (groups and markers), so that it climbs at least as high
# as the nested fit of one pair and shared peak parameters.
nested <- fitHypothesis(hyp(evidence, calKits, stutter = "one", peakParameters = "shared"), starts = 1, threads = 1)
richer <- fitHypothesis(hyp(evidence, calKits, stutter = "per marker"), starts = 1, threads = 1)
expect_true(richer$logLik >= nested$logLik - 1e-6, info = sprintf("%.4f vs %.4f", richer$logLik, nested$logLik))
expect_true(all(c("backStutter.vWA", "mean.kitB") %in% names(coef(richer))))
# Random starts draw the first group's mean and cv and keep the others'.
several <- fitHypothesis(perKit, starts = 3, threads = 1, nested = FALSE)
expect_true(nrow(several$starts) >= 2)
expect_true(all(is.finite(several$starts$logLik)))
