# Batches of cases (validation studies, many mixtures at once): each case
# is one element of work, its hypotheses fitted (or evaluated at given
# parameters) in a worker, its failure kept in its own row.

# A hypothesis of a case: a hypothesis() already built, or the arguments of
# hypothesis() as a list, completed from the case's evidence, frequencies
# and references.
caseHypothesis <- function(h, case, name) {
  if (inherits(h, "pellorinHypothesis")) return(h)
  if (!is.list(h)) stop(name, " must be a hypothesis() or a list of its arguments", call. = FALSE)
  for (field in c("evidence", "frequencies", "references")) {
    if (is.null(h[[field]]) && !is.null(case[[field]])) h[[field]] <- case[[field]]
  }
  do.call(hypothesis, h)
}

# One case: the fitted (or fixed-parameter) likelihood ratio, or the
# error's message. Random starts draw their seeds from the element's
# stream.
evaluateOne <- function(case, threads, fit, starts) {
  tryCatch(evaluateLR(case, threads, fit, starts), error = conditionMessage)
}
evaluateLR <- function(case, threads, fit, starts) {
  if (!is.list(case) || is.null(case$hp) || is.null(case$hd)) {
    stop("a case needs hp and hd", call. = FALSE)
  }
  hp <- caseHypothesis(case$hp, case, "hp")
  hd <- caseHypothesis(case$hd, case, "hd")
  if (fit) {
    seeds <- if (starts > 1) sample.int(.Machine$integer.max, 2L) else c(1L, 1L)
    likelihoodRatio(fitHypothesis(hp, starts = starts, seed = seeds[1], threads = threads),
                    fitHypothesis(hd, starts = starts, seed = seeds[2], threads = threads))
  } else {
    if (is.null(case$parameters)) stop("fit = FALSE needs the case's parameters", call. = FALSE)
    likelihoodRatio(hp, hd, parameters = case$parameters, threads = threads)
  }
}

# One row of evaluateCases()'s result.
caseRow <- function(id, lr, nMix) {
  ok <- inherits(lr, "pellorinLR")
  part <- function(h) {
    f <- if (ok) lr[[h]] else NULL
    p <- if (ok) f$parameters else NULL
    mix <- if (ok) unname(p$mixture) else numeric()
    value <- function(x) if (is.null(x)) NA_real_ else as.numeric(x)
    cols <- c(logLik = value(f$logLik),
              setNames(c(mix, rep(NA_real_, nMix - length(mix))), paste0("mixture", seq_len(nMix))),
              mean = value(p$mean), cv = value(p$cv), degradation = value(p$degradation),
              backStutter = value(p$stutter[1]), forwardStutter = value(p$stutter[2]),
              convergence = value(f$convergence))
    setNames(as.list(cols), paste(h, names(cols), sep = "."))
  }
  data.frame(c(list(id = id, log10LR = if (ok) lr$log10LR else NA_real_,
                    error = if (ok) NA_character_ else as.character(lr)), part("hp"), part("hd")),
             stringsAsFactors = FALSE, check.names = FALSE)
}

# Evaluate a batch of cases (see ?evaluateCases).
evaluateCases <- function(cases, fit = TRUE, starts = 3L, threads = NULL, chunkSize = NULL,
                          seed = TRUE) {
  if (!is.list(cases) || !length(cases) || inherits(cases, "pellorinHypothesis")) {
    stop("cases must be a non-empty list of cases", call. = FALSE)
  }
  if (length(starts) != 1 || is.na(starts) || starts < 1) stop("starts must be at least 1", call. = FALSE)
  ids <- names(cases)
  if (is.null(ids)) ids <- rep("", length(cases))
  ids[is.na(ids) | ids == ""] <- as.character(seq_along(cases))[is.na(ids) | ids == ""]
  values <- runElements(unname(cases), evaluateOne, fit = fit, starts = starts, threads = threads,
                        chunkSize = chunkSize, seed = if (fit && starts > 1) seed else FALSE)
  nMix <- max(1L, vapply(values, function(v) {
    if (inherits(v, "pellorinLR")) max(length(v$hp$parameters$mixture), length(v$hd$parameters$mixture)) else 0L
  }, 0L))
  out <- do.call(rbind, lapply(seq_along(values), function(i) caseRow(ids[i], values[[i]], nMix)))
  rownames(out) <- NULL
  out
}
