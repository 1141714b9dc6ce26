# Locus-specific amplification: each marker amplifies with its own
# efficiency, a factor a_m on the expected peak heights of every replicate
# at that marker (the shapes stay, the gamma scale grows with a_m, so the
# cv of a height is unchanged). Across markers u_m = log a_m is normal
# with sd s (`amplification`) and mean -s^2 / 2, so that E[a_m] = 1 and
# the peak mean keeps its meaning. Given the factors the markers are
# independent, so each marker's factor is integrated out on its own:
#
#   L_m = integral of L_m(u) N(u; -s^2 / 2, s^2) du,
#
# where L_m(u) is the marker's likelihood with its means times exp(u).
# A marker's L_m(u) is often much narrower than the spread (every peak
# pins the marker's scale), so a fixed rule over the normal would need
# very many nodes; the rule is adaptive instead (Gauss-Hermite around the
# mode of the integrand): per marker, two Newton steps from the prior
# mean find the mode u* of h(u) = log L_m(u) + log N(u), central
# differences there give its curvature c, and with sigma = 1 / sqrt(c)
#
#   L_m = sigma sqrt(2 pi) sum_k w_k exp(h(u* + sigma z_k) + z_k^2 / 2)
#
# with the nodes z_k and weights w_k of the standard normal. Each marker
# has its own parameter sets (the model's sets per marker and replicate),
# so one call of the library evaluates every marker at its own u: a value
# costs 9 calls for the mode and curvature and amplificationNodes more.
# The steps are a fixed number, so the value is a smooth function of the
# parameters for the optimiser's differences.

# Nodes of the adaptive rule around each marker's mode.
amplificationNodes <- 7L

# Bounds of the spread (sd of the log factor) in a fit.
amplificationBounds <- c(lower = 0, upper = 1.5)

# The start of the spread when neither parameters nor a fit give one.
amplificationStart <- 0.2

# The Gauss-Hermite rule of the standard normal with n nodes (weights
# summing to 1), from the eigen decomposition of its Jacobi matrix.
hermiteRule <- function(n) {
  if (n == 1) return(list(nodes = 0, weights = 1))
  i <- seq_len(n - 1)
  J <- matrix(0, n, n)
  J[cbind(i, i + 1)] <- sqrt(i)
  J[cbind(i + 1, i)] <- sqrt(i)
  e <- eigen(J, symmetric = TRUE)
  list(nodes = e$values, weights = e$vectors[1, ]^2)
}

# The parameters with every peak mean (the first group's and each kit's)
# times `factor`.
scaledMeans <- function(parameters, factor) {
  parameters$mean <- parameters$mean * factor
  for (g in names(parameters$kits)) parameters$kits[[g]][["mean"]] <- parameters$kits[[g]][["mean"]] * factor
  parameters
}

# Each marker's log-likelihood with its amplification factor integrated
# out (the spread parameters$amplification; 0 is the model without it).
amplifiedMarkerLogLiks <- function(model, parameters, markers, threads, nodes = amplificationNodes) {
  s <- parameters$amplification
  plain <- parameters
  plain$amplification <- NULL
  if (is.null(s) || s == 0) return(markerLogLiks(withParameters(model, plain), markers, threads))
  layout <- attr(model, "case")$parameterLayout
  at <- match(layout$marker, markers)
  prior <- -s^2 / 2
  h <- function(u) {
    m <- do.call(setParameters, c(list(model), layoutArrays(layout, plain, exp(u)[at])))
    markerLogLiks(m, markers, threads) + stats::dnorm(u, prior, s, log = TRUE)
  }
  mode <- integrandMode(h, rep(prior, length(markers)), s)
  rule <- hermiteRule(nodes)
  values <- vapply(rule$nodes, function(z) h(mode$u + mode$sigma * z) + z^2 / 2, numeric(length(markers)))
  values <- matrix(values, nrow = length(markers))
  top <- apply(values, 1, max)
  out <- top
  finite <- is.finite(top)
  out[finite] <- top[finite] + log(drop(exp(values[finite, , drop = FALSE] - top[finite]) %*% rule$weights)) +
    log(mode$sigma[finite]) + 0.5 * log(2 * pi)
  setNames(out, markers)
}

# The mode of each marker's integrand h (a function of the vector of u)
# after two Newton steps from `u`, with central differences, and the
# width sigma = 1 / sqrt(curvature) there; a curvature below the prior's
# half (a flat or odd integrand) is taken as that.
integrandMode <- function(h, u, s) {
  least <- 0.5 / s^2
  curve <- function(u, d) {
    h0 <- h(u); up <- h(u + d); down <- h(u - d)
    ok <- is.finite(h0) & is.finite(up) & is.finite(down)
    slope <- ifelse(ok, (up - down) / (2 * d), 0)
    curvature <- ifelse(ok, -(up - 2 * h0 + down) / d^2, least)
    list(slope = slope, curvature = pmax(curvature, least))
  }
  d <- rep(s / 4, length(u))
  for (step in 1:2) {
    k <- curve(u, d)
    u <- u + pmin(pmax(k$slope / k$curvature, -3 * s), 3 * s)
    d <- pmin(s / 4, 0.5 / sqrt(k$curvature))
  }
  k <- curve(u, d)
  list(u = u, sigma = 1 / sqrt(k$curvature))
}

# Whether a hypothesis models locus-specific amplification.
isAmplified <- function(h) identical(h$settings$amplification, "per marker")

# The decisions that evaluate the model at fixed genotypes or per
# combination do not integrate the factors yet: they refuse such a
# hypothesis rather than give the model without them.
refuseAmplified <- function(x, what) {
  h <- if (inherits(x, "pellorinFit")) x$hypothesis else x
  if (inherits(h, "pellorinHypothesis") && isAmplified(h)) {
    stop(what, " does not integrate locus-specific amplification yet: use a hypothesis with ",
         "amplification = \"none\" (likelihoodRatio() and compareContributors() take amplified fits)", call. = FALSE)
  }
  invisible(TRUE)
}

# The amplification setting of a hypothesis checked, with the spread in
# its parameters (given, or the start).
amplificationParameters <- function(amplification, parameters) {
  if (!is.character(amplification) || length(amplification) != 1 || !amplification %in% c("none", "per marker")) {
    stop("amplification must be \"none\" or \"per marker\"", call. = FALSE)
  }
  if (amplification == "none") {
    if (!is.null(parameters$amplification)) {
      stop("parameters give an amplification spread but amplification = \"none\"", call. = FALSE)
    }
    return(parameters)
  }
  s <- parameters$amplification
  if (is.null(s)) s <- amplificationStart
  if (length(s) != 1 || !is.numeric(s) || is.na(s) || s < 0 || s > amplificationBounds[["upper"]]) {
    stop("the amplification spread must be one number in [0, ", amplificationBounds[["upper"]], "]", call. = FALSE)
  }
  parameters$amplification <- as.double(s)
  parameters
}
