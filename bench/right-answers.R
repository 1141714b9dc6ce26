# R_LIBS=<lib> Rscript bench/right-answers.R [--quick] [--cores N] [--out FILE] [--seed S] [--fits N]
#
# Does the package give right answers on data it did not make? The script
# simulates mixtures with a simulator of its own (below) and prints four
# figures; it measures, it asserts nothing.
#
# (1) Plug-in likelihood ratio of true donors. Cases of 2, 3 and 4 people
#     with shares down to 10:1, low and high template, one or two
#     replicates, stutter and some drop-in. Per case: Hd (n unknowns) is
#     fitted once, Hp (the donor and n - 1 unknowns) once per donor, and
#     the case's LR of every donor is the ratio of the two maxima. Then
#     searchDatabase() computes, at Hd's fitted parameters, the plug-in LR
#     of the true donors and of random people (the candidates). Figures:
#     among donors whose case LR exceeds 1000, the share with plug-in
#     log10 LR > 0 (a true donor should not look excluded); and the share
#     of random people with plug-in LR > 1.
# (2) Fits that stop with an error: small cases (2-3 people, 6-10
#     markers), five hypotheses each, each fitted three ways: one start
#     from the data (starts = 1), several starts with a random seed
#     (starts = 3), and one start from random parameter values. Counted:
#     fits that end with an error, and their distinct messages.
# (3) Nested pairs: in the fits of (2), a hypothesis with k + 1 unknowns
#     (the same known contributors) can do at least as well as the one
#     with k, since its last unknown may take a proportion of 0. Counted:
#     pairs where the larger fit's maximum log-likelihood is below the
#     smaller's by more than 1e-6, and the worst gap.
# (4) The exact check: where the package has expectedLR(), on every Hd fit
#     of (1) and on the Hd fits of (2) from one start: E[LR | Hd], which is
#     1 at fst 0, and its range at the fit's fst.
#
# --quick runs a few cases (about a minute on a dozen cores); the full run
# aims at 10,000 fits in (2) (--fits N sets that number, 15 fits a case). --cores N: worker processes (default all
# cores); every fit uses one thread. --out FILE: the summary is written
# there too. --seed S: the seed of the simulation (default 1); each case
# draws from its own seed, so the figures do not depend on --cores.

suppressPackageStartupMessages(library(pellorin))
library(parallel)
options(width = 200)  # the tables print on one line each

args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  at <- match(name, args)
  if (is.na(at)) default else args[at + 1]
}
quick <- "--quick" %in% args
cores <- as.integer(option("--cores", detectCores()))
outFile <- option("--out", NULL)
seed <- as.integer(option("--seed", 1L))
fitsWanted <- as.integer(option("--fits", if (quick) 300L else 10000L))
fst <- 0.01

freq <- readFrequencies(system.file("extdata", "norSTR_NorskDB_v2023.txt", package = "pellorin"))
kit <- readKit(system.file("extdata", "example-kit-bins.txt", package = "pellorin"))
panel <- unique(kit$marker)
haveExpectedLR <- exists("expectedLR", envir = asNamespace("pellorin"))

# ---------------------------------------------------------------- simulator

# Degradation exponents of a marker's alleles: (length - 125) / 100, the
# length from the kit's bins, or from a straight line through them for an
# allele the kit lacks.
sizeExponents <- function(marker, alleles) {
  bins <- kit[kit$marker == marker, ]
  size <- bins$size[match(alleles, bins$allele)]
  line <- stats::coef(stats::lm(size ~ as.numeric(allele), data = bins))
  missing <- is.na(size)
  size[missing] <- line[1] + line[2] * suppressWarnings(as.numeric(alleles[missing]))
  setNames((size - 125) / 100, alleles)
}

# A person's genotype at each marker: two alleles drawn from the table.
drawProfile <- function(markers) {
  lapply(setNames(markers, markers), function(mk) {
    f <- freq[[mk]]
    g <- sample(names(f), 2, replace = TRUE, prob = f)
    g[order(suppressWarnings(as.numeric(g)))]
  })
}

# `n` random people in the reference layout (one row per person and marker).
randomPeople <- function(markers, n, prefix = "random") {
  profiles <- lapply(seq_len(n), function(i) drawProfile(markers))
  names(profiles) <- sprintf("%s%03d", prefix, seq_len(n))
  referenceRows(profiles)
}
referenceRows <- function(profiles) {
  do.call(rbind, lapply(names(profiles), function(id) {
    p <- profiles[[id]]
    data.frame(`Sample Name` = id, Marker = names(p), `Allele 1` = vapply(p, `[`, "", 1),
               `Allele 2` = vapply(p, `[`, "", 2), check.names = FALSE, stringsAsFactors = FALSE)
  }))
}

