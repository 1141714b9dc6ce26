# Kits with a laboratory's calibration, and peak tables cut to samples.
library(pellorin)
ex <- function(f) system.file("extdata", f, package = "pellorin")
bins <- ex("example-kit-bins.txt")
kit <- readKit(bins)
write <- function(lines, ext = ".csv") {
  f <- tempfile(fileext = ext)
  writeLines(lines, f)
  f
}

# The plain layout's calibration columns, given on one row of a marker or
# alike on all of them; an empty entry is not given.
plain <- write(c("Marker,Allele,Size,Threshold,BackStutter,ForwardStutter,Dye",
                 "A,10,100,60,0.1,0.01,blue", "A,11,104,60,,,blue", "B,7,200,,0.05,,green", "B,8,204,,,,"))
k <- readKit(plain)
cal <- attr(k, "calibration")
expect_identical(cal$marker, c("A", "B"))
expect_identical(cal$threshold, c(60, NA))
expect_identical(cal$backStutter, c(0.1, 0.05))
expect_identical(cal$forwardStutter, c(0.01, NA))
expect_identical(cal$dye, c("blue", "green"))
expect_true(any(grepl("Calibration per marker", capture.output(print(k)))))
# Without calibration columns there is none.
expect_null(attr(kit, "calibration"))

# A bin set with a calibration table: markers matched to the kit's
# spelling; a marker of no kit is an error with the nearest name.
calFile <- write(c("Marker,Threshold,BackStutter,ForwardStutter", "d3s1358,70,0.12,0.02", "TH01,40,0.03,0"))
kc <- readKit(bins, calibration = calFile)
kcal <- pellorin:::kitCalibration(kc)
expect_identical(kcal$threshold[kcal$marker %in% c("D3S1358", "TH01")], c(70, 40))
expect_identical(sum(!is.na(kcal$threshold)), 2L)
expect_identical(nrow(kc), nrow(kit))

# Bad input: each error names the file, the line and the column.
bad <- list(
  list(c("Marker,Threshold", "TH01,-5"), "line 2, column 2 (Threshold): threshold '-5' is not a positive number"),
  list(c("Marker,Threshold", "TH01,abc"), "line 2, column 2 (Threshold): threshold 'abc' is not a number"),
  list(c("Marker,BackStutter", "TH01,1"), "line 2, column 2 (BackStutter): backStutter '1' is not a proportion in [0, 1)"),
  list(c("Marker,ForwardStutter", "TH01,-0.1"), "line 2, column 2 (ForwardStutter): forwardStutter '-0.1' is not a proportion"),
  list(c("Marker,BackStutter,ForwardStutter", "vWA,0.1,0.1", "TH01,0.6,0.5"),
       "line 3, column 3 (ForwardStutter): marker 'TH01': back and forward stutter sum to 1.1, 1 or more"),
  list(c("Marker,Threshold", "TH0l,50"), "line 2, column 1 (Marker): marker 'TH0l' is not a marker of the kit; did you mean 'TH01'?"),
  list(c("Marker,Threshold", "TH01,50", "TH01,60"), "line 3, column 1 (Marker): marker 'TH01' is listed twice"),
  list(c("Marker,Colour of cat"), "line 1: no calibration column"))
for (b in bad) {
  f <- write(b[[1]])
  expect_error(readKit(bins, calibration = f), paste0("file '", f, "', ", b[[2]]), fixed = TRUE, info = b[[2]])
}
twoValues <- write(c("Marker,Allele,Size,Threshold", "A,10,100,60", "A,11,104,70"))
expect_error(readKit(twoValues), sprintf("file '%s', line 3, column 4 (Threshold): marker 'A' has threshold '70' here and '60' on line 2",
                                         twoValues), fixed = TRUE)
expect_error(readKit(plain, calibration = calFile), "calibration columns of its own", fixed = TRUE)

# A peak table cut to samples is the peak table of those samples alone,
# by `[`, subset() and readPeaks(samples =).
file <- write(c("Sample Name,Marker,Allele 1,Allele 2,Height 1,Height 2",
                "x,TH01,6,7,500,400", "x,vWA,,,,", "x,FGA,20,21,300,200",
                "y,TH01,6,,800,", "y,vWA,15,16,300,200", "y,FGA,,,,"))
peaks <- readPeaks(file)
cuts <- list(index = peaks[peaks$sample == "x", ], subset = subset(peaks, sample == "x"),
             read = readPeaks(file, samples = "x"))
for (n in names(cuts)) {
  p <- cuts[[n]]
  expect_true(inherits(p, "pellorinPeaks"), info = n)
  expect_identical(attr(p, "markers")$sample, rep("x", 3), info = n)
  expect_identical(attr(p, "markers")$marker, c("TH01", "vWA", "FGA"), info = n)
  expect_identical(unique(p$sample), "x", info = n)
  expect_identical(attr(p, "file"), file, info = n)
}
# A cut of markers leaves them out of the listed rows too; a cut of
# columns without the peak columns is a plain data frame.
noTH01 <- peaks[peaks$marker != "TH01", ]
expect_identical(sort(unique(attr(noTH01, "markers")$marker)), c("FGA", "vWA"))
expect_identical(nrow(attr(noTH01, "markers")), 4L)
expect_identical(class(peaks[, c("sample", "height")]), "data.frame")
expect_error(readPeaks(file, samples = "X1"), "no sample 'X1' (samples: x, y); did you mean 'x'?", fixed = TRUE)
# A hypothesis from one sample of the cut has that sample as its only
# replicate.
freq <- list(TH01 = c("6" = 0.2, "7" = 0.3), vWA = c("15" = 0.2, "16" = 0.2), FGA = c("20" = 0.1, "21" = 0.1))
h <- suppressWarnings(hypothesis(cuts$index, freq, unknowns = 1))
expect_identical(h$samples, "x")
