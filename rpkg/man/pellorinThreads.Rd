\name{pellorinThreads}
\alias{pellorinThreads}
\title{Engine: The package's default number of threads}
\description{
  The number of worker threads that \code{\link{loglikGamma_allcomb1}} and
  its siblings use unless told otherwise, following R's conventions.
}
\usage{pellorinThreads(verbose = FALSE, combinations = 10^(3:7), cells = 20)}
\arguments{
  \item{verbose}{\code{TRUE} prints every input of the choice and what
    the library makes of a call on that many threads now.}
  \item{combinations, cells}{with \code{verbose}: the sizes of the
    sweeps (combinations of \code{cells} cells each) whose teams are
    shown.}
}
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

  The count is the default team of a call. The library gives each of its
  parallel regions a team only as wide as the work is worth (about 0.2 to
  2 ms of one thread's work per thread) and as the machine can give: the
  processors this process may run on (its affinity mask and its control
  group's CPU quota), less those that other work keeps busy, measured from
  the kernel's accounting when a call starts (at most every 0.2 s). On a
  busy machine the calls therefore run on fewer threads, down to one,
  with the same results.

  With \code{verbose = TRUE} it prints the option, the environment
  variables, the cores, a scheduler's allocation and the cap, then the
  library's processors, the busy ones, the widest team a region gets now
  and the team of a sweep of each size in \code{combinations}.
}
\value{One integer, 1 or more (invisibly with \code{verbose = TRUE}).}
\examples{
pellorinThreads()
pellorinThreads(verbose = TRUE, combinations = c(1e4, 1e6))
old <- options(pellorin.threads = 1)
pellorinThreads()
options(old)
}
\concept{engine}
