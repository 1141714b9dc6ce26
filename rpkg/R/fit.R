# Maximum-likelihood fit of a hypothesis: the mixture proportions, the
# peak-height mean and coefficient of variation, the degradation base and
# the back and forward stutter proportions, within bounds, from several
# starting points. The optimiser (L-BFGS-B) works on the mixture through
# stick-breaking fractions, so that the proportions stay a simplex under
# plain box bounds; the standard errors come from the Hessian of the
# log-likelihood in the natural parameters.
#
# The optimiser works on the peak mean and cv on a log scale (a step
# changes them by a factor, so that no first step lands on a bound),
# L-BFGS-B keeps quasiNewtonMemory correction pairs instead of 5, the first
# start may come from another fit (`from`), whose standard errors (or else
# those of the first run, scaleFrom()) scale the optimiser's steps, and the
# further starts stop once two runs agree: after each run, when the two
# best log-likelihoods so far differ by less than startAgreement. With
# derivatives = "exact" the optimiser gets the exact gradient
# (loglikGradient(), one pass with the value) and the Hessian of the
# standard errors comes from forward differences of gradients (one per
# free parameter); with "numeric" both come from differences of values.
# The default, "auto", is "exact" wherever every marker's gradient is
# either taken by the allele-count path or enumerated, the enumerated
# markers' genotype combinations adding up to at most
# exactCombinationLimit (gradientEnumerations()): an enumerated gradient's
# cost grows with the combinations, while the path's is a small multiple of
# the value's, so that beyond the limit the 2 (npar) values of a numeric
# gradient cost less than one exact gradient.

# Two starts whose log-likelihoods differ by less than this have found the
# same optimum.
startAgreement <- 1e-3
# The most combinations of a model that the exact gradient enumerates.
exactCombinationLimit <- 2e6
# Correction pairs that L-BFGS-B keeps: more than the parameters of six
# contributors.
quasiNewtonMemory <- 40L
# The relative step of the Hessian's differences of gradients.
hessianStep <- 1e-4

# Whether "auto" takes the exact gradient for the model: every marker's
# gradient taken by the allele-count path or enumerated, the enumerated
# markers' combinations adding up to at most `limit`.
exactGradientPays <- function(model, limit = exactCombinationLimit) {
  sum(gradientEnumerations(model)) <= limit
}

# One marker of a flat model as a model of its own (per-marker arrays cut
# to the marker, everything else shared).
markerModel <- function(model, m) {
  nC <- model$contributorCount
  perMarker <- c("combinationCount", "knownCount", "fst", "replicateCount", "alleleCount",
                 "positionCount", "alleleOffset", "cellOffset", "typedAlleleTotal", "replicateOffset",
                 "genotypeCount", "genotypeOffset", "genotypeCountOffset", "stutterRelationCount",
                 "stutterOffset")
  info <- attr(model, "case")
  model <- unclass(model)
  for (name in perMarker) model[[name]] <- model[[name]][m]
  model$knownGenotype <- model$knownGenotype[(m - 1) * nC + seq_len(nC)]
  model$relativeGenotype <- model$relativeGenotype[(m - 1) * nC + seq_len(nC)]
  model$combinationOffset <- 0L
  model$markerCount <- 1L
  if (!is.null(info)) info$markers <- info$markers[m]
  modelFromArrays(model, info)
}

# Each marker's log-likelihood, in one call of the library (the value the
# total adds for it).
markerLogLiks <- function(model, markers, threads) {
  model <- asModel(model, "allcomb1")
  setNames(.Call(C_markerLogLiks, model, attr(model, "needs"), threadArgument(threads)), markers)
}

# The unknown contributor that the fit with one unknown fewer leaves out:
# the last one without a typed relative; NA when there is none.
droppableUnknown <- function(h) {
  free <- setdiff(h$unknowns, names(h$relatives))
  if (length(free)) free[length(free)] else NA_character_
}

# The hypothesis with the unknown contributor `who` (one without a
# relative) left out: one contributor fewer in the flat model (its
# proportion, its rows of the known and relative genotypes, its IBD
# probabilities) and genotypeCount^unknowns combinations per marker.
# Where that unknown's proportion is 0 the library treats its peaks as
# absent and its genotypes sum out, so that the larger model there has
# the smaller one's log-likelihood.
withoutUnknown <- function(h, who) {
  contributors <- h$contributors
  if (!who %in% h$unknowns || who %in% names(h$relatives)) {
    stop("only an unknown contributor without a relative can be left out", call. = FALSE)
  }
  keep <- contributors != who
  info <- attr(h$model, "case")
  model <- unclass(h$model)
  nC <- model$contributorCount
  nS <- model$parameterSetCount
  nM <- model$markerCount
  mix <- matrix(model$mixtureProportions[seq_len(nC * nS)], nC, nS)[keep, , drop = FALSE]
  sums <- colSums(mix)
  mix <- sweep(mix, 2, ifelse(sums > 0, sums, 1), "/")
  mix[, sums <= 0] <- 1 / sum(keep)
  model$mixtureProportions <- as.double(mix)
  rows <- function(x) as.integer(matrix(x[seq_len(nM * nC)], nC, nM)[keep, , drop = FALSE])
  model$knownGenotype <- rows(model$knownGenotype)
  model$relativeGenotype <- rows(model$relativeGenotype)
  model$ibdProbabilities <- as.double(matrix(model$ibdProbabilities[seq_len(3 * nC)], 3, nC)[, keep, drop = FALSE])
  model$contributorCount <- as.integer(nC - 1L)
  m <- seq_len(nM)
  unknown <- colSums(matrix(model$knownGenotype, nC - 1, nM) < 0)
  count <- as.double(model$genotypeCount[m])^unknown
  model$combinationCount <- as.integer(count)
  before <- cumsum(c(0, count))[m]
  model$combinationOffset <- ifelse(before <= .Machine$integer.max, before, -1)
  model$combinationOffset <- as.integer(model$combinationOffset)
  if (!is.null(info)) info$contributors <- contributors[keep]
  h$model <- modelFromArrays(model, info)
  h$contributors <- contributors[keep]
  h$unknowns <- setdiff(h$unknowns, who)
  p <- h$parameters$mixture[keep]
  h$parameters$mixture <- if (sum(p) > 0) p / sum(p) else p * 0 + 1 / length(p)
  h
}

# Readable names of the fit's parameters, for its printout.
parameterLabel <- function(name) {
  switch(name, backStutter = "back stutter", forwardStutter = "forward stutter",
         amplification = "amplification spread",
         sub("^mixture[.](.*)$", "\\1's mixture proportion", name))
}

