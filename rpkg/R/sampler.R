# Markov chain Monte Carlo over a fit's free parameters: flat priors
# within the fit's bounds (the mixture uniform on its simplex), an
# adaptive random-walk Metropolis sampler on an unbounded scale (each
# bounded parameter through the logit of its place between its bounds,
# the mixture through the logarithms of its proportions over the last
# one), started around the maximum-likelihood fit with the inverse of the
# Hessian there as the proposal's covariance. Each chain is one element
# of work under the user's plan, drawing from its own random stream.

# Log of the flat prior's density on the unbounded scale, up to the
# constant of the bounds' widths: the logit's Jacobian u (1 - u) per
# bounded parameter, the product of the proportions for the mixture
# (with the uniform density (n - 1)! on the simplex).
logPriorUnbounded <- function(space, z, x) {
  nM <- if (space$freeMixture) length(space$mixture) - 1 else 0
  zo <- z[nM + seq_along(space$other)]
  jac <- sum(stats::plogis(zo, log.p = TRUE) + stats::plogis(-zo, log.p = TRUE))
  if (nM) jac <- jac + sum(log(x[space$mixture])) + lfactorial(nM)
  jac
}

# Log-likelihood and log posterior (up to a constant) at unbounded
# coordinates z.
logPosterior <- function(space, z, threads) {
  x <- toNaturalSpace(space, z)
  ll <- loglikGamma_allcomb1(withParameters(space$model, listParameters(x, space$contributors)), threads)
  if (!is.finite(ll)) return(c(logLik = -Inf, logPost = -Inf))
  c(logLik = ll, logPost = ll + logPriorUnbounded(space, z, x))
}

# The proposal's covariance at the maximum-likelihood point: the inverse
# of the negative Hessian of the log posterior on the unbounded scale
# where it is positive definite, else a diagonal of 0.1^2.
proposalCovariance <- function(space, z, threads) {
  d <- length(z)
  f <- function(v) {
    lp <- logPosterior(space, v, threads)[["logPost"]]
    if (is.finite(lp)) -lp else 1e100
  }
  H <- tryCatch(stats::optimHess(z, f, control = list(ndeps = rep(1e-3, d))), error = function(e) NULL)
  V <- if (!is.null(H) && all(is.finite(H))) tryCatch(solve(H), error = function(e) NULL)
  ok <- !is.null(V) && isTRUE(all(eigen((V + t(V)) / 2, symmetric = TRUE, only.values = TRUE)$values > 0))
  if (ok) (V + t(V)) / 2 else diag(0.01, d)
}

# One chain: adaptive random-walk Metropolis. During the warm-up the
# proposal's scale follows the acceptance rate towards 0.234 and, from
# the warm-up's second quarter on, its covariance is that of the chain's
# own warm-up draws; after the warm-up both stay fixed, so the kept draws
# come from one Metropolis kernel.
runChain <- function(chain, threads, setup) {
  space <- setup$space
  d <- length(setup$start)
  covariance <- setup$covariance
  root <- chol(covariance)
  # An over-dispersed start: twice the proposal's spread around the
  # maximum-likelihood point.
  z <- setup$start + 2 * drop(stats::rnorm(d) %*% root)
  current <- logPosterior(space, z, threads)
  tries <- 0
  while (!is.finite(current[["logPost"]]) && tries < 100) {
    z <- setup$start + drop(stats::rnorm(d) %*% root)
    current <- logPosterior(space, z, threads)
    tries <- tries + 1
  }
  total <- setup$warmup + setup$iterations
  scale <- 2.38 / sqrt(d)
  zs <- matrix(NA_real_, total, d, dimnames = list(NULL, names(setup$start)))
  ll <- numeric(total)
  accepted <- logical(total)
  for (i in seq_len(total)) {
    proposal <- z + scale * drop(stats::rnorm(d) %*% root)
    value <- logPosterior(space, proposal, threads)
    if (log(stats::runif(1)) < value[["logPost"]] - current[["logPost"]]) {
      z <- proposal
      current <- value
      accepted[i] <- TRUE
    }
    zs[i, ] <- z
    ll[i] <- current[["logLik"]]
    if (i <= setup$warmup && i %% 50 == 0) {
      rate <- mean(accepted[(i - 49):i])
      scale <- scale * exp((rate - 0.234) / sqrt(i / 50))
      if (i >= setup$warmup / 4 && i >= 100) {
        recent <- zs[ceiling(i / 2):i, , drop = FALSE]
        C <- stats::cov(recent) + diag(1e-8, d)
        R <- tryCatch(chol(C), error = function(e) NULL)
        if (!is.null(R)) root <- R
      }
    }
  }
  kept <- setup$warmup + seq_len(setup$iterations)
  list(z = zs[kept, , drop = FALSE], logLik = ll[kept], acceptance = mean(accepted[kept]),
       warmupAcceptance = if (setup$warmup) mean(accepted[seq_len(setup$warmup)]) else NA_real_)
}

