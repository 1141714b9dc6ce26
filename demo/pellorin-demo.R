# The demonstration: the forensic workflow of the pellorin package on its
# example files, a two-person mixture (victim and suspect, two replicates,
# twenty markers) simulated from the gamma model by demo/make-examples.R.
#
# Usage: Rscript demo/pellorin-demo.R <output directory for the plots>
suppressPackageStartupMessages(library(pellorin))
out <- commandArgs(trailingOnly = TRUE)[1]
ex <- function(f) system.file("extdata", f, package = "pellorin")

peaks <- readPeaks(ex("mixture-peaks.csv"))
refs <- readReferences(ex("references.csv"))
freq <- readFrequencies(ex("norSTR_NorskDB_v2023.txt"))
cat(sprintf("Evidence: %d peaks in %d replicates over %d markers; references: %s\n",
            nrow(peaks), length(unique(peaks$sample)), length(unique(peaks$marker)),
            paste(names(refs), collapse = ", ")))

# Hp: the victim and the suspect. Hd: the victim and an unknown person.
hp <- hypothesis(peaks, freq, known = c("victim", "suspect"), references = refs, fst = 0.01)
hd <- hypothesis(peaks, freq, known = "victim", unknowns = 1, references = refs, fst = 0.01)

time <- system.time({
  fp <- fitHypothesis(hp, progress = TRUE)
  fd <- fitHypothesis(hd, progress = TRUE)
})[["elapsed"]]
print(fp); print(fd)
cat(sprintf("Fitting both hypotheses: %.2f s, %d likelihood evaluations\n\n", time,
            fp$evaluations + fd$evaluations))

lr <- likelihoodRatio(fp, fd)
print(lr)
cat("\n")
print(deconvolve(fd))
cat("\n")
for (fit in list(fp, fd)) print(validateModel(fit))

dir.create(out, showWarnings = FALSE, recursive = TRUE)
plots <- file.path(normalizePath(out), c("heights.png", "pp-plot.png", "lr-markers.png"))
png(plots[1], width = 1800, height = 1350, res = 120); plotHeights(fp); invisible(dev.off())
png(plots[2], width = 900, height = 900, res = 120); plot(validateModel(fp)); invisible(dev.off())
png(plots[3], width = 900, height = 900, res = 120); plot(lr); invisible(dev.off())
cat("\nPlots:", plots, sep = "\n  ")
