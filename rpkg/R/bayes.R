# The likelihood ratio with the uncertainty of the model's parameters:
# its distribution over posterior draws of both hypotheses, the
# conservative LR (a low quantile of that distribution), and the
# integrated LR, the ratio of the marginal likelihoods under the
# samplers' flat priors, estimated by importance sampling.

# Posterior draws of a hypothesis from any of its stages.
asSamples <- function(x, name, iterations, chains, seed, threads) {
  if (inherits(x, "pellorinSamples")) return(x)
  if (inherits(x, "pellorinHypothesis")) x <- fitHypothesis(x, threads = if (is.null(threads)) pellorinThreads() else threads)
  if (inherits(x, "pellorinFit")) {
    return(sampleParameters(x, iterations = iterations, chains = chains, seed = seed, threads = threads))
  }
  stop(name, " must be a sampleParameters() result, a fit or a hypothesis", call. = FALSE)
}

# Log of the marginal likelihood of a hypothesis under the sampler's flat
# prior, by importance sampling: `n` draws from a multivariate t
# distribution (5 degrees of freedom) with the mean and 1.5 times the
# covariance of the posterior draws on the unbounded scale, whose heavier
# tails cover the posterior's. Returns the estimate, its Monte Carlo
# standard error (delta method: the standard deviation of the weights over
# their mean, divided by sqrt(n)) and the weights' effective sample size.
logMarginal <- function(samples, n, threads) {
  space <- samplerSpace(samples$fit)
  z <- matrix(samples$unbounded, ncol = dim(samples$unbounded)[3])
  d <- ncol(z)
  mu <- colMeans(z)
  S <- 1.5 * stats::cov(z) + diag(1e-10, d)
  root <- chol(S)
  nu <- 5
  logDetHalf <- sum(log(diag(root)))
  logW <- numeric(n)
  for (i in seq_len(n)) {
    y <- stats::rnorm(d)
    w <- sqrt(stats::rchisq(1, nu) / nu)
    v <- mu + drop(y %*% root) / w
    q <- sum(backsolve(root, v - mu, transpose = TRUE)^2)
    logQ <- lgamma((nu + d) / 2) - lgamma(nu / 2) - d / 2 * log(nu * pi) - logDetHalf -
      (nu + d) / 2 * log1p(q / nu)
    x <- toNaturalSpace(space, v)
    ll <- loglikGamma_allcomb1(withParameters(space$model, listParameters(x, space$contributors)), threads)
    logW[i] <- ll + logPriorUnbounded(space, v, x) - logQ
  }
  top <- max(logW)
  w <- exp(logW - top)
  estimate <- top + log(mean(w))
  se <- stats::sd(w) / mean(w) / sqrt(n)
  c(logMarginal = estimate, se = se, ess = sum(w)^2 / sum(w^2))
}

bayesianLR <- function(hp, hd, quantile = 0.05, importance = 2000L, iterations = 2000L, chains = 4L,
                       seed = 1L, threads = NULL) {
  refuseAmplified(hd, "bayesianLR()")
  if (length(quantile) != 1 || !is.numeric(quantile) || is.na(quantile) || quantile <= 0 || quantile > 0.5) {
    stop("quantile must be a probability above 0 and at most 0.5: a conservative LR lies at or below the median",
         call. = FALSE)
  }
  if (length(importance) != 1 || is.na(importance) || importance < 0) {
    stop("importance must be a number of draws (0: no integrated LR)", call. = FALSE)
  }
  drawsHp <- asSamples(hp, "hp", iterations, chains, seed, threads)
  drawsHd <- asSamples(hd, "hd", iterations, chains, seed + 1L, threads)
  if (!identical(drawsHp$fit$hypothesis$markers, drawsHd$fit$hypothesis$markers)) {
    stop("hp and hd must be hypotheses about the same evidence (the same markers)", call. = FALSE)
  }
  # Draw i of Hp with draw i of Hd, both in the order iteration by
  # iteration across the chains; the chains are independent, so the pairs
  # are independent draws of the two posteriors.
  lp <- as.vector(t(drawsHp$logLik))
  ld <- as.vector(t(drawsHd$logLik))
  n <- min(length(lp), length(ld))
  log10LR <- (lp[seq_len(n)] - ld[seq_len(n)]) / log(10)
  mle <- likelihoodRatio(drawsHp$fit, drawsHd$fit, threads = if (is.null(threads)) drawsHp$fit$threads else threads)
  integrated <- NULL
  if (importance > 0) {
    th <- if (is.null(threads)) drawsHp$fit$threads else threads
    m <- withSeed(seed, list(hp = logMarginal(drawsHp, importance, th), hd = logMarginal(drawsHd, importance, th)))
    integrated <- c(log10LR = unname(m$hp[["logMarginal"]] - m$hd[["logMarginal"]]) / log(10),
                    se = sqrt(m$hp[["se"]]^2 + m$hd[["se"]]^2) / log(10),
                    essHp = m$hp[["ess"]], essHd = m$hd[["ess"]])
  }
  middle <- stats::median(log10LR)
  conservative <- stats::quantile(log10LR, quantile, names = FALSE, type = 7)
  structure(list(
    log10LR = log10LR, mle = mle$log10LR, median = middle, conservative = min(conservative, middle),
    conservativeError = quantileError(log10LR, quantile, min(drawsHp$chains, drawsHd$chains)),
    quantile = quantile, integrated = integrated, hp = drawsHp, hd = drawsHd, seed = seed, importance = importance,
    construction = paste(
      "Each value of the distribution is log10 of L(E | Hp, a) / L(E | Hd, b), where a and b are",
      "paired posterior draws of each hypothesis's parameters under flat priors within the fit's",
      "bounds.",
      "The conservative LR is its", sprintf("%g %%", 100 * quantile), "quantile, with the Monte Carlo",
      "standard error of batch means over consecutive stretches of iterations.",
      "The integrated LR is the ratio of the marginal likelihoods under the same priors,",
      "each estimated by importance sampling from a multivariate t fitted to the posterior draws.")
  ), class = "pellorinBayesLR")
}

