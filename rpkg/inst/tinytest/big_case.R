# A case whose every evaluation sweeps many genotype combinations: `unknowns`
# unknown contributors at `markers` markers of `alleles` alleles each
# (alleles * (alleles + 1) / 2 genotypes), every allele observed once.
bigCase <- function(unknowns, alleles, markers = 1) {
  names <- as.character(seq_len(alleles) + 5)
  freq <- setNames(rep(1 / alleles, alleles), names)
  marker <- list(frequencies = freq,
                 heights = list(setNames(seq(300, 900, length.out = alleles), names)))
  contributors <- paste0("U", seq_len(unknowns))
  list(contributors = contributors, fst = 0, typed = character(),
       markers = setNames(rep(list(marker), markers), paste0("M", seq_len(markers))),
       parameterSets = list(list(mixture = setNames(rep(1 / unknowns, unknowns), contributors),
                                 mean = 1000, cv = 0.3, degradation = 1, stutter = c(0.05, 0.01))),
       replicates = list(set = 1, threshold = 50, dropin = 0.05, dropinRate = 0.01))
}
