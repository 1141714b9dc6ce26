\name{hypothesis}
\alias{hypothesis}
\alias{print.pellorinHypothesis}
\title{A hypothesis about the contributors of a mixture}
\description{
  Defines who contributed to the evidence: known people (by their reference
  profiles) and a number of unknown people, and builds the model of the
  native library for it. An unknown contributor may be a relative of a
  typed person. The markers are those of the evidence; the alleles of a
  marker are the alleles of its peaks and of the typed reference profiles,
  and the remaining frequency mass forms one more allele \code{"Q"} (every
  allele not seen). Alleles that the frequency table lacks get
  \code{minFrequency}, with one warning naming them; a marker of the
  evidence that the table lacks is an error naming the file, line and
  column of the evidence.

  Back stutter (one repeat shorter) and forward stutter (one repeat longer)
  are modelled for alleles with numeric names. With fragment lengths in the
  evidence (the \code{Size} columns) the degradation exponent of an allele
  is (length - 125) / 100, so the degradation base is the share of signal
  kept per 100 bp; alleles without an observed length get one from a
  straight line through the observed ones (4 bp per repeat when only one
  allele is sized). Without lengths degradation is not modelled. Drop-in
  peak heights are exponential above the threshold minus 1 with rate
  \code{dropinRate}.
}
\usage{
hypothesis(evidence, frequencies, known = character(), unknowns = 0L,
           references = list(), typed = names(references), relatives = list(),
           fst = 0, threshold = 50, dropin = 0.05, dropinRate = 0.01,
           parameters = list(), minFrequency = attr(frequencies, "minFrequency"))
\method{print}{pellorinHypothesis}(x, ...)
}
\arguments{
  \item{evidence}{a peak table from \code{\link{readPeaks}}; every sample
    name is one replicate.}
  \item{frequencies}{allele frequencies from \code{\link{readFrequencies}}
    (markers matched ignoring case and spaces).}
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
  \item{fst}{the sub-population coefficient theta.}
  \item{threshold, dropin, dropinRate}{detection threshold (RFU), drop-in
    probability and drop-in height rate of every replicate: one value, or
    one per replicate in the order of the samples.}
  \item{parameters}{parameter values of the model (a list with any of
    \code{mixture}, one proportion per contributor; \code{mean}; \code{cv};
    \code{degradation}; \code{stutter}, back and forward proportion);
    \code{\link{fitHypothesis}} replaces them.}
  \item{minFrequency}{frequency of an allele that the table lacks; default
    the table's \code{"minFrequency"} attribute, else 0.001.}
  \item{x}{a hypothesis.}
  \item{\dots}{ignored.}
}
\value{A list of class \code{"pellorinHypothesis"} with the flat
  \code{model} (see \code{\link{pellorinModel}}), the \code{contributors}
  (known ones first, then the unknowns), \code{known}, \code{unknowns},
  \code{typed}, \code{relatives}, \code{samples}, \code{markers},
  \code{parameters}, \code{replicates} and \code{rareAlleles}.}
\seealso{\code{\link{fitHypothesis}}, \code{\link{likelihoodRatio}}}
\examples{
ex <- function(f) system.file("extdata", f, package = "pellorin")
peaks <- readPeaks(ex("mixture-peaks.csv"))
refs <- readReferences(ex("references.csv"))
freq <- readFrequencies(ex("norSTR_NorskDB_v2023.txt"))
hp <- hypothesis(peaks, freq, known = c("victim", "suspect"), references = refs, fst = 0.01)
hd <- hypothesis(peaks, freq, known = "victim", unknowns = 1, references = refs, fst = 0.01)
hd
# The unknown a brother of the suspect:
hb <- hypothesis(peaks, freq, known = "victim", unknowns = 1, references = refs, fst = 0.01,
                 relatives = list(U1 = list(of = "suspect", ibd = "sibling")))
}
