# The number of contributors: the evidence fitted with the known
# contributors and each number of unknown ones, compared by maximum
# log-likelihood and an information criterion. Each number of unknowns is
# one element of work under the user's plan; the random starts of its fit
# draw their seed from the element's own stream.

# Arguments of compareContributors()'s `...` that go to hypothesis() and
# those that go to fitHypothesis().
hypothesisOptions <- c("typed", "relatives", "fst", "threshold", "dropin", "dropinRate", "parameters",
                       "minFrequency", "kit", "dropMarkers", "missingRows", "stutter", "peakParameters", "amplification")
fitOptions <- c("fixed", "start", "lower", "upper", "control")

# The fit of one number of unknowns, or the error's message.
contributorFit <- function(k, threads, setup) {
  seed <- sample.int(.Machine$integer.max, 1L)
  tryCatch({
    h <- suppressWarnings(do.call(hypothesis, c(list(setup$evidence, setup$frequencies, known = setup$known,
                                                     unknowns = k, references = setup$references),
                                                setup$hypothesis)))
    fit <- do.call(fitHypothesis, c(list(h, starts = setup$starts, seed = seed, threads = threads), setup$fit))
    # The model's arrays are not needed for the comparison: only the
    # summary travels back from the worker.
    list(unknowns = k, logLik = fit$logLik, df = fit$df, mixture = fit$parameters$mixture,
         atBound = any(fit$atBound[paste0("mixture.", names(fit$parameters$mixture))]),
         convergence = fit$convergence, time = fit$time, peaks = observedPeaks(h$model), seed = seed,
         coefficients = fit$coefficients)
  }, error = function(e) list(unknowns = k, error = conditionMessage(e), seed = seed))
}

# The number of observed peaks of a model (cells at or above their
# detection threshold): the sample size of the BIC.
observedPeaks <- function(model) {
  n <- 0
  for (m in seq_len(model$markerCount)) {
    R <- model$replicateCount[m]
    A <- model$alleleCount[m]
    if (R * A == 0) next
    h <- model$peakHeights[model$cellOffset[m] + seq_len(A * R)]
    t <- rep(model$detectionThreshold[model$replicateOffset[m] + seq_len(R)], times = A)
    n <- n + sum(!is.na(h) & h >= t)
  }
  n
}

# Each number of unknowns at least as likely as every smaller one: its
# model contains theirs (the further unknowns at proportion 0, where the
# library gives it their log-likelihood). Each fit compares itself with its
# own chain of fits with one unknown fewer (fitHypothesis(nested = TRUE));
# this takes, across the elements, whose random starts differ, the point of
# a smaller number that found more than a larger one, its further unknowns
# at 0.
nestedMaxima <- function(fits) {
  ok <- vapply(fits, function(v) is.null(v$error), TRUE)
  for (i in which(ok)) {
    below <- which(ok & seq_along(fits) < i)
    if (!length(below)) next
    values <- vapply(fits[below], `[[`, 0, "logLik")
    j <- below[which.max(values)]
    if (!(fits[[j]]$logLik > fits[[i]]$logLik)) next
    k <- fits[[i]]$unknowns
    extra <- paste0("U", seq.int(fits[[j]]$unknowns + 1L, k))
    v <- fits[[j]]
    mixture <- c(v$mixture, setNames(rep(0, length(extra)), extra))
    coefficients <- v$coefficients
    isMixture <- startsWith(names(coefficients), "mixture.")
    coefficients <- c(coefficients[isMixture], setNames(rep(0, length(extra)), paste0("mixture.", extra)),
                      coefficients[!isMixture])
    fits[[i]] <- modifyList(fits[[i]], list(logLik = v$logLik, mixture = mixture, atBound = TRUE,
                                            convergence = v$convergence, coefficients = coefficients,
                                            from = v$unknowns))
  }
  fits
}

