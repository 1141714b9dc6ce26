# Peak tables simulated from the gamma model for the tests of the case
# decisions and of the right answers: simulateCase() with the people of
# `mixture` (named proportions) at `markers`, no fragment sizes (so no
# degradation), no drop-in and no other people's profiles.
simulatePeaks <- function(freq, markers, mixture, mean = 1500, cv = 0.2, stutter = c(0.05, 0.01),
                          replicates = 1, threshold = 50, seed = 1) {
  sim <- simulateCase(freq, names(mixture), mixture = unname(mixture), markers = markers, mean = mean, cv = cv,
                      stutter = stutter, threshold = threshold, replicates = replicates, nonDonors = 0,
                      seed = seed)
  list(evidence = sim$evidence, references = sim$references)
}
