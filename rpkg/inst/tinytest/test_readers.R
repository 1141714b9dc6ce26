# The readers on small files: both layouts of each kind of file, off-ladder
# and empty entries, rare alleles, and malformed files whose errors name
# the file, the line and the column.
write <- function(lines, ext = ".csv") {
  f <- tempfile(fileext = ext)
  writeLines(lines, f)
  f
}
peakLines <- c("Sample Name,Marker,Allele 1,Allele 2,Allele 3,Height 1,Height 2,Height 3",
               "s1,TH01,6,9.3,,1200,900,",
               "s1,vWA,16,OL,17,800,60,1500",
               "s2,TH01,6,9.3,7,1100,950,70",
               "s2,vWA,,,,,,")
blocks <- c("TH01", "6\t0.2", "7\t0.2", "9.3\t0.3", "", "vWA", "16\t0.2", "17\t0.3", "18\t0.2")
table <- c("Allele,TH01,vWA", "6,0.2,", "7,0.2,", "9.3,0.3,NA", "16,,0.2", "17,,0.3", "18,,0.2")

# Frequencies: the block and the table layout give the same table.
fb <- readFrequencies(write(blocks, ".txt"))
ft <- readFrequencies(write(table), minFrequency = 0.002)
expect_identical(unclass(fb)[c("TH01", "vWA")], lapply(unclass(ft)[c("TH01", "vWA")], identity))
expect_identical(names(ft), c("TH01", "vWA"))
expect_identical(attr(ft, "minFrequency"), 0.002)

# Peaks: one replicate per sample name, the off-ladder peak dropped with a
# warning, empty entries skipped, a marker listed without peaks kept; the
# same file tab-separated reads the same.
expect_warning(peaks <- readPeaks(write(peakLines)), "off-ladder.*s1 vWA")
expect_identical(peaks$allele, c("6", "9.3", "16", "17", "6", "9.3", "7"))
expect_identical(peaks$height, c(1200, 900, 800, 1500, 1100, 950, 70))
expect_identical(peaks$line, c(2L, 2L, 3L, 3L, 4L, 4L, 4L))
tabbed <- suppressWarnings(readPeaks(write(gsub(",", "\t", peakLines), ".txt")))
expect_identical(as.data.frame(tabbed)[, 1:5], as.data.frame(peaks)[, 1:5])

# References: a homozygote may leave Allele 2 empty.
refs <- readReferences(write(c("Sample Name,Marker,Allele 1,Allele 2", "K,TH01,7,", "K,vWA,16,18")))
expect_identical(refs$K, list(TH01 = c("7", "7"), vWA = c("16", "18")))

# Alleles of a reference that the evidence does not show are alleles of the
# rest allele "Q", whether the table has them or not: no warning, no
# allele of their own, the same likelihood as with other unseen alleles.
refs2 <- readReferences(write(c("Sample Name,Marker,Allele 1,Allele 2", "K,TH01,8,9.3", "K,vWA,16,19")))
frequencyWarnings <- character()
h <- withCallingHandlers(hypothesis(peaks, ft, known = "K", unknowns = 1, references = refs2),
                         warning = function(w) {
                           frequencyWarnings <<- c(frequencyWarnings, grep("frequency", conditionMessage(w), value = TRUE))
                           invokeRestart("muffleWarning")
                         })
expect_identical(frequencyWarnings, character())
m <- h$model
expect_false("8" %in% attr(m, "case")$markers$TH01$alleles)
refs3 <- refs2
refs3$K$TH01 <- c("9.3", "11")
refs3$K$vWA <- c("16", "15")
h3 <- suppressWarnings(hypothesis(peaks, ft, known = "K", unknowns = 1, references = refs3))
expect_identical(loglikGamma_allcomb1(h3$model, 1), loglikGamma_allcomb1(m, 1))
# An allele of the evidence that the table lacks gets the table's minimum
# frequency, with a warning naming it.
ft2 <- ft
ft2$TH01 <- ft2$TH01[names(ft2$TH01) != "9.3"]
expect_warning(h4 <- hypothesis(peaks, ft2, known = "K", unknowns = 1, references = refs2), "frequency 0.002: TH01 9.3$")
m4 <- h4$model
expect_equal(m4$alleleFrequencies[m4$alleleOffset[1] + match("9.3", attr(m4, "case")$markers$TH01$alleles)], 0.002)
expect_identical(h$samples, c("s1", "s2"))
# s2 lists vWA without peaks: a replicate in which every allele dropped out.
vwa <- cellTable(m)
expect_true(all(vwa$height[vwa$marker == "vWA" & vwa$replicate == 2] == 0))

