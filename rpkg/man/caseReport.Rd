\name{caseReport}
\alias{caseReport}
\alias{print.pellorinReport}
\title{A case report to read and sign}
\description{
  Writes one self-contained HTML file (rendered with rmarkdown and pandoc;
  every image embedded) with what a case worker needs to check and sign a
  likelihood ratio: the case (input files, markers, samples and the
  settings fst, detection thresholds, drop-in, kit, minimum frequency), the
  hypotheses, each fit (estimates with standard errors, log-likelihood,
  starts), the likelihood ratio overall and per marker, the deconvolution
  of each unknown contributor, the validation of both fits (PP-plots with
  their verdicts), and the versions of the package, R, rmarkdown and
  pandoc and the library's build, the seeds and the time, every input
  file's name, size and SHA-256 and the R command that replays the case
  from its record, so that the report can be reproduced and its inputs
  proven.
  The sections of the conservative likelihood ratio, the number of
  contributors and the non-contributor test show the results passed in
  \code{bayes}, \code{contributors} and \code{nonContributors}, or say that
  they were not computed. Every table and figure of the report comes from
  a function of the package, which the user can call on the same objects.
}
\usage{
caseReport(file, hp, hd, contributors = NULL, bayes = NULL, nonContributors = NULL,
           search = NULL, files = NULL, title = "Case report", caseNumber = NULL,
           starts = 3L, seed = 1L, threads = pellorinThreads(), render = TRUE,
           quiet = TRUE, record = NULL)
\method{print}{pellorinReport}(x, ...)
}
\arguments{
  \item{file}{path of the HTML file to write; its directory must exist.}
  \item{hp, hd}{the prosecution and defence hypotheses
    (\code{\link{hypothesis}}) or their fits (\code{\link{fitHypothesis}});
    a hypothesis is fitted here with \code{starts} and \code{seed}.}
  \item{contributors}{\code{NULL}, or the result of
    \code{\link{compareContributors}} on the same evidence.}
  \item{bayes}{\code{NULL}, or the result of \code{\link{bayesianLR}} for
    \code{hp} and \code{hd}.}
  \item{nonContributors}{\code{NULL}, or the result of
    \code{\link{nonContributorTest}} for \code{hp} and \code{hd}.}
  \item{search}{\code{NULL}, or a \code{\link{searchDatabase}} result:
    the report's section "Database search" says what was searched (a
    familial search names the relationship), what it conditions on, and
    the candidates with the largest ratios.}
  \item{files}{a named character vector of the input files (for example
    \code{c(evidence = "peaks.csv", references = "refs.csv", frequencies =
    "norSTR.txt")}), shown in the case section with those the hypotheses
    record.}
  \item{title, caseNumber}{the report's title and the case's number or
    name (\code{NULL}: none).}
  \item{starts, seed}{starting points and seed of the fits of hypotheses
    that are not yet fitted.}
  \item{threads}{threads of the native library.}
  \item{render}{\code{FALSE} to return the report's content without
    writing the file.}
  \item{quiet}{\code{FALSE} to show rmarkdown's progress.}
  \item{record}{a case record of these fits (\code{\link{saveCase}}): its
    path or \code{\link{readCase}}'s result. Its checksums are verified,
    \code{hp}, \code{hd} and the results default to the record's (a
    record alone makes the report: \code{caseReport(file, record =
    "case.zip")}), and the report lists the record's inputs and the command
    that replays it. The same record gives the same report apart from its
    time stamps. Without a record the report lists the inputs as a record
    would hold them (name, role, size and SHA-256 of each) and says how to
    save one.}
  \item{x}{a report.}
  \item{\dots}{ignored.}
}
\value{Invisibly, a list of class \code{"pellorinReport"}: \code{file} (the
  normalised path written), \code{fits} (\code{Hp}, \code{Hd}), \code{lr}
  (the \code{\link{likelihoodRatio}} printed in the report),
  \code{deconvolutions}, \code{validations}, \code{settings},
  \code{files}, \code{versions}, \code{seeds}, the optional parts as given,
  and \code{time}, the seconds the report took.}
\seealso{\code{\link{likelihoodRatio}}, \code{\link{deconvolve}},
  \code{\link{validateModel}}, \code{\link{plotHeights}}.}
\examples{
ex <- function(f) system.file("extdata", f, package = "pellorin")
peaks <- readPeaks(ex("mixture-peaks.csv"))
refs <- readReferences(ex("references.csv"))
freq <- readFrequencies(ex("norSTR_NorskDB_v2023.txt"))
few <- c("D3S1358", "vWA", "TH01")
peaks <- peaks[peaks$marker \%in\% few, ]
attr(peaks, "markers") <- NULL
refs <- lapply(refs, function(p) p[few])
hp <- suppressWarnings(hypothesis(peaks, freq, known = c("victim", "suspect"),
                                  references = refs, fst = 0.01))
hd <- suppressWarnings(hypothesis(peaks, freq, known = "victim", unknowns = 1,
                                  references = refs, fst = 0.01))
if (rmarkdown::pandoc_available()) {
  report <- caseReport(file.path(tempdir(), "report.html"), hp, hd, starts = 1, threads = 1)
  report
}
}
