# The log-likelihood with its exact gradient, and what the fit makes of
# it: the gradient in the optimiser's parameters (stick-breaking fractions
# of the mixture, log mean, log cv, degradation and stutter), the gradient
# in the free natural parameters for the standard errors, and a start taken
# from another fit.

# The total log-likelihood of the model and its gradient in the fit's
# natural parameters, summed over the model's parameter sets (the fit gives
# every set the same values): a list of logLik and the named gradient
# (mixture.<contributor>, mean, cv, degradation, backStutter,
# forwardStutter). A marker that the allele-count path takes has its
# gradient from the path (gradientEnumerations()), the others are
# enumerated; the value agrees with loglikGamma_allcomb1() to rounding.
loglikGradient <- function(model, threads = pellorinThreads()) {
  model <- asModel(model, "allcomb1")
  out <- .Call(C_gradient, model, attr(model, "needs"), threadArgument(threads))
  nC <- model$contributorCount
  slopes <- rowSums(matrix(out[-1], nrow = nC + 5))
  contributors <- attr(model, "case")$contributors
  if (is.null(contributors) || length(contributors) != nC) contributors <- seq_len(nC)
  list(logLik = out[1],
       gradient = c(setNames(slopes[seq_len(nC)], paste0("mixture.", contributors)), mean = slopes[nC + 1],
                    cv = slopes[nC + 2], degradation = slopes[nC + 3], backStutter = slopes[nC + 4],
                    forwardStutter = slopes[nC + 5]))
}

# Per marker, the genotype combinations that one loglikGradient() of the
# model enumerates: 0 for a marker whose gradient the allele-count path
# takes, decided from the marker's structure alone.
gradientEnumerations <- function(model) {
  model <- asModel(model, "allcomb1")
  .Call(C_gradientEnumerations, model, attr(model, "needs"))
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
  list(mixture = mixture / sum(mixture), mean = p$mean, cv = p$cv, degradation = p$degradation, stutter = p$stutter)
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
