# The demonstration: a simulated two-person mixture over twenty markers,
# evaluated with the pellorin package as a forensic user would: the
# likelihood under the prosecution and the defence hypothesis, the
# likelihood ratio, a maximum-likelihood fit of the peak-height parameters
# under both, and a plot of observed against expected peak heights.
#
# Usage: Rscript demo/pellorin-demo.R <source root> <PNG file>

suppressPackageStartupMessages(library(pellorin))
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) == 2)
root <- normalizePath(args[1])
plotFile <- args[2]
source(file.path(root, "demo", "simulate.R"))
threads <- 0L

# --- The case --------------------------------------------------------------
frequencies <- readFrequencies(system.file("extdata", "norSTR_NorskDB_v2023.txt", package = "pellorin"))
truth <- list(mixture = c(victim = 0.7, suspect = 0.3), mean = 1500, cv = 0.25,
              degradation = 0.85, stutter = c(0.08, 0.015))
replicates <- list(set = c(1, 1), threshold = c(50, 50), dropin = c(0.05, 0.05),
                   dropinRate = c(0.01, 0.01))
sim <- simulateMixture(frequencies, c("victim", "suspect"), truth, replicates, seed = 2024)
fst <- 0.01

# Hp: the victim and the suspect. Hd: the victim and an unknown person. The
# suspect's profile counts as typed in the sub-population correction under
# both hypotheses.
hypothesis <- function(second, known) {
  parameters <- truth
  names(parameters$mixture) <- c("victim", second)
  buildModel(mixtureCase(frequencies, sim$profiles, sim$heights, c("victim", second), known = known,
                         typed = c("victim", "suspect"), parameters, replicates, fst))
}
models <- list(Hp = hypothesis("suspect", c("victim", "suspect")),
               Hd = hypothesis("unknown", "victim"))

cat("Pellorin demonstration: a two-person mixture (victim 70%, suspect 30%),\n")
cat(sprintf("%d markers, %d replicates, peak heights simulated from the gamma model (seed 2024),\n",
            models$Hp$markerCount, length(replicates$threshold)))
cat("allele frequencies from the Norwegian table (norSTR, MIT licence), theta 0.01.\n\n")
cat(sprintf("Genotype combinations per evaluation: Hp %d, Hd %d\n\n",
            sum(models$Hp$combinationCount), sum(models$Hd$combinationCount)))

# --- Parameters ------------------------------------------------------------
# The fitted parameters: the second contributor's mixture proportion, the
# peak-height mean and coefficient of variation, the degradation base and
# the back and forward stutter proportions.
parameterNames <- c("mixture2", "mean", "cv", "degradation", "backStutter", "forwardStutter")
lower <- c(0.01, 100, 0.05, 0.3, 0, 0)
upper <- c(0.99, 20000, 1.5, 1, 0.3, 0.1)
withParameters <- function(model, x) {
  model$mixtureProportions <- c(1 - x[1], x[1])
  model$peakMean <- x[2]
  model$peakCv <- x[3]
  model$degradationBase <- x[4]
  model$stutterProportions <- x[5:6]
  model
}
truthVector <- c(truth$mixture[2], truth$mean, truth$cv, truth$degradation, truth$stutter)
start <- c(0.5, 1000, 0.4, 0.9, 0.05, 0.01)

logLik <- function(model, x) loglikGamma_allcomb1(withParameters(model, x), threads)
showParameters <- function(x) {
  sprintf("mixture %.3f/%.3f  mean %7.1f  cv %.3f  degradation %.3f  stutter %.4f %.4f",
          1 - x[1], x[1], x[2], x[3], x[4], x[5], x[6])
}

cat("At the simulation's parameters:\n")
at <- vapply(models, logLik, 0, x = truthVector)
cat(sprintf("  log-likelihood  Hp %.4f   Hd %.4f   log10 LR %.3f\n\n", at["Hp"], at["Hd"],
            (at["Hp"] - at["Hd"]) / log(10)))

