\name{plotHeights}
\alias{plotHeights}
\alias{plotPP}
\alias{plotLR}
\alias{plot.pellorinFit}
\alias{plot.pellorinValidation}
\alias{plot.pellorinLR}
\title{Plots of a case}
\description{
  Base-graphics plots. \code{plotHeights} (also \code{plot} of a fit): per
  marker, observed peak heights (bars, one colour per replicate) and the
  heights the fitted model expects (dots), with the unknown contributors at
  their most probable genotype combination (\code{\link{deconvolve}}), and
  the detection threshold. \code{plotPP} (also \code{plot} of a
  validation): the sorted PP values of \code{\link{validateModel}} against
  the uniform quantiles with the Kolmogorov-Smirnov envelopes; points
  outside the widest envelope in red. \code{plotLR} (also \code{plot} of a
  likelihood ratio): the log10 likelihood ratio of every marker as bars.
}
\usage{
plotHeights(fit, markers = NULL, main = NULL, ...)
plotPP(validation, main = NULL, ...)
plotLR(lr, main = NULL, ...)
\method{plot}{pellorinFit}(x, ...)
\method{plot}{pellorinValidation}(x, ...)
\method{plot}{pellorinLR}(x, ...)
}
\arguments{
  \item{fit, x}{a \code{\link{fitHypothesis}} result (or, for the
    \code{plot} methods, the object plotted).}
  \item{validation}{a \code{\link{validateModel}} result.}
  \item{lr}{a \code{\link{likelihoodRatio}} result.}
  \item{markers}{markers shown (default all).}
  \item{main}{title.}
  \item{\dots}{passed to \code{\link{barplot}} or \code{\link{plot}}.}
}
\value{\code{plotHeights}: the data frame of \code{\link{expectedHeights}}
  that it shows, invisibly; the others their argument, invisibly.}
\examples{
ex <- function(f) system.file("extdata", f, package = "pellorin")
peaks <- readPeaks(ex("mixture-peaks.csv"))
refs <- readReferences(ex("references.csv"))
freq <- readFrequencies(ex("norSTR_NorskDB_v2023.txt"))
hp <- hypothesis(peaks, freq, known = c("victim", "suspect"), references = refs, fst = 0.01)
fit <- fitHypothesis(hp, starts = 1, threads = 1)
plotHeights(fit, markers = c("TH01", "vWA", "FGA"))
}
