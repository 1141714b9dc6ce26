\name{searchDatabase}
\alias{searchDatabase}
\alias{print.pellorinSearch}
\title{Search a database of reference profiles against a mixture}
\description{
  One likelihood ratio per candidate reference profile: the prosecution
  hypothesis, with the candidate as one of the unknown contributors,
  against the defence hypothesis, with those unknown people (the known
  contributors the same under both). With several unknowns the candidate
  may be any one of them: the ratio is the mean of the ratios with the
  candidate in each unknown's place, each place equally likely. The
  candidate counts as typed in the sub-population correction under both
  hypotheses. The work runs through \pkg{future.apply} under whatever
  \code{\link[future]{plan}()} the user set (sequential, multisession,
  multicore, a PSOCK cluster, a Slurm cluster through
  \pkg{future.batchtools}); the function never sets a plan itself, and its
  result does not depend on the plan, the number of workers or the chunk
  size.
}
\usage{
searchDatabase(evidence, frequencies, candidates, known = character(), unknowns = 1L,
               references = list(), typed = character(), parameters = NULL,
               refit = FALSE, starts = 1L, threads = NULL, chunkSize = NULL,
               seed = TRUE, dropMarkers = FALSE, relationship = NULL, top = NULL,
               above = NULL, ...)
\method{print}{pellorinSearch}(x, n = 10L, ...)
}
\arguments{
  \item{evidence}{the peak table of the mixture (\code{\link{readPeaks}});
    or the defence hypothesis (\code{\link{hypothesis}}) or its fit, whose
    inputs and settings the search then takes: its evidence, frequency
    table, kit, references, known contributors, number of unknowns, fst,
    thresholds and drop-in, and a fit's parameters (unless
    \code{parameters} or \code{refit} say otherwise); the candidates then
    follow it, as in \code{searchDatabase(fd, candidates)}. Hd's typed
    people who are not its contributors (a suspect) are those the
    candidates stand for: as from the evidence, the search types the known
    contributors and those \code{typed} names.}
  \item{frequencies}{the allele frequency table (\code{\link{readFrequencies}}).}
  \item{candidates}{the database: a reference file (as read by
    \code{\link{readReferences}}: one row per person and marker, columns
    \code{Sample Name}, \code{Marker}, \code{Allele 1}, \code{Allele 2};
    tab- or comma-separated), a data frame with those columns, or a list of
    profiles as \code{readReferences()} returns. One allele alone is a
    homozygote; an empty or \code{OL} genotype, or a marker the candidate
    lacks, is not compared. The file is read in one vectorised pass, so a
    database of a million profiles is cheap to read. Or a database that
    \code{\link{importDatabase}} wrote: the path of its SQLite file, or a
    DBI connection to it (PostgreSQL through \pkg{RPostgreSQL}, for
    example); its people are then read in chunks, so that the search's
    memory does not grow with the database (see Details).}
  \item{known, unknowns, references, typed}{the fixed part of both
    hypotheses, as in \code{\link{hypothesis}}: the known contributors, the
    number of unknown contributors under Hd (at least 1; Hp has one fewer),
    their reference profiles and the persons typed besides the candidate
    and the known contributors. By default nobody else is typed: passing
    all references (a suspect's among them) does not condition every
    candidate on the suspect's profile; name such people in \code{typed}
    to condition on them. The printout says what the search conditioned
    on.}
  \item{parameters}{the parameters at which every likelihood ratio is
    computed (a list as in \code{\link{hypothesis}}, mixture proportions in
    Hd's contributor order; under Hp the candidate takes the proportion of
    the unknown whose place it takes). \code{NULL}, the default: fitted once under
    Hd by \code{\link{fitHypothesis}} (with \code{starts} starting points).}
  \item{refit}{\code{TRUE} to fit the parameters anew for every candidate
    under both hypotheses (\code{\link{fitHypothesis}} with \code{starts}
    starting points), on the markers where the candidate has a genotype.}
  \item{starts}{starting points of each fit.}
  \item{threads}{threads of the native library in each worker; \code{NULL}
    chooses them so that workers times threads does not exceed the cores:
    on the session's own machine its default (\code{\link{pellorinThreads}},
    which follows \code{parallelly::availableCores()}) divided by the
    plan's workers, in a job of a scheduler (\pkg{future.batchtools}) the
    job's own allocation, on another host of a cluster that host's cores
    divided by the workers placed there.}
  \item{chunkSize}{for a database, the people of one chunk (by default
    10,000): each chunk is read with one query and searched on its own;
    otherwise elements of work per future; \code{NULL}: one chunk per
    worker at fixed parameters (the elements are many and cheap), two per
    worker with \code{refit} (the candidates' fits are alike, and every
    chunk costs about 0.1 s before its worker starts on it); one per worker
    for a scheduler, where each chunk is a job.}
  \item{seed}{with \code{refit}, the seed of the random restarts, as
    \code{future.seed} of \code{\link[future.apply]{future_lapply}}:
    \code{TRUE} (drawn from the session's random-number stream) or an
    integer. Each candidate's fits draw from the candidate's own
    L'Ecuyer-CMRG stream, so that the results are the same for every plan,
    number of workers and chunk size.}
  \item{dropMarkers}{\code{FALSE}: a database marker that matches no marker
    of the evidence stops the search with an error naming it, its line and
    the nearest name, and a candidate without a genotype at a marker of the
    evidence gets no likelihood ratio (its \code{error} names the markers).
    \code{TRUE}: such database markers are left out (attribute
    \code{"unmatchedMarkers"}) and such a candidate is compared on the
    markers it has (column \code{lacking}). It also applies to the
    references, as in \code{\link{hypothesis}}.}
  \item{relationship}{\code{NULL}, the default: the candidate as one of
    the contributors. A familial search: one of the relationships that
    \code{\link{hypothesis}} knows for a relative of an unknown contributor
    (\code{"parent"}, \code{"child"}, \code{"sibling"},
    \code{"halfsibling"} (or \code{"half-sibling"}), \code{"grandparent"},
    \code{"grandchild"}, \code{"uncle"}, \code{"aunt"}, \code{"nephew"},
    \code{"niece"}, \code{"cousin"}); the ratio is then that of an unknown
    contributor being that relative of the candidate against all unknowns
    unrelated to the candidate, the contributors the same under both
    hypotheses (see Details). At fixed parameters only.}
  \item{top, above}{which candidates the result keeps: \code{NULL} (the
    default) every one; \code{top} the first \code{top} of the ranking,
    \code{above} those with a log10 likelihood ratio of at least
    \code{above}; both: both conditions. A database search keeps only
    those in memory, chunk by chunk.}
  \item{\dots}{further arguments of \code{\link{hypothesis}} (\code{fst},
    \code{threshold}, \code{dropin}, \code{dropinRate}, \code{minFrequency},
    \code{kit}, \code{missingRows});
    relatives of the fixed contributors are not supported in a search (see
    \code{relationship}).}
  \item{x}{a search result.}
  \item{n}{rows printed.}
}
\details{
  At fixed parameters the likelihood of a marker depends on the candidate
  only through the candidate's genotype at that marker, so the search
  evaluates each distinct (marker, genotype) pair of the database once, on
  one-marker hypotheses, and adds each candidate's per-marker log10
  likelihood ratios. The work therefore grows with the number of distinct
  genotypes, which levels off as the database grows. With \code{refit}
  every candidate is one element of work.

  \emph{The candidate's place.} The order of a fit's unknown contributors
  is arbitrary, so the candidate is put in the place of each of Hd's
  unknowns in turn (taking that unknown's mixture proportion, the other
  unknowns keeping theirs), and the likelihood ratio is the mean of the
  places' ratios: the ratio that the candidate is one of the unknowns. At
  fixed parameters and fst 0 its expectation over random people is 1
  (\code{\link{expectedLR}} computes it exactly); the ratio of one fixed
  place would leave a true minor contributor far below 1 whenever the
  place is a major one's. \code{markerLog10LR} holds the per-marker ratios
  of the candidate's most likely place; the total lies between their sum
  minus log10 of the number of unknowns and their sum.

  \emph{Alleles the evidence does not show.} A candidate's allele without a
  peak in the evidence is, to the model, one of the alleles of the rest
  allele \code{Q}, as every typed person's is (\code{\link{hypothesis}}):
  the likelihood ratio depends on the candidate's genotype only through the
  alleles of the evidence. A candidate allele that the evidence shows but
  the frequency table lacks takes the minimum frequency
  (\code{minFrequency}, by default the frequency table's attribute, else
  0.001), as every such allele does in \code{\link{hypothesis}}; the row's
  \code{imputed} column names those alleles as \code{marker:allele}, and
  one warning lists them all. Such a candidate never gets a silent zero and
  never stops the search.

  \emph{Failures.} An error in the evaluation of one candidate (or of one of
  its markers) is kept in that candidate's \code{error} column, with an
  \code{NA} likelihood ratio; the other candidates are not affected.

  \emph{A database} (\code{\link{importDatabase}}) holds every distinct
  (marker, genotype) pair once: the search evaluates those pairs first
  (one query), then reads the people in chunks of consecutive ids (one
  query each, its values bound as parameters), sums each person's pairs'
  ratios and keeps of each chunk only the rows that \code{top} and
  \code{above} select; the chunks' rows are then merged and ranked. The
  chunks of an SQLite file are spread over the plan's workers (each opens
  the file read only); those of a connection, which cannot travel to
  another process, are read and searched in the session. The search
  checks that the chunks together read every person exactly once. Its
  ranking and values are those of the same people searched from a file.
  \code{refit = TRUE} is not available for a database.

  \emph{Familial search.} With \code{relationship}, Hp and Hd have the
  same contributors (the known ones and the unknowns), and the candidate is
  typed under both; under Hp one unknown is the candidate's relative (its
  genotype prior that of a relative with the relationship's
  identity-by-descent probabilities, as \code{relatives} in
  \code{\link{hypothesis}}), under Hd no one is. With several unknowns
  each in turn is the relative, each equally likely, and the ratio is the
  mean. \code{markerLog10LR} then holds the ratios of the most likely
  relative. A relative's ratio is far smaller than a donor's: a search
  that finds only such ratios points to a relative of its top candidates,
  not to them.

  \emph{Progress} is reported through \pkg{progressr}, one step per
  element of work; the user chooses the handler, for example
  \code{progressr::with_progress(searchDatabase(...))} or
  \code{progressr::handlers(global = TRUE)}.
}
\value{A data frame of class \code{"pellorinSearch"}, one row per
  candidate kept (all, or those \code{top} and \code{above} select), sorted by decreasing likelihood ratio
  (ties in the order of the file or the database): \code{rank}, \code{id},
  \code{log10LR}, \code{markers} (the number of markers compared),
  \code{imputed}, \code{error}, \code{lacking} (the markers of the evidence
  at which the candidate has no genotype), and \code{markerLog10LR}, a
  matrix with one column per marker of the evidence (0 where the candidate
  was not compared). The attribute \code{"parameters"} holds the parameters
  used (\code{NULL} with \code{refit}), \code{"parametersSource"} says where
  they came from, \code{"markers"} lists the markers used,
  \code{"conditioned"} the known and typed people, \code{"settings"}
  the settings of the hypotheses (printed with the result),
  \code{"relationship"} the relationship of a familial search,
  \code{"searched"} the number of candidates searched and
  \code{"source"} the database searched.

  The search's likelihood ratio for a candidate is not the case's
  likelihood ratio of \code{\link{likelihoodRatio}} for the same person:
  by default it is computed at the parameters fitted once under Hd, not
  at each hypothesis's own maximum, and it conditions only on the people
  the search was told to type.}