# The Monte Carlo standard error of a quantile of paired draws (in the
# order iteration by iteration across `chains` chains), from batch means:
# the quantile of each of `batches` stretches of consecutive iterations,
# whose spread, divided by the square root of their number, is the error
# of the quantile of all draws. Stretches of iterations rather than single
# draws keep the chains' autocorrelation inside each batch.
quantileError <- function(x, quantile, chains, batches = 20L) {
  iteration <- (seq_along(x) - 1L) %/% max(1L, chains)
  if (max(iteration) + 1L < 2L * batches) return(NA_real_)
  batch <- cut(iteration, batches, labels = FALSE)
  q <- vapply(split(x, batch), stats::quantile, 0, probs = quantile, names = FALSE, type = 7)
  stats::sd(q) / sqrt(length(q))
}

# The numbers of the result as a table, for print() and the report.
bayesTable <- function(x) {
  rows <- data.frame(
    quantity = c("log10 LR at the maximum-likelihood parameters", "median of the log10 LR distribution",
                 sprintf("conservative log10 LR (%g %% quantile)", 100 * x$quantile),
                 "2.5 % and 97.5 % quantiles", "draws"),
    value = c(sprintf("%.3f", x$mle), sprintf("%.3f", x$median),
              if (is.null(x$conservativeError) || is.na(x$conservativeError)) sprintf("%.3f", x$conservative) else
                sprintf("%.3f (Monte Carlo standard error %.3f)", x$conservative, x$conservativeError),
              paste(sprintf("%.3f", stats::quantile(x$log10LR, c(0.025, 0.975), names = FALSE)), collapse = " to "),
              format(length(x$log10LR))),
    stringsAsFactors = FALSE)
  if (!is.null(x$integrated)) {
    rows <- rbind(rows, data.frame(
      quantity = c("integrated log10 LR (ratio of marginal likelihoods)",
                   "importance draws per hypothesis (effective: Hp, Hd)"),
      value = c(sprintf("%.3f (Monte Carlo standard error %.3f)", x$integrated[["log10LR"]], x$integrated[["se"]]),
                sprintf("%d (%.0f, %.0f)", as.integer(x$importance), x$integrated[["essHp"]], x$integrated[["essHd"]])),
      stringsAsFactors = FALSE))
  }
  rows
}

# The samplers' convergence, one row per hypothesis.
samplerTable <- function(x) {
  row <- function(name, s) {
    data.frame(hypothesis = paste0(name, ": ", describeHypothesis(s$fit$hypothesis)), chains = s$chains,
               iterations = s$iterations, warmup = s$warmup, seed = format(s$seed),
               acceptance = paste(sprintf("%.2f", s$acceptance), collapse = ", "),
               "largest R-hat" = sprintf("%.3f", max(s$diagnostics$Rhat)),
               "smallest ESS" = sprintf("%.0f", min(s$diagnostics$ESS)), check.names = FALSE,
               stringsAsFactors = FALSE)
  }
  rbind(row("Hp", x$hp), row("Hd", x$hd))
}

print.pellorinBayesLR <- function(x, ...) {
  cat("Likelihood ratio over the parameters' posterior\n")
  cat("  Hp: ", describeHypothesis(x$hp$fit$hypothesis), "\n", sep = "")
  cat("  Hd: ", describeHypothesis(x$hd$fit$hypothesis), "\n", sep = "")
  t <- bayesTable(x)
  cat(sprintf("  %-*s  %s\n", max(nchar(t$quantity)), t$quantity, t$value), sep = "")
  worst <- max(x$hp$diagnostics$Rhat, x$hd$diagnostics$Rhat)
  if (is.finite(worst) && worst >= 1.05) cat(sprintf("  R-hat %.3f >= 1.05: run the samplers longer\n", worst))
  invisible(x)
}

plot.pellorinBayesLR <- function(x, main = NULL, ...) {
  v <- x$log10LR
  marks <- c(x$mle, x$median, x$conservative, if (!is.null(x$integrated)) x$integrated[["log10LR"]])
  labels <- c("maximum likelihood", "median", sprintf("conservative (%g %%)", 100 * x$quantile),
              if (!is.null(x$integrated)) "integrated")
  colours <- c("#1b6ca8", "black", "#d1495b", "#2e8b57")[seq_along(marks)]
  h <- graphics::hist(v, breaks = 40, plot = FALSE)
  graphics::plot(h, col = "grey85", border = "white", freq = FALSE, xlim = range(h$breaks, marks),
                 xlab = "log10 likelihood ratio", ylab = "density",
                 main = if (is.null(main)) "log10 LR over the parameters' posterior draws" else main, ...)
  graphics::lines(stats::density(v), col = "grey40")
  graphics::abline(v = marks, col = colours, lwd = 2, lty = c(1, 2, 1, 3)[seq_along(marks)])
  graphics::legend("topleft", bty = "n", cex = 0.85, col = colours, lwd = 2, lty = c(1, 2, 1, 3)[seq_along(marks)],
                   legend = sprintf("%s %.2f", labels, marks))
  invisible(x)
}
