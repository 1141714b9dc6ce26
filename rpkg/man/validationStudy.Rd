\name{validationStudy}
\alias{validationStudy}
\alias{print.pellorinStudy}
\alias{plot.pellorinStudy}
\alias{validationReport}
\title{A validation study over a ground-truth table, its summary, plots and report}
\description{
  Before a laboratory reports likelihood ratios from a method it measures
  them on profiles of known truth: how large the ratios of true donors
  are, how often a non-donor gets a ratio above 1 (or above 1,000),
  whether the ratios are calibrated (a ratio of 100 about 100 times more
  common among donors than among non-donors). \code{validationStudy()}
  computes one likelihood ratio per row of a ground-truth table, under the
  user's \pkg{future} plan, and summarises them; \code{plot()} draws the
  study's curves and \code{validationReport()} writes it all as one HTML
  file in the style of \code{\link{caseReport}}.
}
\usage{
validationStudy(truth, frequencies, ..., starts = 3L, seed = 1L, expected = TRUE,
                contributors = TRUE, threads = NULL, chunkSize = NULL)
\method{print}{pellorinStudy}(x, ...)
\method{plot}{pellorinStudy}(x, which = 1:3, ...)
validationReport(file, study, title = "Validation study", quiet = TRUE)
}
\arguments{
  \item{truth}{the ground-truth table: a data frame, or the name of a CSV
    file (whose relative file names are then relative to its directory).
    One row per test, with columns
    \describe{
      \item{\code{case}}{the case's name;}
      \item{\code{evidence}, \code{references}}{the peak table and the
        reference profiles (files for \code{\link{readPeaks}} and
        \code{\link{readReferences}});}
      \item{\code{kit}}{optional: a kit file (\code{\link{readKit}}), or
        several separated by \code{;}, one per replicate, given to
        \code{hypothesis()} named by the evidence's samples;}
      \item{\code{known}}{optional: the people conditioned on under both
        hypotheses, separated by \code{;} (empty for none);}
      \item{\code{poi}}{the person tested;}
      \item{\code{donor}}{\code{TRUE} when the person truly contributed;}
      \item{\code{unknowns}}{the unknowns of Hp (Hd has one more);}
      \item{\code{contributors}}{optional: the true number of
        contributors, for the number-of-contributors check;}
      \item{\code{relationship}}{optional: for a non-donor related to a
        donor, the relationship (such as \code{sibling});}
      \item{\code{analysedAs}}{optional: a number of contributors to
        analyse the test as instead of the table's (Hp then has
        \code{analysedAs - known - 1} unknowns), to measure what a wrong
        choice costs;}
      \item{\code{share}}{optional: the person's share of the mixture, for
        the plot of log10 LR against it;}
      \item{\code{group}}{optional: a label of tests summarised apart.}
    }
    \code{\link{writeCase}} writes the rows of a simulated case.}
  \item{frequencies}{the allele frequency table (\code{\link{readFrequencies}})
    or its file.}
  \item{\dots}{settings of every test: named arguments of
    \code{\link{hypothesis}} (\code{fst}, \code{threshold}, \code{dropin},
    \code{dropinRate}, \code{parameters}, \code{minFrequency},
    \code{dropMarkers}, \code{missingRows}) and of
    \code{\link{fitHypothesis}} (\code{fixed}, \code{start}, \code{lower},
    \code{upper}, \code{control}); the package's defaults otherwise.}
  \item{starts}{random starts of each fit.}
  \item{seed}{the seed of every fit's random starts.}
  \item{expected}{whether to compute, per case, the exact E[LR | Hd] of a
    random person (\code{\link{expectedLR}}) at the fit of Hd.}
  \item{contributors}{whether to run, per case with a \code{contributors}
    value, \code{\link{compareContributors}} over the true number and one
    either side.}
  \item{threads, chunkSize}{threads of the native library in each worker
    (\code{NULL}: chosen per worker) and tests per chunk of work, as in
    \code{\link{evaluateCases}}.}
  \item{x, study}{a \code{validationStudy()} result.}
  \item{which}{the plots: 1 Tippett curves of donors and non-donors, 2 the
    empirical cross-entropy, 3 log10 LR against the person's share.}
  \item{file}{the HTML file to write.}
  \item{title}{the report's title.}
  \item{quiet}{whether to keep the rendering quiet.}
}
\details{
  For each row, Hp is the known people, the person tested and
  \code{unknowns} unknown contributors; Hd is the known people and
  \code{unknowns + 1} unknown contributors. Both are built by
  \code{\link{hypothesis}} with the settings given, the known people and
  the person tested typed (no other person of the references file enters
  the sub-population correction: the study must not learn from the truth),
  fitted by \code{\link{fitHypothesis}}, and the ratio is that of
  \code{\link{likelihoodRatio}} on the two fits. The tests run as elements
  of work through \pkg{future.apply} under the user's \code{future::plan()}
  (on a cluster through \pkg{future.batchtools}), with \pkg{progressr}
  progress; a test that fails keeps its error message in its row and the
  study goes on.

  Before any fit, every row is checked: the required columns, the files it
  names (each read once), the person tested and the known people in the
  references, \code{donor} \code{TRUE} or \code{FALSE}, the numbers whole;
  an error names the row and the column.

  The summary is over the tests of unrelated people at the table's number
  of contributors (rows without \code{relationship}, \code{analysedAs} or
  \code{group}); every group is also shown apart. Its parts:
  \itemize{
    \item rates of misleading evidence (donors with LR < 1; non-donors with
      LR > 1, > 1,000, > 10^6) with exact binomial 95\% intervals;
    \item the largest non-donor LR; the mean LR of non-donors, whose
      expectation is at most 1, with a normal 95\% interval (the mean of
      so skewed a quantity converges slowly); the fraction of non-donors
      with LR >= t, which is at most 1/t for a calibrated ratio;
    \item Cllr, the log-likelihood-ratio cost:
      \eqn{\frac{1}{2}(\overline{\log_2(1 + 1/LR)}_{donors} +
      \overline{\log_2(1 + LR)}_{non-donors})}; Cllr-min, the cost after
      pool-adjacent-violators calibration (the proportion of donors made
      non-decreasing in the reported ratio, tied ratios pooled, its odds
      divided by the study's odds of donors to non-donors: the best ratios
      with the reported ratios' order); Cllr-cal = Cllr - Cllr-min, the
      part of the cost that calibration would remove;
    \item calibration by range of the reported log10 LR: the median
      reported and PAV-calibrated log10 LR per bin and the log10 of the
      bin's share of donors over its share of non-donors; where the
      reported value is above the calibrated one, the ratios of that range
      are overstated;
    \item per case, the exact E[LR | Hd] at fst 0 (1 for a sound model)
      and at the fit's fst (a little below 1);
    \item where the table gives \code{contributors}, the rate at which
      \code{\link{compareContributors}} chooses the true number.
  }
}
\value{
  \code{validationStudy()}: a list of class \code{"pellorinStudy"}:
  \code{cases} (the table's columns and per test \code{log10LR},
  \code{logLikHp}, \code{logLikHd}, \code{time} in seconds,
  \code{worker} (host and process that ran it) and \code{error}), \code{summary} (\code{counts}, \code{rates},
  \code{largestNonDonor}, \code{meanNonDonorLR}, \code{exceedance},
  \code{cllr}, \code{calibration}, \code{groups}, \code{expected},
  \code{contributors}), \code{checks} (per case: E[LR | Hd] at fst 0 and
  at the fit's fst, the true and chosen number of contributors, and their
  errors), \code{settings}, \code{inputs} (every input file's name, role,
  size and SHA-256, as a case record lists them), \code{started} and
  \code{time}. \code{validationReport()}: the report's path, invisibly.
}
\seealso{\code{\link{simulateCase}} and \code{\link{writeCase}} (cases of
  known truth), \code{\link{evaluateCases}}, \code{\link{expectedLR}}}
\examples{
ex <- function(f) system.file("extdata", f, package = "pellorin")
freq <- readFrequencies(ex("norSTR_NorskDB_v2023.txt"))
kit <- readKit(ex("example-kit-bins.txt"))
few <- kit[kit$marker \%in\% c("D3S1358", "vWA", "D16S539", "TH01"), ]
dir <- file.path(tempdir(), "study")
truth <- do.call(rbind, lapply(1:3, function(i) {
  writeCase(simulateCase(freq, 2, kit = few, seed = i), dir, paste0("case", i))
}))
study <- validationStudy(truth, freq, starts = 1, contributors = FALSE)
study
plot(study)
\donttest{
if (rmarkdown::pandoc_available()) validationReport(file.path(dir, "study.html"), study)
}
# A few hundred tests of 2 to 4 persons, well specified and misspecified,
# on a laptop's cores: demo("validation", package = "pellorin").
}
