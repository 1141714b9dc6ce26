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

  Start with \code{\link{buildModel}} (a readable case to the flat arrays of
  \code{\link{pellorinModel}}) and \code{\link{loglikGamma_allcomb1}}.
}
