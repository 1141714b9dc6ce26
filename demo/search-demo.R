# The demonstration's database search: the example mixture against a few
# thousand reference profiles drawn from the frequency table plus the true
# suspect, at the parameters fitted once under Hd, first on one worker and
# then on every local core (plan(multisession)), with progress through
# progressr.
#
# Usage: Rscript demo/search-demo.R [number of simulated profiles, default 3000]
suppressPackageStartupMessages({
  library(pellorin)
  library(future)
})
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args)) as.integer(args[1]) else 3000L
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])
source(file.path(dirname(normalizePath(script)), "database.R"))

# The database: n unrelated people with genotypes drawn from the
# frequency table (seed 1), and the suspect, in one reference file.
set.seed(1)
database <- simulateDatabase(n)
file <- file.path(tempdir(), "database.csv")
utils::write.csv(database, file, row.names = FALSE)
cat(sprintf("\nDatabase search: the mixture against %d simulated reference profiles and the suspect (%s)\n",
            n, file))

# Hd's parameters, fitted once (victim and one unknown).
fd <- fitHypothesis(hd, threads = 1)
print(fd)

search <- function() {
  searchDatabase(peaks, freq, file, known = "victim", references = refs["victim"], fst = 0.01,
                 parameters = fd$parameters)
}
# Progress in quarters, with the time taken and the time left (a
# progressr handler; a user would rather pick one, e.g. "txtprogressbar").
quarters <- function() {
  shown <- 0
  start <- Sys.time()
  progressr::make_progression_handler("quarters", list(
    update = function(config, state, progression, ...) {
      done <- state$step / config$max_steps
      if (done >= shown + 0.25) {
        shown <<- floor(done * 4) / 4
        took <- as.numeric(difftime(Sys.time(), start, units = "secs"))
        cat(sprintf("  %3.0f%% of %d evaluations, %.1f s, about %.1f s left\n", 100 * done,
                    config$max_steps, took, took * (1 - done) / done))
      }
    }), enable = TRUE)
}
cat("One worker (plan(sequential), one thread):\n")
plan(sequential)
options(pellorin.threads = 1)
one <- system.time(r1 <- progressr::with_progress(search(), handlers = quarters(), enable = TRUE))[["elapsed"]]
options(pellorin.threads = NULL)
cores <- parallelly::availableCores()
start <- system.time({
  plan(multisession, workers = cores)
  invisible(value(future(NULL)))
})[["elapsed"]]
all <- system.time(rAll <- search())[["elapsed"]]
plan(sequential)

print(r1, n = 5)
suspect <- r1[r1$id == "suspect", ]
best <- r1[r1$id != "suspect", ][1, ]
cat(sprintf("\n  true suspect: rank %d of %d, log10 LR %.3f\n", suspect$rank, nrow(r1), suspect$log10LR))
cat(sprintf("  next best candidate: %s, rank %d, log10 LR %.3f\n", best$id, best$rank, best$log10LR))
cat("  (the search's LR is not the case's LR above: it is taken at the parameters fitted once under Hd,",
    "not at each hypothesis's own maximum, and conditions only on the victim's profile)\n")
cat(sprintf("  time: one worker %.2f s (%.2f ms per candidate); all %d local cores (plan(multisession), started in %.1f s) %.2f s; identical results: %s\n",
            one, 1000 * one / nrow(r1), cores, start, all, identical(r1, rAll)))
