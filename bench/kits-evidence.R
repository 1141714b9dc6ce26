# Evidence for cases typed with two kits, per-marker calibration and
# locus-specific amplification, on cases drawn by simulateCase():
#
#   (a) the fitted per-kit peak means and cvs and the amplification spread
#       against the truth;
#   (b) true donors' log10 LR with the new options, with the old single
#       setting (one stutter pair, one peak mean, no amplification), and
#       the old setting's LR on the same genotypes simulated without the
#       effects (no amplification, one stutter pair for every marker);
#   (c) random non-donors per case: the share with LR > 1 under each
#       analysis, at Hd's fitted parameters;
#   and the cost: time to an LR (Hp and Hd fitted) for 3 and 4 persons.
#
# Usage: Rscript bench/kits-evidence.R <root> [cases] [non-donors] [workers] [costs: TRUE/FALSE] [known: C1/none] [mean]
# (known: the hypotheses condition on contributor C1, or on nobody: Hd
# then has two unknowns and Hp the person of interest and one).
# with the package installed (R_LIBS). Not a test: it takes minutes.
args <- commandArgs(trailingOnly = TRUE)
root <- if (length(args) >= 1) args[1] else "."
nCases <- if (length(args) >= 2) as.integer(args[2]) else 8L
nRandom <- if (length(args) >= 3) as.integer(args[3]) else 1000L
workers <- if (length(args) >= 4) as.integer(args[4]) else 4L
costs <- if (length(args) >= 5) as.logical(args[5]) else TRUE
conditioned <- if (length(args) >= 6 && args[6] == "none") character() else "C1"
peakMean <- if (length(args) >= 7) as.numeric(args[7]) else 1500
suppressPackageStartupMessages(library(pellorin))
freq <- readFrequencies(system.file("extdata", "norSTR_NorskDB_v2023.txt", package = "pellorin"))
bins <- as.data.frame(readKit(system.file("extdata", "example-kit-bins.txt", package = "pellorin")))

# Two kits: A types the example panel's 20 markers, B 12 of them with
# fragments 30 bp longer; each marker's back stutter in 0.03-0.15, its
# forward stutter in 0.005-0.02, its threshold 50-90 RFU (the kits'
# calibration, which the simulation draws from and the analysis reads).
set.seed(20270105)
markersA <- unique(bins$marker)
markersB <- markersA[c(1, 2, 3, 5, 7, 9, 11, 12, 14, 16, 18, 20)]
calibrate <- function(markers, threshold) {
  data.frame(marker = markers, Threshold = round(stats::runif(length(markers), threshold[1], threshold[2])),
             BackStutter = round(stats::runif(length(markers), 0.03, 0.15), 3),
             ForwardStutter = round(stats::runif(length(markers), 0.005, 0.02), 4), stringsAsFactors = FALSE)
}
calA <- calibrate(markersA, c(50, 70))
calB <- calibrate(markersB, c(60, 90))
kitRows <- function(markers, shift, cal) {
  k <- bins[bins$marker %in% markers, c("marker", "allele", "size")]
  k$size <- k$size + shift
  merge(k, cal, by = "marker", sort = FALSE)
}
simKits <- list(kitRows(markersA, 0, calA), kitRows(markersB, 30, calB))
flatKits <- lapply(simKits, function(k) k[c("marker", "allele", "size", "Threshold")])
dir <- tempfile("kits-evidence")
dir.create(dir)
readAs <- function(k, name) {
  f <- file.path(dir, paste0(name, ".csv"))
  utils::write.csv(data.frame(Marker = k$marker, Allele = k$allele, Size = k$size, Threshold = k$Threshold,
                              BackStutter = k$BackStutter, ForwardStutter = k$ForwardStutter), f, row.names = FALSE)
  readKit(f, name = name)
}
kits <- list(rep1 = readAs(simKits[[1]], "kitA"), rep2 = readAs(simKits[[2]], "kitB"))
truth <- list(mean = peakMean, cv = 0.2, degradation = 0.9, amplification = 0.3)

analyses <- list(
  old = list(stutter = "one", peakParameters = "shared", amplification = "none"),
  kit = list(stutter = "kit", peakParameters = "per kit", amplification = "none"),
  full = list(stutter = "kit", peakParameters = "per kit", amplification = "per marker"))
# Costed too: each marker's stutter estimated.
costed <- c(analyses, list(perMarker = list(stutter = "per marker", peakParameters = "per kit",
                                            amplification = "none")))

