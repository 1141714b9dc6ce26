# An answer that cannot silently be wrong: hypotheses of different cases
# are refused before a likelihood ratio, each marker mistake is an error
# that names the marker, settings and dropped markers are printed, a
# missing size column is stated, and a kit's sizes let degradation be
# estimated again.
ex <- function(f) system.file("extdata", f, package = "pellorin")
peaks <- readPeaks(ex("mixture-peaks.csv"))
refs <- readReferences(ex("references.csv"))
freq <- readFrequencies(ex("norSTR_NorskDB_v2023.txt"))
kit <- readKit(ex("example-kit-bins.txt"))
few <- c("D3S1358", "vWA", "TH01")
samples <- unique(peaks$sample)
evidence <- pellorin:::evidenceMarkers(peaks, few, samples)
local <- lapply(refs, function(p) p[few])
truth <- list(mixture = c(0.7, 0.3), mean = 1500, cv = 0.25, degradation = 0.85, stutter = c(0.08, 0.015))
quiet <- function(expr) suppressWarnings(expr)
hyp <- function(known, unknowns, ...) {
  quiet(hypothesis(evidence, freq, known = known, unknowns = unknowns, references = local, ...))
}
hp <- hyp(c("victim", "suspect"), 0)
hd <- hyp("victim", 1)

# Hypotheses that differ only in their contributors give a ratio.
expect_silent(lr <- likelihoodRatio(hp, hd, parameters = truth, threads = 1))
expect_identical(lr$markersUsed, few)

# One row per setting that differs between Hp and Hd: the ratio is refused
# with an error that names the setting.
oneReplicate <- evidence[evidence$sample == samples[1], ]
attributes(oneReplicate)[c("file", "markers")] <- list(attr(evidence, "file"),
                                                       attr(evidence, "markers")[attr(evidence, "markers")$sample == samples[1], ])
twoMarkers <- pellorin:::evidenceMarkers(peaks, few[1:2], samples)
higher <- evidence
higher$height[1] <- higher$height[1] + 1
otherFreq <- freq
otherFreq$vWA[c("16", "17")] <- otherFreq$vWA[c("17", "16")]
otherKit <- kit
otherKit$size[otherKit$marker == "TH01"] <- otherKit$size[otherKit$marker == "TH01"] + 40
mismatches <- list(
  list(hd = function() quiet(hypothesis(oneReplicate, freq, known = "victim", unknowns = 1, references = local)),
       error = "evidence samples (hp mixture_rep1, mixture_rep2, hd mixture_rep1)"),
  list(hd = function() quiet(hypothesis(twoMarkers, freq, known = "victim", unknowns = 1,
                                        references = lapply(local, function(p) p[few[1:2]]))),
       error = "markers (only hp has TH01)"),
  list(hd = function() quiet(hypothesis(higher, freq, known = "victim", unknowns = 1, references = local)),
       error = "evidence peaks"),
  list(hd = function() hyp("victim", 1, fst = 0), error = "fst (hp 0.01, hd 0)"),
  list(hd = function() hyp("victim", 1, threshold = 60), error = "threshold (hp 50, hd 60)"),
  list(hd = function() hyp("victim", 1, dropin = 0.1), error = "dropin (hp 0.05, hd 0.1)"),
  list(hd = function() hyp("victim", 1, dropinRate = 0.02), error = "dropinRate (hp 0.01, hd 0.02)"),
  list(hd = function() hyp("victim", 1, minFrequency = 0.01), error = "minFrequency (hp 0.001, hd 0.01)"),
  list(hd = function() quiet(hypothesis(evidence, otherFreq, known = "victim", unknowns = 1, references = local)),
       error = "frequencies (at vWA)"),
  list(hd = function() hyp("victim", 1, kit = kit), error = "kit (hp none, hd Pellorin example panel)"),
  list(hp = function() hyp(c("victim", "suspect"), 0, kit = kit), hd = function() hyp("victim", 1, kit = otherKit),
       error = "fragment sizes (at TH01)"),
  list(hd = function() hyp("victim", 1, typed = "victim"), error = "typed people (hp suspect, victim, hd victim)"),
  list(hd = function() hyp("victim", 1, missingRows = "nothing detected"),
       error = "missingRows (hp error, hd nothing detected)")
)
for (row in mismatches) {
  a <- if (is.null(row$hp)) hp else row$hp()
  b <- row$hd()
  expect_error(likelihoodRatio(a, b, parameters = truth, threads = 1),
               paste("hp and hd are not about the same case: they differ in", row$error), fixed = TRUE,
               info = row$error)
}
# Fits are compared the same way, and a batch of cases keeps the refusal
# in its row.
expect_error(likelihoodRatio(fitHypothesis(hp, fixed = truth, threads = 1),
                             fitHypothesis(hyp("victim", 1, fst = 0), fixed = truth, threads = 1)),
             "they differ in fst", fixed = TRUE)
