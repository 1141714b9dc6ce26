\name{loglikGamma_allcomb1}
\alias{loglikGamma_allcomb1}
\alias{loglikGamma_allcomb2}
\alias{loglikGamma_cumprob}
\title{Engine: Log-likelihood of a DNA mixture under the gamma peak-height model}
\description{
  \code{loglikGamma_allcomb1} returns the log-likelihood of the evidence:
  the sum over markers of the logarithm of each marker's likelihood, which
  is summed over every genotype combination of the unknown contributors,
  each weighted by its genotype prior.

  \code{loglikGamma_allcomb2} returns log(prior) + log-likelihood of every
  single genotype combination of every marker.

  \code{loglikGamma_cumprob} returns, for every observed allele peak, the
  marker likelihood in which that one peak's density is replaced by the
  probability of a height interval.
}
\usage{
loglikGamma_allcomb1(model, threads = pellorinThreads(), logLik = 0)
loglikGamma_allcomb2(model, threads = pellorinThreads())
loglikGamma_cumprob(model, heightUpperBound = 0,
                    dropinLogCumulative = model$dropinLogCumulative,
                    threads = pellorinThreads())
}
\arguments{
  \item{model}{a \code{\link{pellorinModel}}, as \code{\link{buildModel}}
    makes from a readable case, or a plain named list of the flat integer
    and double vectors, which is checked and made into one at every call.}
  \item{threads}{number of worker threads; the default follows R's
    conventions (see \code{\link{pellorinThreads}}). 0 uses one per
    processor, a count above the processor count is cut to it, a negative
    count uses one thread.}
  \item{logLik}{the value to which the log-likelihood is added.}
  \item{heightUpperBound}{upper end of every interval when it is above
    1e-30; otherwise each peak's interval ends at its own height. Every
    interval starts at the replicate's detection threshold minus 1.}
  \item{dropinLogCumulative}{double vector laid out like the per-cell
    arrays: the log drop-in term of a designated peak that no contributor
    explains.}
}
\details{
  A \code{pellorinModel} was checked when it was made (types, lengths and
  values, see \code{\link{pellorinModel}}); the call hands its vectors to
  the native library through registered \code{.Call} routines, without
  copying them and without checking them again in R (the routine checks
  the fields' names, types and lengths in C). A plain list is checked
  first, at every call. The native library then checks the values that it
  uses as indices, and refuses a NaN or infinite parameter. Any error is
  an R error; the session keeps running.

  A marker's work is spread over the worker threads; the results are the
  same for any number of threads. After the call the OpenMP default thread
  count is what it was before, so other OpenMP code in the session keeps
  its setting. In a process forked from the session (\code{parallel::mclapply},
  \code{future::plan(multicore)}) every call runs on one thread, since the
  OpenMP worker threads do not survive a fork.

  A call can be interrupted (Ctrl-C, or SIGINT): the native library stops
  within a fraction of a second, releases what it holds and R's interrupt
  condition is raised, which \code{tryCatch(..., interrupt = )} can catch.

  The native library's C interface stays callable through \code{.C()}
  under the entry points' names (\code{pellorin:::C_loglikGamma_allcomb1}
  and its siblings, 42 or 44 arguments in the library's order), for hosts
  that pass the flat arrays themselves.
}
\value{
  \code{loglikGamma_allcomb1}: one number, \code{logLik} plus the
  log-likelihood.

  \code{loglikGamma_allcomb2}: a double vector; element
  \code{combinationOffset[m] + i + 1} holds combination \code{i} of marker
  \code{m} (both counted from 0). The genotype of the k-th unknown
  contributor (in contributor order) is digit k of \code{i} in base
  \code{genotypeCount[m]}, least significant first. Elements outside every
  marker's block are \code{NA}.

  \code{loglikGamma_cumprob}: a double vector laid out like the per-cell
  arrays, holding a likelihood (not its logarithm) for every observed allele
  cell and \code{NA} for cells below their detection threshold.
}
\seealso{\code{\link{buildModel}}, \code{\link{pellorinModel}}, \code{\link{setParameters}}}
\examples{
# One marker, one unknown contributor, two alleles, both peaks at 1000.
model <- list(
  combinationCount = 3L, contributorCount = 1L, knownCount = 0L,
  mixtureProportions = 1, peakMean = 1000, peakCv = 0.5, degradationBase = 1,
  stutterProportions = c(0, 0), detectionThreshold = 50, fst = 0,
  dropinProbability = 0.05, dropinLogDensity = c(-7, -7),
  dropinLogCumulative = c(-1, -1), parameterSetCount = 1L, markerCount = 1L,
  replicateCount = 1L, alleleCount = 2L, positionCount = 2L, alleleOffset = 0L,
  cellOffset = 0L, peakHeights = c(1000, 1000), alleleFrequencies = c(0.5, 0.5),
  typedAlleleTotal = 0, typedAlleleCounts = c(0, 0), fragmentSize = c(0, 0),
  replicateParameterSet = 0L, replicateOffset = 0L, genotypeCount = 3L,
  genotypeAlleles = c(0L, 0L, 0L, 1L, 1L, 1L),
  genotypeAlleleCounts = c(2L, 0L, 1L, 1L, 0L, 2L), genotypeOffset = 0L,
  genotypeCountOffset = 0L, combinationOffset = 0L, stutterRelationCount = 0L,
  stutterFrom = integer(), stutterTo = integer(), stutterType = integer(),
  stutterOffset = 0L, knownGenotype = -1L, relativeGenotype = -1L,
  ibdProbabilities = c(1, 0, 0))
model <- pellorinModel(model)             # checked once
loglikGamma_allcomb1(model, threads = 1)   # -15.03457
loglikGamma_allcomb2(model, threads = 1)   # -19.72459 -15.05312 -19.72459
loglikGamma_cumprob(model, threads = 1)    # 2.11953e-4 in both cells
}
\concept{engine}
