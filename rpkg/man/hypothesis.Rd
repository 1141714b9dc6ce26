\name{hypothesis}
\alias{hypothesis}
\alias{print.pellorinHypothesis}
\title{A hypothesis about the contributors of a mixture}
\description{
  Defines who contributed to the evidence: known people (by their reference
  profiles) and a number of unknown people, and builds the model of the
  native library for it. An unknown contributor may be a relative of a
  typed person. The markers are those of the evidence; the alleles of a
  marker are the alleles of its peaks, and the remaining frequency mass
  forms one more allele \code{"Q"}, which stands for every allele that the
  evidence does not show. An allele of a reference profile (a known
  contributor's, a typed person's, a relative's) without a peak in the
  evidence is one of \code{Q}'s: its copies count as copies of \code{Q} in
  the sub-population correction (which gives the pooled alleles exactly
  their probability together), and a genotype of two such alleles is
  \code{Q/Q}. So typing a person changes Hd's likelihood only through the
  alleles the evidence shows and, with fst > 0, through the typed copies;
  at fst 0 not at all. Only where the evidence's alleles leave no mass for
  \code{Q} are the profiles' other alleles named. Alleles of the evidence
  that the frequency table lacks get \code{minFrequency}, with one warning
  naming them (once per allele and case in a session).

  Every marker is accounted for. Marker names match wherever the case meets
  them (evidence, references, frequency table, kit) when they agree
  ignoring case, spaces, dots, dashes, underscores and slashes; the
  evidence's spelling is the case's own. A marker of the evidence that the
  frequency table or the kit lacks, a reference marker that matches no
  marker of the evidence, and a marker of the evidence at which a person of
  the hypothesis has no genotype are errors that name the marker, where it
  comes from (file and line) and the nearest name (\dQuote{did you mean});
  with \code{dropMarkers = TRUE} such markers are left out instead, and
  the hypothesis lists them with the reason. A sample without a row for a
  marker of the evidence is an error too, unless \code{missingRows =
  "nothing detected"}.

  Back stutter (one repeat shorter) and forward stutter (one repeat longer)
  are modelled for alleles with numeric names. Degradation needs fragment
  lengths: from the kit's size bins (\code{kit}, see \code{\link{readKit}};
  they take precedence) or from the \code{Size} columns of the evidence.
  The degradation exponent of an allele is (length - 125) / 100, so the
  degradation base is the share of signal kept per 100 bp; alleles without
  a length get one from a straight line per marker through the known ones
  (4 bp per repeat when only one allele is sized). With neither sizes nor
  a kit, degradation is not modelled: one warning says so and names the
  remedy, and every printout says \dQuote{degradation: not modelled (no
  fragment sizes)}. Drop-in peak heights are exponential above the
  threshold minus 1 with rate \code{dropinRate}.

  Printing a hypothesis shows what it rests on: the evidence's file and
  replicates, the markers used (and dropped), fst, the thresholds, the
  drop-in probability and rate, how degradation is treated, the kit, the
  frequency table's file and the minimum frequency; with several kits or a
  kit's calibration, the kit of every replicate, the markers absent from a
  replicate, the thresholds per marker, the stutter and the groups of
  replicates with peak parameters of their own.

  Several kits, per-marker thresholds and per-marker stutter use the
  native library's parameter sets as they stand: every replicate of every
  marker selects a set, so a case has one set per group of replicates and
  per pair of stutter proportions a kit fixes, all with the same mixture;
  the detection threshold is per replicate and marker already, and a
  marker lists only the replicates that type it. A case of one kit without
  calibration has one set, as before.
  \code{\link{likelihoodRatio}} compares these between two hypotheses.
}
\usage{
hypothesis(evidence, frequencies, known = character(), unknowns = 0L,
           references = list(), typed = names(references), relatives = list(),
           fst = 0.01, threshold = NULL, dropin = 0.05, dropinRate = 0.01,
           parameters = list(), minFrequency = attr(frequencies, "minFrequency"),
           kit = NULL, dropMarkers = FALSE, missingRows = c("error", "nothing detected"),
           stutter = NULL, peakParameters = c("per kit", "shared", "per replicate"),
           amplification = c("none", "per marker"))
\method{print}{pellorinHypothesis}(x, ...)
}
\arguments{
  \item{evidence}{a peak table from \code{\link{readPeaks}}; every sample
    name is one replicate.}
  \item{frequencies}{allele frequencies from \code{\link{readFrequencies}}.
    A file name in place of a table (here or for \code{evidence},
    \code{references}, \code{kit}) is an error that names the reader.}
  \item{known}{names of the known contributors, people of \code{references}.}
  \item{unknowns}{number of unknown contributors, named \code{U1},
    \code{U2}, \dots}
  \item{references}{reference profiles from \code{\link{readReferences}}.}
  \item{typed}{people whose profiles count as typed in the sub-population
    correction (conditioning the genotype priors of the unknowns on their
    alleles). By default every person of \code{references}, so that a
    suspect is typed under the defence hypothesis too; the known
    contributors are always typed.}
  \item{relatives}{a named list: for an unknown contributor related to a
    typed person, \code{list(of = <person>, ibd = <relationship>)}, where
    \code{ibd} is three probabilities (no, one, two alleles identical by
    descent) or one of \code{"parent"}, \code{"child"}, \code{"sibling"},
    \code{"halfsibling"}, \code{"grandparent"}, \code{"grandchild"},
    \code{"uncle"}, \code{"aunt"}, \code{"nephew"}, \code{"niece"},
    \code{"cousin"}.}
  \item{fst}{the sub-population coefficient theta. The default 0.01 is the
    usual conservative choice for casework: a positive theta allows for
    the relatedness within a population that the frequency table does not
    capture, and it favours the defence (it lowers the likelihood ratio of
    a matching suspect). Use 0 only on purpose.}
  \item{threshold}{detection threshold (RFU). \code{NULL} (the default):
    each marker's threshold from the \code{Threshold} column of its
    replicate's kit (\code{\link{readKit}}), 50 RFU where the kit gives
    none. One number, or one per replicate in the order of the samples:
    that threshold at every marker of the replicate, whatever the kits say.
    Numbers named by marker (\code{c(TH01 = 80)}): those markers' threshold
    in every replicate, the other markers as by default; a name that is no
    marker of the case is an error naming the nearest one.}
  \item{dropin, dropinRate}{drop-in probability and drop-in height rate of
    every replicate: one value, or one per replicate in the order of the
    samples.}
  \item{parameters}{parameter values of the model (a list with any of
    \code{mixture}, one proportion per contributor; \code{mean}; \code{cv};
    \code{degradation}; \code{stutter}, back and forward proportion);
    \code{\link{fitHypothesis}} replaces them.}
  \item{minFrequency}{frequency of an allele that the table lacks; default
    the table's \code{"minFrequency"} attribute, else 0.001.}
  \item{kit}{the kit from \code{\link{readKit}}: its fragment sizes, for
    degradation, and its calibration (thresholds, stutter); \code{NULL}
    uses the \code{Size} columns of the evidence, if any. A replicate typed
    with another kit: a list of kits named by sample,
    \code{kit = list(rep1 = kitA, rep2 = kitB)}, one for every sample. A
    replicate then has the markers its kit types: a marker its kit does not
    type is absent there (neither drop-out nor \dQuote{nothing detected}).
    A marker that no kit types (unless \code{dropMarkers}), a sample
    without a kit, a kit named for no sample, a sample given two kits, and
    a sample with peaks at a marker its kit does not type are errors that
    name them.}
  \item{stutter}{\code{"kit"}: each marker's back and forward stutter
    proportions are fixed at its kit's calibration values
    (\code{BackStutter}, \code{ForwardStutter}), a marker without them
    taking the fit's own; \code{"one"}: one back and one forward proportion
    for every marker, the fit's (the model of a kit without calibration).
    \code{NULL} (the default) is \code{"kit"} when a kit of the case has
    stutter columns, else \code{"one"}. \code{"per marker"}: each marker's
    proportions are the fit's parameters \code{backStutter.<marker>} and
    \code{forwardStutter.<marker>} (in the parameters,
    \code{markerStutter}, a list named by marker of
    \code{c(back = , forward = )}), starting from the kit's values where it
    gives them, else from \code{stutter}.}
  \item{peakParameters}{the replicates that share a peak-height mean, cv
    and degradation: \code{"per kit"} (the default; with one kit, all),
    \code{"shared"} (all) or \code{"per replicate"}. The mixture
    proportions are always shared: the replicates are amplifications of one
    extract. The first group's values are \code{mean}, \code{cv} and
    \code{degradation} of the parameters, the others' are
    \code{parameters$kits}, a list named by kit (or sample) of
    \code{c(mean = , cv = , degradation = )}, which
    \code{\link{fitHypothesis}} estimates as \code{mean.<kit>},
    \code{cv.<kit>} and \code{degradation.<kit>}.}
  \item{dropMarkers}{\code{FALSE}: a marker mistake (see Details) is an
    error. \code{TRUE}: the marker is left out, and the hypothesis lists
    it with the reason.}
  \item{missingRows}{\code{"error"}: a sample without a row for a marker is
    an error (it may be a marker the sample was not typed for).
    \code{"nothing detected"}: such a replicate is one in which no allele
    of the marker was detected.}
  \item{amplification}{\code{"none"}: today's model, one peak mean for
    every marker. \code{"per marker"}: locus-specific amplification, each
    marker's expected heights (in every replicate) times a factor
    \eqn{a_m} whose logarithm is normal across markers with sd
    \code{parameters$amplification} (the spread, by default 0.2 as the
    fit's start) and mean \eqn{-s^2/2} (so that the factors average 1).
    Each marker's factor is integrated out by an adaptive Gauss-Hermite
    rule around the mode of that marker's integrand (each marker has its
    own parameter sets, so one call of the library evaluates every marker
    at its own factor). \code{\link{fitHypothesis}} estimates the spread
    (or holds it, \code{fixed = list(amplification = 0.3)}), with
    differences of values for its slopes;
    \code{\link{likelihoodRatio}} and \code{\link{compareContributors}}
    take such fits; the decisions that evaluate single genotype
    combinations (search, non-contributor test, deconvolution, sampler,
    Bayesian LR, expected LR, validation) refuse them for now. See the
    package's \code{docs/fitting.md}. \strong{Caution:} in a validation
    study of simulated two- and three-person mixtures with per-marker
    amplification (sdlog 0.3), this analysis raised the share of random
    non-donors with LR > 1 from 7 to 30 of 72, with one above 1,000,
    against the default analysis on the same cases
    (\code{docs/validation-study.md}); its fits (numeric slopes of the
    integrated likelihood) are less reliable than the default's. Prefer
    \code{"none"} for casework until that is mended.}
  \item{x}{a hypothesis.}
  \item{\dots}{ignored.}
}
\value{A list of class \code{"pellorinHypothesis"} with the flat
  \code{model} (see \code{\link{pellorinModel}}), the \code{contributors}
  (known ones first, then the unknowns), \code{known}, \code{unknowns},
  \code{typed}, \code{relatives}, \code{samples}, \code{markers},
  \code{parameters}, \code{replicates}, \code{rareAlleles} and
  \code{settings} (what the printout shows, with \code{dropped}, the
  markers left out and why).}
\seealso{\code{\link{fitHypothesis}}, \code{\link{likelihoodRatio}}}
\examples{
ex <- function(f) system.file("extdata", f, package = "pellorin")
peaks <- readPeaks(ex("mixture-peaks.csv"))
refs <- readReferences(ex("references.csv"))
freq <- readFrequencies(ex("norSTR_NorskDB_v2023.txt"))
kit <- readKit(ex("example-kit-bins.txt"))
hp <- hypothesis(peaks, freq, known = c("victim", "suspect"), references = refs, kit = kit)
hd <- hypothesis(peaks, freq, known = "victim", unknowns = 1, references = refs, kit = kit)
hd
# A reference without a genotype at a marker of the evidence:
partial <- refs
partial$suspect$TH01 <- NULL
try(hypothesis(peaks, freq, known = c("victim", "suspect"), references = partial))
hypothesis(peaks, freq, known = c("victim", "suspect"), references = partial, dropMarkers = TRUE)
# The unknown a brother of the suspect:
hb <- hypothesis(peaks, freq, known = "victim", unknowns = 1, references = refs, fst = 0.01,
                 relatives = list(U1 = list(of = "suspect", ibd = "sibling")))
}
