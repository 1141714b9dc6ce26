# Writes the package's example files (rpkg/inst/extdata) from the
# demonstration's simulation: a two-person mixture (victim 70 %, suspect
# 30 %) over the twenty markers of demo/simulate.R, two replicates, peak
# heights drawn from the gamma model with a fixed seed, exported as a peak
# table of the usual layout (Sample Name, Marker, Allele n, Height n,
# Size n); the two people's reference profiles; and the example panel's
# size bins (demo/simulate.R's lengths) in the bin set layout that
# readKit() reads.
#
# Usage: Rscript demo/make-examples.R <source root>
#   (needs the pellorin package, e.g. R_LIBS=build/demo/Rlib)

suppressPackageStartupMessages(library(pellorin))
args <- commandArgs(trailingOnly = TRUE)
root <- normalizePath(if (length(args)) args[1] else ".")
source(file.path(root, "demo", "simulate.R"))
out <- file.path(root, "rpkg", "inst", "extdata")

frequencies <- readFrequencies(file.path(root, "data", "norSTR_NorskDB_v2023.txt"))
demo <- demoCase(frequencies)
truth <- demo$truth
replicates <- demo$replicates
sim <- demo$sim

# A table with numbered column groups, one row per sample and marker.
writeTable <- function(rows, groups, file) {
  n <- max(vapply(rows, function(r) length(r[[groups[1]]]), 0L))
  header <- c("Sample Name", "Marker", unlist(lapply(groups, function(g) paste(g, seq_len(n)))))
  lines <- vapply(rows, function(r) {
    cells <- unlist(lapply(groups, function(g) {
      x <- as.character(r[[g]])
      c(x, rep("", n - length(x)))
    }))
    paste(c(r$sample, r$marker, cells), collapse = ",")
  }, "")
  writeLines(c(paste(header, collapse = ","), lines), file)
}

rows <- list()
for (r in seq_along(replicates$threshold)) {
  for (i in seq_len(nrow(demoPanel))) {
    mk <- demoPanel$marker[i]
    h <- sim$heights[[mk]][[r]]
    alleles <- names(h)[order(as.numeric(names(h)))]
    size <- demoPanel$base[i] + 4 * as.numeric(alleles)
    rows[[length(rows) + 1]] <- list(sample = sprintf("mixture_rep%d", r), marker = mk,
                                     Allele = alleles, Height = unname(h[alleles]),
                                     Size = sprintf("%.1f", size))
  }
}
writeTable(rows, c("Allele", "Height", "Size"), file.path(out, "mixture-peaks.csv"))

rows <- list()
for (who in names(sim$profiles)) {
  for (mk in demoPanel$marker) {
    rows[[length(rows) + 1]] <- list(sample = who, marker = mk, Allele = sim$profiles[[who]][[mk]])
  }
}
writeTable(rows, "Allele", file.path(out, "references.csv"))
writeKit(frequencies, file.path(out, "example-kit-bins.txt"))
cat("wrote", file.path(out, c("mixture-peaks.csv", "references.csv", "example-kit-bins.txt")), sep = "\n")
