\name{fitHypothesis}
\alias{fitHypothesis}
\alias{print.pellorinFit}
\alias{summary.pellorinFit}
\alias{print.summary.pellorinFit}
\alias{logLik.pellorinFit}
\alias{coef.pellorinFit}
\title{Maximum-likelihood fit of a hypothesis}
\description{
  Maximises the log-likelihood of a hypothesis (\code{\link{loglikGamma_allcomb1}})
  over the mixture proportions, the peak-height mean and coefficient of
  variation, the degradation base and the back and forward stutter
  proportions, within bounds, with \code{\link{optim}}'s L-BFGS-B from
  several starting points. The mixture proportions enter the optimiser as
  stick-breaking fractions, so that they stay positive and sum to 1.
  The first start comes from \code{start} and the data (the peak-height
  mean from the summed peak heights of each marker and replicate); the
  others are drawn around it from a random stream seeded with \code{seed},
  which leaves the session's own stream untouched, so a fit is
  reproducible. Standard errors come from the Hessian of the
  log-likelihood in the natural parameters (the last mixture proportion's
  from the sum of the others); they are \code{NA} when the Hessian is not
  negative definite, and questionable for a parameter at a bound.
  Parameters given in \code{fixed} are held; with every parameter fixed
  the result is the hypothesis evaluated there.

  With exact derivatives the optimiser is given the gradient of the
  log-likelihood, computed in one pass with its value by enumerating the
  genotype combinations; it works on the peak-height mean and cv on a log
  scale, so that a step changes them by a factor and no start spends its
  first evaluations at a bound; L-BFGS-B keeps 40 correction pairs
  instead of its default 5 (with several unknowns the log-likelihood has
  long narrow valleys, along which the fewer pairs lose its curvature); the
  standard errors come from forward differences of gradients (one per free
  parameter, besides the one at the estimate) instead of values; and the
  starts are run in order until the two best log-likelihoods so far agree
  within 0.001 (so usually two starts, at most \code{starts}). The first
  start may come from another fit (\code{from}): Hd from Hp's estimates, a
  fit with one more unknown from the one with one fewer. With two unknowns
  or more, the second start is the first with the last unknown's
  proportion at its bound (the fit with one unknown fewer), so that a
  hypothesis with more unknowns than the evidence needs finds its maximum
  at that bound rather than where the unknowns share a proportion; the
  further starts are drawn at random from \code{seed}. With numeric
  derivatives the gradients and the Hessian come from differences of
  values; everything else is the same fit.

  Points on a bound are models of their own. The library treats a peak
  whose expected height is 0 differently from one with a small positive
  expectation (as a drop-in or absent, rather than by a gamma density of
  tiny shape), so the log-likelihood jumps where a stutter proportion or a
  mixture proportion reaches 0. After the starts, each free stutter type
  is fitted once more with its proportion held at exactly 0, from the best
  run (and both, when one of them did better); the fit reports the best of
  these, names a stutter type whose proportion is 0 as not modelled
  (\dQuote{forward stutter: not modelled (a proportion of 0 fits better
  than any positive one)}), and its standard error is \dQuote{held at 0}.
  A free run never starts at a stutter proportion of 0 (it starts at 0.05
  back, 0.01 forward instead), and a best run that ends there runs once
  more from above 0. With \code{nested = TRUE}, a hypothesis with an
  unknown contributor (one without a relative) and at least two
  contributors is also fitted without its last such unknown (recursively);
  that fit adds a start (its estimate with the unknown at a share of 0.02)
  and, where it is at least as likely, its point with the unknown at
  proportion exactly 0 is the estimate: the unknown is absent, the
  printout says the peaks show no trace of it, and its proportion has no
  standard error. The maximum reported is so the maximum over every model
  the printout says was allowed, and never below that of a model it
  contains.

  Every point the optimiser or the Hessian's differences try is clamped
  into the fit's bounds (a rounding error below 0 is 0), and the bounds
  must lie within the model's ranges. A fit whose best run did not leave
  its start, or that ended on a bound it was not asked to hold (other than
  stutter at 0 and a proportion near 0), reports a non-zero
  \code{convergence} and says why in \code{message}, which the printout
  shows.
}
\usage{
fitHypothesis(hypothesis, fixed = list(), start = list(), lower = NULL, upper = NULL,
              starts = 3L, seed = 1L, progress = FALSE, threads = pellorinThreads(),
              control = list(), from = NULL, derivatives = c("auto", "exact", "numeric"),
              nested = TRUE, smaller = NULL)
\method{print}{pellorinFit}(x, ...)
\method{summary}{pellorinFit}(object, ...)
\method{logLik}{pellorinFit}(object, ...)
\method{coef}{pellorinFit}(object, ...)
}
\arguments{
  \item{hypothesis}{a \code{\link{hypothesis}}.}
  \item{fixed}{parameters held at the given values: a list with any of
    \code{mixture} (one proportion per contributor), \code{mean}, \code{cv},
    \code{degradation}, \code{stutter} (back and forward). Without fragment
    lengths in the evidence, degradation is held at 1.}
  \item{start}{starting values of the first start, in the same form.}
  \item{lower, upper}{named bounds replacing the defaults: \code{mean}
    10 to 1e5, \code{cv} 0.01 to 2, \code{degradation} 0.01 to 1,
    \code{backStutter} 0 to 0.5, \code{forwardStutter} 0 to 0.25.}
  \item{starts}{number of starting points.}
  \item{seed}{seed of the random starting points.}
  \item{progress}{if \code{TRUE}, a message after every start.}
  \item{threads}{threads of the native library (see \code{\link{pellorinThreads}}).}
  \item{control}{passed to \code{\link{optim}} (defaults \code{factr = 1e5}
    with exact derivatives, \code{1e7} with numeric ones, \code{maxit = 500},
    \code{lmm = 40}, and a parameter scaling).}
  \item{from}{a fit (or a list of parameters) whose estimates start the first
    start: the peak-height mean, cv, degradation and stutter, the proportions
    of contributors of the same name, and for the others that fit's
    remaining proportions in order (a contributor left over shares the
    smallest one); \code{start} and \code{fixed} take precedence. Where
    that fit has standard errors, they also set the optimiser's scale of
    the parameters (\code{parscale}), so that its steps start at the size
    the curvature gives them, which about halves them.}
  \item{derivatives}{\code{"exact"}, \code{"numeric"}, or \code{"auto"}
    (the default): exact wherever every marker's gradient is either taken
    by the allele-count path (markers with several unknowns, whose gradient
    costs a few values whatever their genotype combinations) or enumerated,
    the enumerated markers' combinations adding up to at most two million;
    numeric beyond, where the value alone sums a marker over allele counts
    much faster than its combinations can be enumerated.}
  \item{nested}{if \code{TRUE} (the default), also fit the hypothesis with
    one unknown contributor fewer (the last one without a relative), and
    report that fit's point with the unknown at proportion 0 where it is at
    least as likely.}
  \item{smaller}{a fit of the hypothesis without that unknown, used instead
    of fitting it again (its contributors must be the others, in order, and
    its case the same).}
  \item{x, object}{a fit.}
  \item{\dots}{ignored.}
}
\value{A list of class \code{"pellorinFit"}: \code{hypothesis}; \code{model}
  at the estimates; \code{parameters} (as in \code{\link{hypothesis}});
  \code{coefficients} and \code{se} (named vectors: \code{mixture.<name>}
  per contributor, \code{mean}, \code{cv}, \code{degradation},
  \code{backStutter}, \code{forwardStutter}; \code{se} is \code{NA} where
  no standard error can be computed, and its attribute \code{"reason"} says
  why: held fixed, a parameter at its bound, or a Hessian that is not
  negative definite); \code{fixed} (names of the
  held parameters); \code{atBound}; \code{logLik}, the maximum
  log-likelihood; \code{markerLogLik}, per marker; \code{starts}, a data
  frame with the log-likelihood, evaluations and convergence code of every
  start; \code{submodels}, a data frame of the models compared (every
  parameter free, a stutter type held at 0, without an unknown) with their
  maxima and which was chosen; \code{notModelled}, the stutter types
  (\code{"backStutter"}, \code{"forwardStutter"}) whose proportion is 0;
  \code{absent}, the unknown contributors at proportion 0 because the fit
  without them is at least as likely; \code{smaller}, that fit (or
  \code{NULL}); \code{convergence} (0, or optim's code, or 10 for a best
  run that did not leave its start, 11 for a parameter on a bound) and
  \code{message}; \code{evaluations} (every value and every
  value with its gradient), \code{gradientCalls} (those with the gradient),
  \code{derivatives} (\code{"exact"} or \code{"numeric"}), \code{time} (s) and
  \code{df}, the number of free parameters. \code{summary} adds a table of
  estimates with standard errors and the per-marker log-likelihoods.

  The printout shows the estimates, the settings of the hypothesis
  (markers used, fst, thresholds, drop-in, the kit, the frequency table),
  degradation as estimated (with its standard error), held, or \dQuote{not
  modelled (no fragment sizes)}, and warnings: an unknown contributor whose
  mixture proportion sits at its lower bound (the peaks show no trace of
  it, and \code{\link{deconvolve}} marks its genotypes undetermined), and
  standard errors that could not be computed, with the reason.}
\seealso{\code{\link{likelihoodRatio}}, \code{\link{deconvolve}},
  \code{\link{validateModel}}, \code{\link{plotHeights}}}
\examples{
ex <- function(f) system.file("extdata", f, package = "pellorin")
peaks <- readPeaks(ex("mixture-peaks.csv"))
refs <- readReferences(ex("references.csv"))
freq <- readFrequencies(ex("norSTR_NorskDB_v2023.txt"))
hp <- hypothesis(peaks, freq, known = c("victim", "suspect"), references = refs, fst = 0.01)
fit <- fitHypothesis(hp, starts = 2, threads = 1)
fit
summary(fit)
}
