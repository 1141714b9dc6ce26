# Batches of cases (validation studies, many mixtures at once) and the
# maximum-likelihood fit that a case, or a refitted database search, runs
# in a worker.

# Bounds of the fitted parameters: the stick-breaking fractions of the
# mixture proportions, the peak-height mean and cv, the degradation base,
# the back and forward stutter proportions.
fitBounds <- list(lower = c(mixture = 0.01, mean = 100, cv = 0.05, degradation = 0.3,
                            backStutter = 0, forwardStutter = 0),
                  upper = c(mixture = 0.99, mean = 20000, cv = 1.5, degradation = 1,
                            backStutter = 0.3, forwardStutter = 0.1),
                  scale = c(mixture = 0.1, mean = 500, cv = 0.1, degradation = 0.1,
                            backStutter = 0.02, forwardStutter = 0.005))

# Mixture proportions from stick-breaking fractions w (one fewer than the
# contributors) and back.
stickMixture <- function(w) {
  rest <- cumprod(c(1, 1 - w))
  c(w, 1) * rest
}
stickFractions <- function(p) {
  if (length(p) < 2) return(numeric())
  left <- 1 - c(0, cumsum(p))[seq_len(length(p) - 1)]
  p[seq_len(length(p) - 1)] / left
}

# The fit of one readable case by maximum likelihood over the mixture
# proportions, peak mean and cv, degradation and the two stutter
# proportions, every replicate on the case's one parameter set. The first
# start is the case's own parameter set; each further start is drawn
# uniformly within the bounds from the current random-number stream (a
# future.seed stream when run through evaluateCases or searchDatabase).
# Returns the best fit: its readable parameters, log-likelihood, optim's
# convergence code, the number of evaluations and the case at the fitted
# parameters.
fitCase <- function(case, starts = 1L, threads = 1L) {
  if (length(case$parameterSets) != 1) {
    stop("a fit needs a case with exactly one parameter set", call. = FALSE)
  }
  if (length(starts) != 1 || is.na(starts) || starts < 1) stop("starts must be at least 1", call. = FALSE)
  contributors <- case$contributors
  nC <- length(contributors)
  model <- buildModel(case)
  ps <- case$parameterSets[[1]]
  mix <- ps$mixture
  if (!is.null(names(mix))) mix <- mix[contributors]
  k <- nC - 1L
  pick <- function(v) c(rep(v[["mixture"]], k), v[c("mean", "cv", "degradation", "backStutter",
                                                   "forwardStutter")])
  lower <- pick(fitBounds$lower)
  upper <- pick(fitBounds$upper)
  parscale <- pick(fitBounds$scale)
  toModel <- function(x) {
    model$mixtureProportions <- as.double(stickMixture(x[seq_len(k)]))
    model$peakMean <- x[k + 1]
    model$peakCv <- x[k + 2]
    model$degradationBase <- x[k + 3]
    model$stutterProportions <- as.double(x[k + 4:5])
    model
  }
  first <- pmin(pmax(c(stickFractions(mix), ps$mean, ps$cv, ps$degradation, ps$stutter[1:2]), lower), upper)
  evaluations <- 0L
  objective <- function(x) {
    evaluations <<- evaluations + 1L
    value <- -loglikGamma_allcomb1(toModel(x), threads)
    if (is.finite(value)) value else 1e300
  }
  best <- NULL
  for (s in seq_len(starts)) {
    x0 <- if (s == 1L) first else stats::runif(length(lower), lower, upper)
    res <- stats::optim(x0, objective, method = "L-BFGS-B", lower = lower, upper = upper,
                        control = list(parscale = parscale, factr = 1e7))
    if (is.null(best) || res$value < best$value) best <- res
  }
  x <- best$par
  fitted <- list(mixture = setNames(stickMixture(x[seq_len(k)]), contributors), mean = x[k + 1],
                 cv = x[k + 2], degradation = x[k + 3], stutter = x[k + 4:5])
  case$parameterSets <- list(fitted)
  list(parameters = fitted, logLik = -best$value, convergence = best$convergence,
       evaluations = evaluations, case = case)
}

# The log-likelihood of every marker of a readable case (one-marker models).
markerLogLiks <- function(case, threads = 1L) {
  vapply(names(case$markers), function(m) {
    one <- case
    one$markers <- case$markers[m]
    loglikGamma_allcomb1(buildModel(one), threads)
  }, 0)
}

# One case of evaluateCases(): both hypotheses, fitted or at their own
# parameters.
evaluateOne <- function(x, fit, starts, threads) {
  result <- lapply(list(hp = x$hp, hd = x$hd), function(case) {
    if (fit) {
      f <- fitCase(case, starts, threads)
      list(logLik = f$logLik, parameters = f$parameters, convergence = f$convergence)
    } else {
      list(logLik = loglikGamma_allcomb1(buildModel(case), threads),
           parameters = case$parameterSets[[1]], convergence = NA_integer_)
    }
  })
  result
}

# Evaluate a batch of cases (see ?evaluateCases).
evaluateCases <- function(cases, fit = TRUE, starts = 1L, threads = NULL, chunkSize = NULL,
                          seed = TRUE) {
  if (!is.list(cases) || !length(cases)) stop("cases must be a non-empty list", call. = FALSE)
  ids <- names(cases)
  if (is.null(ids)) ids <- as.character(seq_along(cases))
  ids[is.na(ids) | ids == ""] <- as.character(seq_along(cases))[is.na(ids) | ids == ""]
  values <- runElements(cases, function(x, threads) {
    tryCatch({
      if (!is.list(x) || is.null(x$hp) || is.null(x$hd)) stop("a case needs hp and hd", call. = FALSE)
      evaluateOne(x, fit, starts, threads)
    }, error = function(e) conditionMessage(e))
  }, threads = threads, chunkSize = chunkSize, seed = if (fit && starts > 1) seed else FALSE)
  nMix <- max(1L, vapply(values, function(v) if (is.character(v)) 0L else
    max(length(v$hp$parameters$mixture), length(v$hd$parameters$mixture)), 0L))
  row <- function(i) {
    v <- values[[i]]
    ok <- !is.character(v)
    part <- function(h) {
      p <- if (ok) v[[h]]$parameters else NULL
      num <- function(x) if (is.null(x)) NA_real_ else as.numeric(x)
      mix <- if (ok) as.numeric(p$mixture) else numeric()
      cols <- c(logLik = if (ok) v[[h]]$logLik else NA_real_,
                setNames(c(mix, rep(NA_real_, nMix - length(mix))), paste0("mixture", seq_len(nMix))),
                mean = num(p$mean), cv = num(p$cv), degradation = num(p$degradation),
                backStutter = num(p$stutter[1]), forwardStutter = num(p$stutter[2]),
                convergence = if (ok) as.numeric(v[[h]]$convergence) else NA_real_)
      setNames(as.list(cols), paste(h, names(cols), sep = "."))
    }
    hp <- part("hp")
    hd <- part("hd")
    data.frame(c(list(id = ids[i], log10LR = (hp$hp.logLik - hd$hd.logLik) / log(10),
                      error = if (ok) NA_character_ else v), hp, hd),
               stringsAsFactors = FALSE, check.names = FALSE)
  }
  out <- do.call(rbind, lapply(seq_along(values), row))
  rownames(out) <- NULL
  out
}