# A fit in named steps: the arguments checked, the fit with one unknown
# fewer (the model "this contributor absent"), the space the optimiser
# searches, its starting points, the runs from them, the models with a
# stutter type not modelled, the choice among the models, and the result.
# The steps share one state (an environment made by fitSpace()): the
# natural parameters, the optimiser's scales, the evaluation counters and
# the last value with its gradient.
fitHypothesis <- function(hypothesis, fixed = list(), start = list(), lower = NULL, upper = NULL,
                          starts = 3L, seed = 1L, progress = FALSE, threads = pellorinThreads(),
                          control = list(), from = NULL, derivatives = c("auto", "exact", "numeric"),
                          nested = TRUE, smaller = NULL) {
  derivatives <- match.arg(derivatives)
  h <- hypothesis
  if (!inherits(h, "pellorinHypothesis")) stop("fitHypothesis needs a hypothesis()", call. = FALSE)
  if (!isTRUE(nested) && !isFALSE(nested)) stop("nested must be TRUE or FALSE", call. = FALSE)
  if (length(starts) != 1 || is.na(starts) || starts < 1) stop("starts must be at least 1", call. = FALSE)
  badNames <- setdiff(c(names(fixed), names(start)), c("mixture", "mean", "cv", "degradation", "stutter", "kits",
                                                        "amplification", "markerStutter"))
  if (length(badNames)) {
    stop("unknown parameter ", paste(badNames, collapse = ", "),
         " (parameters are mixture, mean, cv, degradation, stutter)", call. = FALSE)
  }
  # Degradation needs fragment lengths; without them it is held at 1, and
  # every printout says that it is not modelled.
  zero <- zeroSpreadFit(h, fixed, start, lower, upper, starts, seed, threads, control, nested)
  if (!h$sized && is.null(fixed$degradation)) fixed$degradation <- 1
  fixed <- kitFixed(h, fixed)
  bounds <- fitBounds(lower, upper)
  smaller <- smallerFit(h, smaller, nested, fixed, start, lower, upper, starts, seed, progress, threads,
                        control, from, derivatives)
  fit <- fitSpace(h, fixed, start, from, bounds, derivatives, control, threads)
  points <- startPoints(fit, smaller, starts, seed)
  fit$time <- system.time(gcFirst = FALSE, {
    runs <- runStarts(fit, points, progress)
    models <- edgeModels(fit, runs, zero)
  })[["elapsed"]]
  choice <- chooseModel(fit, runs, models, smaller)
  fitResult(fit, runs, choice, smaller, seed)
}

# Where the amplification spread is free: the fit with the spread held at
# 0 (the model without per-marker factors, which the spread nests), from
# the same starts. The amplified fit also starts from its point, and so
# never reports less than the model without the factors.
zeroSpreadFit <- function(h, fixed, start, lower, upper, starts, seed, threads, control, nested) {
  if (!isAmplified(h) || !is.null(fixed$amplification)) return(NULL)
  fitHypothesis(h, fixed = c(fixed, list(amplification = 0)), start = start, lower = lower, upper = upper,
                starts = starts, seed = seed, threads = threads, control = control, nested = nested)
}

# The fit's bounds: the defaults, changed by name.
fitBounds <- function(lower, upper) {
  lo <- c(defaultLower, amplification = amplificationBounds[["lower"]])
  hi <- c(defaultUpper, amplification = amplificationBounds[["upper"]])
  badBounds <- setdiff(parameterStem(c(names(lower), names(upper))), names(lo))
  if (length(badBounds) || (length(lower) && is.null(names(lower))) || (length(upper) && is.null(names(upper)))) {
    stop("lower and upper take named bounds of ", paste(names(lo), collapse = ", "), call. = FALSE)
  }
  # A group's bound (mean.kitB) beside the stem's.
  groupNames <- setdiff(c(names(lower), names(upper)), names(defaultLower))
  lo[groupNames] <- lo[parameterStem(groupNames)]
  hi[groupNames] <- hi[parameterStem(groupNames)]
  lo[names(lower)] <- lower; hi[names(upper)] <- upper
  if (any(!(lo < hi))) stop("every lower bound must lie below its upper bound", call. = FALSE)
  checkFitBounds(lo, hi)
  list(lo = lo, hi = hi)
}

# "This contributor absent" is a model of its own: the fit with one
# unrelated unknown fewer, whose point is one of this model's (that
# unknown at proportion 0) with the same log-likelihood. Given (checked)
# or fitted here, with the same arguments; NULL where no unknown can be
# left out or `nested` is off.
smallerFit <- function(h, smaller, nested, fixed, start, lower, upper, starts, seed, progress, threads,
                       control, from, derivatives) {
  contributors <- h$contributors
  nC <- length(contributors)
  dropped <- if ((nested || !is.null(smaller)) && is.null(fixed$mixture) && nC >= 2) droppableUnknown(h) else NA
  if (!is.null(smaller)) {
    if (is.na(dropped)) stop("smaller: this fit has no unknown contributor to leave out", call. = FALSE)
    if (!inherits(smaller, "pellorinFit") ||
        !identical(smaller$hypothesis$contributors, setdiff(contributors, dropped))) {
      stop("smaller must be a fit of the hypothesis without ", dropped, " (contributors ",
           paste(setdiff(contributors, dropped), collapse = ", "), ")", call. = FALSE)
    }
    checkSameCase(smaller$hypothesis, h, c("smaller", "hypothesis"))
  } else if (!is.na(dropped)) {
    fewerStart <- start
    if (!is.null(start$mixture) && length(start$mixture) == nC) {
      named <- if (is.null(names(start$mixture))) setNames(start$mixture, contributors) else start$mixture
      rest <- named[names(named) != dropped]
      fewerStart$mixture <- if (sum(rest) > 0) rest / sum(rest) else NULL
    }
    smaller <- fitHypothesis(withoutUnknown(h, dropped), fixed = fixed, start = fewerStart, lower = lower,
                             upper = upper, starts = starts, seed = seed, progress = progress, threads = threads,
                             control = control, from = from, derivatives = derivatives, nested = TRUE)
  }
  if (!is.null(smaller)) attr(smaller, "dropped") <- dropped
  smaller
}