cases <- list(mismatched = list(hp = list(known = c("victim", "suspect")),
                                hd = list(known = "victim", unknowns = 1, fst = 0),
                                evidence = evidence, frequencies = freq, references = local, parameters = truth))
batch <- quiet(evaluateCases(cases, fit = FALSE, threads = 1))
expect_true(is.na(batch$log10LR) && grepl("they differ in fst (hp 0.01, hd 0)", batch$error, fixed = TRUE))

# One row per marker mistake: the error names the marker, where it comes
# from, and the nearest name.
writeRefs <- function(profiles) {
  f <- tempfile(fileext = ".csv")
  rows <- unlist(lapply(names(profiles), function(p) {
    vapply(names(profiles[[p]]), function(m) paste(c(p, m, profiles[[p]][[m]]), collapse = ","), "")
  }))
  writeLines(c("Sample Name,Marker,Allele 1,Allele 2", rows), f)
  f
}
misspelt <- local
names(misspelt$suspect)[3] <- "TH0l"
lacking <- local
lacking$suspect$vWA <- NULL
database <- data.frame(`Sample Name` = "P1", Marker = c("D3S1358", "vVA", "TH01"), `Allele 1` = c("15", "16", "6"),
                       `Allele 2` = c("16", "17", "9.3"), check.names = FALSE)
badKit <- kit[kit$marker != "vWA", ]
attributes(badKit)[c("name", "file")] <- attributes(kit)[c("name", "file")]
renamed <- evidence
renamed$marker[renamed$marker == "vWA"] <- "VWX"
attr(renamed, "markers")$marker[attr(renamed, "markers")$marker == "vWA"] <- "VWX"
misspeltFile <- writeRefs(misspelt)
markerMistakes <- list(
  list(run = function() hypothesis(evidence, freq, known = c("victim", "suspect"), references = readReferences(misspeltFile)),
       error = sprintf("references: file '%s', line 7: marker 'TH0l' of 'suspect' matches no marker of the evidence; did you mean 'TH01'?",
                       misspeltFile)),
  list(run = function() hypothesis(evidence, freq, known = "victim", unknowns = 1, references = lacking),
       error = "references: 'suspect' has no genotype at marker 'vWA' of the evidence"),
  list(run = function() hypothesis(renamed, freq, known = "victim", unknowns = 1,
                                   references = lapply(local, function(p) setNames(p, c("D3S1358", "VWX", "TH01")))),
       error = "marker 'VWX' is not in the frequency table"),
  list(run = function() hypothesis(renamed, freq, known = "victim", unknowns = 1,
                                   references = lapply(local, function(p) setNames(p, c("D3S1358", "VWX", "TH01")))),
       error = "did you mean 'vWA'?"),
  list(run = function() hypothesis(evidence, freq, known = "victim", unknowns = 1, references = local, kit = badKit),
       error = "marker 'vWA' is not in the kit 'Pellorin example panel'"),
  list(run = function() searchDatabase(evidence, freq, database, known = "victim", references = local["victim"],
                                       parameters = truth[c("mean", "cv", "degradation", "stutter")]),
       error = "line 3: marker 'vVA' matches no marker of the evidence; did you mean 'vWA'?"),
  list(run = function() hypothesis(ex("mixture-peaks.csv"), freq, known = "victim", unknowns = 1, references = local),
       error = "evidence is the character string"),
  list(run = function() hypothesis(evidence, ex("norSTR_NorskDB_v2023.txt"), known = "victim", references = local),
       error = "read the file with readFrequencies()"),
  list(run = function() hyp("victim", 1, threshold = c(50, -1)), error = "threshold[2] = -1"),
  list(run = function() hyp("victim", 1, fst = 1.5), error = "fst = 1.5")
)
for (row in markerMistakes) {
  expect_error(quiet(row$run()), row$error, fixed = TRUE, info = row$error)
}
expect_false(any(grepl("case$", vapply(markerMistakes, function(row) tryCatch({ quiet(row$run()); "" },
                                                                         error = conditionMessage), ""),
                       fixed = TRUE)))

# Names that differ only in case, spaces and separators are the same
# marker everywhere: the same model as with the evidence's own spelling.
respelt <- lapply(local, function(p) setNames(p, c("d3s 1358", "VWA", "TH-01")))
expect_identical(unclass(quiet(hypothesis(evidence, freq, known = c("victim", "suspect"), references = respelt))$model),
                 unclass(hp$model))

