\name{deconvolve}
\alias{deconvolve}
\alias{print.pellorinDeconvolution}
\title{Genotypes of the unknown contributors}
\description{
  From the per-combination entry point (\code{\link{loglikGamma_allcomb2}})
  at a fit's parameters: per marker, the posterior probability of every
  genotype combination of the unknown contributors (the combination's prior
  times its likelihood, normalised over the marker), ranked; and per marker
  and unknown contributor the marginal posterior probability of every
  genotype, with the most probable genotype, its probability and its ratio
  to the second most probable. A known contributor without a reference
  genotype at a marker is an unknown contributor there.
}
\usage{
deconvolve(fit, top = 10L, threads = fit$threads)
\method{print}{pellorinDeconvolution}(x, ...)
}
\arguments{
  \item{fit}{a \code{\link{fitHypothesis}} result.}
  \item{top}{number of combinations kept per marker in \code{joint}.}
  \item{threads}{threads of the native library.}
  \item{x}{a deconvolution.}
  \item{\dots}{ignored.}
}
\value{A list of class \code{"pellorinDeconvolution"} with data frames
  \code{marginal} (\code{marker}, \code{contributor}, \code{genotype} as
  allele names such as \code{"12/14"}, \code{probability}; by decreasing
  probability within marker and contributor), \code{joint} (\code{marker},
  \code{rank}, one genotype column per unknown contributor,
  \code{probability}) and \code{top} (the first row of each marker and
  contributor of \code{marginal} with its \code{ratio} to the second). The
  allele \code{"Q"} stands for every allele not seen in the evidence or the
  typed profiles. \code{marginal} and \code{top} have a column
  \code{determined}: \code{FALSE} for an unknown contributor whose mixture
  proportion sits at its lower bound in the fit, whose posterior is then
  its prior and says nothing about the person; \code{top} gives its
  genotype as \code{"undetermined"}, and \code{undetermined} names such
  contributors.}
\examples{
ex <- function(f) system.file("extdata", f, package = "pellorin")
peaks <- readPeaks(ex("mixture-peaks.csv"))
refs <- readReferences(ex("references.csv"))
freq <- readFrequencies(ex("norSTR_NorskDB_v2023.txt"))
hd <- hypothesis(peaks, freq, known = "victim", unknowns = 1, references = refs, fst = 0.01)
d <- deconvolve(fitHypothesis(hd, starts = 1, threads = 1))
d
head(d$joint)
}
