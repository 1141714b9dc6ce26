\name{saveCase}
\alias{saveCase}
\alias{readCase}
\alias{replayCase}
\alias{print.pellorinCase}
\title{A case record: one file to archive, mail and open on another machine}
\description{
  \code{saveCase()} writes a case into one zip archive: every input file
  byte for byte, \file{case.json} with each input's name, role, size and
  SHA-256 checksum, the settings, the seeds, the versions and every figure
  of the results, and \file{objects.rds} with the fits and results to go
  on from. \code{readCase()} reads a record back and verifies every
  checksum. \code{replayCase()} recomputes every saved figure from the
  archived input files, the stored settings and seeds, and compares.
}
\usage{
saveCase(file, hp, hd, lr = NULL, contributors = NULL, bayes = NULL,
         nonContributors = NULL, search = NULL, candidates = NULL, arguments = list())
readCase(file)
replayCase(x)
\method{print}{pellorinCase}(x, ...)
}
\arguments{
  \item{file}{path of the record (a zip archive); its folder must exist.
    For \code{readCase()}, the record to read.}
  \item{hp, hd}{the fits (\code{\link{fitHypothesis}}) of the prosecution
    and defence hypotheses.}
  \item{lr, contributors, bayes, nonContributors, search}{results to
    record, each optional: of \code{\link{likelihoodRatio}},
    \code{\link{compareContributors}}, \code{\link{bayesianLR}},
    \code{\link{nonContributorTest}} and \code{\link{searchDatabase}} (at
    fixed parameters). Each must belong to \code{hp} and \code{hd}: a
    result computed from other fits or another case is refused, the error
    naming it.}
  \item{candidates}{with \code{search}, the database it searched: the
    reference file, data frame or list of profiles given to
    \code{searchDatabase()}.}
  \item{arguments}{arguments of the results that the results do not keep,
    as a list named by result, for example \code{list(contributors =
    list(starts = 1, threads = 1))}: \code{starts}, \code{threads} and
    options of \code{\link{hypothesis}} for \code{contributors} (which is
    otherwise replayed with Hd's evidence, people and settings),
    \code{threads} for the others; \code{dropMarkers} for \code{search}.}
  \item{x}{a \code{readCase()} result, or the path of a record.}
  \item{\dots}{unused.}
}
\details{
  \emph{Inputs.} Each input (the evidence, the references, the frequency
  table, the kit, a search's database) is archived as the file it was read
  from (its attribute \code{"file"}) when the package's reader gives back
  the object from that file; otherwise (an object made in R, a subset of a
  file's rows, a file changed since) the object is written in the readers'
  format, and the record says so (\code{origin} \code{"written"}, with a
  note). An input shared by both hypotheses is archived once.

  \emph{case.json} holds \code{format} (the record's format version, 1),
  \code{created}, \code{package} (the package version), \code{build} (the
  library's build: the package has no build id, so it is the SHA-256 of
  the installed shared object, and \code{source} says so), \code{R},
  \code{platform}, \code{inputs} (per file: \code{name} in the archive,
  \code{role}, \code{bytes}, \code{sha256}, \code{origin}, the original
  \code{file}, a \code{note} and the \code{reader}'s arguments),
  \code{objects} (name, size and SHA-256 of \file{objects.rds}),
  \code{settings} (per hypothesis its inputs and the arguments of
  \code{hypothesis()}; per fit its fixed parameters, bounds, starts, seed,
  threads and derivatives; per result its arguments), \code{seeds}, and
  \code{figures}: every number a report of the results shows (the fits'
  log-likelihoods, estimates, standard errors, per-marker log-likelihoods
  and starts, the log10 LR overall and per marker, the number-of-contributors
  table, the conservative and integrated LR, the non-contributor summary,
  the search's first ranks), each with \code{value} and \code{exact}, a
  text that reads back as the same double.

  \emph{Safety.} \code{saveCase()} writes the archive to a temporary file in
  the destination's folder, checks it, and renames it: a crash never
  leaves half a record under the final name, and an existing record is
  replaced only by a complete one. \code{readCase()} refuses, with an error
  naming the record and what does not match: a file that is not a zip
  archive (or is truncated), an archive without \file{case.json}, a record
  of a newer format version, an input or \file{objects.rds} missing from
  the archive or not matching its size and checksum, and any file name in
  the archive that is absolute or climbs with \code{..}, before anything
  is extracted. It extracts into a private temporary directory only.

  \emph{Replay.} \code{replayCase()} verifies the checksums again, reads
  the inputs with the package's readers, rebuilds the hypotheses with the
  stored arguments, refits them with the stored seeds and starts, and runs
  each recorded result again. A fit's random starts, the random profiles of
  the non-contributor test and the importance draws follow R's generator
  as the session had it set; a run with a seed through \pkg{future.apply}
  leaves it at L'Ecuyer-CMRG, so each part is replayed under R's default
  generator and, where that does not reproduce it, under L'Ecuyer-CMRG,
  and the verdict names such parts. On the same build and platform every
  figure should be identical, bit for bit; on another build, R version or
  platform the verdict says so and gives the largest relative difference.
}
\value{
  \code{saveCase()}: the record's path, invisibly.
  \code{readCase()}: an object of class \code{"pellorinCase"}, with
  \code{inputs} (a data frame: \code{name}, \code{role}, \code{bytes},
  \code{sha256}, \code{origin}), \code{results} (the saved figures, a data
  frame \code{figure}, \code{value}), \code{settings}, \code{versions},
  \code{fits} (\code{hp}, \code{hd}), \code{objects} (the results) and
  \code{record} (case.json as a list); it prints as a one-screen summary.
  \code{replayCase()}: invisibly, a data frame \code{figure}, \code{saved},
  \code{replayed}, \code{identical} (bit for bit), with the printed
  one-line verdict in attribute \code{"verdict"}.
}
\seealso{\code{\link{caseReport}}}
\examples{
ex <- function(f) system.file("extdata", f, package = "pellorin")
peaks <- readPeaks(ex("mixture-peaks.csv"))
refs <- readReferences(ex("references.csv"))
freq <- readFrequencies(ex("norSTR_NorskDB_v2023.txt"))
# Three markers of the example, at fixed parameters.
few <- c("D3S1358", "vWA", "TH01")
peaks <- peaks[peaks$marker \%in\% few, ]
attr(peaks, "markers") <- NULL  # the subset's markers are those of its rows
refs <- lapply(refs, function(p) p[few])
hp <- hypothesis(peaks, freq, known = c("victim", "suspect"), references = refs, fst = 0.01)
hd <- hypothesis(peaks, freq, known = "victim", unknowns = 1, references = refs, fst = 0.01)
fixed <- list(mixture = c(0.7, 0.3), mean = 1500, cv = 0.25, degradation = 0.85,
              stutter = c(0.08, 0.015))
lr <- likelihoodRatio(hp, hd, parameters = fixed, threads = 1)
file <- file.path(tempdir(), "case.zip")
saveCase(file, hp = lr$hp, hd = lr$hd, lr = lr)
x <- readCase(file)
x
replayed <- replayCase(x)
all(replayed$identical)
}
