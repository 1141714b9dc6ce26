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
# The kit's size bins give every allele's fragment length, for degradation.
kit <- readKit(ex("example-kit-bins.txt"))
cat(sprintf("Evidence: %d peaks in %d replicates over %d markers; references: %s\n",
            nrow(peaks), length(unique(peaks$sample)), length(unique(peaks$marker)),
            paste(names(refs), collapse = ", ")))

# Hp: the victim and the suspect. Hd: the victim and an unknown person.
# Both type the victim and the suspect (fst 0.01, the default).
hp <- hypothesis(peaks, freq, known = c("victim", "suspect"), references = refs, kit = kit)
hd <- hypothesis(peaks, freq, known = "victim", unknowns = 1, references = refs, kit = kit)

time <- system.time({
  fp <- fitHypothesis(hp, progress = TRUE)
  fd <- fitHypothesis(hd, progress = TRUE)
})[["elapsed"]]
print(fp); print(fd)
cat(sprintf("Fitting both hypotheses: %.2f s, %d likelihood evaluations\n\n", time,
            fp$evaluations + fd$evaluations))

lr <- likelihoodRatio(fp, fd)
cat(sprintf("The case's likelihood ratio: log10 LR = %.3f (Hp against Hd, each at its own maximum)\n", lr$log10LR))
print(lr)
cat("\n")
print(deconvolve(fd))
cat("\n")
for (fit in list(fp, fd)) print(validateModel(fit))

dir.create(out, showWarnings = FALSE, recursive = TRUE)
plots <- file.path(normalizePath(out), c("heights.png", "pp-plot.png", "lr-markers.png"))
png(plots[1], width = 2000, height = 1500, res = 120); plotHeights(lr); invisible(dev.off())
png(plots[2], width = 1600, height = 900, res = 120); plotPP(lr); invisible(dev.off())
png(plots[3], width = 900, height = 900, res = 120); plot(lr); invisible(dev.off())
cat("\nPlots:", plots, sep = "\n  ")