# One simulated case: people P1, P2, ... with the given shares, their
# genotypes drawn from the table; the expected height of every allele and
# stutter position from the package's model with everybody known; gamma
# heights (shape expected / (cv^2 mean), scale cv^2 mean), those below the
# threshold not observed; then drop-in: in each marker and replicate with
# probability `dropin`, one peak at an allele drawn from the table, its
# height exponential above the threshold minus 1 (added to a peak already
# there). Returns the evidence as a peak table and the people's profiles.
simulateCase <- function(shares, markers, mean, cv = 0.2, degradation = 0.8, stutter = c(0.07, 0.012),
                         replicates = 1, threshold = 50, dropin = 0.05, dropinRate = 0.01) {
  people <- sprintf("P%d", seq_along(shares))
  profiles <- lapply(setNames(people, people), function(p) drawProfile(markers))
  entries <- lapply(setNames(markers, markers), function(mk) {
    alleles <- unique(unlist(lapply(profiles, `[[`, mk)))
    alleles <- alleles[order(suppressWarnings(as.numeric(alleles)))]
    list(frequencies = freq[[mk]][alleles], size = sizeExponents(mk, alleles),
         heights = rep(list(setNames(numeric(), character())), replicates))
  })
  truth <- list(mixture = unname(shares / sum(shares)), mean = mean, cv = cv, degradation = degradation,
                stutter = stutter)
  case <- list(contributors = people, fst = 0, markers = entries, known = profiles, typed = list(),
               parameterSets = list(truth),
               replicates = list(set = rep(1, replicates), threshold = rep(threshold, replicates),
                                 dropin = rep(dropin, replicates), dropinRate = rep(dropinRate, replicates)))
  e <- expectedHeights(buildModel(case))
  e <- e[e$position != "Q" & e$expected > 0, ]
  scale <- cv^2 * mean
  e$height <- round(stats::rgamma(nrow(e), shape = e$expected / scale, scale = scale))
  e <- e[e$height >= threshold, c("marker", "replicate", "position", "height")]
  for (r in seq_len(replicates)) for (mk in markers) {
    if (stats::runif(1) >= dropin) next
    f <- freq[[mk]]
    a <- sample(names(f), 1, prob = f)
    h <- max(threshold, round(threshold - 1 + stats::rexp(1, dropinRate)))
    at <- which(e$marker == mk & e$replicate == r & e$position == a)
    if (length(at)) e$height[at] <- e$height[at] + h else
      e <- rbind(e, data.frame(marker = mk, replicate = r, position = a, height = h))
  }
  e <- e[order(e$replicate, match(e$marker, markers), suppressWarnings(as.numeric(e$position))), ]
  samples <- sprintf("rep%d", seq_len(replicates))
  evidence <- data.frame(sample = samples[e$replicate], marker = e$marker, allele = e$position,
                         height = e$height, stringsAsFactors = FALSE)
  rownames(evidence) <- NULL
  attr(evidence, "markers") <- data.frame(sample = rep(samples, times = length(markers)),
                                          marker = rep(markers, each = replicates), line = NA_integer_,
                                          stringsAsFactors = FALSE)
  list(evidence = evidence, references = profiles, truth = truth)
}

# The hypothesis of a simulated case (the settings the simulation used).
caseHypothesis <- function(sim, known, unknowns) {
  suppressWarnings(hypothesis(sim$evidence, freq, known = known, unknowns = unknowns,
                              references = sim$references, kit = kit, fst = fst))
}

# E[LR | Hd] of a fit at fst 0 and at the fit's fst, or NULL without
# expectedLR(); an error is kept as its message.
exactCheck <- function(fit) {
  if (!haveExpectedLR) return(NULL)
  t <- proc.time()[["elapsed"]]
  r <- tryCatch(get("expectedLR", envir = asNamespace("pellorin"))(fit), error = conditionMessage)
  t <- proc.time()[["elapsed"]] - t
  if (is.character(r)) return(list(error = r, time = t))
  e <- r$expected
  list(at0 = e$expected[abs(e$fst) < 1e-12][1], atFit = e$expected[abs(e$fst - fst) < 1e-12][1], time = t)
}

# ---------------------------------------------------------------- summary

