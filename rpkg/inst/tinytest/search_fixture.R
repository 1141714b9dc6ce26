# The evidence, references and frequencies of the search tests (three
# markers of the example case), and the helpers that write candidates as a
# reference file and search them at fixed parameters.
ex <- function(f) system.file("extdata", f, package = "pellorin")
peaks <- readPeaks(ex("mixture-peaks.csv"))
refs <- readReferences(ex("references.csv"))
freq <- readFrequencies(ex("norSTR_NorskDB_v2023.txt"))
few <- c("D3S1358", "vWA", "TH01")
evidence <- pellorin:::evidenceMarkers(peaks, few, unique(peaks$sample))
refs <- lapply(refs, function(p) p[few])
params <- list(mixture = c(0.7, 0.3), mean = 1500, cv = 0.25, degradation = 0.85, stutter = c(0.08, 0.015))
dir <- tempfile("pellorin-search")
dir.create(dir)
draw <- function(m, k = 2) sample(names(freq[[m]]), k, TRUE, prob = freq[[m]])
profile <- function(id, p) data.frame(`Sample Name` = id, Marker = names(p), `Allele 1` = vapply(p, `[`, "", 1),
                                      `Allele 2` = vapply(p, `[`, "", 2), check.names = FALSE)
people <- function(ids, markers = few) do.call(rbind, lapply(ids, function(id) {
  profile(id, lapply(setNames(markers, markers), draw))
}))
writeFile <- function(x, name) {
  f <- file.path(dir, name)
  utils::write.csv(x, f, row.names = FALSE)
  f
}
search <- function(candidates, ...) {
  suppressWarnings(searchDatabase(evidence, freq, candidates, known = "victim", references = refs["victim"],
                                  parameters = params, threads = 1, ...))
}
