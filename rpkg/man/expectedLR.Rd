\name{expectedLR}
\alias{expectedLR}
\alias{print.pellorinExpectedLR}
\title{Exact expected likelihood ratio of a random person, from every genotype}
\description{
  At the fitted parameters of a defence hypothesis (Hd), the likelihood
  ratio that a person is one of Hd's unknown contributors, as
  \code{\link{searchDatabase}} computes it, has an expectation over random
  people of the population: at fst 0 it is 1 for any evidence, since
  summing Hp's likelihood over the person's genotypes, weighted by their
  probabilities, gives Hd's likelihood. \code{expectedLR()} computes that
  expectation exactly, from every genotype of every marker (not by drawing
  people), and the probability that a random person's ratio exceeds given
  thresholds. A value away from 1 at fst 0 would mean that the ratios
  depend on something the model says they should not; at the fit's fst
  the expectation is usually a little below 1.
}
\usage{
expectedLR(fit, thresholds = c(1, 1e3, 1e6), fst = NULL, resolution = 1e-3,
           threads = pellorinThreads())
\method{print}{pellorinExpectedLR}(x, ...)
}
\arguments{
  \item{fit}{a \code{\link{fitHypothesis}} result of a hypothesis with at
    least one unknown contributor and no relatives: the defence
    hypothesis, at whose parameters the ratios are computed.}
  \item{thresholds}{likelihood ratios t of the probabilities P(LR > t).}
  \item{fst}{the values of fst (theta) to compute at; \code{NULL}: 0 and
    the fit's own.}
  \item{resolution}{the grid, in log10 units, on which the per-marker
    ratios are added up for the probabilities.}
  \item{threads}{threads of the native library.}
  \item{x}{an \code{expectedLR()} result.}
  \item{\dots}{ignored.}
}
\details{
  The genotypes are those of Hd's model: pairs of the alleles that the
  evidence shows and of the rest allele \code{Q}, which stands for every
  other allele of the population. That is how any person's profile reaches
  the model (an allele without a peak in the evidence is one of
  \code{Q}'s), so the tables hold every ratio a person can have. A
  genotype's probability is that of a person drawn from the population
  after the typed people of Hd, with the sub-population correction at
  fst > 0; the person is typed under both hypotheses, as in a search.

  For each unknown's place i, with the person taking that unknown's mixture
  proportion, the expectation is the product over markers of the
  prior-weighted sums of the per-marker ratios, since a random person's
  genotypes at different markers are independent. The person may be any
  one of the unknowns, each place equally likely, so the ratio and its
  expectation are means over the places.

  P(LR > t) is formed from the per-marker tables by convolution of the
  log10 ratios on a grid of width \code{resolution}, once with every value
  rounded down and once rounded up, which gives a lower and an upper
  bound. With one unknown these bounds enclose the exact probability
  closely. With several unknowns the ratio is a mean over places of
  products that share the person's genotypes, and the bounds are those
  that the places' own distributions give: at least the largest P(LR_i >
  k t) over the k places, at most the sum of the P(LR_i > t); both are
  also bounded by E[LR | Hd] / t.
}
\value{A list of class \code{"pellorinExpectedLR"}: \code{expected}, a data
  frame with columns \code{fst}, \code{expected} (E[LR | Hd]) and
  \code{log10Expected}; \code{exceed}, a data frame with \code{fst},
  \code{threshold}, \code{lower} and \code{upper} (bounds of P(LR >
  threshold | Hd)); \code{markers}, the per-marker tables (\code{fst},
  \code{marker}, \code{genotype}, \code{prior}, and \code{log10LR}, a
  matrix with one column per place); \code{places}, the unknowns; and the
  fit's \code{parameters}.}
\seealso{\code{\link{searchDatabase}}, \code{\link{nonContributorTest}}}
\examples{
ex <- function(f) system.file("extdata", f, package = "pellorin")
peaks <- readPeaks(ex("mixture-peaks.csv"))
refs <- readReferences(ex("references.csv"))
freq <- readFrequencies(ex("norSTR_NorskDB_v2023.txt"))
few <- c("D3S1358", "vWA", "TH01")
peaks <- peaks[peaks$marker \%in\% few, ]
attr(peaks, "markers") <- NULL  # the subset's markers are those of its rows
refs <- lapply(refs, function(p) p[few])
hd <- hypothesis(peaks, freq, known = "victim", unknowns = 1, references = refs["victim"],
                 parameters = list(mixture = c(0.7, 0.3), mean = 1500, cv = 0.25,
                                   degradation = 0.85, stutter = c(back = 0.08, forward = 0.015)))
fd <- fitHypothesis(hd, fixed = list(mixture = c(0.7, 0.3), mean = 1500, cv = 0.25,
                                     degradation = 0.85, stutter = c(back = 0.08, forward = 0.015)),
                    threads = 1)
expectedLR(fd, threads = 1)
}
