\name{simulateCase}
\alias{simulateCase}
\alias{writeCase}
\alias{print.pellorinSimulation}
\title{Simulate a case with known truth from the model, and write it as files}
\description{
  \code{simulateCase()} draws a mixture profile from the package's own
  gamma model of peak heights: contributors' genotypes from a frequency
  table (some of them, if asked, relatives of other people of the case),
  their mixture proportions, expected heights after degradation and
  stutter, heights drawn around them, drop-out below the detection
  threshold and drop-in. It also draws the departures from the model that
  a validation study must try. It returns the evidence (a peak table), the
  reference profiles of the contributors and of people who did not
  contribute, and the truth. \code{writeCase()} writes a simulated case as
  files in the readers' formats and returns its rows of a ground-truth
  table for \code{\link{validationStudy}}.

  This is the model's simulation, not a laboratory's: the profiles behave
  as the model says profiles behave, apart from the departures asked for.
  A validation on simulated cases shows how the method performs where its
  assumptions hold (and where they are broken in the chosen ways); it does
  not replace a laboratory's validation on its own profiles.
}
\usage{
simulateCase(frequencies, contributors = 2L, mixture = NULL, markers = NULL,
             mean = 1500, cv = 0.2, degradation = 1, stutter = c(0.05, 0.01),
             threshold = 50, dropin = 0, dropinRate = 0.01, replicates = 1L,
             kit = NULL, relatives = list(), nonDonors = 1L, amplification = 0,
             stutterSpread = 0, heights = c("gamma", "lognormal"), seed = NULL)
writeCase(case, dir, name = "case", known = character())
\method{print}{pellorinSimulation}(x, ...)
}
\arguments{
  \item{frequencies}{an allele frequency table (\code{\link{readFrequencies}}).}
  \item{contributors}{the number of contributors (named \code{C1},
    \code{C2}, ...) or their names.}
  \item{mixture}{their mixture proportions (scaled to sum to 1);
    \code{NULL}: drawn from the flat Dirichlet distribution and sorted,
    largest first.}
  \item{markers}{the markers; \code{NULL}: those of the kits, or every
    marker of the frequency table when there is no kit.}
  \item{mean, cv}{the peak mean (the expected height, in RFU, of one allele
    copy of the whole sample) and the coefficient of variation of a peak of
    that height.}
  \item{degradation}{the share of signal kept per 100 bp beyond 125 bp;
    acts only where the kit gives fragment lengths.}
  \item{stutter}{back and forward stutter proportions: one pair for every
    marker, a two-column matrix with one row per marker (row names the
    markers), or a data frame with columns \code{marker}, back and
    forward. A kit's \code{BackStutter} and \code{ForwardStutter} columns
    take precedence for the replicates of that kit.}
  \item{threshold}{the detection threshold (RFU): one for every marker, or
    a vector named by marker. A kit's \code{Threshold} column takes
    precedence for the replicates of that kit.}
  \item{dropin, dropinRate}{the probability of a drop-in peak at a marker
    of a replicate (each further peak with that probability again), and
    the rate of the exponential distribution of drop-in heights above the
    threshold; a drop-in allele is drawn from the frequencies. The
    analysis's defaults are 0.05 and 0.01; simulating with another
    \code{dropin} is the drop-in misspecification.}
  \item{replicates}{the number of replicates (amplifications of the same
    extract); with a list of kits, its length.}
  \item{kit}{\code{NULL} (no fragment lengths: no degradation), one kit for
    every replicate, or a list with one kit per replicate. A kit is a
    \code{\link{readKit}} result or any data frame with columns
    \code{marker}, \code{allele} and \code{size}, optionally
    \code{Threshold}, \code{BackStutter} and \code{ForwardStutter} (one
    value per marker, repeated on its rows). A replicate is typed at the
    markers of its kit; fragment lengths of alleles that the kit does not
    list follow a straight line through those it lists.}
  \item{relatives}{people related by descent to another person of the
    case: a list named by person of \code{list(of = <person>, ibd =
    <relationship>)}, with the relationships of \code{\link{hypothesis}}
    (\code{"sibling"}, \code{"parent"}, ...) or three probabilities of
    sharing none, one or two alleles. A relative named among the
    contributors contributes; one not among them is a reference profile
    of a non-contributor (for example a sibling of a contributor).}
  \item{nonDonors}{the number of unrelated non-contributors (\code{N1},
    \code{N2}, ...) whose profiles are drawn as references.}
  \item{amplification}{misspecification: the log-scale standard deviation
    of a per-marker amplification efficiency, log-normal with mean 1, one
    factor per marker and replicate multiplying the marker's expected
    heights; 0 (the model) for none.}
  \item{stutterSpread}{misspecification: the log-scale standard deviation
    of a per-marker factor (log-normal, mean 1, one per marker) that
    multiplies the marker's stutter proportions, so that each marker's
    stutter differs from the one pair the analysis fits.}
  \item{heights}{\code{"gamma"} (the model) or \code{"lognormal"}:
    misspecification, each height log-normal with the same mean and
    variance as the model's gamma distribution, whose heavier upper tail
    gives larger heterozygote imbalance than the model allows.}
  \item{seed}{a seed for the draws, made with R's default generator
    whatever generator the session has set (a parallel plan may have set
    another), so that a seed always gives the same case; the session's
    random-number state and generator are left as they were. \code{NULL}
    draws from the session's state.}
  \item{case}{a \code{simulateCase()} result.}
  \item{dir}{the directory to write into (created if need be).}
  \item{name}{the stem of the file names: letters, digits, \code{.},
    \code{_} and \code{-}.}
  \item{known}{contributors that the ground-truth rows condition on under
    both hypotheses.}
  \item{x}{a \code{simulateCase()} result.}
  \item{\dots}{ignored.}
}
\details{
  Each contributor's expected height at one of its alleles is its mixture
  proportion times \code{mean} (twice for a homozygote), times
  \code{degradation^((size - 125) / 100)} at the allele's fragment length,
  times the marker's amplification efficiency. Back stutter then moves
  its proportion of each allele's expected height one repeat down, and
  forward stutter one repeat up (for alleles with numeric names, as the
  model does). Heights are drawn from the gamma distribution with shape
  e / (cv^2 mean) and scale cv^2 mean (or the log-normal distribution of
  the same mean and variance), rounded to whole RFU; those below the
  replicate's threshold are not seen. With a kit the peak table has each
  peak's fragment length.
}
\value{
  \code{simulateCase()}: a list of class \code{"pellorinSimulation"} with
  \code{evidence} (a peak table as \code{\link{readPeaks}} gives it:
  sample, marker, allele, height and, with a kit, size; the replicates
  are \code{rep1}, \code{rep2}, ...), \code{references} (profiles of every
  person, as \code{\link{readReferences}} gives them), \code{frequencies},
  \code{kits} (one per replicate, or \code{NULL}) and \code{truth}:
  \code{people} (person, donor, share, relationship and the person
  related to), \code{contributors} (their number), \code{mixture},
  \code{settings}, \code{calibration} (per marker and replicate: the
  threshold, back and forward stutter and amplification efficiency drawn;
  per marker the stutter factor) and \code{dropinPeaks}.

  \code{writeCase()}: invisibly, the case's rows of a ground-truth table
  (columns \code{case}, \code{evidence}, \code{references}, \code{kit},
  \code{known}, \code{poi}, \code{donor}, \code{unknowns},
  \code{contributors}, \code{relationship}, \code{share}), one per person
  not in \code{known}; it writes \code{<name>-evidence.tsv},
  \code{<name>-references.tsv}, the kit (\code{<name>-kit.tsv}, or
  \code{<name>-kit1.tsv}, ... when the replicates' kits differ) and those
  rows as \code{<name>-truth.csv}.
}
\seealso{\code{\link{validationStudy}}, \code{\link{hypothesis}}}
\examples{
ex <- function(f) system.file("extdata", f, package = "pellorin")
freq <- readFrequencies(ex("norSTR_NorskDB_v2023.txt"))
kit <- readKit(ex("example-kit-bins.txt"))
sim <- simulateCase(freq, contributors = 2, mixture = c(0.7, 0.3), kit = kit,
                    degradation = 0.8, seed = 1,
                    relatives = list(S1 = list(of = "C2", ibd = "sibling")))
sim
head(sim$evidence)
sim$truth$people
# Heavier-tailed heights and per-marker amplification: two departures.
bad <- simulateCase(freq, 3, kit = kit, heights = "lognormal", amplification = 0.3,
                    seed = 2)
dir <- file.path(tempdir(), "simulated")
writeCase(sim, dir, "case1")
list.files(dir)
}
