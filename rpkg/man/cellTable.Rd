\name{cellTable}
\alias{cellTable}
\title{Engine: The allele cells of a model as a table}
\description{One row per allele cell (allele position and replicate) of every
  marker of a model made by \code{\link{buildModel}}.}
\usage{cellTable(model)}
\arguments{\item{model}{a model made by \code{\link{buildModel}}.}}
\value{A data frame with columns \code{marker}, \code{allele},
  \code{replicate} (from 1), \code{cell} (index, from 1, into the per-cell
  arrays and into the result of \code{\link{loglikGamma_cumprob}}) and
  \code{height}.}
\examples{
model <- buildModel(list(
  contributors = "U",
  markers = list(M = list(frequencies = c("1" = 0.5, "2" = 0.5),
                          heights = list(c("1" = 900, "2" = 1100)))),
  parameterSets = list(list(mixture = 1, mean = 1000, cv = 0.3,
                            degradation = 1, stutter = c(0, 0))),
  replicates = list(set = 1, threshold = 50, dropin = 0.05, dropinRate = 0.01)))
cellTable(model)
}
\concept{engine}