# The space the optimiser searches and the state the steps share: the
# natural parameters (from `start`, `fixed`, another fit or the data),
# which are free, the optimiser's vector (stick fractions of the free
# mixture, then the other free parameters; mean and cv on a log scale
# with exact derivatives) with its bounds and scales, and the evaluation
# of the log-likelihood (counted, the last value and gradient kept: the
# optimiser asks for both at every point it tries).
fitSpace <- function(h, fixed, start, from, bounds, derivatives, control, threads) {
  fit <- new.env(parent = emptyenv())
  fit$h <- h
  fit$model <- h$model
  fit$contributors <- h$contributors
  fit$nC <- length(h$contributors)
  fit$threads <- threads
  fit$control <- control
  fit$amplified <- isAmplified(h)
  if (fit$amplified && derivatives == "exact") {
    stop("derivatives = \"exact\" is not available with amplification = \"per marker\" (the fit takes ",
         "differences of the integrated log-likelihood)", call. = FALSE)
  }
  if (derivatives == "auto") derivatives <- if (!fit$amplified && exactGradientPays(h$model)) "exact" else "numeric"
  fit$derivatives <- derivatives
  fit$exact <- derivatives == "exact"
  begin <- if (is.null(from)) defaultStart(h) else startFrom(from, fit$contributors)
  begin$amplification <- if (fit$amplified) c(begin$amplification, h$parameters$amplification)[1]
  if (is.null(begin$markerStutter)) begin$markerStutter <- h$parameters$markerStutter
  natural <- naturalOf(h, modifyList(begin, c(start, fixed)))
  fit$mixtureNames <- names(natural)[seq_len(fit$nC)]
  other <- names(natural)[-seq_len(fit$nC)]
  fit$lo <- stemBounds(bounds$lo, other)
  fit$hi <- stemBounds(bounds$hi, other)
  fixedNames <- c(if (!is.null(fixed$mixture) || fit$nC == 1) fit$mixtureNames,
                  intersect(c(names(fixed), if (!is.null(fixed$stutter)) c("backStutter", "forwardStutter"),
                              fixedGroupNames(fixed$kits)), other))
  fit$freeOther <- setdiff(other, fixedNames)
  fit$freeMixture <- !fit$mixtureNames[1] %in% fixedNames
  for (name in fit$freeOther) natural[[name]] <- min(max(natural[[name]], fit$lo[[name]]), fit$hi[[name]])
  fit$natural <- natural
  fit$freeNames <- c(if (fit$freeMixture) fit$mixtureNames[-fit$nC], fit$freeOther)
  fit$sticks <- if (fit$freeMixture) paste0("stick", seq_len(fit$nC - 1)) else character()
  fit$logScale <- fit$freeOther[parameterStem(fit$freeOther) %in% c("mean", "cv")]
  lower <- c(setNames(rep(mixtureMargin, length(fit$sticks)), fit$sticks), fit$lo[fit$freeOther])
  upper <- c(setNames(rep(1 - mixtureMargin, length(fit$sticks)), fit$sticks), fit$hi[fit$freeOther])
  lower[fit$logScale] <- log(lower[fit$logScale])
  upper[fit$logScale] <- log(upper[fit$logScale])
  fit$thetaLower <- lower
  fit$thetaUpper <- upper
  steps <- c(mean = 0.3 * natural[["mean"]], cv = 0.1, degradation = 0.1, backStutter = 0.02,
             forwardStutter = 0.005, amplification = 0.05)
  scale <- c(setNames(rep(0.1, length(fit$sticks)), fit$sticks),
             setNames(steps[parameterStem(fit$freeOther)], fit$freeOther))
  scale[fit$logScale] <- 0.3
  fit$curvature <- NULL
  if (inherits(from, "pellorinFit") && !is.null(from$se)) {
    fit$curvature <- scaleFrom(from, fit$contributors, natural, fit$sticks, fit$mixtureNames, fit$freeOther,
                               fit$logScale)
    scale[!is.na(fit$curvature)] <- fit$curvature[!is.na(fit$curvature)]
  }
  fit$scale <- scale
  fit$theta0 <- toTheta(fit, natural)
  fit$stutterFree <- if (length(fit$theta0)) intersect(c("backStutter", "forwardStutter"), fit$freeOther) else
    character()
  fit$evaluations <- 0L
  fit$gradientCalls <- 0L
  fit$last <- NULL
  fit
}

# The natural parameters of the hypothesis from a list of parameters, every
# group and contributor complete.
naturalOf <- function(h, p) {
  flatParameters(completeParameters(completeGroups(p, extraGroups(attr(h$model, "case")$parameterLayout)),
                                    h$contributors))
}

# The optimiser's vector of natural parameters `x`, within its bounds.
toTheta <- function(fit, x) {
  th <- c(setNames(if (fit$freeMixture) mixtureToSticks(x[fit$mixtureNames]) else numeric(), fit$sticks),
          x[fit$freeOther])
  th[fit$logScale] <- log(th[fit$logScale])
  pmin(pmax(th, fit$thetaLower), fit$thetaUpper)
}

# A problem of the optimiser: the space with some stutter types held at
# exactly 0 (`held`), which then leave the vector.
fitProblem <- function(fit, held = character()) {
  at <- fit$natural
  at[held] <- 0
  free <- setdiff(fit$freeOther, held)
  logs <- intersect(fit$logScale, free)
  vector <- c(fit$sticks, free)
  list(held = held, free = free, logScale = logs, lower = fit$thetaLower[vector], upper = fit$thetaUpper[vector],
       toNatural = function(theta) thetaToNatural(theta, at, fit$sticks, fit$mixtureNames, free, logs, fit$lo, fit$hi))
}

# The model at natural parameters x, its log-likelihood, and its value and
# gradient (the slopes in the fit's own names: the model's contributors
# are the hypothesis's, in order).
modelAtPoint <- function(fit, x) withParameters(fit$model, listParameters(x, fit$contributors))
logLikAtPoint <- function(fit, x) {
  fit$evaluations <- fit$evaluations + 1L
  if (fit$amplified) {
    return(sum(amplifiedMarkerLogLiks(fit$model, listParameters(x, fit$contributors), fit$h$markers, fit$threads)))
  }
  loglikGamma_allcomb1(modelAtPoint(fit, x), fit$threads)
}
gradientAtPoint <- function(fit, x) {
  if (!is.null(fit$last) && identical(fit$last$x, x)) return(fit$last)
  fit$gradientCalls <- fit$gradientCalls + 1L
  last <- c(list(x = x), loglikGradient(modelAtPoint(fit, x), fit$threads))
  # The slopes by name where the model names them all (a layout's
  # parameters come in their own order), else in the natural order.
  if (all(names(fit$natural) %in% names(last$gradient))) {
    last$gradient <- last$gradient[names(fit$natural)]
  } else {
    names(last$gradient) <- names(fit$natural)
  }
  fit$last <- last
  last
}

