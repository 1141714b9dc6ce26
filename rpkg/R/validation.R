# Validation of a fitted model through probability-probability values:
# for every observed peak, the probability under the model, given all
# other peaks of the marker, that a peak seen there is at most as high as
# the one observed. From the cumulative entry point: the marker
# likelihood with the peak's term replaced by P(T - 1 < height <= y),
# divided by the same with P(T - 1 < height) (upper bound infinity, a
# drop-in's interval probability then 1). Under the model the values are
# close to uniform; a Kolmogorov-Smirnov band around the diagonal is the
# simultaneous envelope.

# Critical value of the Kolmogorov-Smirnov distance for n values at level
# alpha (Stephens's approximation, accurate to a few per cent from n = 5).
ksCritical <- function(n, alpha) {
  sqrt(-0.5 * log(alpha / 2)) / (sqrt(n) + 0.12 + 0.11 / sqrt(n))
}

# Asymptotic p-value of a Kolmogorov-Smirnov distance d for n values.
ksPValue <- function(n, d) {
  lambda <- d * (sqrt(n) + 0.12 + 0.11 / sqrt(n))
  if (lambda < 0.2) return(1)
  k <- 1:100
  min(1, max(0, 2 * sum((-1)^(k - 1) * exp(-2 * k^2 * lambda^2))))
}

validateModel <- function(fit, levels = c(0.01, 0.05), threads = fit$threads) {
  if (!inherits(fit, "pellorinFit")) stop("validateModel needs a fitHypothesis() result", call. = FALSE)
  refuseAmplified(fit, "validateModel()")
  if (!is.numeric(levels) || !length(levels) || any(!(levels > 0 & levels < 1))) {
    stop("levels must be probabilities between 0 and 1", call. = FALSE)
  }
  levels <- sort(levels)
  model <- fit$model
  cells <- cellTable(model)
  marker <- match(cells$marker, names(attr(model, "case")$markers))
  threshold <- model$detectionThreshold[model$replicateOffset[marker] + cells$replicate]
  observed <- !is.na(cells$height) & cells$height >= threshold
  below <- loglikGamma_cumprob(model, 0, model$dropinLogCumulative, threads)
  total <- loglikGamma_cumprob(model, Inf, numeric(length(model$dropinLogCumulative)), threads)
  values <- cells[observed, c("marker", "allele", "replicate", "height")]
  values$pp <- below[cells$cell[observed]] / total[cells$cell[observed]]
  rownames(values) <- NULL
  n <- nrow(values)
  u <- sort(values$pp)
  i <- seq_len(n)
  distance <- if (n) max(i / n - u, u - (i - 1) / n) else NA_real_
  critical <- ksCritical(n, levels)
  # A point leaves the band at a level when the empirical distribution
  # at it lies farther than the critical distance from the uniform.
  rank <- rank(values$pp, ties.method = "first")
  for (l in seq_along(levels)) {
    values[[sprintf("outside%g", 100 * levels[l])]] <-
      rank / n - values$pp > critical[l] | values$pp - (rank - 1) / n > critical[l]
  }
  envelope <- data.frame(level = levels, critical = critical, pass = !(distance > critical))
  structure(list(values = values, n = n, distance = distance,
                 p.value = if (n) ksPValue(n, distance) else NA_real_, envelope = envelope,
                 flag = any(!envelope$pass), fit = fit),
            class = "pellorinValidation")
}

validationVerdict <- function(x) {
  e <- x$envelope
  pct <- paste0(100 * e$level, " %")
  if (all(e$pass)) {
    sprintf("the PP values stay inside the envelope at %s: no sign against the model",
            paste(pct, collapse = " and "))
  } else {
    outside <- sum(x$values[[sprintf("outside%g", 100 * e$level[max(which(!e$pass))])]])
    sprintf("%d of %d PP values leave the envelope at %s: the model does not fit the peak heights",
            outside, x$n, paste(pct[!e$pass], collapse = " and "))
  }
}

print.pellorinValidation <- function(x, ...) {
  cat("Model validation under ", describeHypothesis(x$fit$hypothesis), "\n", sep = "")
  cat(sprintf("  %d observed peaks; Kolmogorov-Smirnov distance from the uniform %.4f (p = %.3g)\n",
              x$n, x$distance, x$p.value))
  cat(sprintf("  envelope at %g %%: critical distance %.4f, %s\n", 100 * x$envelope$level,
              x$envelope$critical, ifelse(x$envelope$pass, "passed", "FAILED")), sep = "")
  cat("  Verdict: ", validationVerdict(x), "\n", sep = "")
  invisible(x)
}
