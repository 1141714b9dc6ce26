# The fit's parameters and their transforms, in one place: the parameters
# as a list (mixture named by contributor, mean, cv, degradation, back and
# forward stutter) and as one named vector, the model at given parameters,
# the fit's bounds, the stick-breaking of the mixture with the optimiser's
# vector and its slopes, the start and scales a fit takes from another,
# and the sampler's unbounded scale.

# Parameters as a list (mixture named by contributor, mean, cv,
# degradation, back and forward stutter), completed from defaults.
completeParameters <- function(parameters, contributors) {
  nC <- length(contributors)
  out <- list(mixture = setNames(rep(1 / nC, nC), contributors), mean = 1000, cv = 0.3,
              degradation = 1, stutter = c(back = 0.05, forward = 0.01))
  unknownNames <- setdiff(names(parameters), c(names(out), "kits", "amplification", "markerStutter"))
  if (length(unknownNames)) {
    stop("unknown parameter ", paste(unknownNames, collapse = ", "),
         " (parameters are mixture, mean, cv, degradation, stutter, kits, amplification)", call. = FALSE)
  }
  for (name in names(parameters)) out[[name]] <- parameters[[name]]
  mix <- as.double(out$mixture)
  if (length(mix) != nC || anyNA(mix) || any(mix < 0) || abs(sum(mix) - 1) > 1e-8) {
    stop("mixture must give one proportion per contributor (", nC, "), summing to 1", call. = FALSE)
  }
  if (!is.null(names(out$mixture)) && all(contributors %in% names(out$mixture))) {
    mix <- as.double(out$mixture[contributors])
  }
  out$mixture <- setNames(mix, contributors)
  for (name in c("mean", "cv", "degradation")) {
    if (length(out[[name]]) != 1 || !is.numeric(out[[name]]) || is.na(out[[name]])) {
      stop(name, " must be one number", call. = FALSE)
    }
    out[[name]] <- as.double(out[[name]])
  }
  if (length(out$stutter) != 2 || !is.numeric(out$stutter) || anyNA(out$stutter)) {
    stop("stutter must be two numbers (back, forward)", call. = FALSE)
  }
  out$stutter <- setNames(as.double(out$stutter), c("back", "forward"))
  if (!is.null(out$kits)) out$kits <- checkGroupParameters(out$kits)
  out
}

# The mean, cv and degradation of groups of replicates with parameters of
# their own (kits), each a named vector of the three.
checkGroupParameters <- function(kits) {
  if (!is.list(kits) || is.null(names(kits))) {
    stop("parameters$kits must be a list named by kit, each with mean, cv and degradation", call. = FALSE)
  }
  lapply(kits, function(k) {
    k <- unlist(k)
    if (!is.numeric(k) || anyNA(k) || !all(names(k) %in% c("mean", "cv", "degradation"))) {
      stop("parameters$kits: each kit's parameters are numbers named mean, cv and degradation", call. = FALSE)
    }
    k
  })
}

# The model of a hypothesis at the given parameters: one parameter set, or
# the sets of a case with several kits or per-marker stutter (its layout,
# kits.R).
withParameters <- function(model, parameters) {
  layout <- attr(model, "case")$parameterLayout
  if (!is.null(layout)) return(do.call(setParameters, c(list(model), layoutArrays(layout, parameters))))
  setParameters(model, mixtureProportions = unname(parameters$mixture), peakMean = parameters$mean,
                peakCv = parameters$cv, degradationBase = parameters$degradation,
                stutterProportions = unname(parameters$stutter))
}

# The fit's default bounds of the parameters other than the mixture.
defaultLower <- c(mean = 10, cv = 0.01, degradation = 0.01, backStutter = 0, forwardStutter = 0)
defaultUpper <- c(mean = 1e5, cv = 2, degradation = 1, backStutter = 0.5, forwardStutter = 0.25)

# Stick-breaking fractions stay this far inside (0, 1).
mixtureMargin <- 1e-4

# Natural parameters as one named vector, and back.
flatParameters <- function(p) {
  groups <- names(p$kits)
  extra <- unlist(lapply(groups, function(g) {
    k <- p$kits[[g]]
    setNames(c(k[["mean"]], k[["cv"]], k[["degradation"]]), paste0(c("mean.", "cv.", "degradation."), g))
  }))
  c(setNames(p$mixture, paste0("mixture.", names(p$mixture))), mean = p$mean, cv = p$cv,
    degradation = p$degradation, backStutter = p$stutter[["back"]],
    forwardStutter = p$stutter[["forward"]], extra, if (!is.null(p$amplification)) c(amplification = p$amplification),
    unlist(lapply(names(p$markerStutter), function(mk) {
      setNames(unname(p$markerStutter[[mk]][c("back", "forward")]), paste0(c("backStutter.", "forwardStutter."), mk))
    })))
}

