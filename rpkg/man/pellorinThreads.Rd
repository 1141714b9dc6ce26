\name{pellorinThreads}
\alias{pellorinThreads}
\title{The package's default number of threads}
\description{
  The number of worker threads that \code{\link{loglikGamma_allcomb1}} and
  its siblings use unless told otherwise, following R's conventions.
}
\usage{pellorinThreads()}
\details{
  In this order: the option \code{pellorin.threads} (a whole number, 1 or
  more); else the first number of the environment variable
  \code{OMP_NUM_THREADS}; else the cores that
  \code{parallelly::availableCores()} allows (it honours
  \code{options(mc.cores)}, cgroups, job schedulers and more), or
  \code{parallel::detectCores()} where parallelly is not installed. When
  \code{_R_CHECK_LIMIT_CORES_} is set (as \code{R CMD check --as-cran}
  does) and not \code{"false"}, the count is at most 2.

  The core count is queried once and kept while \code{mc.cores} stays the
  same, since the query takes longer than many calls of the library.
}
\value{One integer, 1 or more.}
\examples{
pellorinThreads()
old <- options(pellorin.threads = 1)
pellorinThreads()
options(old)
}