hyp <- function(ev, known, unknowns, refs, a) {
  suppressWarnings(do.call(hypothesis, c(list(ev, freq, known = known, unknowns = unknowns, references = refs,
                                              kit = kits), a)))
}
fitPair <- function(ev, refs, a, poi, known, n = 2L) {
  t <- system.time({
    fp <- fitHypothesis(hyp(ev, c(known, poi), n - length(known) - 1L, refs, a), starts = 1, threads = 1)
    fd <- fitHypothesis(hyp(ev, known, n - length(known), refs, a), starts = 1, threads = 1)
  })[["elapsed"]]
  list(fp = fp, fd = fd, log10LR = (fp$logLik - fd$logLik) / log(10), time = t)
}

# log10 LR of random people at Hd's fitted parameters, each of Hd's
# unknowns' places equally likely (the mean of the ratios over the
# places, as the search takes it): every marker's Hp and Hd
# log-likelihood once per distinct genotype there (the k-th hypothesis
# takes each marker's k-th genotype), Hd typing the random person as it
# types the person of interest.
randomLRs <- function(fd, ev, known, a, profiles) {
  markers <- fd$hypothesis$markers
  key <- function(g) paste(sort(g), collapse = "/")
  distinct <- lapply(setNames(markers, markers), function(mk) unique(vapply(profiles, function(p) key(p[[mk]]), "")))
  K <- max(lengths(distinct))
  places <- seq_along(fd$hypothesis$unknowns)
  hpLL <- lapply(places, function(i) lapply(distinct, function(d) setNames(numeric(length(d)), d)))
  hdLL <- hpLL[[1]]
  for (k in seq_len(K)) {
    x <- lapply(setNames(markers, markers), function(mk) {
      d <- distinct[[mk]]
      strsplit(d[(k - 1) %% length(d) + 1], "/", fixed = TRUE)[[1]]
    })
    refs <- c(fd$hypothesis$profiles[known], list(X = x))
    nU <- length(places)
    hp <- hyp(ev, c(known, "X"), nU - 1L, refs, a)
    hd <- suppressWarnings(do.call(hypothesis, c(list(ev, freq, known = known, unknowns = nU, references = refs,
                                                      typed = c(known, "X"), kit = kits), a)))
    ld <- pellorin:::amplifiedMarkerLogLiks(hd$model, fd$parameters, markers, 1)
    for (i in places) {
      hpPar <- pellorin:::hpParameters(fd$parameters, hp, i)
      lp <- pellorin:::amplifiedMarkerLogLiks(hp$model, hpPar, markers, 1)
      for (mk in markers) hpLL[[i]][[mk]][[key(x[[mk]])]] <- lp[[mk]]
    }
    for (mk in markers) hdLL[[mk]][[key(x[[mk]])]] <- ld[[mk]]
  }
  vapply(profiles, function(p) {
    byPlace <- vapply(places, function(i) {
      sum(vapply(markers, function(mk) hpLL[[i]][[mk]][[key(p[[mk]])]] - hdLL[[mk]][[key(p[[mk]])]], 0))
    }, 0)
    (max(byPlace) + log(mean(exp(byPlace - max(byPlace))))) / log(10)
  }, 0)
}

oneCase <- function(i) {
  sim <- simulateCase(freq, contributors = 2L, kit = simKits, mean = truth$mean, cv = truth$cv,
                      degradation = truth$degradation, amplification = truth$amplification, dropin = 0, seed = i)
  flat <- simulateCase(freq, contributors = 2L, kit = flatKits, mean = truth$mean, cv = truth$cv,
                       degradation = truth$degradation, stutter = c(mean(c(calA$BackStutter, calB$BackStutter)),
                                                                    mean(c(calA$ForwardStutter, calB$ForwardStutter))),
                       amplification = 0, dropin = 0, seed = i)
  refs <- sim$references[c("C1", "C2")]
  fits <- lapply(analyses, function(a) fitPair(sim$evidence, refs, a, "C2", conditioned))
  flatOld <- fitPair(flat$evidence, flat$references[c("C1", "C2")], analyses$old, "C2", conditioned)
  set.seed(1000 + i)
  profiles <- pellorin:::candidateProfiles(pellorin:::randomProfiles(freq, fits$old$fd$hypothesis$markers, nRandom))
  random <- lapply(names(analyses), function(n) randomLRs(fits[[n]]$fd, sim$evidence, conditioned, analyses[[n]],
                                                          profiles))
  names(random) <- names(analyses)
  full <- fits$full$fd$parameters
  list(case = i, mixtureC2 = sim$truth$mixture[["C2"]],
       log10LR = vapply(fits, `[[`, 0, "log10LR"), flatOld = flatOld$log10LR,
       meanA = full$mean, meanB = full$kits[["kitB"]][["mean"]], cvA = full$cv, cvB = full$kits[["kitB"]][["cv"]],
       spread = full$amplification, oldStutter = fits$old$fd$parameters$stutter,
       exceed = vapply(random, function(v) mean(v > 0), 0), time = vapply(fits, `[[`, 0, "time"))
}