\seealso{\code{\link{importDatabase}}, \code{\link{evaluateCases}}, \code{\link{likelihoodRatio}};
  \code{system.file("batchtools", "slurm.tmpl", package = "pellorin")}, a
  job template for \code{future.batchtools::batchtools_slurm}.}
\examples{
ex <- function(f) system.file("extdata", f, package = "pellorin")
peaks <- readPeaks(ex("mixture-peaks.csv"))
refs <- readReferences(ex("references.csv"))
freq <- readFrequencies(ex("norSTR_NorskDB_v2023.txt"))
# Three markers of the example, the suspect and two made-up candidates.
few <- c("D3S1358", "vWA", "TH01")
peaks <- peaks[peaks$marker \%in\% few, ]
attr(peaks, "markers") <- NULL  # the subset's markers are those of its rows
refs <- lapply(refs, function(p) p[few])
candidates <- data.frame(
  `Sample Name` = rep(c("suspect", "A", "B"), each = 3), Marker = few,
  `Allele 1` = c(refs$suspect$D3S1358[1], refs$suspect$vWA[1], refs$suspect$TH01[1],
                 "15", "17", "6", "16", "18", "9.3"),
  `Allele 2` = c(refs$suspect$D3S1358[2], refs$suspect$vWA[2], refs$suspect$TH01[2],
                 "17", "19", "9", "18", "18", "9.3"),
  check.names = FALSE)
future::plan("sequential")
searchDatabase(peaks, freq, candidates, known = "victim", references = refs["victim"],
               fst = 0.01, threads = 1,
               parameters = list(mixture = c(0.7, 0.3), mean = 1500, cv = 0.25,
                                 degradation = 0.85, stutter = c(0.08, 0.015)))
# The same candidates from an SQLite database, the top two, and a search
# for their siblings.
db <- tempfile(fileext = ".sqlite")
file <- tempfile(fileext = ".csv")
write.csv(candidates, file, row.names = FALSE)
importDatabase(file, db, frequencies = freq)
p <- list(mixture = c(0.7, 0.3), mean = 1500, cv = 0.25, degradation = 0.85,
          stutter = c(0.08, 0.015))
searchDatabase(peaks, freq, db, known = "victim", references = refs["victim"], fst = 0.01,
               threads = 1, parameters = p, top = 2)
searchDatabase(peaks, freq, db, known = "victim", references = refs["victim"], fst = 0.01,
               threads = 1, parameters = p, relationship = "sibling")
unlink(c(db, file))
}
