# Plots of a case, in base graphics: observed against expected peak
# heights, the probability-probability plot of a validation, and the
# per-marker likelihood ratio.

# The fitted model with every unknown contributor given its genotype in
# the most probable combination of each marker.
assignedModel <- function(fit) {
  info <- attr(fit$model, "case")
  model <- unclass(fit$model)
  nC <- model$contributorCount
  for (m in seq_len(model$markerCount)) {
    post <- markerPosterior(fit$model, m, fit$threads)
    if (is.null(post)) next
    best <- which.max(post$probability)
    model$knownGenotype[(m - 1) * nC + post$unknown] <- as.integer(post$digits[best, ])
    model$knownCount[m] <- nC
    model$combinationCount[m] <- 1L
  }
  pellorinModel(model, info)
}

plotHeights <- function(fit, markers = NULL, main = NULL, ...) {
  if (!inherits(fit, "pellorinFit")) stop("plotHeights needs a fitHypothesis() result", call. = FALSE)
  heights <- expectedHeights(assignedModel(fit))
  heights <- heights[!heights$stutterOnly & heights$position != "Q", ]
  if (!is.null(markers)) heights <- heights[heights$marker %in% markers, ]
  all <- unique(heights$marker)
  nR <- max(heights$replicate)
  threshold <- fit$hypothesis$replicates$threshold
  colours <- replicateColours(nR)
  old <- markerPanels(length(all))
  on.exit(graphics::par(old))
  for (mk in all) {
    h <- heights[heights$marker == mk, ]
    alleles <- unique(h$position)
    obs <- matrix(0, nR, length(alleles))
    expv <- obs
    for (i in seq_len(nrow(h))) {
      j <- match(h$position[i], alleles)
      obs[h$replicate[i], j] <- max(h$observed[i], 0, na.rm = TRUE)
      expv[h$replicate[i], j] <- h$expected[i]
    }
    top <- max(obs, expv, 100) * 1.1
    mids <- graphics::barplot(obs, beside = TRUE, names.arg = alleles,
                              col = grDevices::adjustcolor(colours, 0.45), border = colours,
                              ylim = c(0, top), main = mk, cex.names = 0.8, cex.axis = 0.7,
                              ylab = "height (RFU)", ...)
    graphics::points(mids, expv, pch = 19, col = colours, cex = 0.9)
    graphics::abline(h = threshold, lty = 3, col = "grey40")
  }
  if (is.null(main)) {
    main <- paste("Observed (bars) and expected (dots) peak heights under", describeHypothesis(fit$hypothesis))
  }
  graphics::mtext(main, side = 3, outer = TRUE, line = 0.8)
  graphics::mtext(paste0(paste(sprintf("replicate %d", seq_len(nR)), collapse = ", "),
                         " in the colours of their bars; dotted line: detection threshold",
                         if (length(fit$hypothesis$unknowns)) "; unknowns at their most probable genotypes"),
                  side = 1, outer = TRUE, line = 1, cex = 0.8)
  invisible(heights)
}

plotPP <- function(validation, main = NULL, ...) {
  if (!inherits(validation, "pellorinValidation")) stop("plotPP needs a validateModel() result", call. = FALSE)
  x <- validation
  n <- x$n
  o <- order(x$values$pp)
  u <- x$values$pp[o]
  q <- (seq_len(n) - 0.5) / n
  if (is.null(main)) main <- paste("PP-plot under", describeHypothesis(x$fit$hypothesis))
  graphics::plot(c(0, 1), c(0, 1), type = "n", xlab = "uniform quantile", ylab = "PP value",
                 main = main, asp = 1, ...)
  shades <- c("grey85", "grey70")
  # The widest band (smallest level) first, the narrower ones over it.
  for (l in seq_len(nrow(x$envelope))) {
    d <- x$envelope$critical[l]
    grid <- c(0, q, 1)
    graphics::polygon(c(grid, rev(grid)), c(pmax(grid - d, 0), rev(pmin(grid + d, 1))),
                      col = shades[(l - 1) %% 2 + 1], border = NA)
  }
  graphics::abline(0, 1, col = "grey30")
  worst <- x$values[[sprintf("outside%g", 100 * x$envelope$level[1])]][o]
  graphics::points(q, u, pch = 19, cex = 0.6, col = ifelse(worst, "#d1495b", "#1b6ca8"))
  graphics::legend("topleft", bty = "n", cex = 0.8,
                   legend = c(sprintf("Kolmogorov-Smirnov envelope %g %%", 100 * x$envelope$level),
                              "outside the widest envelope"),
                   fill = c(shades[(seq_len(nrow(x$envelope)) - 1) %% 2 + 1], NA),
                   border = c(rep(NA, nrow(x$envelope)), NA),
                   pch = c(rep(NA, nrow(x$envelope)), 19), col = c(rep(NA, nrow(x$envelope)), "#d1495b"))
  graphics::mtext(validationVerdict(x), side = 1, line = 4, cex = 0.7)
  invisible(x)
}