sampleParameters <- function(fit, iterations = 2000L, chains = 4L, seed = 1L, warmup = iterations %/% 2,
                             threads = NULL, chunkSize = 1L) {
  if (!inherits(fit, "pellorinFit")) stop("sampleParameters needs a fitHypothesis() result", call. = FALSE)
  refuseAmplified(fit, "sampleParameters()")
  whole <- function(x, min) length(x) == 1 && is.numeric(x) && !is.na(x) && x == round(x) && x >= min
  if (!whole(iterations, 10)) stop("iterations must be a whole number of at least 10", call. = FALSE)
  if (!whole(chains, 1)) stop("chains must be a whole number of at least 1", call. = FALSE)
  if (!whole(warmup, 0)) stop("warmup must be a whole number of iterations", call. = FALSE)
  if (length(seed) != 1 || is.na(seed)) stop("seed must be one number", call. = FALSE)
  if (is.null(fit$lower)) stop("the fit does not record its bounds: refit it with this version", call. = FALSE)
  space <- samplerSpace(fit)
  if (!length(space$coords)) stop("the fit has no free parameter to sample", call. = FALSE)
  start <- toUnboundedSpace(space, fit$coefficients)
  sessionThreads <- if (is.null(threads)) fit$threads else threads
  time <- system.time(gcFirst = FALSE, {
    covariance <- proposalCovariance(space, start, sessionThreads)
    dimnames(covariance) <- list(space$coords, space$coords)
    # The chains carry the model without its fitted copy's history.
    setup <- list(space = space, start = start, covariance = covariance, iterations = as.integer(iterations),
                  warmup = as.integer(warmup))
    runs <- runElements(as.list(seq_len(chains)), runChain, setup = setup, threads = threads,
                        chunkSize = chunkSize, seed = as.integer(seed))
  })[["elapsed"]]
  natural <- lapply(runs, function(r) {
    t(apply(r$z, 1, function(z) toNaturalSpace(space, z)[space$free]))
  })
  draws <- array(NA_real_, c(iterations, chains, length(space$free)),
                 dimnames = list(NULL, paste0("chain", seq_len(chains)), space$free))
  for (k in seq_len(chains)) draws[, k, ] <- natural[[k]]
  logLik <- vapply(runs, `[[`, numeric(iterations), "logLik")
  if (!is.matrix(logLik)) logLik <- matrix(logLik, ncol = chains)
  unbounded <- array(NA_real_, c(iterations, chains, length(space$coords)),
                     dimnames = list(NULL, paste0("chain", seq_len(chains)), space$coords))
  for (k in seq_len(chains)) unbounded[, k, ] <- runs[[k]]$z
  structure(list(
    draws = draws, logLik = logLik, unbounded = unbounded,
    acceptance = vapply(runs, `[[`, 0, "acceptance"),
    warmupAcceptance = vapply(runs, `[[`, 0, "warmupAcceptance"),
    diagnostics = chainDiagnostics(draws, fit$coefficients), covariance = covariance,
    fit = fit, seed = seed, iterations = as.integer(iterations), warmup = as.integer(warmup),
    chains = as.integer(chains), time = time
  ), class = "pellorinSamples")
}