# Dropping markers on request: the result lists which and why, and the
# case goes on without them.
dropped <- quiet(hypothesis(evidence, freq, known = "victim", unknowns = 1, references = lacking, dropMarkers = TRUE))
expect_identical(dropped$markers, c("D3S1358", "TH01"))
expect_identical(dropped$settings$dropped, data.frame(marker = "vWA", reason = "no genotype of 'suspect'"))
expect_true(any(grepl("markers dropped: vWA (no genotype of 'suspect')", capture.output(print(dropped)), fixed = TRUE)))
extra <- quiet(hypothesis(evidence, freq, known = c("victim", "suspect"), references = readReferences(misspeltFile),
                          dropMarkers = TRUE))
expect_identical(extra$markers, c("D3S1358", "vWA"))
expect_true(any(grepl("TH0l ('suspect' has it, the evidence has not)", capture.output(print(extra)), fixed = TRUE)))

# Every printout shows the settings: fst, threshold, drop-in, degradation,
# kit, frequency file and minimum frequency.
fk <- fitHypothesis(hyp("victim", 1, kit = kit), starts = 1, threads = 1)
shown <- c(paste(capture.output(print(hp)), collapse = "\n"), paste(capture.output(print(fk)), collapse = "\n"),
           paste(capture.output(print(lr)), collapse = "\n"))
for (text in c("fst 0.01", "detection threshold 50 RFU", "drop-in probability 0.05, rate 0.01",
               sprintf("frequencies: file '%s', minimum frequency 0.001", ex("norSTR_NorskDB_v2023.txt")),
               "markers used (3): D3S1358, vWA, TH01")) {
  expect_true(all(grepl(text, shown, fixed = TRUE)), info = text)
}
expect_true(grepl(sprintf("degradation: estimated %.3f (standard error", fk$parameters$degradation), shown[2], fixed = TRUE))
expect_true(grepl("fragment sizes from the kit 'Pellorin example panel'", shown[2], fixed = TRUE))
held <- capture.output(print(fitHypothesis(hp, fixed = truth, threads = 1)))
expect_true(any(grepl("degradation: held at 0.850", held, fixed = TRUE)))

# No sizes and no kit: one warning that names the remedy, and every
# printout says that degradation is not modelled.
unsized <- peaks
unsized$size <- NA_real_
warned <- character()
h0 <- withCallingHandlers(hypothesis(unsized, freq, known = "victim", unknowns = 1, references = refs),
                          warning = function(w) { warned <<- c(warned, conditionMessage(w)); invokeRestart("muffleWarning") })
expect_identical(sum(grepl("fragment sizes", warned)), 1L)
expect_true(any(grepl("degradation is not modelled; give the kit's size bins with hypothesis(..., kit = readKit(file))",
                      warned, fixed = TRUE)))
f0 <- fitHypothesis(h0, starts = 2, threads = 1)
for (text in list(capture.output(print(h0)), capture.output(print(f0)), capture.output(summary(f0)))) {
  expect_true(any(grepl("degradation: not modelled (no fragment sizes)", text, fixed = TRUE)))
  expect_false(any(grepl("degradation 1.000", text, fixed = TRUE)))
}
# Given the kit, the fit on the same peaks (simulated with degradation
# 0.85) recovers the degradation within two standard errors.
hk <- quiet(hypothesis(unsized, freq, known = "victim", unknowns = 1, references = refs, kit = kit))
fkit <- fitHypothesis(hk, starts = 2, threads = 1)
expect_true(abs(fkit$parameters$degradation - 0.85) < 2 * fkit$se[["degradation"]],
            info = sprintf("degradation %.3f, se %.3f", fkit$parameters$degradation, fkit$se[["degradation"]]))
expect_true(fkit$logLik > f0$logLik + 5)

# A contributor at its lower bound: flagged in the fit, undetermined in the
# deconvolution, and the standard errors say why they are missing.
h3 <- quiet(hypothesis(peaks, freq, known = c("victim", "suspect"), unknowns = 1, references = refs))
f3 <- fitHypothesis(h3, starts = 1, threads = 1)
text <- capture.output(print(f3))
expect_true(any(grepl("U1's mixture proportion .* is at its lower bound", text)))
expect_true(any(grepl("standard errors not computed for .*: mixture.U1 at its bound", text)))
d3 <- deconvolve(f3)
expect_true(all(d3$top$genotype == "undetermined") && !any(d3$marginal$determined))
expect_true(all(deconvolve(fitHypothesis(hd, starts = 1, threads = 1))$marginal$determined))