lines <- character()
say <- function(...) {
  text <- sprintf(...)
  cat(text, "\n", sep = "")
  lines <<- c(lines, text)
}
sayTable <- function(df) for (l in utils::capture.output(print(df, row.names = FALSE))) say("  %s", l)
percent <- function(x, n) {
  if (n == 0) return("-")
  sprintf(if (x > 0 && x < 0.01 * n) "%.2f %% (%d/%d)" else "%.1f %% (%d/%d)", 100 * x / n, x, n)
}

say("Right answers on simulated data: pellorin %s, %s mode, %d cores, seed %d, fst %g",
    packageVersion("pellorin"), if (quick) "quick" else "full", cores, seed, fst)

# ---------------------------------------------------------------- (1)

designs <- expand.grid(shares = c("10:1", "3:1", "1:1", "5:3:1", "10:5:1", "8:4:2:1"),
                       template = c("low", "high"), replicates = 1:2, stringsAsFactors = FALSE)
perDesign <- if (quick) 1L else 5L
nRandom <- 50L
jobs1 <- designs[rep(seq_len(nrow(designs)), each = perDesign), ]
jobs1$case <- seq_len(nrow(jobs1))

# Each case runs in a forked worker whose printed output and messages (R's "Timing
# stopped at" after an error inside a timed call) are discarded.
quiet <- function() {
  if (cores == 1) return(invisible())  # mclapply runs the cases in this process
  sink(nullfile())
  sink(file(nullfile(), "w"), type = "message")
}

plugInCase <- function(job) {
  quiet()
  set.seed(seed * 100000 + job$case)
  shares <- as.numeric(strsplit(job$shares, ":")[[1]])
  n <- length(shares)
  mean <- if (job$template == "low") stats::runif(1, 300, 600) else stats::runif(1, 1500, 3000)
  sim <- simulateCase(shares, panel, mean = mean, cv = stats::runif(1, 0.15, 0.25),
                      degradation = stats::runif(1, 0.7, 0.95),
                      stutter = c(stats::runif(1, 0.04, 0.1), stats::runif(1, 0.005, 0.02)),
                      replicates = job$replicates)
  random <- randomPeople(panel, nRandom)
  donors <- names(sim$references)
  result <- tryCatch({
    fd <- fitHypothesis(caseHypothesis(sim, character(), n), threads = 1)
    caseLR <- vapply(donors, function(d) {
      fp <- fitHypothesis(caseHypothesis(sim, d, n - 1), threads = 1)
      likelihoodRatio(fp, fd)$log10LR
    }, 0)
    search <- suppressWarnings(searchDatabase(
      sim$evidence, freq, rbind(referenceRows(sim$references), random), unknowns = n,
      parameters = fd$parameters, threads = 1, fst = fst, kit = kit))
    plugIn <- search$log10LR[match(donors, search$id)]
    list(donors = data.frame(case = job$case, shares = job$shares, template = job$template,
                             replicates = job$replicates, donor = donors, place = seq_len(n),
                             share = shares / sum(shares), caseLR = unname(caseLR), plugIn = plugIn),
         random = search$log10LR[grepl("^random", search$id)], exact = exactCheck(fd))
  }, error = function(e) list(error = conditionMessage(e)))
  result$case <- job$case
  result
}

t1 <- proc.time()[["elapsed"]]
res1 <- mclapply(split(jobs1, jobs1$case), plugInCase, mc.cores = cores, mc.preschedule = FALSE)
t1 <- proc.time()[["elapsed"]] - t1
# A worker that died returns a "try-error" string instead of a list.
res1 <- lapply(seq_along(res1), function(i) {
  if (is.list(res1[[i]])) res1[[i]] else list(case = i, error = paste("worker:", as.character(res1[[i]])))
})
failed1 <- Filter(function(r) !is.null(r$error), res1)
ok1 <- Filter(function(r) is.null(r$error), res1)
donors <- do.call(rbind, lapply(ok1, `[[`, "donors"))
randomLR <- unlist(lapply(ok1, `[[`, "random"))

say("")
say("(1) Plug-in LR of true donors at Hd's fitted parameters (searchDatabase(), %d random people per case)",
    nRandom)