# The optimiser's objective and slope on a problem.
fitObjective <- function(theta, task, fit) {
  x <- task$toNatural(theta)
  value <- if (fit$exact) gradientAtPoint(fit, x)$logLik else logLikAtPoint(fit, x)
  if (is.finite(value)) -value else 1e100
}
fitSlope <- function(theta, task, fit) {
  x <- task$toNatural(theta)
  at <- gradientAtPoint(fit, x)
  g <- thetaGradient(at$gradient, x, theta, fit$sticks, fit$mixtureNames, task$free, task$logScale)
  # A slope that is not finite (a likelihood of 0 next to the point) is
  # no direction: zeros, never NaN, which the optimiser refuses. Slopes
  # below the smallest normal double are 0 too: on a plateau of the
  # likelihood (every peak a drop-in) they underflow, and L-BFGS-B's
  # update, which divides by differences of slopes, would overflow.
  if (!is.finite(at$logLik) || !all(is.finite(g))) return(numeric(length(g)))
  g[abs(g) < .Machine$double.xmin] <- 0
  -g
}

# A run's estimate in the natural parameters (proportions summing to 1).
runEstimate <- function(fit, run) {
  x <- fitProblem(fit, run$held)$toNatural(run$theta)
  x[fit$mixtureNames] <- x[fit$mixtureNames] / sum(x[fit$mixtureNames])
  x
}

# Which parameters of x lie on a bound of the fit.
fitBoundsHit <- function(fit, x) {
  atBound <- setNames(rep(FALSE, length(x)), names(x))
  for (name in fit$freeOther) {
    width <- fit$hi[[name]] - fit$lo[[name]]
    atBound[[name]] <- min(x[[name]] - fit$lo[[name]], fit$hi[[name]] - x[[name]]) < 1e-6 * width
  }
  if (fit$freeMixture) atBound[fit$mixtureNames] <- x[fit$mixtureNames] < 2 * mixtureMargin
  atBound
}

# The standard errors at x, those of the `held` stutter types "held at 0".
fitErrors <- function(fit, x, held = character()) {
  se <- hessianErrors(x, setdiff(fit$freeNames, held), fit$mixtureNames, fit$freeMixture,
                      function(x) logLikAtPoint(fit, x), setdiff(names(x)[fitBoundsHit(fit, x)], held),
                      if (fit$exact) function(x) gradientAtPoint(fit, x)$gradient, fit$lo, fit$hi)
  reason <- attr(se, "reason")
  reason[held] <- "held at 0 (not modelled: a proportion of 0 fits better than any positive one)"
  structure(se, reason = reason)
}

# The starting points: the first from `start` and the data; the smaller
# fit with the left-out unknown at a small share (or, without it, the
# first with its last unknown at the bound); the others drawn around the
# first from a seeded stream that leaves the session's own intact. No free
# run starts at a stutter proportion of exactly 0 (liftStutter()).
startPoints <- function(fit, smaller, starts, seed) {
  theta0 <- fit$theta0
  natural <- fit$natural
  points <- list(theta0)
  if (!is.null(smaller) && length(theta0)) {
    # A start on the ridge that leads up from the smaller model's maximum.
    warm <- natural
    sc <- smaller$coefficients
    shared <- intersect(names(sc), fit$freeOther)
    warm[shared] <- pmin(pmax(sc[shared], fit$lo[shared]), fit$hi[shared])
    w <- setNames(numeric(fit$nC), fit$mixtureNames)
    w[names(sc)[startsWith(names(sc), "mixture.")]] <- sc[startsWith(names(sc), "mixture.")]
    w <- 0.98 * w / sum(w)
    w[[paste0("mixture.", attr(smaller, "dropped"))]] <- 0.02
    warm[fit$mixtureNames] <- w
    points <- c(points, list(toTheta(fit, warm)))
  } else if (starts > 1 && fit$freeMixture && length(fit$h$unknowns) >= 2) {
    # Where the evidence has fewer contributors than the hypothesis, the
    # maximum lies at the bound, and a start inside can climb to a
    # stationary point where unknowns share a proportion equally, however
    # many starts agree on it.
    fewer <- natural[fit$mixtureNames]
    fewer[fit$nC] <- 0
    th <- theta0
    th[fit$sticks] <- mixtureToSticks(fewer / sum(fewer))
    points <- c(points, list(th))
  }
  if (starts > length(points) && length(theta0)) {
    freeOther <- fit$freeOther
    draws <- withSeed(seed, lapply(seq_len(starts - length(points)), function(i) {
      th <- theta0
      if (fit$freeMixture) th[fit$sticks] <- stats::runif(length(fit$sticks), 0.05, 0.95)
      if ("mean" %in% freeOther) th[["mean"]] <- natural[["mean"]] * exp(stats::runif(1, -0.7, 0.7))
      if ("cv" %in% freeOther) th[["cv"]] <- stats::runif(1, 0.1, 0.6)
      drawn <- intersect(c("mean", "cv"), fit$logScale)
      th[drawn] <- log(th[drawn])
      if ("degradation" %in% freeOther) th[["degradation"]] <- stats::runif(1, 0.5, 1)
      if ("backStutter" %in% freeOther) th[["backStutter"]] <- stats::runif(1, 0, 0.15)
      if ("forwardStutter" %in% freeOther) th[["forwardStutter"]] <- stats::runif(1, 0, 0.04)
      pmin(pmax(th, fit$thetaLower), fit$thetaUpper)
    }))
    points <- c(points, draws)
  }
  lapply(points, liftStutter, fit = fit)
}

# A free run does not start at a stutter proportion of exactly 0: there
# the drop-in treatment of the peaks that only stutter explains holds it
# (a small positive proportion is far less likely), so that it could not
# find the maximum over the positive proportions. The value 0 is the model
# with that stutter type not modelled, fitted on its own (edgeModels()).
liftStutter <- function(th, fit) {
  for (name in fit$stutterFree) {
    if (th[[name]] <= 0) {
      th[[name]] <- min(c(backStutter = 0.05, forwardStutter = 0.01)[[name]], (fit$lo[[name]] + fit$hi[[name]]) / 2)
    }
  }
  th
}