# A search given every reference conditions on none of them but the known
# contributors unless typed names them, and says what it conditioned on.
candidates <- data.frame(`Sample Name` = "suspect", Marker = few,
                         `Allele 1` = vapply(local$suspect, `[`, "", 1), `Allele 2` = vapply(local$suspect, `[`, "", 2),
                         check.names = FALSE)
given <- truth[c("mean", "cv", "degradation", "stutter")]
given$mixture <- c(victim = 0.7, U1 = 0.3)
all <- quiet(searchDatabase(evidence, freq, candidates, known = "victim", references = local, parameters = given,
                            threads = 1))
alone <- quiet(searchDatabase(evidence, freq, candidates, known = "victim", references = local["victim"],
                              parameters = given, threads = 1))
typedToo <- quiet(searchDatabase(evidence, freq, candidates, known = "victim", references = local, typed = "suspect",
                                 parameters = given, threads = 1))
expect_identical(all$log10LR, alone$log10LR)
expect_false(identical(typedToo$log10LR, alone$log10LR))
expect_true(any(grepl("conditioned on (typed): victim, and the candidate", capture.output(print(all)), fixed = TRUE)))
expect_true(any(grepl("conditioned on (typed): victim, suspect, and the candidate", capture.output(print(typedToo)),
                      fixed = TRUE)))
expect_identical(attr(all, "markers"), few)

# Plots a reviewer can read. The per-marker LR axis holds every bar and its
# value label, negative ones included.
pdf(NULL)
shifted <- lr
shifted$markers$log10LR <- c(-5, 0.5, 2)
plotLR(shifted)
usr <- graphics::par("usr")
labels <- sprintf("%.2f", shifted$markers$log10LR)
widths <- graphics::strwidth(labels, cex = 0.7)
expect_true(usr[1] <= -5 - widths[1] && usr[2] >= 2 + widths[3], info = paste(round(usr[1:2], 2), collapse = " "))
# The expected height of every allele cell is the stack of each
# contributor's allelic part and the stutter it receives; a contributor
# has no part where it has no allele.
parts <- plotHeights(likelihoodRatio(fitHypothesis(hp, fixed = truth, threads = 1),
                                     fitHypothesis(hd, fixed = truth, threads = 1)))
expect_identical(names(parts), c("Hp", "Hd"))
for (p in parts) {
  stack <- p$stutter + rowSums(as.matrix(p[, intersect(c("victim", "suspect", "U1"), names(p))]))
  expect_equal(unname(stack), p$expected, tolerance = 1e-12)
}
own <- parts$Hp[parts$Hp$replicate == 1, ]
for (i in seq_len(nrow(own))) {
  expect_identical(own$suspect[i] > 0, own$position[i] %in% local$suspect[[own$marker[i]]],
                   info = paste(own$marker[i], own$position[i]))
}
# The PP-plot of a likelihood ratio shows both hypotheses.
shown <- plotPP(lr)
expect_identical(names(shown), c("Hp", "Hd"))
expect_true(all(vapply(shown, function(v) is.finite(v$distance) && is.finite(v$p.value), NA)))
invisible(dev.off())

# The kit's two layouts give the same sizes; a malformed entry names the
# file, the line and the column.
table <- tempfile(fileext = ".csv")
utils::write.csv(data.frame(Marker = kit$marker, Allele = kit$allele, Size = kit$size), table, row.names = FALSE)
plain <- readKit(table, name = "plain")
columns <- function(k) data.frame(marker = k$marker, allele = k$allele, size = k$size)
expect_identical(columns(plain), columns(kit))
expect_identical(nrow(kit), 287L)
expect_identical(attr(plain, "name"), "plain")
# Without a name of its own, a plain table is named after its file, not
# after its columns.
expect_identical(attr(readKit(table), "name", exact = TRUE), sub("\\.csv$", "", basename(table)))
bins <- readLines(ex("example-kit-bins.txt"))
bins[5] <- sub("\t100.00\t", "\tabc\t", bins[5])
broken <- tempfile(fileext = ".txt")
writeLines(bins, broken)
expect_error(readKit(broken), sprintf("file '%s', line 5, column 2: size 'abc' is not a number", broken), fixed = TRUE)

# A search on a peak table without sizes says so once, as hypothesis() does.
warned <- character()
invisible(withCallingHandlers(searchDatabase(pellorin:::evidenceMarkers(unsized, few, samples), freq, candidates,
                                             known = "victim", references = local, parameters = given, threads = 1),
                              warning = function(w) { warned <<- c(warned, conditionMessage(w)); invokeRestart("muffleWarning") }))
expect_identical(sum(grepl("no fragment sizes", warned, fixed = TRUE)), 1L)