listParameters <- function(x, contributors) {
  nC <- length(contributors)
  out <- list(mixture = setNames(unname(x[seq_len(nC)]), contributors), mean = x[["mean"]], cv = x[["cv"]],
              degradation = x[["degradation"]],
              stutter = c(back = x[["backStutter"]], forward = x[["forwardStutter"]]))
  groups <- sub("^mean[.]", "", grep("^mean[.]", names(x), value = TRUE))
  if (length(groups)) {
    out$kits <- lapply(setNames(groups, groups), function(g) {
      c(mean = x[[paste0("mean.", g)]], cv = x[[paste0("cv.", g)]], degradation = x[[paste0("degradation.", g)]])
    })
  }
  if ("amplification" %in% names(x)) out$amplification <- x[["amplification"]]
  own <- sub("^backStutter[.]", "", grep("^backStutter[.]", names(x), value = TRUE))
  if (length(own)) {
    out$markerStutter <- lapply(setNames(own, own), function(mk) {
      c(back = x[[paste0("backStutter.", mk)]], forward = x[[paste0("forwardStutter.", mk)]])
    })
  }
  out
}

# Stick-breaking: fractions v (nC - 1 of them) to proportions and back.
sticksToMixture <- function(v) {
  left <- cumprod(c(1, 1 - v))
  c(v, 1) * left
}

mixtureToSticks <- function(w) {
  n <- length(w)
  if (n < 2) return(numeric())
  left <- 1 - c(0, cumsum(w[-n]))[-n]
  # Nothing left for the later contributors (a start with every share on
  # the first ones): their fractions are the margin, not 0 / 0.
  v <- ifelse(left > 0, w[-n] / pmax(left, .Machine$double.xmin), 0)
  pmin(pmax(v, mixtureMargin), 1 - mixtureMargin)
}

# The optimiser's vector theta (stick fractions `sticks`, then the free
# others `free`, those of `logScale` as logarithms) as the natural
# parameters, the rest taken from `natural`. Every free parameter is
# clamped into its bounds [lo, hi] and the proportions into [0, 1] summing
# to 1, so that a point the optimiser or a difference step puts a rounding
# error beyond a bound is the point on it, which the model accepts.
thetaToNatural <- function(theta, natural, sticks, mixtureNames, free, logScale, lo, hi) {
  x <- natural
  if (length(sticks)) {
    w <- pmax(sticksToMixture(pmin(pmax(theta[sticks], 0), 1)), 0)
    x[mixtureNames] <- w / sum(w)
  }
  x[free] <- theta[free]
  x[logScale] <- exp(theta[logScale])
  x[free] <- pmin(pmax(x[free], lo[free]), hi[free])
  x
}

# The model's own ranges, which the fit's bounds must keep within: no
# point that the bounds allow may be refused by the model's checks.
checkFitBounds <- function(lo, hi) {
  ok <- lo[["mean"]] > 0 && lo[["cv"]] > 0 && lo[["degradation"]] > 0 && hi[["degradation"]] <= 1 &&
    lo[["backStutter"]] >= 0 && lo[["forwardStutter"]] >= 0 && hi[["backStutter"]] < 1 &&
    hi[["forwardStutter"]] < 1 && all(is.finite(c(lo, hi)))
  if (!ok) {
    stop("lower and upper must keep within the model's ranges: mean and cv above 0 and finite, ",
         "degradation in (0, 1], stutter proportions in [0, 1)", call. = FALSE)
  }
  invisible(TRUE)
}

# d mixture / d sticks: column k holds the slopes of the nC proportions in
# stick fraction k (sticksToMixture).
stickJacobian <- function(v) {
  w <- sticksToMixture(v)
  n <- length(w)
  J <- matrix(0, n, length(v))
  for (k in seq_along(v)) {
    J[k, k] <- w[k] / v[k]
    later <- seq.int(k + 1L, n)
    J[later, k] <- -w[later] / (1 - v[k])
  }
  J
}

# The gradient in the optimiser's vector theta from the natural gradient g
# at the natural parameters x: sticks through their Jacobian, the log-scale
# parameters times their value, the others as they are.
thetaGradient <- function(g, x, theta, sticks, mixtureNames, freeOther, logScale) {
  out <- setNames(numeric(length(theta)), names(theta))
  if (length(sticks)) out[sticks] <- drop(crossprod(stickJacobian(theta[sticks]), g[mixtureNames]))
  out[freeOther] <- g[freeOther]
  out[logScale] <- g[logScale] * x[logScale]
  out
}

# The gradient in the free natural parameters of the standard errors (all
# proportions but the last, whose value is 1 minus the others, and the free
# others).
freeGradient <- function(g, freeNames, mixtureNames, freeMixture) {
  out <- g[freeNames]
  if (freeMixture) {
    m <- intersect(freeNames, mixtureNames)
    out[m] <- g[m] - g[[mixtureNames[length(mixtureNames)]]]
  }
  out
}