say("    %d cases (%d per design), %d failed; %.0f s", nrow(jobs1), perDesign, length(failed1), t1)
if (!is.null(donors) && nrow(donors)) {
  strong <- donors[donors$caseLR > 3, ]
  groups <- split(donors, list(factor(donors$shares, unique(designs$shares)), factor(donors$template, c("low", "high"))),
                  drop = TRUE)
  table1 <- do.call(rbind, lapply(groups, function(g) {
    s <- g[g$caseLR > 3, ]
    minor <- s[s$place > 1, ]
    data.frame(shares = g$shares[1], template = g$template[1], donors = nrow(g), `LR>1000` = nrow(s),
               `plug-in>0` = percent(sum(s$plugIn > 0), nrow(s)),
               `minor plug-in>0` = percent(sum(minor$plugIn > 0), nrow(minor)),
               `worst plug-in` = if (nrow(s)) sprintf("%.2f", min(s$plugIn)) else "-",
               check.names = FALSE, stringsAsFactors = FALSE)
  }))
  sayTable(table1)
  say("  all donors with case LR > 1000: plug-in log10 LR > 0 in %s (target 100 %%)",
      percent(sum(strong$plugIn > 0), nrow(strong)))
  byPlace <- tapply(strong$plugIn > 0, strong$place, function(x) percent(sum(x), length(x)))
  say("    by place in the shares (1 = largest): %s",
      paste(sprintf("%s: %s", names(byPlace), byPlace), collapse = "; "))
  say("  random people with plug-in LR > 1: %s", percent(sum(randomLR > 0), length(randomLR)))
}
for (r in failed1) say("  case %d failed: %s", r$case, r$error)

# ---------------------------------------------------------------- (2), (3)

nCases2 <- max(1L, round(fitsWanted / 15))  # 15 fits each
flavours <- c("starts = 1", "starts = 3, random seed", "one random start")

# A start drawn at random for a hypothesis with `m` contributors.
randomStart <- function(m) {
  mix <- stats::rgamma(m, 1)
  list(mixture = mix / sum(mix), mean = exp(stats::runif(1, log(50), log(5000))), cv = stats::runif(1, 0.05, 0.8),
       degradation = stats::runif(1, 0.2, 1), stutter = c(stats::runif(1, 0, 0.2), stats::runif(1, 0, 0.05)))
}

smallCase <- function(case) {
  quiet()
  set.seed(seed * 100000 + 50000 + case)
  n <- sample(2:3, 1)
  shares <- sort(stats::runif(n, 0.1, 1), decreasing = TRUE)
  markers <- sample(panel, sample(6:10, 1))
  sim <- simulateCase(shares, markers, mean = exp(stats::runif(1, log(200), log(3000))),
                      cv = stats::runif(1, 0.15, 0.3), degradation = stats::runif(1, 0.6, 1),
                      stutter = c(stats::runif(1, 0.03, 0.1), stats::runif(1, 0, 0.02)),
                      replicates = sample(1:2, 1))
  minor <- names(sim$references)[n]
  hyps <- data.frame(known = c("", "", "", minor, minor), unknowns = c(n - 1, n, n + 1, n - 1, n),
                     stringsAsFactors = FALSE)
  fits <- list()
  exact <- NULL
  for (fl in seq_along(flavours)) for (i in seq_len(nrow(hyps))) {
    known <- if (hyps$known[i] == "") character() else hyps$known[i]
    t <- proc.time()[["elapsed"]]
    f <- tryCatch({
      h <- caseHypothesis(sim, known, hyps$unknowns[i])
      fit <- switch(fl,
                    fitHypothesis(h, starts = 1, threads = 1),
                    fitHypothesis(h, starts = 3, seed = sample.int(1e6, 1), threads = 1),
                    fitHypothesis(h, starts = 1, start = randomStart(length(h$contributors)), threads = 1))
      if (fl == 1 && i == 2) exact <- exactCheck(fit)
      list(logLik = fit$logLik, error = NA_character_)
    }, error = function(e) list(logLik = NA_real_, error = conditionMessage(e)))
    fits[[length(fits) + 1]] <- data.frame(case = case, persons = n, markers = length(markers), flavour = fl,
                                           known = hyps$known[i], unknowns = hyps$unknowns[i],
                                           logLik = f$logLik, error = f$error,
                                           time = proc.time()[["elapsed"]] - t, stringsAsFactors = FALSE)
  }
  list(fits = do.call(rbind, fits), exact = exact)
}

t2 <- proc.time()[["elapsed"]]
res2 <- mclapply(seq_len(nCases2), smallCase, mc.cores = cores, mc.preschedule = FALSE)
t2 <- proc.time()[["elapsed"]] - t2
crashed2 <- vapply(res2, inherits, TRUE, "try-error")
fits <- do.call(rbind, lapply(res2[!crashed2], `[[`, "fits"))

