\name{likelihoodRatio}
\alias{likelihoodRatio}
\alias{print.pellorinLR}
\title{Likelihood ratio of two hypotheses}
\description{
  The log10 likelihood ratio of the prosecution hypothesis \code{hp} against
  the defence hypothesis \code{hd}, overall and per marker: by default at
  the fitted parameters of each hypothesis (the ratio of the maximum
  likelihoods; a hypothesis that is not yet fitted is fitted with
  \code{\link{fitHypothesis}}), or at fixed parameters on request.

  A ratio is only formed between hypotheses of the same case, which differ
  in their contributors alone: hypotheses whose evidence (samples, markers,
  peaks), frequencies, fst, thresholds, drop-in probability or rate,
  minimum frequency, treatment of missing rows, kit, fragment sizes or
  typed people differ are refused, before any fit, with an error naming
  every difference and both values. The same check guards the pairs of
  hypotheses of \code{\link{searchDatabase}} and
  \code{\link{evaluateCases}}. The printout shows the settings both rest
  on, the markers used and the fits' warnings (a contributor at its bound,
  standard errors not computed).
}
\usage{
likelihoodRatio(hp, hd, parameters = NULL, threads = pellorinThreads(), ...)
\method{print}{pellorinLR}(x, digits = 3, ...)
}
\arguments{
  \item{hp, hd}{hypotheses (\code{\link{hypothesis}}) or fits
    (\code{\link{fitHypothesis}}) about the same case.}
  \item{parameters}{\code{NULL} for the fitted parameters; otherwise fixed
    parameters (a list as in \code{\link{hypothesis}}, mixture proportions
    in contributor order) for both hypotheses, or a list with elements
    \code{Hp} and \code{Hd}, one such list each.}
  \item{threads}{threads of the native library.}
  \item{\dots}{passed to \code{\link{fitHypothesis}} when a hypothesis is
    fitted here.}
  \item{x}{a likelihood ratio.}
  \item{digits}{decimals printed.}
}
\value{A list of class \code{"pellorinLR"}: \code{log10LR}; \code{markers},
  a data frame with \code{marker}, \code{log10LR}, \code{logLikHp},
  \code{logLikHd}; the two fits \code{hp} and \code{hd}; and
  \code{parameters}, \code{"fitted"} or \code{"fixed"}; \code{markersUsed};
  and \code{settings}, those of the hypotheses.}
\seealso{\code{\link{plotLR}}}
\examples{
ex <- function(f) system.file("extdata", f, package = "pellorin")
peaks <- readPeaks(ex("mixture-peaks.csv"))
refs <- readReferences(ex("references.csv"))
freq <- readFrequencies(ex("norSTR_NorskDB_v2023.txt"))
hp <- hypothesis(peaks, freq, known = c("victim", "suspect"), references = refs, fst = 0.01)
hd <- hypothesis(peaks, freq, known = "victim", unknowns = 1, references = refs, fst = 0.01)
likelihoodRatio(hp, hd, parameters = list(mixture = c(0.7, 0.3), mean = 1500, cv = 0.25,
                                          degradation = 0.85, stutter = c(0.08, 0.015)),
                threads = 1)
# Hypotheses of different cases are refused, naming the difference:
hd0 <- hypothesis(peaks, freq, known = "victim", unknowns = 1, references = refs, fst = 0)
try(likelihoodRatio(hp, hd0))
}
