# The package's example case record (inst/extdata/example-case.zip): the
# example case fitted and analysed, saved with saveCase(). The package's
# tests replay it on every build (test_case_record.R): a record written by
# one build must replay bit for bit on another build of the same sources.
#
# Usage: R_LIBS=<library> Rscript demo/make-example-record.R <source root>
suppressPackageStartupMessages(library(pellorin))
root <- normalizePath(commandArgs(trailingOnly = TRUE)[1])
ex <- function(f) system.file("extdata", f, package = "pellorin")
peaks <- readPeaks(ex("mixture-peaks.csv"))
refs <- readReferences(ex("references.csv"))
freq <- readFrequencies(ex("norSTR_NorskDB_v2023.txt"))
kit <- readKit(ex("example-kit-bins.txt"))
hp <- suppressWarnings(hypothesis(peaks, freq, known = c("victim", "suspect"), references = refs, kit = kit))
hd <- suppressWarnings(hypothesis(peaks, freq, known = "victim", unknowns = 1, references = refs, kit = kit))
fp <- fitHypothesis(hp, threads = 1)
fd <- fitHypothesis(hd, threads = 1)
lr <- likelihoodRatio(fp, fd)
nc <- suppressWarnings(nonContributorTest(hp, fd, n = 100, threads = 1))
out <- file.path(root, "rpkg", "inst", "extdata", "example-case.zip")
saveCase(out, hp = fp, hd = fd, lr = lr, nonContributors = nc)
print(readCase(out))
