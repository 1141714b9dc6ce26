# How large one evaluation of a model is: its genotype combinations, and
# for a model whose evaluation is not quick, a rough time of one call.
#
# The time is that of enumerating every combination, at about 30 ns per
# combination and thread (the enumeration's cost on the casework shapes of
# the library's benchmarks, 15 to 40 ns); it bounds the call from above, as
# loglikGamma_allcomb1 sums markers with several unknown contributors over
# allele counts instead where that is cheaper, often by orders of magnitude
# (six unknowns on 20 markers of up to 7 alleles: 3.3 to 3.8 s on 8
# threads, against hours enumerated).
enumerationSecondsPerCombination <- 30e-9

evaluationSeconds <- function(model, threads = pellorinThreads()) {
  sum(as.double(model$combinationCount[seq_len(model$markerCount)])) * enumerationSecondsPerCombination /
    max(1, threads)
}

# The printouts' line: the combinations, and beyond a second the estimate.
combinationLine <- function(model, threads = pellorinThreads()) {
  total <- sum(as.double(model$combinationCount[seq_len(model$markerCount)]))
  seconds <- evaluationSeconds(model, threads)
  paste0(sprintf("  genotype combinations per evaluation: %.0f", total),
         if (seconds > 1) sprintf(" (enumerated, one evaluation would take about %s on %d threads; the allele-count path takes markers with several unknowns in much less)",
                                  formatSeconds(seconds), threads), "\n")
}

formatSeconds <- function(s) {
  if (s < 120) return(sprintf("%.0f s", s))
  if (s < 7200) return(sprintf("%.0f min", s / 60))
  if (s < 2 * 86400) return(sprintf("%.1f h", s / 3600))
  sprintf("%.0f days", s / 86400)
}
