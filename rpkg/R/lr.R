# The likelihood ratio of two hypotheses, overall and per marker, in
# log10 units.

# A hypothesis evaluated at fixed parameters, in the shape of a fit.
fixedFit <- function(h, parameters, threads) {
  fitHypothesis(h, fixed = completeParameters(parameters, h$contributors), starts = 1, threads = threads)
}

asFit <- function(x, parameters, threads, name, ...) {
  if (!is.null(parameters)) {
    h <- if (inherits(x, "pellorinFit")) x$hypothesis else x
    if (!inherits(h, "pellorinHypothesis")) stop(name, " must be a hypothesis() or a fit", call. = FALSE)
    return(fixedFit(h, parameters, threads))
  }
  if (inherits(x, "pellorinFit")) return(x)
  if (inherits(x, "pellorinHypothesis")) return(fitHypothesis(x, threads = threads, ...))
  stop(name, " must be a hypothesis() or a fitHypothesis() result", call. = FALSE)
}

# The hypothesis of a hypothesis() or a fit.
hypothesisOf <- function(x) if (inherits(x, "pellorinFit")) x$hypothesis else x

likelihoodRatio <- function(hp, hd, parameters = NULL, threads = pellorinThreads(), ...) {
  # Only hypotheses about the same case, before any fit.
  if (inherits(hypothesisOf(hp), "pellorinHypothesis") && inherits(hypothesisOf(hd), "pellorinHypothesis")) {
    checkSameCase(hypothesisOf(hp), hypothesisOf(hd))
  }
  # Fixed parameters: one set for both hypotheses (mixture proportions in
  # contributor order), or a list with one set for each (Hp, Hd).
  both <- !is.null(parameters) && all(c("Hp", "Hd") %in% names(parameters))
  fp <- asFit(hp, if (both) parameters$Hp else parameters, threads, "hp", ...)
  fd <- asFit(hd, if (both) parameters$Hd else parameters, threads, "hd", ...)
  perMarker <- (fp$markerLogLik - fd$markerLogLik) / log(10)
  structure(list(
    log10LR = (fp$logLik - fd$logLik) / log(10),
    markers = data.frame(marker = names(perMarker), log10LR = unname(perMarker),
                         logLikHp = unname(fp$markerLogLik), logLikHd = unname(fd$markerLogLik)),
    hp = fp, hd = fd, parameters = if (is.null(parameters)) "fitted" else "fixed",
    markersUsed = fp$hypothesis$markers, settings = fp$hypothesis$settings
  ), class = "pellorinLR")
}

print.pellorinLR <- function(x, digits = 3, ...) {
  cat("Likelihood ratio\n")
  cat("  Hp: ", describeHypothesis(x$hp$hypothesis), "\n", sep = "")
  cat("  Hd: ", describeHypothesis(x$hd$hypothesis), "\n", sep = "")
  cat(sprintf("  at %s parameters; log-likelihood Hp %.4f, Hd %.4f\n", x$parameters, x$hp$logLik,
              x$hd$logLik))
  cat(sprintf("  log10 LR = %.*f  (LR = %.3g)\n", digits, x$log10LR, 10^x$log10LR))
  degradation <- paste0("Hp ", degradationStatus(x$hp), ", Hd ", degradationStatus(x$hd))
  cat(settingsLines(x$hp$hypothesis$settings, if (x$hp$hypothesis$sized) degradation), sep = "")
  for (w in c(fitWarnings(x$hp), fitWarnings(x$hd))) cat("  Warning: ", w, "\n", sep = "")
  cat("\n")
  m <- x$markers[, c("marker", "log10LR")]
  m$log10LR <- round(m$log10LR, digits)
  print(m, row.names = FALSE)
  invisible(x)
}