# Posterior summaries, R-hat (the potential scale reduction factor of
# Gelman and Rubin, coda's gelman.diag, without its multivariate form)
# and the effective sample size over all chains (coda's effectiveSize).
chainDiagnostics <- function(draws, estimate) {
  params <- dimnames(draws)[[3]]
  chains <- dim(draws)[2]
  lists <- coda::mcmc.list(lapply(seq_len(chains), function(k) coda::mcmc(draws[, k, , drop = TRUE])))
  if (length(params) == 1) {
    lists <- coda::mcmc.list(lapply(seq_len(chains), function(k) coda::mcmc(matrix(draws[, k, 1], ncol = 1,
                                                                                     dimnames = list(NULL, params)))))
  }
  rhat <- if (chains > 1) {
    tryCatch(coda::gelman.diag(lists, autoburnin = FALSE, multivariate = FALSE)$psrf[, 1],
             error = function(e) rep(NA_real_, length(params)))
  } else rep(NA_real_, length(params))
  ess <- coda::effectiveSize(lists)
  all <- matrix(draws, ncol = length(params), dimnames = list(NULL, params))
  q <- apply(all, 2, stats::quantile, probs = c(0.025, 0.5, 0.975), names = FALSE)
  data.frame(parameter = params, mle = unname(estimate[params]), mean = colMeans(all),
             sd = apply(all, 2, stats::sd), q2.5 = q[1, ], median = q[2, ], q97.5 = q[3, ],
             Rhat = unname(rhat), ESS = unname(ess), row.names = NULL, stringsAsFactors = FALSE)
}

print.pellorinSamples <- function(x, ...) {
  cat(sprintf("Posterior draws under %s: %d chains of %d iterations after %d of warm-up (seed %s, %.1f s)\n",
              describeHypothesis(x$fit$hypothesis), x$chains, x$iterations, x$warmup, format(x$seed), x$time))
  cat(sprintf("  acceptance rate per chain: %s\n", paste(sprintf("%.2f", x$acceptance), collapse = ", ")))
  d <- x$diagnostics
  shown <- d
  for (n in c("mle", "mean", "sd", "q2.5", "median", "q97.5")) shown[[n]] <- formatC(d[[n]], digits = 4, format = "fg")
  shown$Rhat <- sprintf("%.3f", d$Rhat)
  shown$ESS <- sprintf("%.0f", d$ESS)
  print(shown, row.names = FALSE, right = TRUE)
  worst <- suppressWarnings(max(d$Rhat, na.rm = TRUE))
  if (is.finite(worst) && worst >= 1.05) {
    cat(sprintf("  R-hat %.3f >= 1.05: the chains have not converged; run more iterations\n", worst))
  }
  invisible(x)
}

plot.pellorinSamples <- function(x, type = c("trace", "density"), ...) {
  type <- match.arg(type)
  params <- dimnames(x$draws)[[3]]
  n <- length(params)
  columns <- if (n <= 3) n else ceiling(sqrt(n))
  old <- graphics::par(mfrow = c(ceiling(n / columns), columns), mar = c(4, 4, 2.5, 1), oma = c(0, 0, 2, 0))
  on.exit(graphics::par(old))
  colours <- grDevices::hcl.colors(max(2, x$chains), "Dark 3")[seq_len(x$chains)]
  for (p in params) {
    d <- x$draws[, , p, drop = FALSE]
    mle <- x$fit$coefficients[[p]]
    if (type == "trace") {
      graphics::matplot(matrix(d, ncol = x$chains), type = "l", lty = 1, col = colours, xlab = "iteration",
                        ylab = p, main = p, ...)
    } else {
      dens <- lapply(seq_len(x$chains), function(k) stats::density(d[, k, 1]))
      graphics::plot(NA, xlim = range(vapply(dens, function(z) range(z$x), numeric(2))),
                     ylim = c(0, max(vapply(dens, function(z) max(z$y), 0))), xlab = p, ylab = "density",
                     main = p, ...)
      for (k in seq_along(dens)) graphics::lines(dens[[k]], col = colours[k])
    }
    if (type == "trace") graphics::abline(h = mle, lty = 2, col = "grey30") else
      graphics::abline(v = mle, lty = 2, col = "grey30")
  }
  graphics::mtext(sprintf("%s of %d chains under %s (dashed: maximum-likelihood estimate)",
                          if (type == "trace") "Traces" else "Posterior densities", x$chains,
                          describeHypothesis(x$fit$hypothesis)), outer = TRUE, line = 0.5)
  invisible(x)
}