# A start from another fit of the same evidence: its peak mean, cv,
# degradation and stutter, the proportions of contributors of the same
# name, and for the others the remaining proportions of that fit in their
# order (Hd's unknown takes the place of Hp's suspect); a contributor left
# over shares the smallest proportion with the one that had it.
startFrom <- function(fit, contributors) {
  p <- if (inherits(fit, "pellorinFit")) fit$parameters else fit
  if (!is.list(p) || is.null(p$mixture)) {
    stop("from must be a fitHypothesis() result or a list of parameters", call. = FALSE)
  }
  old <- p$mixture
  source <- fromContributors(names(old), contributors)
  mixture <- setNames(unname(old[source]), contributors)
  for (i in which(is.na(source))) {
    j <- which.min(mixture[!is.na(mixture)])
    j <- which(!is.na(mixture))[j]
    mixture[c(j, i)] <- mixture[[j]] / 2
  }
  if (anyNA(mixture) || length(contributors) == 0) mixture[] <- 1 / length(contributors)
  out <- list(mixture = mixture / sum(mixture), mean = p$mean, cv = p$cv, degradation = p$degradation,
              stutter = p$stutter)
  if (!is.null(p$kits)) out$kits <- p$kits
  if (!is.null(p$amplification)) out$amplification <- p$amplification
  if (!is.null(p$markerStutter)) out$markerStutter <- p$markerStutter
  out
}

# Per contributor, the contributor of the other fit whose proportion it
# takes (startFrom()): the same name, else the other fit's remaining ones
# in order; NA for one left over.
fromContributors <- function(old, contributors) {
  source <- setNames(rep(NA_character_, length(contributors)), contributors)
  same <- intersect(contributors, old)
  source[same] <- same
  rest <- setdiff(old, same)
  open <- which(is.na(source))
  take <- seq_len(min(length(open), length(rest)))
  source[open[take]] <- rest[take]
  source
}

# The optimiser's scale (parscale) of each of its parameters from the
# standard errors of another fit of the same evidence (startFrom()'s
# contributors), or of the fit's own first run, at natural parameters x:
# a stick fraction's from its proportion's error over the proportion left
# to it, a log-scale parameter's from its relative error, the others' as
# they are; NA where that fit has no finite positive error. Steps of the
# size of the curvature's let L-BFGS-B start from a scaled identity close
# to the Hessian's diagonal, about halving its steps.
scaleFrom <- function(fit, contributors, x, sticks, mixtureNames, freeOther, logScale) {
  se <- fit$se
  out <- setNames(rep(NA_real_, length(sticks) + length(freeOther)), c(sticks, freeOther))
  if (length(sticks)) {
    named <- names(fit$coefficients)
    source <- fromContributors(sub("^mixture[.]", "", named[startsWith(named, "mixture.")]), contributors)
    mixtureSe <- unname(se[paste0("mixture.", source)])
    w <- x[mixtureNames]
    left <- 1 - c(0, cumsum(w[-length(w)]))
    out[sticks] <- mixtureSe[seq_along(sticks)] / left[seq_along(sticks)]
  }
  out[freeOther] <- se[freeOther]
  out[logScale] <- se[logScale] / x[logScale]
  out[!is.finite(out) | out <= 0] <- NA_real_
  out
}

# The free parameters of a fit and their transformation: `free` names the
# natural parameters the chain moves (all proportions of a free mixture,
# then the other free parameters), `dim` the number of unbounded
# coordinates (one less for a mixture).
samplerSpace <- function(fit) {
  est <- fit$coefficients
  contributors <- fit$hypothesis$contributors
  mixture <- paste0("mixture.", contributors)
  free <- setdiff(names(est), fit$fixed)
  freeMixture <- length(contributors) > 1 && all(mixture %in% free)
  other <- setdiff(free, mixture)
  lo <- fit$lower[other]
  hi <- fit$upper[other]
  coords <- c(if (freeMixture) paste0("log(", mixture[-length(mixture)], "/", mixture[length(mixture)], ")"),
              if (length(other)) paste0("logit(", other, ")"))
  list(estimate = est, contributors = contributors, mixture = mixture, freeMixture = freeMixture,
       other = other, lower = lo, upper = hi, coords = coords,
       free = c(if (freeMixture) mixture, other), model = fit$model, threads = fit$threads)
}

# Unbounded coordinates to natural parameters (the whole named vector of
# the fit) and back.
toNaturalSpace <- function(space, z) {
  x <- space$estimate
  nM <- if (space$freeMixture) length(space$mixture) - 1 else 0
  if (nM) {
    e <- exp(c(z[seq_len(nM)] - max(z[seq_len(nM)], 0), -max(z[seq_len(nM)], 0)))
    x[space$mixture] <- e / sum(e)
  }
  if (length(space$other)) {
    x[space$other] <- space$lower + (space$upper - space$lower) * stats::plogis(z[nM + seq_along(space$other)])
  }
  x
}

toUnboundedSpace <- function(space, x) {
  z <- numeric()
  if (space$freeMixture) {
    w <- pmax(x[space$mixture], 1e-6)
    z <- log(w[-length(w)] / w[length(w)])
  }
  u <- (x[space$other] - space$lower) / (space$upper - space$lower)
  setNames(c(z, stats::qlogis(pmin(pmax(u, 1e-6), 1 - 1e-6))), space$coords)
}