# One run of L-BFGS-B from `th` on a problem; `moved` tells whether it
# left its start.
runFrom <- function(fit, th, p) {
  before <- fit$evaluations + fit$gradientCalls
  if (length(th)) {
    # With exact gradients a tighter tolerance costs a few more steps.
    # The likelihood surface of several unknowns has long narrow valleys
    # (unknowns trading proportion), where the default five correction
    # pairs of L-BFGS-B lose its curvature: with as many as the parameters
    # and more it is a full quasi-Newton method, which takes 2 to 5 times
    # fewer steps there.
    ctrl <- modifyList(list(parscale = fit$scale[names(th)], factr = if (fit$exact) 1e5 else 1e7, maxit = 500,
                            lmm = quasiNewtonMemory), fit$control)
    res <- tryCatch(stats::optim(th, fitObjective, if (fit$exact) fitSlope, task = p, fit = fit, method = "L-BFGS-B",
                                 lower = p$lower, upper = p$upper, control = ctrl),
                    error = function(e) {
                      # The optimiser's own failure is this run's, said in
                      # its result: the run stands at its start, not
                      # converged; the other runs and models go on.
                      list(par = th, value = fitObjective(th, p, fit), convergence = 52L,
                           message = paste("the optimiser stopped:", conditionMessage(e)))
                    })
    # optim works on par / parscale: a run that stayed returns its start
    # to rounding.
    moved <- any(abs(res$par - th) > 1e-8 * abs(ctrl$parscale))
    run <- list(theta = res$par, logLik = -res$value, convergence = res$convergence,
                message = if (res$convergence == 1) "the iteration limit (maxit) was reached" else
                  if (is.null(res$message)) "" else res$message, moved = moved)
  } else {
    run <- list(theta = th, logLik = -fitObjective(th, p, fit), convergence = 0L, message = "", moved = TRUE)
  }
  run$held <- p$held
  run$evaluations <- fit$evaluations + fit$gradientCalls - before
  run
}

# The runs from the starting points, in order, until two agree. With
# exact gradients and no scale from `from`, the first run's standard
# errors scale the further starts (their Hessian costs one gradient per
# parameter, and is the one of the errors where that run is the best).
runStarts <- function(fit, points, progress) {
  scaled <- any(!is.na(fit$curvature))
  fit$firstErrors <- NULL
  runs <- list()
  free <- fitProblem(fit)
  for (i in seq_along(points)) {
    runs[[i]] <- runFrom(fit, points[[i]], free)
    if (isTRUE(progress)) {
      best <- max(vapply(runs, `[[`, 0, "logLik"))
      message(sprintf("fit %s: start %d/%d, log-likelihood %.4f after %d evaluations (best %.4f)",
                      describeHypothesis(fit$h), i, length(points), runs[[i]]$logLik,
                      runs[[i]]$evaluations, best))
    }
    if (i >= 2) {
      top <- sort(vapply(runs, `[[`, 0, "logLik"), decreasing = TRUE)
      if (top[1] - top[2] < startAgreement) break
    }
    if (fit$exact && !scaled && i == 1 && length(points) > 1 && length(fit$theta0)) {
      x <- runEstimate(fit, runs[[1]])
      fit$firstErrors <- fitErrors(fit, x)
      curvature <- scaleFrom(list(coefficients = x, se = fit$firstErrors), fit$contributors, x, fit$sticks,
                             fit$mixtureNames, fit$freeOther, fit$logScale)
      fit$scale[!is.na(curvature)] <- curvature[!is.na(curvature)]
      scaled <- TRUE
    }
  }
  runs
}

# "This stutter type not modelled" is a model of its own: at exactly 0 the
# library takes a peak that only stutter could explain as a drop-in, which
# a tiny positive proportion makes far less likely, so the maximum over
# the positive proportions can lie below the value at 0. The best run (and
# once more from it with stutter above 0, where it ended at 0), then each
# free stutter type held at 0 from the best free run, and both when one of
# them helped.
edgeModels <- function(fit, runs, zero = NULL) {
  values <- vapply(runs, `[[`, 0, "logLik")
  best <- runs[[which.max(values)]]
  # A run that did not leave its start stands where another run that
  # moved reached the same log-likelihood.
  best$moved <- any(vapply(runs, function(r) r$moved && r$logLik >= best$logLik - startAgreement, TRUE))
  free <- fitProblem(fit)
  models <- list(best)
  if (any(best$theta[fit$stutterFree] <= 0)) {
    again <- runFrom(fit, liftStutter(best$theta, fit), free)
    again$moved <- again$moved || best$moved
    again$label <- "every parameter free, again from stutter above 0"
    models[[2]] <- again
  }
  refitHeld <- function(held, source) {
    p <- fitProblem(fit, held)
    run <- runFrom(fit, source$theta[names(p$lower)], p)
    run$moved <- run$moved || source$moved
    run
  }
  freeBest <- models[[which.max(vapply(models, `[[`, 0, "logLik"))]]
  singles <- list()
  for (name in fit$stutterFree) singles[[name]] <- refitHeld(name, freeBest)
  if (length(fit$stutterFree) == 2) {
    single <- vapply(singles, `[[`, 0, "logLik")
    if (any(single > freeBest$logLik)) singles$both <- refitHeld(fit$stutterFree, singles[[which.max(single)]])
  }
  c(models, unname(singles), amplificationEdge(fit, freeBest, refitHeld, zero))
}

# The models at the amplification spread's edge: the spread held at 0,
# from the fit without the factors (`zero`), and, when that fits better
# than every free run, the free fit again from its point with a small
# spread.
amplificationEdge <- function(fit, freeBest, refitHeld, zero) {
  if (is.null(zero)) return(list())
  held <- refitHeld("amplification", list(theta = toTheta(fit, naturalOf(fit$h, startFrom(zero, fit$contributors))),
                                          moved = TRUE))
  if (held$logLik <= freeBest$logLik) return(list(held))
  from <- held$theta
  from[["amplification"]] <- 0.05
  again <- runFrom(fit, from[names(fit$theta0)], fitProblem(fit))
  again$moved <- TRUE
  again$label <- "every parameter free, again from the spread held at 0"
  list(held, again)
}

