# A validation study of simulated cases: 2-, 3- and 4-person mixtures,
# each case tested with its donors, two unrelated non-donors and a full
# sibling of the largest donor; once simulated as the model assumes and
# once with log-normal heights (heavier heterozygote imbalance than the
# model allows). On a laptop's cores this takes a few minutes; for the
# full study raise `perSize` and `markers`, and on a cluster choose the
# plan instead, for example
#   future::plan(future.batchtools::batchtools_slurm,
#                template = system.file("batchtools", "slurm.tmpl", package = "pellorin"),
#                resources = list(ncpus = 4, walltime = "01:00:00"), workers = 50)
library(pellorin)
ex <- function(f) system.file("extdata", f, package = "pellorin")
freq <- readFrequencies(ex("norSTR_NorskDB_v2023.txt"))
kit <- readKit(ex("example-kit-bins.txt"))
perSize <- 6    # cases of each number of contributors
markers <- 8    # markers of the kit used
kit <- kit[kit$marker %in% unique(kit$marker)[seq_len(markers)], ]
workers <- max(1L, parallelly::availableCores() - 1L)
future::plan(future::multisession, workers = workers)

# Every condition simulates the same people and mixtures from the same
# seeds; only the departure from the model differs.
simulateStudy <- function(dir, ...) {
  do.call(rbind, lapply(2:4, function(n) do.call(rbind, lapply(seq_len(perSize), function(i) {
    sim <- simulateCase(freq, n, kit = kit, degradation = 0.8, stutter = c(0.08, 0.01), nonDonors = 2,
                        seed = 100 * n + i, relatives = list(S1 = list(of = "C1", ibd = "sibling")), ...)
    writeCase(sim, dir, sprintf("n%d-%02d", n, i))
  }))))
}
dir <- file.path(tempdir(), "pellorin-validation")
well <- simulateStudy(file.path(dir, "well"))
heavy <- simulateStudy(file.path(dir, "lognormal"), heights = "lognormal")
# The 4-person cases skip the number-of-contributors check (its fits of 5
# unknowns are long).
well$contributors[well$contributors == 4] <- NA
progressr::with_progress({
  studyWell <- validationStudy(well, freq, starts = 2)
  studyHeavy <- validationStudy(heavy, freq, starts = 2, contributors = FALSE)
})
studyWell
studyHeavy
oldPar <- par(ask = interactive())
plot(studyWell)
plot(studyHeavy)
par(oldPar)
if (rmarkdown::pandoc_available()) {
  report <- validationReport(file.path(dir, "validation.html"), studyWell)
  message("report: ", report)
}
future::plan(future::sequential)
