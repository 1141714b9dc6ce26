# A result belongs to the fits it was computed from: a case record and a
# case report take a likelihood ratio, a number-of-contributors table, a
# conservative LR, a non-contributor test or a search only together with
# those fits, and refuse one of other fits (an earlier fit of other
# hypotheses) instead of mixing analyses.

# Whether two fits are one: the same hypothesis (its case, contributors and
# typed people), log-likelihood and estimates.
sameFit <- function(a, b) {
  identical(a$logLik, b$logLik) && identical(a$coefficients, b$coefficients) &&
    sameHypothesis(a$hypothesis, b$hypothesis)
}
sameHypothesis <- function(a, b) {
  identical(a$contributors, b$contributors) && identical(a$typed, b$typed) &&
    !length(caseDifferences(a, b)) && identical(a$settings$peaks, b$settings$peaks)
}

# Stops unless every result (named lr, contributors, bayes,
# nonContributors, search) belongs to the fits hp and hd; `refuse(name,
# why)` words the refusal for the caller (a case record, a report).
checkResults <- function(fits, results, refuse = function(name, why) {
  stop(name, " does not belong to these fits (", why, "): give the result computed from hp and hd",
       call. = FALSE)
}) {
  classes <- c(lr = "pellorinLR", contributors = "pellorinContributors", bayes = "pellorinBayesLR",
               nonContributors = "pellorinNonContributors", search = "pellorinSearch")
  makers <- c(lr = "likelihoodRatio", contributors = "compareContributors", bayes = "bayesianLR",
              nonContributors = "nonContributorTest", search = "searchDatabase")
  for (name in names(results)) {
    if (!inherits(results[[name]], classes[[name]])) stop(name, " must be a ", makers[[name]], "() result", call. = FALSE)
  }
  hp <- fits$hp
  hd <- fits$hd
  if (!is.null(x <- results$lr)) {
    if (!sameHypothesis(x$hp$hypothesis, hp$hypothesis)) refuse("lr", "its Hp is another hypothesis")
    if (!sameHypothesis(x$hd$hypothesis, hd$hypothesis)) refuse("lr", "its Hd is another hypothesis")
    if (x$parameters == "fitted" && !sameFit(x$hp, hp)) refuse("lr", "its Hp fit is another fit")
    if (x$parameters == "fitted" && !sameFit(x$hd, hd)) refuse("lr", "its Hd fit is another fit")
  }
  if (!is.null(x <- results$bayes)) {
    if (!sameFit(x$hp$fit, hp)) refuse("bayes", "its Hp draws come from another fit")
    if (!sameFit(x$hd$fit, hd)) refuse("bayes", "its Hd draws come from another fit")
  }
  if (!is.null(x <- results$nonContributors)) {
    if (!identical(x$parameters, hd$parameters)) refuse("nonContributors", "it was run at another Hd fit's parameters")
    if (!identical(x$person, setdiff(hp$hypothesis$known, hd$hypothesis$known))) {
      refuse("nonContributors", "its person of interest is not the one Hp adds")
    }
    searched <- attr(x$search, "settings")
    if (!identical(searched[c("samples", "markers", "peaks", "fst", "threshold")],
                   hd$hypothesis$settings[c("samples", "markers", "peaks", "fst", "threshold")])) {
      refuse("nonContributors", "it was run on another case")
    }
  }
  if (!is.null(x <- results$contributors)) {
    h <- hd$hypothesis
    if (attr(x, "known") != length(h$known) || attr(x, "peaks") != observedPeaks(h$model)) {
      refuse("contributors", "it compares other known people or another evidence")
    }
  }
  if (!is.null(x <- results$search)) {
    h <- hd$hypothesis
    cond <- attr(x, "conditioned")
    if (isTRUE(attr(x, "refit"))) {
      stop("search: a search that refits per candidate does not keep its starts and seed, so the record ",
           "could not replay it; record a search at fixed parameters", call. = FALSE)
    }
    s <- attr(x, "settings")
    s[c("typed", "frequencyValues", "sizeExponents")] <- h$settings[c("typed", "frequencyValues", "sizeExponents")]
    if (length(caseDifferences(list(settings = s), h)) || !identical(cond$known, h$known) ||
        !identical(cond$unknowns, length(h$unknowns)) || !all(cond$typed %in% names(h$inputs$references))) {
      refuse("search", "it searched another case or other people than Hd's")
    }
  }
  invisible(TRUE)
}