# The model chosen, its estimate, standard errors and convergence: the
# best of the runs' models, unless the fit with one unknown fewer fits at
# least as well, whose point, with the left-out unknown at proportion
# exactly 0, is then the maximum.
chooseModel <- function(fit, runs, models, smaller) {
  candidates <- vapply(models, `[[`, 0, "logLik")
  chosen <- models[[which.max(candidates)]]
  estimate <- runEstimate(fit, chosen)
  labels <- vapply(models, function(r) {
    if (!is.null(r$label)) r$label else if (!length(r$held)) "every parameter free" else
      paste(paste(vapply(r$held, parameterLabel, ""), collapse = " and "), "at 0")
  }, "")
  table <- data.frame(model = labels, logLik = candidates, evaluations = vapply(models, `[[`, 0L, "evaluations"),
                      stringsAsFactors = FALSE)
  stutterFree <- fit$stutterFree
  notModelled <- stutterFree[estimate[stutterFree] == 0]
  atBound <- fitBoundsHit(fit, estimate)
  values <- vapply(runs, `[[`, 0, "logLik")
  se <- if (!is.null(fit$firstErrors) && which.max(values) == 1 && which.max(candidates) == 1 && !length(notModelled))
    fit$firstErrors else fitErrors(fit, estimate, notModelled)
  out <- list(estimate = estimate, se = se, atBound = atBound, notModelled = notModelled, absent = character(),
              convergence = as.integer(chosen$convergence), message = chosen$message)
  fullLogLik <- loglikGamma_allcomb1(modelAtPoint(fit, estimate), fit$threads)
  if (!is.null(smaller)) {
    dropped <- attr(smaller, "dropped")
    table <- rbind(table, data.frame(model = paste("without", dropped), logLik = smaller$logLik,
                                     evaluations = smaller$evaluations, stringsAsFactors = FALSE))
  }
  if (!is.null(smaller) && smaller$logLik >= fullLogLik - 1e-6) {
    sc <- smaller$coefficients
    estimate[names(sc)] <- sc
    estimate[[paste0("mixture.", dropped)]] <- 0
    se <- setNames(rep(NA_real_, length(estimate)), names(estimate))
    se[names(smaller$se)] <- smaller$se
    reason <- setNames(rep("", length(estimate)), names(estimate))
    reason[names(smaller$se)] <- attr(smaller$se, "reason")
    reason[[paste0("mixture.", dropped)]] <- sprintf(
      "mixture.%s at its bound: %s is absent (the fit without %s fits at least as well, so its proportion is 0)",
      dropped, dropped, dropped)
    out <- modifyList(out, list(estimate = estimate, se = structure(se, reason = reason),
                                atBound = fitBoundsHit(fit, estimate), notModelled = smaller$notModelled,
                                absent = c(smaller$absent, dropped),
                                convergence = as.integer(smaller$convergence), message = smaller$message))
    table$chosen <- seq_len(nrow(table)) == nrow(table)
  } else {
    table$chosen <- seq_len(nrow(table)) == which.max(candidates)
    out[c("convergence", "message")] <- convergenceOf(fit, chosen, estimate, atBound, c(notModelled, chosen$held),
                                                      out[c("convergence", "message")])
  }
  out$table <- table
  out
}

# A fit that did not leave its start, or that ended on a bound it was not
# asked to hold, has not converged (stutter at 0 and a proportion near 0
# are models of their own, compared by chooseModel(); a degradation base
# of 1 is no degradation, the model's own limit, since a base above 1
# would make longer fragments stronger).
convergenceOf <- function(fit, chosen, estimate, atBound, held, current) {
  # The optimiser's own code (its limit reached, its failure) stands.
  if (current$convergence != 0) return(current)
  if (!chosen$moved) {
    return(list(convergence = 10L, message = paste(
      "the best run did not move from its start (its start may be a maximum, or the optimiser could not leave it)")))
  }
  lo <- fit$lo
  hi <- fit$hi
  near <- function(a, b) abs(a - b) < 1e-6 * (hi - lo)[names(a)]
  onBound <- setdiff(fit$freeOther[atBound[fit$freeOther]], held)
  onBound <- onBound[!(parameterStem(onBound) %in% c("backStutter", "forwardStutter") & lo[onBound] == 0 &
                         near(estimate[onBound], lo[onBound]))]
  onBound <- onBound[!(onBound == "degradation" & hi[onBound] == 1 & near(estimate[onBound], hi[onBound]))]
  if (!length(onBound)) return(current)
  side <- ifelse(estimate[onBound] - lo[onBound] < hi[onBound] - estimate[onBound], "lower", "upper")
  value <- ifelse(side == "lower", lo[onBound], hi[onBound])
  list(convergence = 11L,
       message = paste0(paste(sprintf("%s ended on its %s bound %s", vapply(onBound, parameterLabel, ""), side,
                                      format(value)), collapse = "; "),
                        ": the maximum may lie beyond the bounds (set lower or upper wider)"))
}

# The fit's result: the model at the chosen point, its log-likelihood
# overall and per marker, the starts and models compared, the smaller fit
# (without its own), and the counts and time of the chain.
fitResult <- function(fit, runs, choice, smaller, seed) {
  evaluations <- fit$evaluations
  gradientCalls <- fit$gradientCalls
  time <- fit$time
  if (!is.null(smaller)) {
    evaluations <- evaluations + smaller$evaluations - smaller$gradientCalls
    gradientCalls <- gradientCalls + smaller$gradientCalls
    time <- time + smaller$time
  }
  estimate <- choice$estimate
  parameters <- listParameters(estimate, fit$contributors)
  fitted <- withParameters(fit$model, parameters)
  h <- fit$h
  perMarker <- if (isAmplified(h)) amplifiedMarkerLogLiks(fit$model, parameters, h$markers, fit$threads) else
    markerLogLiks(fitted, h$markers, fit$threads)
  values <- vapply(runs, `[[`, 0, "logLik")
  if (!is.null(smaller)) attr(smaller, "dropped") <- NULL
  structure(list(
    hypothesis = h, model = fitted, parameters = parameters, coefficients = estimate, se = choice$se,
    fixed = setdiff(names(estimate), c(fit$freeNames, if (fit$freeMixture) fit$mixtureNames[fit$nC])),
    atBound = choice$atBound, logLik = if (isAmplified(h)) sum(perMarker) else loglikGamma_allcomb1(fitted, fit$threads),
    markerLogLik = perMarker,
    starts = data.frame(start = seq_along(runs), logLik = values,
                        evaluations = vapply(runs, `[[`, 0L, "evaluations"),
                        convergence = vapply(runs, function(r) as.integer(r$convergence), 0L)),
    submodels = choice$table, notModelled = choice$notModelled, absent = choice$absent,
    smaller = if (!is.null(smaller)) modifyList(smaller, list(smaller = NULL)),
    convergence = choice$convergence, message = choice$message, evaluations = evaluations + gradientCalls,
    gradientCalls = gradientCalls, derivatives = fit$derivatives, time = time,
    df = length(fit$freeNames), threads = fit$threads, seed = seed, lower = fit$lo, upper = fit$hi
  ), class = "pellorinFit")
}

