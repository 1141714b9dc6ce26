\name{pellorin-package}
\alias{pellorin-package}
\alias{pellorin}
\docType{package}
\title{Gamma peak-height likelihood for forensic DNA mixtures}
\description{
  Evaluates the likelihood of a DNA mixture profile (peak heights at
  several markers, possibly in replicates, from several contributors, some
  known, some unknown, an unknown one possibly related to a typed person)
  under a gamma model of peak heights with drop-out, drop-in, stutter and
  degradation, summed over every genotype combination of the unknown
  contributors with sub-population corrected genotype priors. The work of
  each marker runs on several threads in a native library.

  The forensic workflow: read the evidence, reference profiles and allele
  frequencies (\code{\link{readPeaks}}, \code{\link{readReferences}},
  \code{\link{readFrequencies}}), state the hypotheses
  (\code{\link{hypothesis}}), fit them (\code{\link{fitHypothesis}}),
  compare them (\code{\link{likelihoodRatio}}), infer the unknown
  contributors' genotypes (\code{\link{deconvolve}}) and check the model
  (\code{\link{validateModel}}, \code{\link{plotHeights}}); the vignette
  (\code{vignette("pellorin")}) runs it on the package's example files.

  Start with \code{\link{buildModel}} (a readable case to the flat arrays of
  \code{\link{pellorinModel}}) and \code{\link{loglikGamma_allcomb1}}.
}
