\name{bayesianLR}
\alias{bayesianLR}
\alias{print.pellorinBayesLR}
\alias{plot.pellorinBayesLR}
\title{The likelihood ratio over the parameters' posterior: conservative and integrated LR}
\description{
  The distribution of the log10 likelihood ratio that accounts for the
  uncertainty of the model's parameters, its median, the conservative LR
  (its \code{quantile}, 5 \% by default) and the integrated LR.

  \strong{Construction.} Each value of the distribution is
  \eqn{\log_{10} L(E \mid H_p, a_i) / L(E \mid H_d, b_i)}{log10 L(E | Hp, a_i) / L(E | Hd, b_i)},
  where \eqn{a_i} and \eqn{b_i} are the \eqn{i}-th posterior draws of the
  parameters under each hypothesis (\code{\link{sampleParameters}}, flat
  priors within the fits' bounds), the draws taken iteration by iteration
  across the chains and paired by their index; the chains are
  independent, so the pairs are independent draws of the two posteriors.
  Each hypothesis thus keeps the parameters that explain the evidence
  under it, as the maximum-likelihood LR does, and the spread shows how
  far the evidence determines them. The conservative LR is a low quantile
  of this distribution (by default the 5 \% quantile); the quantile is at
  most 0.5, so the conservative LR never exceeds the median. It is a
  Monte Carlo estimate: its standard error, from batch means over
  stretches of consecutive iterations, is printed beside it, and a run
  with other seeds is expected to differ by about that much (on the
  package's example case at the default draws, twelve pairs of seeds gave
  conservative LRs with a standard deviation of 0.135 in log10, and the
  printed errors averaged 0.129).

  \strong{Integrated LR.} The ratio of the marginal likelihoods
  \eqn{\int L(E \mid H, \theta) \pi(\theta) d\theta}{int L(E | H, theta) pi(theta) dtheta}
  under the samplers' flat priors, each estimated by importance sampling
  on the sampler's unbounded scale from a multivariate t distribution
  (5 degrees of freedom) with the mean and 1.5 times the covariance of the
  posterior draws, \code{importance} draws per hypothesis. Its Monte
  Carlo standard error is the delta method's: the standard deviation of
  the importance weights over their mean, divided by the square root of
  the number of draws, for each hypothesis, combined in quadrature. The
  flat priors' widths enter the marginal likelihoods; they cancel between
  hypotheses with the same free parameters and bounds.
}
\usage{
bayesianLR(hp, hd, quantile = 0.05, importance = 2000L, iterations = 2000L, chains = 4L,
           seed = 1L, threads = NULL)
\method{print}{pellorinBayesLR}(x, ...)
\method{plot}{pellorinBayesLR}(x, main = NULL, ...)
}
\arguments{
  \item{hp, hd}{\code{\link{sampleParameters}} results of the prosecution
    and the defence hypothesis, or their fits or hypotheses (then fitted
    and sampled here with \code{iterations}, \code{chains} and
    \code{seed}, \code{seed + 1} for \code{hd}).}
  \item{quantile}{the conservative LR's quantile, above 0 and at most 0.5.}
  \item{importance}{importance draws per hypothesis for the integrated LR
    (0: none).}
  \item{iterations, chains}{of the samplers run here.}
  \item{seed}{the samplers' seed and the importance sampler's.}
  \item{threads}{threads of the native library.}
  \item{x}{the result.}
  \item{main}{the plot's title.}
  \item{\dots}{passed to the plot; ignored by print.}
}
\value{A list of class \code{"pellorinBayesLR"}: \code{log10LR} (the
  distribution's values), \code{mle} (the log10 LR at the fits,
  \code{\link{likelihoodRatio}}'s), \code{median}, \code{conservative} with its Monte Carlo
  standard error \code{conservativeError} (NA with fewer than 40 iterations),
  \code{quantile}, \code{integrated} (\code{log10LR}, \code{se} and the
  effective sample sizes of the importance weights \code{essHp},
  \code{essHd}; \code{NULL} without importance draws), the samplers
  \code{hp} and \code{hd}, \code{seed}, \code{importance} and
  \code{construction} (the method in words). \code{plot()} draws the
  distribution with the maximum-likelihood, median, conservative and
  integrated LR marked.}
\seealso{\code{\link{sampleParameters}}, \code{\link{caseReport}}.}
\examples{
ex <- function(f) system.file("extdata", f, package = "pellorin")
peaks <- readPeaks(ex("mixture-peaks.csv"))
refs <- readReferences(ex("references.csv"))
freq <- readFrequencies(ex("norSTR_NorskDB_v2023.txt"))
few <- peaks[peaks$marker \%in\% c("D3S1358", "vWA", "TH01", "FGA"), ]
attr(few, "markers") <- NULL
refs <- lapply(refs, function(p) p[c("D3S1358", "vWA", "TH01", "FGA")])
hp <- suppressWarnings(hypothesis(few, freq, known = c("victim", "suspect"),
                                  references = refs, fst = 0.01))
hd <- suppressWarnings(hypothesis(few, freq, known = "victim", unknowns = 1,
                                  references = refs, fst = 0.01))
b <- bayesianLR(hp, hd, iterations = 300, chains = 2, importance = 200, threads = 1)
b
plot(b)
}