# Starting values from the data: the peak-height mean from the summed
# heights of each marker and replicate (about twice the mean when every
# allele shows), and the unknown contributors sharing what the known ones
# leave.
defaultStart <- function(h) {
  model <- h$model
  total <- numeric()
  for (m in seq_len(model$markerCount)) {
    R <- model$replicateCount[m]
    A <- model$alleleCount[m]
    if (R * A == 0) next
    cells <- matrix(model$peakHeights[model$cellOffset[m] + seq_len(A * R)], nrow = A, byrow = TRUE)
    threshold <- model$detectionThreshold[model$replicateOffset[m] + seq_len(R)]
    for (r in seq_len(R)) total <- c(total, sum(cells[cells[, r] >= threshold[r], r], na.rm = TRUE))
  }
  mean <- if (length(total) && stats::median(total) > 0) stats::median(total) / 2 else 1000
  nC <- length(h$contributors)
  # Decreasing proportions: contributors are listed known first.
  mixture <- rev(seq_len(nC)) / sum(seq_len(nC))
  list(mixture = setNames(mixture, h$contributors), mean = mean, cv = 0.3, degradation = 0.9,
       stutter = c(back = 0.05, forward = 0.01))
}

# Standard errors from the Hessian of the log-likelihood in the natural
# parameters; the free mixture is parameterised by all but the last
# proportion, whose error follows from the sum. NA where they cannot be
# computed, and the reason in attribute "reason" (one per parameter, ""
# where there is an error).
hessianErrors <- function(estimate, freeNames, mixtureNames, freeMixture, logLikAt, bound = character(),
                          gradientAt = NULL, lo = defaultLower, hi = defaultUpper) {
  se <- setNames(rep(NA_real_, length(estimate)), names(estimate))
  reason <- setNames(rep("held fixed", length(estimate)), names(estimate))
  if (freeMixture) reason[mixtureNames] <- ""
  reason[freeNames] <- ""
  without <- function(why) {
    # At a bound the curvature is not what the errors need, and the
    # differences step outside the parameters' domain.
    if (length(bound)) {
      why <- sprintf("%s at %s bound, where the curvature of the log-likelihood gives no standard error",
                     paste(bound, collapse = ", "), if (length(bound) > 1) "their" else "its")
    }
    reason[reason == ""] <- why
    structure(se, reason = reason)
  }
  if (!length(freeNames)) return(structure(se, reason = reason))
  nC <- length(mixtureNames)
  # A difference step is kept within the bounds of its parameter.
  bounded <- intersect(freeNames, names(lo))
  clamp <- function(x) {
    x[bounded] <- pmin(pmax(x[bounded], lo[bounded]), hi[bounded])
    x
  }
  f <- function(phi) {
    x <- estimate
    x[freeNames] <- phi
    x <- clamp(x)
    if (freeMixture) {
      x[mixtureNames[nC]] <- 1 - sum(x[mixtureNames[-nC]])
      if (any(x[mixtureNames] <= 0)) return(NA_real_)
    }
    # A step of the finite differences beyond a parameter's domain.
    tryCatch(logLikAt(x), error = function(e) NA_real_)
  }
  gr <- function(phi) {
    x <- estimate
    x[freeNames] <- phi
    x <- clamp(x)
    if (freeMixture) x[mixtureNames[nC]] <- 1 - sum(x[mixtureNames[-nC]])
    if (freeMixture && any(x[mixtureNames] < 0)) stop("a step beyond the simplex")
    freeGradient(gradientAt(x), freeNames, mixtureNames, freeMixture)
  }
  phi <- estimate[freeNames]
  step <- hessianStep * pmax(abs(phi), 1e-3)
  # A forward step that would leave a parameter's upper bound goes back.
  up <- names(phi) %in% bounded
  up[up] <- phi[up] + step[up] > hi[names(phi)[up]]
  step[up] <- -step[up]
  H <- tryCatch(if (is.null(gradientAt)) {
    stats::optimHess(phi, f, control = list(parscale = abs(step) / hessianStep, ndeps = rep(hessianStep, length(phi))))
  } else {
    forwardHessian(phi, gr, step)
  }, error = function(e) NULL)
  if (is.null(H) || anyNA(H) || any(!is.finite(H))) {
    return(without("the Hessian could not be formed (the log-likelihood is not finite next to the estimate)"))
  }
  V <- tryCatch(solve(-H), error = function(e) NULL)
  if (is.null(V) || any(diag(V) <= 0)) {
    return(without("the Hessian is not negative definite (the data do not settle every parameter)"))
  }
  se[freeNames] <- sqrt(diag(V))
  if (freeMixture) {
    m <- match(mixtureNames[-nC], freeNames)
    v <- sum(V[m, m])
    if (v > 0) se[mixtureNames[nC]] <- sqrt(v) else reason[mixtureNames[nC]] <- "its variance from the others is not positive"
  }
  structure(se, reason = reason)
}

# The Hessian from forward differences of the gradient gr at phi, one
# gradient per parameter besides the one at phi, with the steps `step`,
# made symmetric. Its error is of the order of the step (relative 1e-4 with
# hessianStep), well below what the standard errors need.
forwardHessian <- function(phi, gr, step) {
  g0 <- gr(phi)
  H <- vapply(seq_along(phi), function(j) {
    at <- phi
    at[j] <- at[j] + step[j]
    (gr(at) - g0) / (at[j] - phi[j])
  }, numeric(length(phi)))
  H <- matrix(H, length(phi), length(phi), dimnames = list(names(phi), names(phi)))
  (H + t(H)) / 2
}

# Evaluate an expression with the random-number stream seeded, restoring
# the caller's stream afterwards.
#
# The stream is always R's default generator: a session that a parallel
# run left on another generator (future's L'Ecuyer-CMRG streams) draws
# the same starts from the same seed. The session's generator and stream
# are restored.
withSeed <- function(seed, expr) {
  had <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  if (had) old <- get(".Random.seed", envir = globalenv(), inherits = FALSE)
  kind <- RNGkind()
  on.exit({
    RNGkind(kind[1], kind[2], kind[3])
    if (had) assign(".Random.seed", old, envir = globalenv())
    else if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) rm(".Random.seed", envir = globalenv())
  })
  set.seed(seed, kind = "Mersenne-Twister", normal.kind = "Inversion", sample.kind = "Rejection")
  expr
}

