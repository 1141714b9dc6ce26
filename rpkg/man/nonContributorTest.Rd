\name{nonContributorTest}
\alias{nonContributorTest}
\alias{plotTippett}
\alias{print.pellorinNonContributors}
\alias{plot.pellorinNonContributors}
\title{Non-contributor test and Tippett plot}
\description{
  Puts \code{n} random people in the place of the person of interest (the
  one known contributor of Hp who is not in Hd): profiles whose two
  alleles at each marker of the evidence are drawn independently from the
  frequency table (seeded), each given its likelihood ratio at Hd's
  fitted parameters through \code{\link{searchDatabase}} (the random
  person typed under both hypotheses in the person of interest's place,
  the other typed people as in Hd). With several unknowns in Hd each
  person may be any one of them: the LR is the mean over the unknowns'
  places, as in the search. The person of interest's own LR is computed
  in the same way, so that the two are comparable; it differs from the LR
  of the case, which refits Hp. \code{\link{expectedLR}} gives the exact
  expectation and tail probabilities of the random people's LRs, from
  every genotype instead of \code{n} drawn profiles.

  The p-value is the Monte Carlo one, \eqn{(k + 1) / (n + 1)}, with
  \eqn{k} the number of random profiles whose LR is at or above the
  person of interest's: when none reaches it, it is \eqn{1/(n + 1)}, the
  smallest that \code{n} profiles can give. The upper reference is the
  LR the person of interest's profile would get from a single-source
  sample: the reciprocal of its match probability per marker, with the
  sub-population correction of the National Research Council's report
  (NRC II, 1996, formulas 4.10) at Hd's fst, alleles missing from the
  table at the minimum frequency.
}
\usage{
nonContributorTest(hp, hd, n = 1000L, evidence = NULL, frequencies = NULL,
                   references = NULL, seed = 1L, threads = NULL, chunkSize = NULL, ...)
plotTippett(x, main = NULL, ...)
\method{print}{pellorinNonContributors}(x, ...)
\method{plot}{pellorinNonContributors}(x, ...)
}
\arguments{
  \item{hp}{the prosecution hypothesis (\code{\link{hypothesis}}) or its fit.}
  \item{hd}{the defence hypothesis's fit (or the hypothesis, then fitted here).}
  \item{n}{number of random profiles.}
  \item{evidence, frequencies, references}{the peak table, the frequency
    table and the reference profiles; by default (\code{NULL}) those that
    the hypotheses were built from (the references of both), which they
    carry. Given, they must be the same: the random profiles' hypotheses
    are checked to describe \code{hd}'s case (an error names what
    differs). fst, thresholds, drop-in, the minimum frequency, the kit,
    the treatment of missing rows and whether markers are left out
    (\code{dropMarkers}) are taken from \code{hd}.}
  \item{seed}{the seed of the random profiles.}
  \item{threads, chunkSize}{as in \code{\link{searchDatabase}}.}
  \item{\dots}{for \code{nonContributorTest}, further arguments of
    \code{\link{searchDatabase}} (\code{dropMarkers}; a \code{kit}, which
    must be \code{hd}'s); for the plot, passed to \code{plot}; ignored by
    print.}
  \item{x}{the result.}
  \item{main}{the plot's title.}
}
\value{A list of class \code{"pellorinNonContributors"}: \code{log10LR}
  and \code{ids} of the random profiles, \code{person} and
  \code{personLog10LR}, \code{exceed} (\eqn{k}), \code{proportion}
  (\eqn{k/n}), \code{p.value}, \code{n}, \code{max}, \code{rank} (the
  person of interest's among all \eqn{n + 1}), \code{singleSource} (per
  marker: genotype and log10 LR), \code{parameters}, \code{profiles} (the
  random profiles in the reference layout), \code{seed} and \code{search}
  (the search's result). \code{plotTippett()} (and \code{plot()}) draws
  the fraction of random profiles with log10 LR above \eqn{x} against
  \eqn{x}, with the person of interest's LR and the single-source
  reference marked.}
\seealso{\code{\link{searchDatabase}}, \code{\link{caseReport}}.}
\examples{
ex <- function(f) system.file("extdata", f, package = "pellorin")
peaks <- readPeaks(ex("mixture-peaks.csv"))
refs <- readReferences(ex("references.csv"))
freq <- readFrequencies(ex("norSTR_NorskDB_v2023.txt"))
few <- peaks[peaks$marker \%in\% c("D3S1358", "vWA", "TH01", "FGA"), ]
attr(few, "markers") <- NULL
refs <- lapply(refs, function(p) p[c("D3S1358", "vWA", "TH01", "FGA")])
hp <- suppressWarnings(hypothesis(few, freq, known = c("victim", "suspect"),
                                  references = refs, fst = 0.01))
hd <- suppressWarnings(hypothesis(few, freq, known = "victim", unknowns = 1,
                                  references = refs, fst = 0.01))
nc <- suppressWarnings(nonContributorTest(hp, fitHypothesis(hd, starts = 1, threads = 1),
                                          n = 200, evidence = few, frequencies = freq,
                                          references = refs, threads = 1))
nc
plotTippett(nc)
}
