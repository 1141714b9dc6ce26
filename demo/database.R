# The example case and a simulated database of reference profiles, for the
# database search of the demonstration and its benchmark.

ex <- function(f) system.file("extdata", f, package = "pellorin")
peaks <- readPeaks(ex("mixture-peaks.csv"))
refs <- readReferences(ex("references.csv"))
freq <- readFrequencies(ex("norSTR_NorskDB_v2023.txt"))
markers <- unique(peaks$marker)

# n unrelated people with genotypes drawn from the frequency table, and the
# suspect, as a data frame in the reference layout.
simulateDatabase <- function(n) {
  people <- sprintf("P%06d", seq_len(n))
  do.call(rbind, c(lapply(markers, function(m) {
    a <- matrix(sample(names(freq[[m]]), 2 * n, replace = TRUE, prob = freq[[m]]), ncol = 2)
    data.frame(`Sample Name` = people, Marker = m, `Allele 1` = a[, 1], `Allele 2` = a[, 2],
               check.names = FALSE)
  }), list(data.frame(`Sample Name` = "suspect", Marker = names(refs$suspect),
                      `Allele 1` = vapply(refs$suspect, `[`, "", 1),
                      `Allele 2` = vapply(refs$suspect, `[`, "", 2), check.names = FALSE))))
}

# The Hd of the search (victim and one unknown) and its fit.
hd <- suppressWarnings(hypothesis(peaks, freq, known = "victim", unknowns = 1, references = refs["victim"],
                                  fst = 0.01))