formatParameters <- function(x) {
  p <- x$parameters
  degradation <- if (!x$hypothesis$sized) "degradation not modelled" else sprintf("degradation %.3f", p$degradation)
  groups <- x$hypothesis$settings$groups
  first <- if (length(p$kits)) sprintf(" (%s)", unique(groups)[1]) else ""
  stutter <- if (identical(x$hypothesis$settings$stutter, "kit")) "stutter per marker from the kits" else
    if (identical(x$hypothesis$settings$stutter, "per marker")) "stutter estimated per marker" else
    sprintf("stutter %.4f/%.4f", p$stutter[["back"]], p$stutter[["forward"]])
  main <- sprintf("mixture %s  mean%s %.1f  cv %.3f  %s  %s",
                  paste(sprintf("%s %.3f", names(p$mixture), p$mixture), collapse = ", "),
                  first, p$mean, p$cv, degradation, stutter)
  if (!is.null(p$amplification)) main <- paste0(main, sprintf("  amplification spread %.3f", p$amplification))
  others <- vapply(names(p$kits), function(g) {
    k <- p$kits[[g]]
    sprintf("%s: mean %.1f  cv %.3f  degradation %.3f", g, k[["mean"]], k[["cv"]], k[["degradation"]])
  }, "")
  paste(c(main, others), collapse = "\n  ")
}

# How a fit treats degradation, for its printout.
degradationStatus <- function(x) {
  if (!x$hypothesis$sized) return(NULL)
  if ("degradation" %in% x$fixed) return(sprintf("held at %.3f", x$parameters$degradation))
  se <- x$se[["degradation"]]
  sprintf("estimated %.3f (%s)", x$parameters$degradation,
          if (is.na(se)) "standard error not computed" else sprintf("standard error %.3f", se))
}

# Unknown contributors whose mixture proportion sits at its lower bound
# (or is 0, the fit without them fitting at least as well): the data show
# no trace of them, and their genotypes cannot be read.
vanishedContributors <- function(x) {
  u <- x$hypothesis$unknowns
  if (!length(u)) return(character())
  mix <- paste0("mixture.", u)
  u[!(mix %in% x$fixed) & x$atBound[mix]]
}

# The lines of a printout about the stutter types that the fit found not
# modelled (their proportion 0).
notModelledLines <- function(x) {
  vapply(x$notModelled, function(name) {
    sprintf("%s: not modelled (a proportion of 0 fits better than any positive one)", parameterLabel(name))
  }, "", USE.NAMES = FALSE)
}

# The warnings of a fit's printout: proportions at their bound, standard
# errors that could not be computed.
fitWarnings <- function(x) {
  out <- character()
  for (u in vanishedContributors(x)) {
    out <- c(out, if (u %in% x$absent) {
      sprintf("%s's mixture proportion 0 is at its lower bound (%s is absent: the fit without %s fits at least as well): the peaks show no trace of %s, whose genotypes cannot be read (deconvolve() marks them undetermined)",
              u, u, u, u)
    } else {
      sprintf("%s's mixture proportion %.2g is at its lower bound: the peaks show no trace of %s, whose genotypes cannot be read (deconvolve() marks them undetermined)",
              u, x$parameters$mixture[[u]], u)
    })
  }
  reason <- attr(x$se, "reason")
  missing <- names(x$se)[is.na(x$se) & !is.null(reason) & !startsWith(reason, "held ")]
  for (why in unique(reason[missing])) {
    out <- c(out, sprintf("standard errors not computed for %s: %s",
                          paste(missing[reason[missing] == why], collapse = ", "), why))
  }
  out
}

print.pellorinFit <- function(x, ...) {
  cat("Fitted hypothesis: ", describeHypothesis(x$hypothesis), "\n", sep = "")
  cat(sprintf("  maximum log-likelihood %.4f (%d free parameters, %d starts, %d evaluations, %.2f s)\n",
              x$logLik, x$df, nrow(x$starts), x$evaluations, x$time))
  cat("  ", formatParameters(x), "\n", sep = "")
  cat(settingsLines(x$hypothesis$settings, degradationStatus(x)), sep = "")
  for (line in notModelledLines(x)) cat("  ", line, "\n", sep = "")
  for (w in fitWarnings(x)) cat("  Warning: ", w, "\n", sep = "")
  if (x$convergence != 0) cat("  Not converged (code ", x$convergence, "): ", x$message, "\n", sep = "")
  invisible(x)
}

summary.pellorinFit <- function(object, ...) {
  est <- object$coefficients
  status <- ifelse(names(est) %in% object$fixed, "fixed", ifelse(object$atBound, "at bound", ""))
  if (!object$hypothesis$sized) status[names(est) == "degradation"] <- "not modelled"
  status[names(est) %in% object$notModelled] <- "not modelled"
  status[names(est) %in% paste0("mixture.", object$absent)] <- "absent"
  structure(list(
    fit = object,
    coefficients = data.frame(estimate = est, se = object$se, status = status,
                              row.names = names(est)),
    markers = data.frame(marker = names(object$markerLogLik), logLik = unname(object$markerLogLik)),
    starts = object$starts, submodels = object$submodels
  ), class = "summary.pellorinFit")
}

print.summary.pellorinFit <- function(x, ...) {
  f <- x$fit
  cat("Fitted hypothesis: ", describeHypothesis(f$hypothesis), "\n", sep = "")
  cat(sprintf("Maximum log-likelihood %.4f, %d free parameters\n\n", f$logLik, f$df))
  cat("Parameters (standard errors from the Hessian):\n")
  shown <- x$coefficients
  stutter <- rownames(shown) %in% f$notModelled
  shown$estimate <- ifelse(shown$status == "not modelled" & !stutter, "", formatC(shown$estimate, digits = 4, format = "fg"))
  shown$se <- ifelse(is.na(shown$se), ifelse(shown$status == "fixed", "", ifelse(stutter, "held at 0", "not computed")),
                     formatC(shown$se, digits = 3, format = "fg"))
  print(shown, right = TRUE)
  for (line in notModelledLines(f)) cat(line, "\n", sep = "")
  for (w in fitWarnings(f)) cat("Warning: ", w, "\n", sep = "")
  if (f$convergence != 0) cat("Not converged (code ", f$convergence, "): ", f$message, "\n", sep = "")
  cat("\nSettings:\n")
  cat(settingsLines(f$hypothesis$settings, degradationStatus(f)), sep = "")
  cat("\nStarts:\n")
  print(x$starts, row.names = FALSE)
  if (!is.null(x$submodels)) {
    cat("\nModels compared (the maximum of each):\n")
    print(x$submodels, row.names = FALSE)
  }
  cat("\nPer-marker log-likelihood:\n")
  print(x$markers, row.names = FALSE, digits = 6)
  invisible(x)
}

logLik.pellorinFit <- function(object, ...) {
  structure(object$logLik, df = object$df, class = "logLik")
}

coef.pellorinFit <- function(object, ...) object$coefficients
