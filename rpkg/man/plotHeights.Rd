\name{plotHeights}
\alias{plotHeights}
\alias{plotPP}
\alias{plotLR}
\alias{plot.pellorinFit}
\alias{plot.pellorinValidation}
\alias{plot.pellorinLR}
\title{Plots of a case}
\description{
  Base-graphics plots for a reviewer.

  \code{plotHeights} (also \code{plot} of a fit): per marker and allele,
  the expected height as a stacked bar, split into the allelic signal of
  each contributor (after what stutters away) and the stutter the allele
  receives, with the observed heights of every replicate as points and the
  detection threshold as a dotted line; the unknown contributors at their
  most probable genotype combination (\code{\link{deconvolve}}). Given a
  likelihood ratio (or a list of fits) it shows both hypotheses, Hp's bar
  on the left (solid outline) and Hd's on the right (dashed). A legend names
  the contributors, the stutter, the replicates' symbols and the threshold;
  the x-axis is the allele.

  \code{plotPP} (also \code{plot} of a validation): the sorted PP values
  of \code{\link{validateModel}} against the uniform quantiles with the
  Kolmogorov-Smirnov envelopes, the distance and p-value printed, points
  coloured by marker and ringed where they leave the widest envelope.
  Given a likelihood ratio (or a list of fits or validations) it shows one
  panel per hypothesis.

  \code{plotLR} (also \code{plot} of a likelihood ratio): the log10
  likelihood ratio of every marker as bars with their values, on an axis
  that holds every bar and label, negative ones included; the title names
  both hypotheses and the total.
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
  \item{fit, x}{a \code{\link{fitHypothesis}} result, a
    \code{\link{likelihoodRatio}} result (both of its fits) or a list of
    fits (or, for the \code{plot} methods, the object plotted).}
  \item{validation}{a \code{\link{validateModel}} result, a fit (validated
    here), a likelihood ratio (both fits) or a list of these.}
  \item{lr}{a \code{\link{likelihoodRatio}} result.}
  \item{markers}{markers shown (default all).}
  \item{main}{title.}
  \item{\dots}{passed to \code{\link{barplot}} or \code{\link{plot}}.}
}
\value{\code{plotHeights}: a list with one data frame per fit, the rows
  of \code{\link{expectedHeights}} that it shows with one column per
  contributor (its allelic part) and \code{stutter}, which sum to
  \code{expected}; \code{plotPP}: the list of validations shown; all
  invisibly. \code{plotLR}: its argument, invisibly.}
\examples{
ex <- function(f) system.file("extdata", f, package = "pellorin")
peaks <- readPeaks(ex("mixture-peaks.csv"))
refs <- readReferences(ex("references.csv"))
freq <- readFrequencies(ex("norSTR_NorskDB_v2023.txt"))
hp <- hypothesis(peaks, freq, known = c("victim", "suspect"), references = refs)
hd <- hypothesis(peaks, freq, known = "victim", unknowns = 1, references = refs)
fp <- fitHypothesis(hp, starts = 1, threads = 1)
fd <- fitHypothesis(hd, starts = 1, threads = 1)
plotHeights(fp, markers = c("TH01", "vWA", "FGA"))
lr <- likelihoodRatio(fp, fd)
plotHeights(lr, markers = c("TH01", "vWA", "FGA"))
plotPP(lr)
plotLR(lr)
}