# --- Maximum-likelihood fit with optim() -----------------------------------
fit <- function(name) {
  model <- models[[name]]
  evaluations <- 0L
  best <- -Inf
  objective <- function(x) {
    evaluations <<- evaluations + 1L
    value <- logLik(model, x)
    if (value > best) best <<- value
    if (evaluations %% 50L == 0L) {
      cat(sprintf("  %s  evaluation %4d  best log-likelihood %.4f\n", name, evaluations, best))
    }
    -value
  }
  cat(sprintf("Fitting under %s (optim, L-BFGS-B, from %s)\n", name, showParameters(start)))
  time <- system.time(
    result <- optim(start, objective, method = "L-BFGS-B", lower = lower, upper = upper,
                    control = list(parscale = c(0.1, 500, 0.1, 0.1, 0.02, 0.005), factr = 1e7))
  )[["elapsed"]]
  cat(sprintf("  %s  done: %d evaluations in %.2f s (%.2f ms each), convergence code %d\n",
              name, evaluations, time, 1000 * time / evaluations, result$convergence))
  cat(sprintf("  %s  maximum log-likelihood %.4f at %s\n\n", name, -result$value,
              showParameters(result$par)))
  list(par = result$par, logLik = -result$value, time = time, evaluations = evaluations)
}
fitTime <- system.time(fits <- lapply(setNames(names(models), names(models)), fit))[["elapsed"]]

cat("Simulation's parameters:         ", showParameters(truthVector), "\n\n")
log10LR <- (fits$Hp$logLik - fits$Hd$logLik) / log(10)
cat(sprintf("Maximum log-likelihood  Hp %.4f   Hd %.4f\n", fits$Hp$logLik, fits$Hd$logLik))
cat(sprintf("log10 likelihood ratio (Hp against Hd, fitted parameters): %.3f  (LR = %.3g)\n",
            log10LR, 10^log10LR))

# Under Hd, the most probable genotype of the unknown person at each marker.
hd <- withParameters(models$Hd, fits$Hd$par)
slots <- loglikGamma_allcomb2(hd, threads)
info <- attr(hd, "case")$markers
agree <- 0L
for (m in seq_len(hd$markerCount)) {
  block <- slots[hd$combinationOffset[m] + seq_len(hd$combinationCount[m])]
  g <- which.max(block) - 1L
  alleles <- info[[m]]$alleles[hd$genotypeAlleles[hd$genotypeOffset[m] + 2 * g + 1:2] + 1]
  if (identical(sort(alleles), sort(sim$profiles$suspect[[names(info)[m]]]))) agree <- agree + 1L
}
cat(sprintf("Under Hd the unknown's most probable genotype is the suspect's at %d of %d markers.\n",
            agree, hd$markerCount))
cat(sprintf("Time: fitting both hypotheses %.2f s (%d evaluations of loglikGamma_allcomb1), threads %d\n",
            fitTime, fits$Hp$evaluations + fits$Hd$evaluations, threads))

# --- Plot: observed against expected peak heights under Hp ------------------
heights <- expectedHeights(withParameters(models$Hp, fits$Hp$par))
heights <- heights[!heights$stutterOnly & heights$position != "Q", ]
png(plotFile, width = 1800, height = 1350, res = 120)
par(mfrow = c(4, 5), mar = c(3, 3, 2, 0.5), mgp = c(1.8, 0.5, 0), oma = c(2.5, 0, 2.5, 0))
colours <- c("#1b6ca8", "#d1495b")
for (mk in unique(heights$marker)) {
  h <- heights[heights$marker == mk, ]
  alleles <- unique(h$position)
  obs <- matrix(0, length(replicates$threshold), length(alleles))
  expv <- obs
  for (i in seq_len(nrow(h))) {
    j <- match(h$position[i], alleles)
    obs[h$replicate[i], j] <- max(h$observed[i], 0, na.rm = TRUE)
    expv[h$replicate[i], j] <- h$expected[i]
  }
  top <- max(obs, expv, 100) * 1.1
  mids <- barplot(obs, beside = TRUE, names.arg = alleles, col = adjustcolor(colours, 0.45),
                  border = colours, ylim = c(0, top), main = mk, cex.names = 0.8, cex.axis = 0.7,
                  ylab = "height (RFU)")
  points(mids, expv, pch = 19, col = colours, cex = 0.9)
  abline(h = replicates$threshold[1], lty = 3, col = "grey40")
}
mtext(sprintf("Observed (bars) and expected (dots) peak heights under Hp at the fitted parameters; log10 LR %.2f",
              log10LR), side = 3, outer = TRUE, line = 0.8)
mtext("replicate 1 blue, replicate 2 red; dotted line: detection threshold", side = 1,
      outer = TRUE, line = 1)
invisible(dev.off())
cat(sprintf("Plot of observed against expected peak heights: %s\n", normalizePath(plotFile)))