# Malformed files: the message names the file, the line and the column.
cases <- list(
  list(lines = sub("Marker", "Locus name", peakLines), read = readPeaks,
       error = "line 1, column 'Marker': no such column"),
  list(lines = sub("800", "8OO", peakLines), read = readPeaks,
       error = "line 3, column 6 (Height 1): height '8OO' is not a number"),
  list(lines = sub("800", "1e308", peakLines), read = readPeaks,
       error = "line 3, column 6 (Height 1): height '1e308' is outside the range of a peak height (0 to 1,000,000 RFU)"),
  list(lines = sub("800", "-5", peakLines), read = readPeaks,
       error = "line 3, column 6 (Height 1): height '-5' is outside the range"),
  list(lines = c(peakLines, "s2,TH01,6,,,1000,,"), read = readPeaks,
       error = "line 6, column 2 (Marker): sample 's2' lists marker 'TH01' twice"),
  list(lines = c(peakLines[1:2], "s1,vWA,16,,,800,,,,,5"), read = readPeaks,
       error = "line 3, column 9: the line has 11 fields, the header 8"),
  list(lines = sub("Height 2", "Heights", peakLines), read = readPeaks,
       error = "line 1, column 'Height 2': no such column"),
  list(lines = c("Sample Name,Marker,Allele 1", "K,TH01,7"), read = readReferences,
       error = "line 1, column 'Allele 2': no such column"),
  list(lines = sub("0.3,NA", "0.3,n/a", table), read = readFrequencies,
       error = "line 4, column 3 (vWA): frequency 'n/a' is not a number"),
  list(lines = sub("0.2", "1.2", table), read = readFrequencies,
       error = "line 2, column 2 (TH01): frequency 1.2 is not between 0 and 1"),
  list(lines = sub("17\t0.3", "17\tx", blocks), read = readFrequencies,
       error = "line 8, column 2: frequency 'x' is not a number")
)
for (k in seq_along(cases)) {
  f <- write(cases[[k]]$lines)
  expect_error(suppressWarnings(cases[[k]]$read(f)),
               paste0("file '", f, "', ", cases[[k]]$error), fixed = TRUE, info = cases[[k]]$error)
}
# A sample without a row for a marker: an error naming the sample, the
# marker and the file; on request a replicate without peaks there, which
# the printout states.
f <- write(peakLines[-5])
expect_error(suppressWarnings(hypothesis(suppressWarnings(readPeaks(f)), ft, unknowns = 1)),
             paste0("evidence: file '", f, "': no row for sample 's2' at marker 'vWA'"), fixed = TRUE)
h <- suppressWarnings(hypothesis(suppressWarnings(readPeaks(f)), ft, unknowns = 1,
                                 missingRows = "nothing detected"))
expect_identical(h$model$replicateCount, c(2L, 2L))
expect_true(any(grepl("without a row for a marker: nothing detected", capture.output(print(h)), fixed = TRUE)))

# A marker of the evidence that the frequency table lacks.
f <- write(sub("vWA", "D99S1", peakLines))
expect_error(hypothesis(suppressWarnings(readPeaks(f)), ft, unknowns = 1),
             paste0("file '", f, "', line 3, column 2 (Marker): marker 'D99S1' is not in the frequency table"),
             fixed = TRUE)

# Without fragment lengths degradation is not modelled: the fit holds it at 1.
fit <- fitHypothesis(h, starts = 1)
expect_false(h$sized)
expect_true("degradation" %in% fit$fixed)
expect_identical(fit$parameters$degradation, 1)