say("")
say("(2) Fits that stop with an error: %d small cases (2-3 people, 6-10 markers), %d fits, %.0f s",
    nCases2, nrow(fits), t2)
if (any(crashed2)) say("  %d cases lost with their worker: %s", sum(crashed2), as.character(res2[crashed2][[1]]))
table2 <- do.call(rbind, lapply(seq_along(flavours), function(fl) {
  x <- fits[fits$flavour == fl, ]
  data.frame(fits = flavours[fl], run = nrow(x), errors = percent(sum(!is.na(x$error)), nrow(x)),
             `mean time (s)` = sprintf("%.3f", mean(x$time)), `max time (s)` = sprintf("%.2f", max(x$time)),
             check.names = FALSE, stringsAsFactors = FALSE)
}))
sayTable(table2)
# The distinct messages, those that differ only in their numbers counted
# together (with one of them as the example).
errors <- fits$error[!is.na(fits$error)]
if (length(errors)) {
  kinds <- gsub("-?[0-9][0-9.e+-]*", "#", errors)
  say("  distinct messages (%d; counted together where they differ only in numbers):", length(unique(errors)))
  for (k in names(sort(table(kinds), decreasing = TRUE))) {
    say("    %5d  %s", sum(kinds == k), errors[kinds == k][1])
  }
} else say("  no fit ended with an error")

# (3) From the same fits: k against k + 1 unknowns, the same known people.
pairs <- list()
for (fl in seq_along(flavours)) {
  x <- fits[fits$flavour == fl & !is.na(fits$logLik), ]
  key <- paste(x$case, x$known)
  larger <- match(paste(key, x$unknowns + 1), paste(key, x$unknowns))
  have <- !is.na(larger)
  pairs[[fl]] <- data.frame(flavour = fl, persons = x$persons[have], known = x$known[have] != "",
                            k = x$unknowns[have], gap = x$logLik[have] - x$logLik[larger[have]])
}
pairs <- do.call(rbind, pairs)
say("")
say("(3) Nested pairs: k and k + 1 unknowns, the same known people; a pair is short when the larger fit's")
say("    maximum log-likelihood is below the smaller's by more than 1e-6 (gap = smaller - larger)")
table3 <- do.call(rbind, lapply(split(pairs, list(pairs$flavour, pairs$k), drop = TRUE), function(p) {
  data.frame(fits = flavours[p$flavour[1]], k = sprintf("%d -> %d", p$k[1], p$k[1] + 1), pairs = nrow(p),
             short = percent(sum(p$gap > 1e-6), nrow(p)), `by > 0.1` = percent(sum(p$gap > 0.1), nrow(p)),
             `worst gap` = sprintf("%.3g", max(p$gap)),
             check.names = FALSE, stringsAsFactors = FALSE)
}))
sayTable(table3[order(match(table3$fits, flavours)), ])
say("  over all: %s short, %s by more than 0.1, worst gap %.4g", percent(sum(pairs$gap > 1e-6), nrow(pairs)),
    percent(sum(pairs$gap > 0.1), nrow(pairs)), max(pairs$gap))

# ---------------------------------------------------------------- (4)

say("")
say("(4) The exact check: E[LR | Hd] of a random person at the Hd fit's parameters (expectedLR())")
if (!haveExpectedLR) {
  say("  skipped: this pellorin has no expectedLR()")
} else {
  exact <- c(lapply(ok1, `[[`, "exact"), lapply(res2[!crashed2], `[[`, "exact"))
  exact <- Filter(Negate(is.null), exact)
  bad <- Filter(function(e) !is.null(e$error), exact)
  good <- Filter(function(e) is.null(e$error), exact)
  at0 <- vapply(good, function(e) e$at0, 0)
  atFit <- vapply(good, function(e) e$atFit, 0)
  say("  %d Hd fits (%d from (1), the rest from (2)), %d with an error; %.2f s per call on average",
      length(exact), length(Filter(Negate(is.null), lapply(ok1, `[[`, "exact"))), length(bad),
      mean(vapply(exact, function(e) e$time, 0)))
  if (length(good)) {
    say("  fst 0:    largest |expected - 1| = %.3g", max(abs(at0 - 1), na.rm = TRUE))
    say("  fst %g: expected from %.4g to %.4g", fst, min(atFit, na.rm = TRUE), max(atFit, na.rm = TRUE))
  }
  for (m in unique(vapply(bad, function(e) e$error, ""))) say("  error: %s", m)
}

if (!is.null(outFile)) {
  writeLines(lines, outFile)
  cat(sprintf("\nsummary written to %s\n", outFile))
}
