\name{validateModel}
\alias{validateModel}
\alias{print.pellorinValidation}
\title{Probability-probability validation of a fitted model}
\description{
  For every observed peak, the probability under the fitted model, given
  every other peak of its marker, that a peak at that position is at most
  as high as the observed one, given that it is seen: from the cumulative
  entry point (\code{\link{loglikGamma_cumprob}}), the marker likelihood
  with the peak's term replaced by the probability of a height between the
  threshold minus 1 and the observed height, divided by the same with no
  upper limit (for a drop-in peak, the drop-in height distribution's
  interval probability). When the model describes the data these values are
  close to uniform on (0, 1). The Kolmogorov-Smirnov distance of their
  empirical distribution from the uniform is compared with the critical
  distance at each level (Stephens's approximation), which gives a
  simultaneous envelope around the diagonal of the PP-plot
  (\code{\link{plotPP}}); \code{flag} is \code{TRUE} when points leave the
  envelope at any level. The values of peaks of one marker are not
  independent, so the envelope is a guide rather than an exact test.
}
\usage{
validateModel(fit, levels = c(0.01, 0.05), threads = fit$threads)
\method{print}{pellorinValidation}(x, ...)
}
\arguments{
  \item{fit}{a \code{\link{fitHypothesis}} result (with all parameters
    fixed for a model at given parameters).}
  \item{levels}{levels of the envelopes.}
  \item{threads}{threads of the native library.}
  \item{x}{a validation.}
  \item{\dots}{ignored.}
}
\value{A list of class \code{"pellorinValidation"}: \code{values}, a data
  frame with \code{marker}, \code{allele}, \code{replicate}, \code{height},
  \code{pp} and one logical column \code{outside<level in \%>} per level;
  \code{n}; \code{distance}, the Kolmogorov-Smirnov distance; its asymptotic
  \code{p.value}; \code{envelope}, a data frame with \code{level},
  \code{critical} and \code{pass}; and \code{flag}.}
\examples{
ex <- function(f) system.file("extdata", f, package = "pellorin")
peaks <- readPeaks(ex("mixture-peaks.csv"))
refs <- readReferences(ex("references.csv"))
freq <- readFrequencies(ex("norSTR_NorskDB_v2023.txt"))
hp <- hypothesis(peaks, freq, known = c("victim", "suspect"), references = refs, fst = 0.01)
v <- validateModel(fitHypothesis(hp, starts = 1, threads = 1))
v
plot(v)
}
