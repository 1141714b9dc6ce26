# Peak tables simulated from the gamma model for the tests of the case
# decisions: people with genotypes drawn from the frequency table, their
# expected heights from buildModel() and expectedHeights(), heights drawn
# from the gamma distribution (shape expected / (cv^2 mean), scale
# cv^2 mean), those below the threshold not observed. No fragment sizes:
# degradation is not modelled.
simulatePeaks <- function(freq, markers, mixture, mean = 1500, cv = 0.2, stutter = c(0.05, 0.01),
                          replicates = 1, threshold = 50, seed = 1) {
  set.seed(seed)
  people <- names(mixture)
  profiles <- lapply(setNames(people, people), function(p) {
    lapply(setNames(markers, markers), function(mk) sort(sample(names(freq[[mk]]), 2, TRUE, prob = freq[[mk]])))
  })
  entries <- lapply(setNames(markers, markers), function(mk) {
    alleles <- unique(unlist(lapply(profiles, `[[`, mk)))
    list(frequencies = freq[[mk]][alleles],
         heights = rep(list(setNames(numeric(), character())), replicates))
  })
  case <- list(contributors = people, fst = 0, markers = entries, known = profiles, typed = list(),
               parameterSets = list(list(mixture = unname(mixture), mean = mean, cv = cv, degradation = 1,
                                         stutter = stutter)),
               replicates = list(set = rep(1, replicates), threshold = rep(threshold, replicates),
                                 dropin = rep(0.05, replicates), dropinRate = rep(0.01, replicates)))
  e <- expectedHeights(buildModel(case))
  e <- e[e$position != "Q" & e$expected > 0, ]
  scale <- cv^2 * mean
  e$height <- round(stats::rgamma(nrow(e), shape = e$expected / scale, scale = scale))
  e <- e[e$height >= threshold, ]
  samples <- sprintf("rep%d", seq_len(replicates))
  evidence <- data.frame(sample = samples[e$replicate], marker = e$marker, allele = e$position,
                         height = e$height, stringsAsFactors = FALSE)
  attr(evidence, "markers") <- data.frame(sample = rep(samples, times = length(markers)),
                                          marker = rep(markers, each = replicates), line = NA_integer_,
                                          stringsAsFactors = FALSE)
  list(evidence = evidence, references = profiles)
}
