# Simulation of a two-person mixture profile from the gamma peak-height
# model, for the demonstration. Example-grade host code: the marker panel,
# its fragment lengths and the parameter values are made up for the
# example; the allele frequencies are the Norwegian table in data/.
#
# Needs buildModel() and expectedHeights() (from the pellorin package, or
# sourced from rpkg/R).

# Twenty autosomal markers with a nominal length (bp) of the repeat-0
# fragment; allele a is base + 4a bp long. The degradation exponent of a
# cell is (length - 125) / 100, so degradationBase is the signal left per
# 100 bp.
demoPanel <- data.frame(
  marker = c("D3S1358", "vWA", "D16S539", "CSF1PO", "TPOX", "D8S1179", "D21S11", "D18S51",
             "D2S441", "D19S433", "TH01", "FGA", "D22S1045", "D5S818", "D13S317", "D7S820",
             "D10S1248", "D1S1656", "D12S391", "D2S1338"),
  base = c(60, 90, 230, 280, 190, 100, 90, 220, 40, 60, 150, 140, 40, 100, 150, 220,
           40, 60, 130, 230)
)

fragmentExponent <- function(alleles, base) {
  (base + 4 * suppressWarnings(as.numeric(alleles)) - 125) / 100
}

# The panel's size bins in the bin set layout of analysis software (a
# "Marker Name" line per marker, then "allele, size, left and right
# margins" per allele): every allele of the frequency table at the
# panel's markers whose name is a repeat number, at base + 4a bp.
writeKit <- function(frequencies, file) {
  lines <- c("Version\tpellorin example 1.0", "Bin Set Name\tPellorin example panel", "")
  for (i in seq_len(nrow(demoPanel))) {
    mk <- demoPanel$marker[i]
    alleles <- names(frequencies[[mk]])
    repeats <- suppressWarnings(as.numeric(alleles))
    keep <- order(repeats)[!is.na(sort(repeats, na.last = TRUE))]
    size <- demoPanel$base[i] + 4 * repeats[keep]
    lines <- c(lines, paste0("Marker Name\t", mk),
               sprintf("%s\t%.2f\t0.5\t0.5", alleles[keep], size), "")
  }
  writeLines(lines, file)
}

# Frequencies of the alleles a marker's model uses: the table's value for
# each listed allele (0.001, the table's floor, for one the table lacks);
# buildModel() adds the remaining mass as allele "Q".
markerFrequencies <- function(table, alleles) {
  f <- table[alleles]
  f[is.na(f)] <- 0.001
  names(f) <- alleles
  f[order(suppressWarnings(as.numeric(alleles)))]
}

# The case with the given contributors, known genotypes and observed peaks.
mixtureCase <- function(frequencies, profiles, heights, contributors, known, typed,
                        parameters, replicates, fst) {
  markers <- list()
  for (i in seq_len(nrow(demoPanel))) {
    mk <- demoPanel$marker[i]
    alleles <- unique(c(unlist(lapply(profiles, `[[`, mk)), unlist(lapply(heights[[mk]], names))))
    freq <- markerFrequencies(frequencies[[mk]], alleles)
    markers[[mk]] <- list(frequencies = freq,
                          size = setNames(fragmentExponent(names(freq), demoPanel$base[i]), names(freq)),
                          heights = heights[[mk]])
  }
  list(contributors = contributors, fst = fst, markers = markers,
       known = profiles[known], typed = unname(profiles[typed]),
       parameterSets = list(parameters), replicates = replicates)
}

# Draws the genotypes of the named people and the peak heights of every
# replicate: each allele and stutter position gets a gamma height with the
# model's expected shape; heights below the detection threshold are not
# observed.
simulateMixture <- function(frequencies, people, parameters, replicates, seed) {
  set.seed(seed)
  profiles <- list()
  for (who in people) {
    profiles[[who]] <- lapply(setNames(demoPanel$marker, demoPanel$marker), function(mk) {
      f <- frequencies[[mk]]
      sort(sample(names(f), 2, replace = TRUE, prob = f))
    })
  }
  # Everybody known, no peaks yet: the expected heights of every position.
  nR <- length(replicates$threshold)
  empty <- lapply(setNames(demoPanel$marker, demoPanel$marker),
                  function(mk) rep(list(setNames(numeric(), character())), nR))
  truth <- buildModel(mixtureCase(frequencies, profiles, empty, people, people, people,
                                  parameters, replicates, 0))
  expected <- expectedHeights(truth)
  scale <- parameters$cv^2 * parameters$mean
  expected$height <- rgamma(nrow(expected), shape = expected$expected / scale, scale = scale)
  expected$height[expected$expected <= 0] <- 0
  observed <- expected[expected$height >= replicates$threshold[expected$replicate], ]
  heights <- lapply(setNames(demoPanel$marker, demoPanel$marker), function(mk) {
    lapply(seq_len(nR), function(r) {
      rows <- observed[observed$marker == mk & observed$replicate == r, ]
      setNames(round(rows$height), rows$position)
    })
  })
  list(profiles = profiles, heights = heights)
}

# The demonstration's case: the true parameters (victim 70 %, suspect
# 30 %), two replicates and the mixture simulated from them with a fixed
# seed.
demoCase <- function(frequencies) {
  truth <- list(mixture = c(victim = 0.7, suspect = 0.3), mean = 1500, cv = 0.25,
                degradation = 0.85, stutter = c(0.08, 0.015))
  replicates <- list(set = c(1, 1), threshold = c(50, 50), dropin = c(0.05, 0.05),
                     dropinRate = c(0.01, 0.01))
  list(truth = truth, replicates = replicates,
       sim = simulateMixture(frequencies, c("victim", "suspect"), truth, replicates, seed = 2024))
}

# The model of the demonstration's evidence with these contributors (the
# known ones among them), at the simulation's parameters; the victim and the
# suspect count as typed, theta 0.01.
demoModel <- function(frequencies, demo, contributors, known) {
  parameters <- demo$truth
  names(parameters$mixture) <- contributors
  buildModel(mixtureCase(frequencies, demo$sim$profiles, demo$sim$heights, contributors, known = known,
                         typed = c("victim", "suspect"), parameters, demo$replicates, 0.01))
}
