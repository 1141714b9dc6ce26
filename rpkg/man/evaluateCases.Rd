\name{evaluateCases}
\alias{evaluateCases}
\title{Evaluate a batch of cases}
\description{
  Fits both hypotheses of every case and computes its likelihood ratio, one
  case per element of work through \pkg{future.apply}, under whatever
  \code{\link[future]{plan}()} the user set (the function never sets one):
  a validation study of many simulated mixtures, or many casework mixtures
  at once. An error in one case is reported in its row and never loses the
  other cases' results; a case whose two hypotheses differ in more than
  their contributors (evidence, frequencies, fst, thresholds, drop-in, kit,
  typed people; see \code{\link{likelihoodRatio}}) is such an error, naming
  the difference.
}
\usage{
evaluateCases(cases, fit = TRUE, starts = 3L, threads = NULL, chunkSize = NULL,
              seed = TRUE)
}
\arguments{
  \item{cases}{a list of cases, optionally named (the names become the
    \code{id} column). Each case is a list with \code{hp} and \code{hd},
    each either a \code{\link{hypothesis}()} or a list of the arguments of
    \code{hypothesis()}, which is then built in the worker; the case's
    \code{evidence}, \code{frequencies} and \code{references} complete such
    argument lists. With \code{fit = FALSE} the case also needs
    \code{parameters}, as \code{parameters} of \code{\link{likelihoodRatio}}.}
  \item{fit}{\code{TRUE} to fit both hypotheses (\code{\link{fitHypothesis}});
    \code{FALSE} to evaluate them at the case's \code{parameters}.}
  \item{starts}{starting points of each fit, as in \code{\link{fitHypothesis}}.}
  \item{threads}{threads of the native library in each worker; \code{NULL}
    chooses them as \code{\link{searchDatabase}} does, so that workers
    times threads does not exceed the cores.}
  \item{chunkSize}{cases per future; \code{NULL}: about four chunks per
    worker, one per worker for a scheduler.}
  \item{seed}{with \code{starts > 1}, the seed of the random restarts, as
    \code{future.seed} of \code{\link[future.apply]{future_lapply}}: each
    case's fits draw their seeds from the case's own L'Ecuyer-CMRG stream,
    so that the results are the same for every plan, number of workers and
    chunk size.}
}
\details{Progress is reported through \pkg{progressr}, one step per case.}
\value{A data frame with one row per case, in the order of \code{cases}:
  \code{id}, \code{log10LR}, \code{error} (\code{NA}, or the message of the
  case's failure, whose other columns are then \code{NA}), and for each
  hypothesis (prefix \code{hp.} and \code{hd.}): \code{logLik}, the mixture
  proportions in contributor order (\code{mixture1}, \code{mixture2},
  ...), \code{mean}, \code{cv}, \code{degradation}, \code{backStutter},
  \code{forwardStutter} and the optimiser's \code{convergence} code.}
\seealso{\code{\link{searchDatabase}}, \code{\link{likelihoodRatio}}}
\examples{
ex <- function(f) system.file("extdata", f, package = "pellorin")
peaks <- readPeaks(ex("mixture-peaks.csv"))
refs <- readReferences(ex("references.csv"))
freq <- readFrequencies(ex("norSTR_NorskDB_v2023.txt"))
few <- c("D3S1358", "vWA")
peaks <- peaks[peaks$marker \%in\% few, ]
attr(peaks, "markers") <- NULL  # the subset's markers are those of its rows
refs <- lapply(refs, function(p) p[few])
case <- function(fst) list(
  evidence = peaks, frequencies = freq, references = refs,
  hp = list(known = c("victim", "suspect"), fst = fst),
  hd = list(known = "victim", unknowns = 1, typed = c("victim", "suspect"), fst = fst))
cases <- list(theta0 = case(0), theta1 = case(0.01),
              broken = list(hp = list(known = "nobody"), hd = list(known = "victim")))
future::plan("sequential")
evaluateCases(cases, threads = 1)[, c("id", "log10LR", "error", "hd.mixture1")]
}
