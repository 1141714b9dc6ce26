# A validation study of simulated cases: mixtures of 2, 3 and 4 persons,
# each tested with its donors, unrelated non-donors and a full
# sibling of the largest donor, simulated well specified and with each
# departure from the model on its own, every condition its own study.
# Prints the summary tables (docs/validation-study.md holds those of the
# last run) and draws the figures into the figure directory.
#
# Usage: Rscript bench/validation-study.R [work directory] [workers] [cases per size] [markers]
#                                          [figure directory] [non-donors per case]
#                                          [conditions] [sizes]
#   defaults: a temporary directory, 8 workers, 8 cases of each size, the
#   first 10 markers of the example kit, docs/, 6 non-donors per case, the
#   conditions without the analyses that model a departure (a regular
#   expression of their names; "." for all), 2 to 4 persons ("2,3": those)
suppressPackageStartupMessages({
  library(pellorin)
  library(future)
})
args <- commandArgs(trailingOnly = TRUE)
work <- if (length(args) >= 1) args[1] else tempfile("validation-study")
workers <- if (length(args) >= 2) as.integer(args[2]) else 8L
perSize <- if (length(args) >= 3) as.integer(args[3]) else 8L
markerCount <- if (length(args) >= 4) as.integer(args[4]) else 10L
figures <- if (length(args) >= 5) args[5] else "docs"
nonDonors <- if (length(args) >= 6) as.integer(args[6]) else 6L
chosen <- if (length(args) >= 7) args[7] else NULL
sizes <- if (length(args) >= 8) as.integer(strsplit(args[8], ",")[[1]]) else 2:4
dir.create(work, showWarnings = FALSE, recursive = TRUE)
ex <- function(f) system.file("extdata", f, package = "pellorin")
freq <- readFrequencies(ex("norSTR_NorskDB_v2023.txt"))
kit <- readKit(ex("example-kit-bins.txt"))
kit <- kit[kit$marker %in% unique(kit$marker)[seq_len(markerCount)], ]

# The conditions: the simulation's departures from the model, and the
# analysis's settings where one differs from the package's defaults.
conditions <- list(
  "well specified" = list(simulate = list(), analyse = list()),
  "amplification (sdlog 0.3)" = list(simulate = list(amplification = 0.3), analyse = list()),
  "per-marker stutter (sdlog 0.5)" = list(simulate = list(stutterSpread = 0.5), analyse = list()),
  "log-normal heights" = list(simulate = list(heights = "lognormal"), analyse = list()),
  "drop-in 0.3 (analysed at 0.05)" = list(simulate = list(dropin = 0.3), analyse = list()),
  "drop-in 0.3 (analysed at 0.3)" = list(simulate = list(dropin = 0.3), analyse = list(dropin = 0.3)),
  # The analyses that model the departure: the amplification factor of each
  # marker integrated out (its spread estimated; the expected LR of such
  # fits is not computed), and stutter estimated per marker.
  "amplification (sdlog 0.3), modelled" = list(simulate = list(amplification = 0.3),
                                              analyse = list(amplification = "per marker"),
                                              study = list(expected = FALSE)),
  "per-marker stutter (sdlog 0.5), modelled" = list(simulate = list(stutterSpread = 0.5),
                                                   analyse = list(stutter = "per marker")))
conditions <- if (is.null(chosen)) conditions[!grepl("modelled", names(conditions))] else
  conditions[grepl(chosen, names(conditions))]

# The cases of a condition: the same people, mixtures and seeds in every
# condition, so that conditions differ only in the departure.
simulateCondition <- function(name, simulate) {
  dir <- file.path(work, gsub("[^A-Za-z0-9]+", "-", name))
  rows <- list()
  for (n in sizes) for (i in seq_len(perSize)) {
    seed <- 1000 * n + i
    sim <- do.call(simulateCase, c(list(freq, n, kit = kit, mean = 1500, cv = 0.2, degradation = 0.8,
                                        stutter = c(0.08, 0.01), nonDonors = nonDonors, seed = seed,
                                        relatives = list(S1 = list(of = "C1", ibd = "sibling"))), simulate))
    t <- writeCase(sim, dir, sprintf("n%d-%02d", n, i))
    # The number-of-contributors check where its fits stay small.
    if (n == 4) t$contributors <- NA
    t$analysedAs <- NA
    rows[[length(rows) + 1]] <- t
    # Two-person cases also analysed as three: the cost of a wrong number.
    if (n == 2 && name == "well specified") {
      wrong <- t[is.na(t$relationship), ]
      wrong$analysedAs <- 3L
      rows[[length(rows) + 1]] <- wrong
    }
  }
  do.call(rbind, rows)
}

plan(multisession, workers = workers)
results <- list()
for (name in names(conditions)) {
  cond <- conditions[[name]]
  truth <- simulateCondition(name, cond$simulate)
  started <- Sys.time()
  options <- modifyList(list(starts = 2, fst = 0.01, contributors = name == "well specified"),
                        c(cond$analyse, cond$study))
  study <- suppressWarnings(do.call(validationStudy, c(list(truth, freq), options)))
  results[[name]] <- study
  cat(sprintf("\n=== %s: %d tests, %.0f s with %d workers ===\n", name, nrow(study$cases),
              as.double(difftime(Sys.time(), started, units = "secs")), workers))
  print(study)
  saveRDS(results, file.path(work, "results.rds"))
}
plan(sequential)

# One table over the conditions.
overview <- do.call(rbind, lapply(names(results), function(name) {
  s <- results[[name]]$summary
  r <- s$rates
  data.frame(condition = name, tests = s$counts$tests, failed = s$counts$failed, donors = s$counts$donors,
             nonDonors = s$counts$nonDonors, donorsBelow1 = r$rate[1], nonDonorsAbove1 = r$rate[2],
             nonDonorsAbove1000 = r$rate[3], maxNonDonor = s$largestNonDonor$log10LR,
             meanNonDonorLR = s$meanNonDonorLR$mean, Cllr = s$cllr$Cllr, CllrMin = s$cllr$CllrMin,
             CllrCal = s$cllr$CllrCal, expectedAtFst = mean(s$expected$expected, na.rm = TRUE),
             stringsAsFactors = FALSE)
}))
cat("\n=== Overview ===\n")
print(overview, digits = 3, row.names = FALSE)
siblings <- do.call(rbind, lapply(names(results), function(name) {
  g <- results[[name]]$summary$groups
  cbind(condition = name, g[g$group != "main", , drop = FALSE])
}))
cat("\n=== Relatives and wrong numbers of contributors ===\n")
print(siblings, digits = 3, row.names = FALSE)
cat("\n=== Calibration, well specified ===\n")
print(results[["well specified"]]$summary$calibration, digits = 3, row.names = FALSE)
for (name in names(results)[-1]) {
  cat("\n=== Calibration,", name, "===\n")
  print(results[[name]]$summary$calibration, digits = 3, row.names = FALSE)
}
dir.create(figures, showWarnings = FALSE, recursive = TRUE)
for (name in names(results)) {
  file <- file.path(figures, sprintf("validation-study-%s.png", gsub("-+$", "", gsub("[^A-Za-z0-9]+", "-", tolower(name)))))
  grDevices::png(file, width = 1500, height = 500, res = 100)
  plot(results[[name]])
  graphics::mtext(name, side = 3, line = -1.2, outer = TRUE, font = 2)
  grDevices::dev.off()
}
if (!is.null(results[["well specified"]])) {
  validationReport(file.path(work, "well-specified.html"), results[["well specified"]],
                   title = "Validation study: well specified")
}
cat("\nresults:", file.path(work, "results.rds"), "\n")
