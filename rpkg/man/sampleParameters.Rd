\name{sampleParameters}
\alias{sampleParameters}
\alias{print.pellorinSamples}
\alias{plot.pellorinSamples}
\title{Posterior draws of a fit's parameters}
\description{
  Markov chain Monte Carlo over the free parameters of a fit, under flat
  priors within the fit's bounds (the mixture proportions uniform on their
  simplex). The sampler is an adaptive random-walk Metropolis sampler on
  an unbounded scale: each bounded parameter through the logit of its
  place between its bounds, the mixture through the logarithms of the
  proportions over the last one, with the Jacobians of these maps in the
  target. The proposal is a multivariate normal whose covariance is the
  inverse of the negative Hessian of the log posterior at the
  maximum-likelihood point (a diagonal where that is not positive
  definite); during the warm-up its scale follows the acceptance rate
  towards 0.234 and its covariance becomes that of the chain's own draws;
  after the warm-up the kernel stays fixed and only those iterations are
  kept. Each chain starts at a draw of twice the proposal's spread around
  the fit.

  Each chain is one element of work sent through \code{future.apply}
  under the user's \code{future::plan()} with \code{future.seed}: the
  draws are the same for every plan and number of workers for the same
  \code{seed}. Convergence: R-hat (Gelman and Rubin's potential scale
  reduction factor, \code{coda::gelman.diag} without its multivariate
  form; below 1.05 is the usual requirement) and the effective sample
  size over all chains (\code{coda::effectiveSize}).
}
\usage{
sampleParameters(fit, iterations = 2000L, chains = 4L, seed = 1L,
                 warmup = iterations \%/\% 2, threads = NULL, chunkSize = 1L)
\method{print}{pellorinSamples}(x, ...)
\method{plot}{pellorinSamples}(x, type = c("trace", "density"), ...)
}
\arguments{
  \item{fit}{a \code{\link{fitHypothesis}} result.}
  \item{iterations}{draws kept per chain, after the warm-up.}
  \item{chains}{number of chains.}
  \item{seed}{the seed of the chains' random streams.}
  \item{warmup}{iterations of adaptation per chain before those kept.}
  \item{threads}{threads of the native library in each worker (\code{NULL}:
    the cores divided by the plan's workers).}
  \item{chunkSize}{chains per future.}
  \item{x}{the draws.}
  \item{type}{trace plots or density plots, one panel per parameter.}
  \item{\dots}{passed to the plotting functions; ignored by print.}
}
\value{A list of class \code{"pellorinSamples"}: \code{draws} (an array
  iterations x chains x parameters, natural scale), \code{logLik}
  (iterations x chains), \code{unbounded} (the draws on the sampler's
  scale), \code{acceptance} and \code{warmupAcceptance} per chain,
  \code{diagnostics} (per parameter: MLE, posterior mean, sd, 2.5 \%,
  50 \%, 97.5 \% quantiles, \code{Rhat}, \code{ESS}), \code{covariance}
  (the initial proposal's), \code{fit}, \code{seed}, \code{iterations},
  \code{warmup}, \code{chains} and \code{time}.}
\seealso{\code{\link{bayesianLR}}.}
\examples{
ex <- function(f) system.file("extdata", f, package = "pellorin")
peaks <- readPeaks(ex("mixture-peaks.csv"))
refs <- readReferences(ex("references.csv"))
freq <- readFrequencies(ex("norSTR_NorskDB_v2023.txt"))
few <- peaks[peaks$marker \%in\% c("D3S1358", "vWA", "TH01", "FGA"), ]
attr(few, "markers") <- NULL
refs <- lapply(refs, function(p) p[c("D3S1358", "vWA", "TH01", "FGA")])
hd <- suppressWarnings(hypothesis(few, freq, known = "victim", unknowns = 1,
                                  references = refs, fst = 0.01))
draws <- sampleParameters(fitHypothesis(hd, starts = 1, threads = 1), iterations = 300,
                          chains = 2, threads = 1)
draws
plot(draws)
}