compareContributors <- function(evidence, frequencies, known = character(), references = list(),
                                 unknowns = 0:3, criterion = c("BIC", "AIC"), starts = 3L,
                                 threads = NULL, chunkSize = 1L, seed = 1L, ...) {
  criterion <- match.arg(criterion)
  options <- list(...)
  # A hypothesis or its fit in place of the evidence: its inputs, its known
  # contributors and its settings (those the call names win), the numbers
  # of unknowns following it, as in compareContributors(hd, 0:3).
  if (inherits(evidence, c("pellorinHypothesis", "pellorinFit"))) {
    h <- if (inherits(evidence, "pellorinFit")) evidence$hypothesis else evidence
    inputs <- inputsOf(h, "the hypothesis")
    if (!missing(frequencies)) {
      if (!missing(unknowns)) stop("give the numbers of unknowns once", call. = FALSE)
      unknowns <- frequencies
    }
    a <- inputs$arguments
    taken <- c(a[intersect(c("typed", "fst", "threshold", "dropin", "dropinRate", "minFrequency",
                             "dropMarkers", "missingRows", "stutter", "peakParameters", "amplification"), names(a))],
               list(kit = inputs$kit))
    taken <- taken[!vapply(taken, is.null, NA)]
    options <- c(options, taken[setdiff(names(taken), names(options))])
    evidence <- inputs$evidence
    frequencies <- inputs$frequencies
    known <- h$known
    references <- inputs$references
  }
  bad <- setdiff(names(options), c(hypothesisOptions, fitOptions))
  if (length(bad) || (length(options) && is.null(names(options)))) {
    stop("compareContributors passes on only named arguments of hypothesis() (",
         paste(hypothesisOptions, collapse = ", "), ") and fitHypothesis() (",
         paste(fitOptions, collapse = ", "), ")", if (length(bad)) paste0("; not ", paste(bad, collapse = ", ")),
         call. = FALSE)
  }
  if (!is.numeric(unknowns) || !length(unknowns) || anyNA(unknowns) || any(unknowns < 0) ||
      any(unknowns != round(unknowns))) {
    stop("unknowns must be whole numbers of unknown contributors", call. = FALSE)
  }
  unknowns <- sort(unique(as.integer(unknowns)))
  if (!length(known)) unknowns <- unknowns[unknowns > 0]
  if (!length(unknowns)) stop("no number of contributors to compare", call. = FALSE)
  if (length(starts) != 1 || is.na(starts) || starts < 1) stop("starts must be at least 1", call. = FALSE)
  setup <- list(evidence = evidence, frequencies = frequencies, known = known, references = references,
                starts = as.integer(starts), hypothesis = options[intersect(names(options), hypothesisOptions)],
                fit = options[intersect(names(options), fitOptions)])
  # The largest number of unknowns costs the most: it starts first.
  order <- rev(seq_along(unknowns))
  values <- runElements(as.list(unknowns[order]), contributorFit, setup = setup, threads = threads,
                        chunkSize = chunkSize, seed = seed)
  fits <- nestedMaxima(values[order(order)])
  row <- function(v) {
    ok <- is.null(v$error)
    data.frame(contributors = length(known) + v$unknowns, unknowns = v$unknowns,
               logLik = if (ok) v$logLik else NA_real_, df = if (ok) v$df else NA_integer_,
               AIC = if (ok) 2 * v$df - 2 * v$logLik else NA_real_,
               BIC = if (ok) log(v$peaks) * v$df - 2 * v$logLik else NA_real_,
               minMixture = if (ok) min(v$mixture) else NA_real_,
               atBound = if (ok) v$atBound else NA, convergence = if (ok) as.integer(v$convergence) else NA_integer_,
               time = if (ok) v$time else NA_real_, error = if (ok) NA_character_ else v$error,
               stringsAsFactors = FALSE)
  }
  out <- do.call(rbind, lapply(fits, row))
  score <- out[[criterion]]
  if (all(is.na(score))) stop("every fit failed: ", paste(unique(out$error), collapse = "; "), call. = FALSE)
  chosen <- out$contributors[which.min(score)]
  out$chosen <- out$contributors == chosen
  structure(out, class = c("pellorinContributors", "data.frame"), criterion = criterion, chosen = chosen,
            known = length(known), peaks = fits[[which(!is.na(score))[1]]]$peaks, seed = seed, fitSeeds = vapply(fits, `[[`, 0L, "seed"),
            estimates = lapply(fits, `[[`, "coefficients"))
}

# The table as the report and print() show it.
contributorsTable <- function(x) {
  d <- as.data.frame(unclass(x)[c("contributors", "unknowns", "logLik", "df", "AIC", "BIC", "minMixture",
                                  "atBound", "time", "chosen")], stringsAsFactors = FALSE)
  d$logLik <- sprintf("%.3f", d$logLik)
  d$AIC <- sprintf("%.2f", d$AIC)
  d$BIC <- sprintf("%.2f", d$BIC)
  d$minMixture <- sprintf("%.4f", d$minMixture)
  d$atBound <- ifelse(is.na(d$atBound), "", ifelse(d$atBound, "at bound", ""))
  d$time <- sprintf("%.2f s", d$time)
  d$chosen <- ifelse(d$chosen, "<-", "")
  names(d) <- c("contributors", "unknowns", "log-likelihood", "free parameters", "AIC", "BIC",
                "smallest proportion", "proportion", "time", attr(x, "criterion"))
  if (any(!is.na(x$error))) d$error <- ifelse(is.na(x$error), "", x$error)
  d
}

print.pellorinContributors <- function(x, ...) {
  cat(sprintf("Number of contributors: %d known and %s unknown compared; the %s picks %d\n",
              attr(x, "known"), paste(x$unknowns, collapse = ", "), attr(x, "criterion"), attr(x, "chosen")))
  print(contributorsTable(x), row.names = FALSE, right = TRUE)
  if (any(x$atBound, na.rm = TRUE)) {
    cat("A proportion at its bound (near 0): that fit has a contributor the evidence does not support.\n")
  }
  invisible(x)
}

plot.pellorinContributors <- function(x, main = NULL, ...) {
  old <- graphics::par(mfrow = c(1, 2), mar = c(4, 4, 3, 1))
  on.exit(graphics::par(old))
  n <- x$contributors
  pick <- x$chosen
  graphics::plot(n, x$logLik, type = "b", pch = ifelse(pick, 19, 1), xaxt = "n", xlab = "number of contributors",
                 ylab = "maximum log-likelihood", main = if (is.null(main)) "Maximum log-likelihood" else main, ...)
  graphics::axis(1, at = n)
  crit <- attr(x, "criterion")
  other <- setdiff(c("AIC", "BIC"), crit)
  range <- range(c(x$AIC, x$BIC), na.rm = TRUE)
  graphics::plot(n, x[[crit]], type = "b", pch = ifelse(pick, 19, 1), xaxt = "n", ylim = range,
                 xlab = "number of contributors", ylab = "criterion (lower is better)",
                 main = sprintf("%s picks %d", crit, attr(x, "chosen")))
  graphics::lines(n, x[[other]], type = "b", lty = 2, col = "grey50")
  graphics::axis(1, at = n)
  graphics::legend("topright", bty = "n", legend = c(crit, other), lty = 1:2, col = c("black", "grey50"))
  invisible(x)
}
