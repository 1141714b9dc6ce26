\name{expectedHeights}
\alias{expectedHeights}
\title{Engine: Expected peak heights of a fully specified model}
\description{
  For a model in which every contributor is known at every marker (every
  \code{combinationCount} is 1, as under a prosecution hypothesis), the
  expected peak height of every allele and stutter-only position in every
  replicate: the gamma shape after mixture, degradation and stutter times
  the gamma scale \code{peakCv^2 * peakMean}. Computed in plain R, for plots
  and simulations.
}
\usage{expectedHeights(model)}
\arguments{\item{model}{a model made by \code{\link{buildModel}}.}}
\value{A data frame with columns \code{marker}, \code{position},
  \code{stutterOnly}, \code{replicate}, \code{cell} (\code{NA} for
  stutter-only positions), \code{expected} and \code{observed}.}
\examples{
model <- buildModel(list(
  contributors = "K",
  markers = list(M = list(frequencies = c("10" = 0.5, "11" = 0.5),
                          heights = list(c("10" = 900, "11" = 1100)))),
  known = list(K = list(M = c("10", "11"))),
  parameterSets = list(list(mixture = 1, mean = 1000, cv = 0.3,
                            degradation = 1, stutter = c(0.1, 0))),
  replicates = list(set = 1, threshold = 50, dropin = 0.05, dropinRate = 0.01)))
expectedHeights(model)
}
\concept{engine}