cat(sprintf("%d two-person cases, two kits (20 and 12 markers), per-marker stutter and thresholds, amplification sdlog %.1f; %d random non-donors each; conditioned on %s\n",
            nCases, truth$amplification, nRandom, if (length(conditioned)) "C1" else "nobody"))
started <- Sys.time()
results <- parallel::mclapply(seq_len(nCases), function(i) tryCatch(oneCase(i), error = function(e) conditionMessage(e)),
                              mc.cores = workers)
failed <- vapply(results, is.character, NA)
if (any(failed)) cat("failed cases:", paste(unlist(results[failed]), collapse = "; "), "\n")
results <- results[!failed]
col <- function(name) do.call(rbind, lapply(results, `[[`, name))
cat(sprintf("\n(a) Hd's fit with every option (truth: mean %g in both kits, cv 0.2, spread 0.3 per marker and replicate)\n",
            truth$mean))
a <- data.frame(case = sapply(results, `[[`, "case"), meanA = col("meanA")[, 1], meanB = col("meanB")[, 1],
                cvA = col("cvA")[, 1], cvB = col("cvB")[, 1], spread = col("spread")[, 1])
print(round(a, 3), row.names = FALSE)
cat(sprintf("median: mean A %.0f, mean B %.0f, cv A %.3f, cv B %.3f, spread %.3f\n", median(a$meanA), median(a$meanB),
            median(a$cvA), median(a$cvB), median(a$spread)))
cat("\n(b) true donor C2's log10 LR\n")
b <- data.frame(case = a$case, share = round(sapply(results, `[[`, "mixtureC2"), 3), col("log10LR"),
                flatOld = sapply(results, `[[`, "flatOld"))
print(round(b, 2), row.names = FALSE)
cat(sprintf("mean: old %.2f, kit %.2f, full %.2f; the same genotypes without the effects (old analysis) %.2f\n",
            mean(b$old), mean(b$kit), mean(b$full), mean(b$flatOld)))
cat("\n(c) share of random non-donors with LR > 1 (Hd's parameters)\n")
ex <- col("exceed")
print(data.frame(case = a$case, round(100 * ex, 2)), row.names = FALSE)
cat(sprintf("over all cases: old %.2f %%, kit %.2f %%, full %.2f %%\n", 100 * mean(ex[, "old"]),
            100 * mean(ex[, "kit"]), 100 * mean(ex[, "full"])))
cat(sprintf("\ntime to LR (Hp and Hd fits, 1 thread), mean over the cases: old %.2f s, kit %.2f s, full %.2f s\n",
            mean(col("time")[, "old"]), mean(col("time")[, "kit"]), mean(col("time")[, "full"])))
cat(sprintf("evidence run: %.1f min\n", as.numeric(difftime(Sys.time(), started, units = "mins"))))

if (costs) {
  cat("\nCost: time to LR (Hp and Hd fitted, 1 thread) of one simulated case per size\n")
  for (n in 3:4) {
    sim <- simulateCase(freq, contributors = n, kit = simKits, mean = truth$mean, cv = truth$cv,
                        degradation = truth$degradation, amplification = truth$amplification, dropin = 0, seed = 7)
    poi <- paste0("C", n)
    known <- "C1"
    refs <- sim$references[c(known, poi)]
    for (name in names(costed)) {
      a <- costed[[name]]
      t <- system.time({
        fp <- fitHypothesis(hyp(sim$evidence, c(known, poi), n - 2L, refs, a), starts = 1, threads = 1)
        fd <- fitHypothesis(hyp(sim$evidence, known, n - 1L, refs, a), starts = 1, threads = 1)
      })[["elapsed"]]
      cat(sprintf("  %d persons, %-9s: %6.2f s (log10 LR %.2f)\n", n, name, t, (fp$logLik - fd$logLik) / log(10)))
    }
  }
}
