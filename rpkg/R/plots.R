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
  modelFromArrays(model, info)
}

# The fits that a plot shows: one fit, or both fits of a likelihood
# ratio (Hp first), or a list of fits; named by hypothesis.
plotFits <- function(x, what) {
  if (inherits(x, "pellorinFit")) return(list(x))
  if (inherits(x, "pellorinLR")) return(list(Hp = x$hp, Hd = x$hd))
  if (is.list(x) && length(x) && all(vapply(x, inherits, NA, "pellorinFit"))) return(x)
  stop(what, " needs a fitHypothesis() or likelihoodRatio() result", call. = FALSE)
}

# The expected height of every allele cell split into its parts: the
# allelic signal each contributor keeps (after what stutters away) and the
# stutter the cell receives, at the most probable genotypes of the unknown
# contributors. The expected shape is linear in the mixture proportions,
# so each contributor's part is the shape with its proportion alone.
heightParts <- function(fit) {
  model <- assignedModel(fit)
  heights <- expectedHeights(model)
  contributors <- fit$hypothesis$contributors
  flat <- unclass(model)
  parts <- matrix(0, nrow(heights), length(contributors), dimnames = list(NULL, contributors))
  row <- 0L
  for (m in seq_len(flat$markerCount) - 1) {
    d <- markerData(flat, m)
    if (d$R == 0) next
    scale <- flat$peakCv[d$set + 1]^2 * flat$peakMean[d$set + 1]
    keep <- matrix(1, d$P, d$R)
    for (r in seq_len(d$R)) for (j in seq_along(d$from)) {
      keep[d$from[j] + 1, r] <- keep[d$from[j] + 1, r] - flat$stutterProportions[2 * d$set[r] + d$type[j] + 1]
    }
    for (c in seq_along(contributors)) {
      alone <- flat
      alone$mixtureProportions <- rep(0, length(flat$mixtureProportions))
      alone$mixtureProportions[d$set * d$nC + c] <- flat$mixtureProportions[d$set * d$nC + c]
      alone$stutterProportions[] <- 0
      shape <- expectedShapes(alone, m, d$known, d)
      parts[row + seq_len(d$P * d$R), c] <- as.vector(shape * keep * rep(scale, each = d$P))
    }
    row <- row + d$P * d$R
  }
  heights$stutter <- pmax(heights$expected - rowSums(parts), 0)
  cbind(heights, parts)
}

plotHeights <- function(fit, markers = NULL, main = NULL, ...) {
  fits <- plotFits(fit, "plotHeights")
  parts <- lapply(fits, function(f) {
    h <- heightParts(f)
    h <- h[!h$stutterOnly & h$position != "Q", ]
    if (!is.null(markers)) h <- h[h$marker %in% markers, ]
    h
  })
  first <- fits[[1]]
  all <- unique(parts[[1]]$marker)
  nR <- max(parts[[1]]$replicate)
  who <- unique(unlist(lapply(fits, function(f) f$hypothesis$contributors)))
  fill <- setNames(c(grDevices::hcl.colors(max(3, length(who)), "Dark 3")[seq_along(who)], "grey75"),
                   c(who, "stutter"))
  symbols <- c(19, 17, 15, 18)[(seq_len(nR) - 1) %% 4 + 1]
  old <- markerPanels(length(all), oma = c(5.5, 0, 3, 0))
  on.exit(graphics::par(old))
  nF <- length(fits)
  for (mk in all) {
    alleles <- unique(parts[[1]]$position[parts[[1]]$marker == mk])
    # One stacked bar per allele and hypothesis: the parts of replicate 1
    # (every replicate of a parameter set expects the same).
    stacks <- lapply(parts, function(h) {
      h <- h[h$marker == mk & h$replicate == 1, ]
      t(as.matrix(h[match(alleles, h$position), c(who[who %in% names(h)], "stutter"), drop = FALSE]))
    })
    observed <- vapply(seq_len(nR), function(r) {
      h <- parts[[1]][parts[[1]]$marker == mk & parts[[1]]$replicate == r, ]
      pmax(h$observed[match(alleles, h$position)], 0, na.rm = TRUE)
    }, numeric(length(alleles)))
    observed <- matrix(observed, nrow = length(alleles))
    top <- max(unlist(lapply(stacks, colSums)), observed, 100) * 1.1
    width <- 0.8 / nF
    graphics::plot(c(0.5, length(alleles) + 0.5), c(0, top), type = "n", xaxt = "n", xlab = "allele",
                   ylab = "height (RFU)", main = mk, cex.axis = 0.7, ...)
    graphics::axis(1, at = seq_along(alleles), labels = alleles, cex.axis = 0.75)
    for (k in seq_len(nF)) {
      st <- stacks[[k]]
      left <- seq_along(alleles) - 0.4 + (k - 1) * width
      for (a in seq_along(alleles)) {
        y <- c(0, cumsum(st[, a]))
        graphics::rect(left[a], y[-length(y)], left[a] + width, y[-1], col = fill[rownames(st)],
                       border = if (k == 1) "grey20" else "grey50", lty = if (k == 1) 1 else 2)
      }
    }
    for (r in seq_len(nR)) {
      graphics::points(seq_along(alleles) + (r - (nR + 1) / 2) * 0.12, observed[, r], pch = symbols[r],
                       cex = 0.9)
    }
    graphics::abline(h = first$hypothesis$replicates$threshold, lty = 3, col = "grey40")
  }
  if (is.null(main)) {
    main <- if (nF == 1) paste("Observed and expected peak heights under", describeHypothesis(first$hypothesis)) else
      paste("Observed and expected peak heights:",
            paste(sprintf("%s %s (%s bars)", names(fits), vapply(fits, function(f) describeHypothesis(f$hypothesis), ""),
                          c("left, solid", "right, dashed", "third", "fourth")[seq_len(nF)]), collapse = " against "))
  }
  graphics::mtext(main, side = 3, outer = TRUE, line = 1)
  graphics::par(fig = c(0, 1, 0, 1), oma = c(0, 0, 0, 0), mar = c(0, 0, 0, 0), new = TRUE)
  graphics::plot(0, 0, type = "n", bty = "n", xaxt = "n", yaxt = "n", xlab = "", ylab = "")
  graphics::legend("bottom", horiz = FALSE, ncol = min(6, length(fill) + nR + 1), bty = "n", cex = 0.85, xpd = TRUE,
                   legend = c(paste("expected:", names(fill)), sprintf("observed, replicate %d", seq_len(nR)),
                              "detection threshold"),
                   fill = c(fill, rep(NA, nR + 1)), border = c(rep("grey20", length(fill)), rep(NA, nR + 1)),
                   pch = c(rep(NA, length(fill)), symbols, NA), lty = c(rep(NA, length(fill) + nR), 3),
                   col = c(rep(NA, length(fill)), rep("black", nR), "grey40"))
  invisible(parts)
}

