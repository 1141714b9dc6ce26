\name{pellorin-engine}
\alias{pellorin-engine}
\title{Engine: the flat model and the native entry points}
\description{
  Below the case verbs (\code{\link{hypothesis}}, \code{\link{fitHypothesis}},
  \code{\link{likelihoodRatio}} and the others of \link[=pellorin-package]{the
  package's overview}) lies the engine: a model flattened into integer and
  double arrays and the native library's entry points that evaluate it.
  \code{hypothesis()} builds such a model from the readers' tables; these
  functions are for those who build or inspect models themselves.

  \describe{
    \item{\code{\link{buildModel}}}{a readable case (alleles, frequencies,
      heights, contributors, parameter sets, replicates) to the flat model.}
    \item{\code{\link{pellorinModel}}, \code{\link{checkModel}},
      \code{\link{setParameters}}}{the checked model class, the check of
      a plain list against the index formulas, and the change of its
      parameters alone.}
    \item{\code{\link{loglikGamma_allcomb1}}, \code{loglikGamma_allcomb2},
      \code{loglikGamma_cumprob}}{the three entry points: the total
      log-likelihood, the log joint probability of every genotype
      combination, and the marker likelihood with one peak's density
      replaced by an interval probability.}
    \item{\code{\link{cellTable}}, \code{\link{expectedHeights}}}{a model's
      cells as a table, and the expected peak heights of a fully specified
      model.}
    \item{\code{\link{pellorinThreads}}}{the default number of the
      library's threads.}
  }
}
\seealso{\link[=pellorin-package]{pellorin-package}, \code{vignette("pellorin")}}
\concept{engine}
