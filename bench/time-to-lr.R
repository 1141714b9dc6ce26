# Time to a likelihood ratio: simulated mixtures of 2 to 6 people (the
# victim known), 20 markers, 2 replicates, fitted under Hp (victim, suspect
# and the other contributors unknown) and Hd (victim and unknowns only)
# with fitHypothesis()'s defaults, standard errors included, on `threads`
# threads: the default (derivatives = "auto": the exact gradient wherever
# the allele-count path takes a marker's gradient or the enumerated markers
# have at most two million combinations, Hd started from Hp's estimates as
# well as from the data) against the finite-difference fit
# (derivatives = "numeric"); the method column says which the default used. Per case and method: the time of both fits,
# their likelihood calls (every value or value-with-gradient call), the
# gradient calls among them, both log-likelihoods and the log10 LR.
# The cases come from demo/simulate.R with fixed seeds (victim 50 % and the
# others sharing the rest in decreasing proportions, mean 1500, cv 0.25,
# degradation 0.85, stutter 0.08 and 0.015).
#
# Usage: Rscript bench/time-to-lr.R <source root> [threads] [largest contributors] [methods]
#                                    [largest contributors for numeric]
#   e.g. Rscript bench/time-to-lr.R . 8 6 auto,numeric 5
# (the numeric fit of six people takes tens of minutes).
# (scripts/bench runs it with the package installed in its build directory.)

suppressPackageStartupMessages(library(pellorin))
args <- commandArgs(trailingOnly = TRUE)
root <- normalizePath(if (length(args) >= 1) args[1] else ".")
threads <- if (length(args) >= 2) as.integer(args[2]) else 8L
largest <- if (length(args) >= 3) as.integer(args[3]) else 6L
methods <- if (length(args) >= 4) strsplit(args[4], ",", fixed = TRUE)[[1]] else c("auto", "numeric")
largestNumeric <- if (length(args) >= 5) as.integer(args[5]) else largest
source(file.path(root, "demo", "simulate.R"))
frequencies <- readFrequencies(file.path(root, "data", "norSTR_NorskDB_v2023.txt"))
kitFile <- tempfile(fileext = ".txt")
writeKit(frequencies, kitFile)
kit <- readKit(kitFile)

simulatedCase <- function(n, seed) {
  people <- c("victim", "suspect", if (n > 2) paste0("P", seq_len(n - 2) + 2))
  others <- rev(seq_len(n - 1))
  mixture <- setNames(c(0.5, 0.5 * others / sum(others)), people)
  truth <- list(mixture = mixture, mean = 1500, cv = 0.25, degradation = 0.85, stutter = c(0.08, 0.015))
  replicates <- list(set = c(1, 1), threshold = c(50, 50), dropin = c(0.05, 0.05), dropinRate = c(0.01, 0.01))
  sim <- simulateMixture(frequencies, people, truth, replicates, seed)
  rows <- do.call(rbind, lapply(names(sim$heights), function(mk) {
    do.call(rbind, lapply(seq_along(sim$heights[[mk]]), function(r) {
      h <- sim$heights[[mk]][[r]]
      if (!length(h)) return(NULL)
      data.frame(sample = sprintf("rep%d", r), marker = mk, allele = names(h), height = unname(h))
    }))
  }))
  list(peaks = rows, references = sim$profiles[c("victim", "suspect")], truth = truth)
}

timeToLR <- function(case, n, method) {
  hp <- suppressWarnings(hypothesis(case$peaks, frequencies, known = c("victim", "suspect"), unknowns = n - 2,
                                    references = case$references, kit = kit))
  hd <- suppressWarnings(hypothesis(case$peaks, frequencies, known = "victim", unknowns = n - 1,
                                    references = case$references, kit = kit))
  gc()
  start <- proc.time()[["elapsed"]]
  fp <- fitHypothesis(hp, threads = threads, derivatives = method)
  fd <- fitHypothesis(hd, threads = threads, derivatives = method, from = if (method != "numeric") fp)
  seconds <- proc.time()[["elapsed"]] - start
  data.frame(contributors = n, method = method, used = paste(fp$derivatives, fd$derivatives, sep = "/"), seconds = seconds, callsHp = fp$evaluations,
             callsHd = fd$evaluations, gradientsHp = fp$gradientCalls, gradientsHd = fd$gradientCalls,
             startsHp = nrow(fp$starts), startsHd = nrow(fd$starts), logLikHp = fp$logLik, logLikHd = fd$logLik,
             log10LR = (fp$logLik - fd$logLik) / log(10))
}

loadAverage <- function() {
  l <- tryCatch(scan("/proc/loadavg", what = "", n = 3, quiet = TRUE), error = function(e) NA)
  paste(l, collapse = " ")
}
cat(sprintf("time to LR on %d threads; load average at the start %s\n", threads, loadAverage()))
results <- list()
for (n in seq.int(2L, largest)) {
  case <- simulatedCase(n, seed = 100 + n)
  for (method in methods) {
    if (method == "numeric" && n > largestNumeric) next
    row <- timeToLR(case, n, method)
    results[[length(results) + 1]] <- row
    cat(sprintf("%d contributors, %-7s (%s) %8.2f s  calls Hp/Hd %5d/%5d (gradients %4d/%4d, starts %d/%d)  logLik Hp %.6f Hd %.6f  log10 LR %.4f  load %s\n",
                n, method, row$used, row$seconds, row$callsHp, row$callsHd, row$gradientsHp, row$gradientsHd,
                row$startsHp, row$startsHd, row$logLikHp, row$logLikHd, row$log10LR, loadAverage()))
  }
}
table <- do.call(rbind, results)
if (length(methods) == 2 && "numeric" %in% methods) {
  e <- table[table$method != "numeric", ]
  m <- table[table$method == "numeric", ]
  m <- m[match(e$contributors, m$contributors), ]
  cat("\n| contributors | derivatives Hp/Hd | time to LR | numeric: time to LR | numeric / default | calls Hp / Hd (gradients) | numeric: calls Hp / Hd | log-likelihood Hp, Hd minus numeric | log10 LR | minus numeric |\n")
  cat("|---:|---|---:|---:|---:|---|---|---|---:|---:|\n")
  for (i in seq_len(nrow(e))) {
    if (is.na(m$contributors[i])) next
    cat(sprintf("| %d | %s | %.2f s | %.2f s | %.1fx | %d / %d (%d / %d) | %d / %d | %.1e, %.1e | %.4f | %.1e |\n",
                e$contributors[i], e$used[i], e$seconds[i], m$seconds[i], m$seconds[i] / e$seconds[i], e$callsHp[i],
                e$callsHd[i], e$gradientsHp[i], e$gradientsHd[i], m$callsHp[i],
                m$callsHd[i], e$logLikHp[i] - m$logLikHp[i], e$logLikHd[i] - m$logLikHd[i], e$log10LR[i],
                e$log10LR[i] - m$log10LR[i]))
  }
}
