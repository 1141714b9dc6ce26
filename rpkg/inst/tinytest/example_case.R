# The package's example case (a simulated two-person mixture of a victim
# and a suspect, two replicates, twenty markers), optionally cut to some
# markers: the evidence, the references and the frequency table.
exampleCase <- function(markers = NULL) {
  ex <- function(f) system.file("extdata", f, package = "pellorin")
  peaks <- readPeaks(ex("mixture-peaks.csv"))
  refs <- readReferences(ex("references.csv"))
  freq <- readFrequencies(ex("norSTR_NorskDB_v2023.txt"))
  if (!is.null(markers)) {
    peaks <- pellorin:::evidenceMarkers(peaks, markers, unique(peaks$sample))
    refs <- lapply(refs, function(p) p[markers])
  }
  list(evidence = peaks, references = refs, frequencies = freq)
}

# The example's hypotheses (Hp: victim and suspect; Hd: victim and an
# unknown, fst 0.01) and their fits, two starts on one thread, with the
# case.
exampleFits <- function(markers = NULL) {
  case <- exampleCase(markers)
  make <- function(...) suppressWarnings(hypothesis(case$evidence, case$frequencies, references = case$references,
                                                    fst = 0.01, ...))
  case$hp <- make(known = c("victim", "suspect"))
  case$hd <- make(known = "victim", unknowns = 1)
  case$fp <- fitHypothesis(case$hp, starts = 2, threads = 1)
  case$fd <- fitHypothesis(case$hd, starts = 2, threads = 1)
  case
}
