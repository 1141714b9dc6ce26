# The log-likelihood with its exact gradient, and what one gradient
# enumerates per marker; the gradient in the optimiser's parameters and in
# the free natural parameters, and a start taken from another fit, are
# with the other transforms of the parameters (parameters.R).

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
  contributors <- attr(model, "case")$contributors
  if (is.null(contributors) || length(contributors) != nC) contributors <- seq_len(nC)
  layout <- attr(model, "case")$parameterLayout
  if (!is.null(layout)) {
    return(list(logLik = out[1], gradient = layoutGradient(matrix(out[-1], nrow = nC + 5), layout, contributors)))
  }
  slopes <- rowSums(matrix(out[-1], nrow = nC + 5))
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
