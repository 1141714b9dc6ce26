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

  The functions come in families; a case worker needs the first four.

  \strong{A case, step by step.} Read the evidence, reference profiles,
  allele frequencies and kit (\code{\link{readPeaks}},
  \code{\link{readReferences}}, \code{\link{readFrequencies}},
  \code{\link{readKit}}), state the hypotheses (\code{\link{hypothesis}}),
  fit them (\code{\link{fitHypothesis}}), compare them
  (\code{\link{likelihoodRatio}}), infer the unknown contributors'
  genotypes (\code{\link{deconvolve}}) and check the model
  (\code{\link{validateModel}}). The vignette (\code{vignette("pellorin")})
  runs it on the package's example files.

  \strong{Plots.} \code{\link{plotLR}}, \code{\link{plotHeights}},
  \code{\link{plotPP}}, \code{\link{plotTippett}}, and \code{plot()} of
  the results.

  \strong{The decisions beyond one LR, and the report.}
  \code{\link{compareContributors}} (the number of contributors),
  \code{\link{sampleParameters}} and \code{\link{bayesianLR}} (the
  conservative LR), \code{\link{nonContributorTest}} and
  \code{\link{expectedLR}} (how random people would score),
  \code{\link{searchDatabase}} and \code{\link{evaluateCases}} (many
  candidates and many cases, under any \pkg{future} plan; familial
  search), \code{\link{importDatabase}} (a database of candidates in
  SQLite or PostgreSQL), and
  \code{\link{caseReport}} (the report to sign).

  \strong{Validation.} \code{\link{simulateCase}} and \code{writeCase}
  (cases simulated from the model, with known truth, and their files),
  \code{\link{validationStudy}} (a study over a ground-truth table: rates
  of misleading evidence, Cllr and calibration, under any \pkg{future}
  plan) and \code{validationReport} (its report); \code{demo("validation")}
  runs a study of a few hundred tests.

  \strong{The application.} \code{\link{pellorinApp}}: the same workflow
  in a web browser.

  \strong{The engine.} The flat model of the native library and its entry
  points, for those who build models of their own:
  \link[=pellorin-engine]{pellorin-engine} lists them.
}
