# The demonstration: the forensic workflow of the pellorin package on its
# example files, a two-person mixture (victim and suspect, two replicates,
# twenty markers) simulated from the gamma model by demo/make-examples.R:
# the fits, the likelihood ratio, the deconvolution and the validation, then
# the decisions a case needs beyond one LR (the number of contributors, the
# conservative LR, the non-contributor test) and the case report.
#
# Usage: Rscript demo/pellorin-demo.R <output directory for the plots and the report>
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

# The number of contributors: the victim with 0 to 2 unknown people, by
# BIC, one fit per number (3 unknowns take about 17 s more on one core:
# bench/decisions.R).
cat("\n")
progressr::with_progress(
  contributors <- compareContributors(peaks, freq, known = "victim", references = refs["victim"],
                                      unknowns = 0:2, kit = kit, threads = 1))
print(contributors)

# The LR with the uncertainty of the parameters: 4 chains per hypothesis.
# A case would run 2,000 iterations or more per chain (bench/decisions.R);
# the demonstration runs 1,000 to stay quick.
cat("\n")
bayes <- bayesianLR(sampleParameters(fp, iterations = 1000, chains = 4, seed = 1),
                    sampleParameters(fd, iterations = 1000, chains = 4, seed = 2), importance = 1000)
print(bayes)
cat(sprintf("MLE log10 LR %.3f, conservative log10 LR %.3f\n", bayes$mle, bayes$conservative))

# 1,000 random people in the suspect's place (a case would use 10,000 or more).
cat("\n")
nc <- suppressWarnings(nonContributorTest(hp, fd, n = 1000, evidence = peaks, frequencies = freq,
                                          references = refs, kit = kit, seed = 1))
print(nc)
cat(sprintf("Non-contributor p-value: %.3g\n", nc$p.value))

more <- file.path(normalizePath(out), c("contributors.png", "bayes-lr.png", "trace-hd.png", "tippett.png"))
png(more[1], width = 1200, height = 600, res = 120); plot(contributors); invisible(dev.off())
png(more[2], width = 900, height = 700, res = 120); plot(bayes); invisible(dev.off())
png(more[3], width = 1500, height = 1200, res = 120); plot(bayes$hd); invisible(dev.off())
png(more[4], width = 900, height = 700, res = 120); plot(nc); invisible(dev.off())
cat("\nPlots:", more, sep = "\n  ")

report <- caseReport(file.path(out, "report.html"), fp, fd, contributors = contributors, bayes = bayes,
                     nonContributors = nc, caseNumber = "demonstration (simulated mixture)",
                     files = c(evidence = ex("mixture-peaks.csv"), references = ex("references.csv"),
                               frequencies = ex("norSTR_NorskDB_v2023.txt")))
cat("\nCase report:", report$file, "\n")
