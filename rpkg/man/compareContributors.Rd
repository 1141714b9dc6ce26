\name{compareContributors}
\alias{compareContributors}
\alias{print.pellorinContributors}
\alias{plot.pellorinContributors}
\title{Compare numbers of contributors}
\description{
  Fits the evidence with the known contributors and each number of unknown
  contributors in \code{unknowns} (\code{\link{fitHypothesis}}, several
  starts) and compares the fits by their maximum log-likelihood and an
  information criterion. The criterion that picks the number is the BIC
  by default (\code{criterion = "AIC"} for the AIC); the smaller value
  wins. The BIC's sample size is the number of observed peaks (alleles at
  or above their detection threshold, counted in every replicate). An
  added unknown whose proportion sits at its bound (near 0) adds nothing
  the evidence supports, which the table shows.

  A number of unknowns never has a lower maximum log-likelihood than a
  smaller number: its model contains the smaller one (the further unknowns
  at proportion 0, where the likelihood is the smaller model's). Each fit
  compares itself with its own chain of fits with one unknown fewer
  (\code{fitHypothesis(nested = TRUE)}); where, across the elements, whose
  random starts differ, a smaller number still found more, the larger
  number's row takes that point, with the further unknowns at 0.

  Each number of unknowns is one element of work sent through
  \code{future.apply} under the user's \code{future::plan()} (the largest
  first), with progress through \code{progressr}; the random starts of
  each fit draw their seed from the element's own stream, so that the
  table is the same for every plan and number of workers.
}
\usage{
compareContributors(evidence, frequencies, known = character(), references = list(),
                    unknowns = 0:3, criterion = c("BIC", "AIC"), starts = 3L,
                    threads = NULL, chunkSize = 1L, seed = 1L, ...)
\method{print}{pellorinContributors}(x, ...)
\method{plot}{pellorinContributors}(x, main = NULL, ...)
}
\arguments{
  \item{evidence, frequencies, known, references}{as in \code{\link{hypothesis}};
    or, in place of the evidence, a hypothesis (or its fit) of the case, as
    in \code{compareContributors(hd, 0:3)}: its evidence, frequency table,
    references, kit, known contributors and settings (fst, thresholds,
    drop-in, typed people) are then the comparison's, the second argument
    the numbers of unknowns, and named arguments in \code{...} still win.}
  \item{unknowns}{the numbers of unknown contributors to fit (0 only with
    a known contributor).}
  \item{criterion}{\code{"BIC"} or \code{"AIC"}.}
  \item{starts}{starting points of each fit.}
  \item{threads}{threads of the native library in each worker (\code{NULL}:
    the cores divided by the plan's workers).}
  \item{chunkSize}{numbers of unknowns per future.}
  \item{seed}{the seed of the elements' random streams (\code{future.seed}).}
  \item{\dots}{named arguments of \code{\link{hypothesis}} (\code{fst},
    \code{threshold}, \code{dropin}, \code{dropinRate}, \code{typed},
    \code{minFrequency}, \code{kit}, \code{dropMarkers}, \code{missingRows},
    \ldots) and of \code{\link{fitHypothesis}}
    (\code{fixed}, \code{start}, \code{lower}, \code{upper},
    \code{control}).}
  \item{x}{a comparison.}
  \item{main}{the first panel's title.}
}
\value{A data frame of class \code{"pellorinContributors"}, one row per
  number of unknowns: \code{contributors}, \code{unknowns}, \code{logLik}
  (maximum log-likelihood), \code{df} (free parameters), \code{AIC},
  \code{BIC}, \code{minMixture} (the smallest mixture proportion),
  \code{atBound} (whether a proportion sits at its bound), \code{convergence},
  \code{time} (seconds of the fit), \code{error} (the message of a fit that
  failed) and \code{chosen}; attributes \code{criterion}, \code{chosen}
  (the number of contributors picked), \code{known}, \code{peaks},
  \code{seed}, \code{fitSeeds} (each fit's seed) and \code{estimates}.
  \code{plot()} draws the log-likelihood and both criteria against the
  number of contributors.}
\seealso{\code{\link{caseReport}}.}
\examples{
ex <- function(f) system.file("extdata", f, package = "pellorin")
peaks <- readPeaks(ex("mixture-peaks.csv"))
refs <- readReferences(ex("references.csv"))
freq <- readFrequencies(ex("norSTR_NorskDB_v2023.txt"))
few <- peaks[peaks$marker \%in\% c("D3S1358", "vWA", "TH01", "FGA"), ]
attr(few, "markers") <- NULL
refs <- lapply(refs, function(p) p[c("D3S1358", "vWA", "TH01", "FGA")])
cc <- suppressWarnings(compareContributors(few, freq, known = "victim", references = refs["victim"],
                                           unknowns = 0:2, starts = 1, threads = 1, fst = 0.01))
cc
plot(cc)
}