# The validations that a PP-plot shows: one, or those of both fits of a
# likelihood ratio, or of a list of fits or validations.
plotValidations <- function(x) {
  if (inherits(x, "pellorinValidation")) return(list(x))
  if (inherits(x, "pellorinFit")) return(list(validateModel(x)))
  if (inherits(x, "pellorinLR")) return(list(Hp = validateModel(x$hp), Hd = validateModel(x$hd)))
  if (is.list(x) && length(x)) return(lapply(x, function(v) if (inherits(v, "pellorinFit")) validateModel(v) else v))
  stop("plotPP needs a validateModel(), fitHypothesis() or likelihoodRatio() result", call. = FALSE)
}

plotPP <- function(validation, main = NULL, ...) {
  vs <- plotValidations(validation)
  if (!all(vapply(vs, inherits, NA, "pellorinValidation"))) {
    stop("plotPP needs a validateModel(), fitHypothesis() or likelihoodRatio() result", call. = FALSE)
  }
  markers <- unique(unlist(lapply(vs, function(v) v$fit$hypothesis$markers)))
  colours <- setNames(grDevices::hcl.colors(length(markers), "Dark 3"), markers)
  # The markers' legend in the outer margin, as many rows as it takes; the
  # envelopes' legend and the verdict under each panel, outside the square
  # that the points need.
  columns <- min(length(markers), if (length(vs) > 1) 10 else 5)
  rows <- ceiling(length(markers) / columns)
  old <- graphics::par(mfrow = c(1, length(vs)), oma = c(if (length(markers) > 1) 1 + 0.9 * (rows + 1) else 1, 0, 0, 0),
                       mar = c(9, 4, 4, 1), pty = "s")
  on.exit(graphics::par(old))
  # The user coordinate `lines` text lines below the panel.
  below <- function(lines) {
    u <- graphics::par("usr")
    u[3] - lines * graphics::par("csi") * diff(u[3:4]) / graphics::par("pin")[2]
  }
  shades <- c("grey85", "grey70")
  for (k in seq_along(vs)) {
    x <- vs[[k]]
    n <- x$n
    o <- order(x$values$pp)
    u <- x$values$pp[o]
    q <- (seq_len(n) - 0.5) / n
    label <- paste0(if (!is.null(names(vs))) paste0(names(vs)[k], ": "), describeHypothesis(x$fit$hypothesis))
    title <- if (is.null(main)) paste("PP-plot,", label) else if (length(vs) > 1) paste0(main, ", ", label) else main
    # A square panel on [0, 1] x [0, 1]: both axes are probabilities.
    graphics::plot(c(0, 1), c(0, 1), type = "n", xlab = "uniform quantile", ylab = "PP value", main = title,
                   xaxs = "i", yaxs = "i", ...)
    # The widest band (smallest level) first, the narrower ones over it.
    for (l in seq_len(nrow(x$envelope))) {
      d <- x$envelope$critical[l]
      grid <- c(0, q, 1)
      graphics::polygon(c(grid, rev(grid)), c(pmax(grid - d, 0), rev(pmin(grid + d, 1))),
                        col = shades[(l - 1) %% 2 + 1], border = NA)
    }
    graphics::abline(0, 1, col = "grey30")
    worst <- x$values[[sprintf("outside%g", 100 * x$envelope$level[1])]][o]
    graphics::points(q, u, pch = 19, cex = 0.6, col = colours[x$values$marker[o]])
    graphics::points(q[worst], u[worst], pch = 1, cex = 1.2, col = "black")
    graphics::mtext(sprintf("Kolmogorov-Smirnov distance %.4f, p = %.3g; %d peaks", x$distance, x$p.value, n),
                    side = 3, line = 0.3, cex = 0.75)
    levels <- nrow(x$envelope)
    graphics::legend(0.5, below(4.1), xjust = 0.5, yjust = 1, xpd = NA, bty = "n", cex = 0.75, ncol = 2,
                     legend = c(sprintf("envelope %g %%", 100 * x$envelope$level), "outside the widest"),
                     fill = c(shades[(seq_len(levels) - 1) %% 2 + 1], NA), border = c(rep(NA, levels), NA),
                     pch = c(rep(NA, levels), 1), col = c(rep(NA, levels), "black"))
    graphics::legend(0.5, below(6.2), xjust = 0.5, yjust = 1, xpd = NA, bty = "n", cex = 0.7,
                     legend = strwrap(validationVerdict(x), width = 64))
    graphics::box()
  }
  if (length(markers) > 1) {
    graphics::par(pty = "m")
    graphics::par(fig = c(0, 1, 0, 1), oma = c(0, 0, 0, 0), mar = c(0, 0, 0, 0), new = TRUE)
    graphics::plot(0, 0, type = "n", bty = "n", xaxt = "n", yaxt = "n", xlab = "", ylab = "", xaxs = "i", yaxs = "i")
    graphics::legend("bottom", ncol = columns, bty = "n", cex = 0.7,
                     legend = markers, pch = 19, col = colours, title = "points coloured by marker", xpd = TRUE)
  }
  invisible(vs)
}

