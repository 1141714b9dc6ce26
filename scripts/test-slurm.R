# A small database search through future.batchtools' Slurm backend on the
# one-node cluster that scripts/test-slurm started, compared bit for bit
# with the same search under plan(sequential); also the thread rule inside
# a Slurm job (the job's CPUs) and random restarts drawn from each
# candidate's own stream; then a small validation study the same way (its
# own block below). Usage: Rscript test-slurm.R <work directory>
suppressPackageStartupMessages({
  library(pellorin)
  library(future)
})
setwd(commandArgs(trailingOnly = TRUE)[1])
ex <- function(f) system.file("extdata", f, package = "pellorin")
peaks <- readPeaks(ex("mixture-peaks.csv"))
refs <- readReferences(ex("references.csv"))
freq <- readFrequencies(ex("norSTR_NorskDB_v2023.txt"))
few <- c("D3S1358", "vWA", "TH01", "FGA")
evidence <- pellorin:::evidenceMarkers(peaks, few, unique(peaks$sample))
refs <- lapply(refs, function(p) p[few])
set.seed(11)
candidates <- do.call(rbind, lapply(c("suspect", sprintf("P%d", 1:5)), function(id) {
  g <- if (id == "suspect") do.call(rbind, refs$suspect) else
    t(vapply(few, function(m) sample(names(freq[[m]]), 2, TRUE, prob = freq[[m]]), character(2)))
  data.frame(`Sample Name` = id, Marker = few, `Allele 1` = g[, 1], `Allele 2` = g[, 2], check.names = FALSE)
}))
parameters <- list(mixture = c(0.7, 0.3), mean = 1500, cv = 0.25, degradation = 0.85, stutter = c(0.08, 0.015))
run <- function() {
  list(fixed = searchDatabase(evidence, freq, candidates, known = "victim", references = refs["victim"],
                              fst = 0.01, parameters = parameters),
       refit = searchDatabase(evidence, freq, candidates[candidates$`Sample Name` %in% c("suspect", "P1"), ],
                              known = "victim", references = refs["victim"], fst = 0.01, refit = TRUE,
                              starts = 2, seed = 5),
       threads = pellorin:::runElements(1:2, function(x, threads) c(threads, Sys.getenv("SLURM_JOB_ID"))))
}
plan(sequential)
expected <- suppressWarnings(run())
cpus <- min(2L, parallelly::availableCores())
plan(future.batchtools::batchtools_slurm,
     template = system.file("batchtools", "slurm.tmpl", package = "pellorin"),
     resources = list(ncpus = cpus, walltime = "00:05:00"), workers = 2)
time <- system.time(got <- suppressWarnings(run()))[["elapsed"]]
plan(sequential)
stopifnot(identical(got$fixed, expected$fixed), identical(got$refit, expected$refit))
jobs <- vapply(got$threads, `[`, "", 2)
threads <- as.integer(vapply(got$threads, `[`, "", 1))
stopifnot(all(nzchar(jobs)), all(threads == cpus))
cat(sprintf("test-slurm: %d + %d candidates through Slurm jobs (%s) in %.1f s, identical to plan(sequential); suspect log10 LR %.4f (rank %d), %d thread(s) per job\n",
            nrow(got$fixed), nrow(got$refit), paste(unique(jobs), collapse = ", "), time,
            got$fixed$log10LR[got$fixed$id == "suspect"], got$fixed$rank[got$fixed$id == "suspect"],
            threads[1]))

# --- A small validation study through the Slurm backend --------------------
# Two simulated two-person cases written as files in the work directory
# (which the jobs share), each tested with its donors and a non-donor;
# the likelihood ratios and the summary are those of plan(sequential),
# and every test ran inside a Slurm job.
kit <- readKit(ex("example-kit-bins.txt"))
kit <- kit[kit$marker %in% few, ]
truth <- do.call(rbind, lapply(1:2, function(i) {
  writeCase(simulateCase(freq, 2, kit = kit, nonDonors = 1, seed = 40 + i), "validation", sprintf("case%d", i))
}))
study <- function() validationStudy(truth, freq, starts = 1, contributors = FALSE)
plan(sequential)
expectedStudy <- suppressWarnings(study())
plan(future.batchtools::batchtools_slurm,
     template = system.file("batchtools", "slurm.tmpl", package = "pellorin"),
     resources = list(ncpus = cpus, walltime = "00:05:00"), workers = 2)
studyTime <- system.time(gotStudy <- suppressWarnings(study()))[["elapsed"]]
plan(sequential)
stopifnot(all(is.na(gotStudy$cases$error)), nrow(gotStudy$cases) == 6,
          identical(gotStudy$cases$log10LR, expectedStudy$cases$log10LR),
          identical(gotStudy$summary$cllr, expectedStudy$summary$cllr),
          !any(gotStudy$cases$worker %in% expectedStudy$cases$worker))
cat(sprintf("test-slurm: validation study of %d tests through Slurm jobs in %.1f s, identical to plan(sequential); Cllr %.4f, E[LR | Hd] at fst 0 %s\n",
            nrow(gotStudy$cases), studyTime, gotStudy$summary$cllr$Cllr,
            paste(format(gotStudy$checks$expected0, digits = 6), collapse = ", ")))

# --- The database search from SQLite through Slurm jobs -------------------
# Database search from SQLite through Slurm jobs: the same candidates
# imported into an SQLite file in the work directory, searched in chunks of
# two people as future.batchtools jobs (each job opens the file read only),
# identical to the search of the same file under plan(sequential) and equal
# to the search of the data frame.
utils::write.csv(candidates, "candidates.csv", row.names = FALSE)
importDatabase("candidates.csv", "candidates.sqlite", frequencies = freq, chunkSize = 5)
searchFile <- function() {
  suppressWarnings(searchDatabase(evidence, freq, "candidates.sqlite", known = "victim", references = refs["victim"],
                                  fst = 0.01, parameters = parameters, chunkSize = 2))
}
plan(sequential)
dbExpected <- searchFile()
plan(future.batchtools::batchtools_slurm,
     template = system.file("batchtools", "slurm.tmpl", package = "pellorin"),
     resources = list(ncpus = 1, walltime = "00:05:00"), workers = 2)
dbTime <- system.time(dbGot <- searchFile())[["elapsed"]]
plan(sequential)
stopifnot(identical(dbGot, dbExpected), identical(dbGot$id, expected$fixed$id),
          isTRUE(all.equal(dbGot$log10LR, expected$fixed$log10LR, tolerance = 1e-12)))
cat(sprintf("test-slurm: %d candidates from SQLite in chunks of 2 through Slurm jobs in %.1f s, identical to plan(sequential)\n",
            nrow(dbGot), dbTime))