plotLR <- function(lr, main = NULL, ...) {
  if (!inherits(lr, "pellorinLR")) stop("plotLR needs a likelihoodRatio() result", call. = FALSE)
  m <- lr$markers
  if (is.null(main)) main <- sprintf("log10 LR per marker (total %.2f)", lr$log10LR)
  old <- graphics::par(mar = c(4, 7, 3, 1))
  on.exit(graphics::par(old))
  graphics::barplot(rev(m$log10LR), names.arg = rev(m$marker), horiz = TRUE, las = 1,
                    col = ifelse(rev(m$log10LR) >= 0, "#1b6ca8", "#d1495b"), border = NA,
                    xlab = "log10 likelihood ratio", main = main, cex.names = 0.8,
                    xlim = range(0, m$log10LR, na.rm = TRUE) * 1.05, ...)
  graphics::abline(v = 0, col = "grey30")
  invisible(lr)
}

plot.pellorinFit <- function(x, ...) plotHeights(x, ...)
plot.pellorinValidation <- function(x, ...) plotPP(x, ...)
plot.pellorinLR <- function(x, ...) plotLR(x, ...)

# The evidence as an electropherogram-like view: one panel per marker, the
# peaks of every replicate side by side at their alleles, and the
# detection threshold (one per replicate, or one for all) as a line.
plotEvidence <- function(peaks, threshold = NULL, main = "Evidence: peak heights per marker and replicate") {
  samples <- unique(c(attr(peaks, "markers")$sample, peaks$sample))
  all <- unique(c(attr(peaks, "markers")$marker, peaks$marker))
  nR <- length(samples)
  colours <- replicateColours(nR)
  old <- markerPanels(length(all))
  on.exit(graphics::par(old))
  for (mk in all) {
    p <- peaks[peaks$marker == mk, , drop = FALSE]
    alleles <- alleleOrder(unique(p$allele))
    heights <- matrix(0, nR, length(alleles))
    heights[cbind(match(p$sample, samples), match(p$allele, alleles))] <- p$height
    graphics::barplot(heights, beside = TRUE, names.arg = alleles, col = colours, border = NA,
                      ylim = c(0, max(heights, threshold, 100) * 1.1), main = mk, cex.names = 0.8,
                      cex.axis = 0.7, ylab = "height (RFU)")
    if (length(threshold)) graphics::abline(h = unique(threshold), lty = 2, col = "#d1495b")
  }
  graphics::mtext(main, side = 3, outer = TRUE, line = 0.8)
  graphics::mtext(paste0(paste(sprintf("%s", samples), collapse = ", "), " in the colours of their bars",
                         if (length(threshold)) "; dashed line: detection threshold"),
                  side = 1, outer = TRUE, line = 1, cex = 0.8)
  invisible(peaks)
}

# The colours of replicates in the plots of peaks.
replicateColours <- function(n) {
  if (n <= 2) c("#1b6ca8", "#d1495b")[seq_len(n)] else grDevices::hcl.colors(n, "Dark 3")
}

# A grid of one panel per marker with room for the plot's title and key;
# returns the graphical parameters to restore.
markerPanels <- function(n) {
  columns <- ceiling(sqrt(n * 1.3))
  graphics::par(mfrow = c(ceiling(n / columns), columns), mar = c(3, 3, 2, 0.5),
                mgp = c(1.8, 0.5, 0), oma = c(2.5, 0, 2.5, 0))
}