plotLR <- function(lr, main = NULL, ...) {
  if (!inherits(lr, "pellorinLR")) stop("plotLR needs a likelihoodRatio() result", call. = FALSE)
  m <- lr$markers
  if (is.null(main)) {
    main <- sprintf("log10 LR per marker (total %.2f)\nHp: %s   against   Hd: %s", lr$log10LR,
                    describeHypothesis(lr$hp$hypothesis), describeHypothesis(lr$hd$hypothesis))
  }
  value <- rev(m$log10LR)
  # The axis covers every bar, negative ones included, and their labels.
  span <- range(0, value, na.rm = TRUE)
  pad <- 0.18 * max(diff(span), 1)
  limits <- c(span[1] - if (span[1] < 0) pad else 0, span[2] + if (span[2] > 0 || span[1] == 0) pad else 0)
  old <- graphics::par(mar = c(4, 7, 4.5, 1))
  on.exit(graphics::par(old))
  mids <- graphics::barplot(value, names.arg = rev(m$marker), horiz = TRUE, las = 1,
                            col = ifelse(value >= 0, "#1b6ca8", "#d1495b"), border = NA,
                            xlab = "log10 likelihood ratio", main = main, cex.names = 0.8, cex.main = 0.95,
                            xlim = limits, ...)
  graphics::abline(v = 0, col = "grey30")
  graphics::text(value, mids, sprintf("%.2f", value), pos = ifelse(value >= 0, 4, 2), cex = 0.7, xpd = TRUE)
  graphics::mtext(sprintf("%s parameters; fst %s", lr$parameters, format(lr$hp$hypothesis$settings$fst)),
                  side = 1, line = 2.8, adj = 1, cex = 0.7)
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

# A grid of one panel per marker with outer margins `oma` for the plot's
# title and key; returns the graphical parameters to restore.
markerPanels <- function(n, oma = c(2.5, 0, 2.5, 0)) {
  columns <- ceiling(sqrt(n * 1.3))
  graphics::par(mfrow = c(ceiling(n / columns), columns), mar = c(3, 3, 2, 0.5), mgp = c(1.8, 0.5, 0), oma = oma)
}
