\name{buildModel}
\alias{buildModel}
\title{Engine: Build the flat model of a case}
\description{
  Example-grade host code that turns a readable case into the named list of
  flat arrays that \code{\link{loglikGamma_allcomb1}} and its siblings take.
  It enumerates every unordered genotype of each marker's alleles, adds back
  stutter (one repeat shorter, stutter type 0) and forward stutter (one
  repeat longer, type 1) for alleles with numeric names, creating
  stutter-only positions where the target is not an allele of the marker,
  and models drop-in heights as exponential above the detection threshold
  minus 1. A production host would add its own allele handling.
}
\usage{buildModel(case, heightUpperBound = 0)}
\arguments{
  \item{case}{a list with elements
    \describe{
      \item{\code{contributors}}{character vector of contributor names, in contributor order.}
      \item{\code{markers}}{named list, one element per marker, each a list with \code{frequencies} (named numeric vector, names are allele names; a missing frequency mass becomes one more allele \code{"Q"}), \code{heights} (list with one named numeric vector of observed peak heights per replicate; unlisted alleles have no peak), optionally \code{size} (named numeric vector: each allele's degradation exponent, default 0; or a list of such vectors, one per replicate of the marker), \code{fst}, \code{replicates} (the positions in \code{replicates} of the marker's replicates, one per \code{heights} vector, when the marker is typed in some replicates only; default the first ones), \code{threshold} and \code{sets} (the detection threshold and parameter set of each replicate of the marker, instead of the replicates' own).}
      \item{\code{profiles}}{optional named list: the genotypes of every typed person of the case (victim, suspect, ...), each a named list of two-allele genotypes per marker.}
      \item{\code{known}}{the known contributors: names of \code{profiles}, or a named list giving, for each known contributor, a named list of two-allele genotypes, one at every marker.}
      \item{\code{relatives}}{optional named list: for an unknown contributor with a typed relative, \code{list(ibd = c(k0, k1, k2), genotypes = <named list of genotypes per marker>)}.}
      \item{\code{typed}}{optional: the persons counted as typed in the sub-population correction, as names of persons with a profile, or a list of profiles; default: every person in \code{profiles} and every known contributor (see Details).}
      \item{\code{fst}}{co-ancestry coefficient of every marker without its own (default 0).}
      \item{\code{parameterSets}}{list of parameter sets, each a list with \code{mixture} (one proportion per contributor, optionally named), \code{mean}, \code{cv}, \code{degradation} and \code{stutter} (back and forward proportion).}
      \item{\code{parameterLayout}}{optional: one row per parameter set with its \code{group} of replicates and the \code{back} and \code{forward} stutter it fixes (\code{NA}: the parameters' own), kept in the model's \code{"case"} attribute, from which the package's fits set every set's values; \code{\link{hypothesis}} makes it for several kits or per-marker stutter.}
      \item{\code{replicates}}{list with one value per replicate of \code{set} (parameter set, from 1), \code{threshold}, \code{dropin} (probability) and \code{dropinRate}.}
    }}
  \item{heightUpperBound}{the upper end of the interval terms for which
    \code{dropinLogCumulative} is computed; 0 takes each cell's own height.}
}
\details{
  \strong{Typed persons.} The sub-population correction conditions every
  unknown contributor's genotype on the alleles already seen in the
  population: those of every typed person of the case, whether or not the
  hypothesis makes him a contributor. Under the defence hypothesis the
  suspect is not a contributor, but his profile was typed and his alleles
  still count; leaving them out inflates the likelihood ratio in favour of
  the prosecution (on the demonstration's case log10 LR 19.22 instead of
  18.57 at theta 0.01). By default every person in \code{profiles} and
  every known contributor therefore counts as typed, under both
  hypotheses: build both from the same \code{profiles} and change only
  \code{contributors}, \code{known} and the mixture proportions. A case
  with unknown contributors and theta above 0 that gives neither
  \code{profiles} nor \code{typed} is refused, since who was typed cannot
  be told from it.

  \strong{Checks.} Every field is checked before anything is built, and an
  error names the field in the case's terms
  (\code{case$parameterSets[[2]]$cv}, \code{case$known$victim}, marker and
  allele names, 1-based positions): names of alleles and contributors
  must be those of the case, and so must marker names, except that a
  profile may list markers the case does not use (they are left out) but
  not a case marker written differently (\code{vWa} for \code{vWA}); a
  known contributor needs a genotype at every marker; mixture proportions lie in [0, 1] and sum to
  1 for each parameter set; the peak mean and cv are finite and above 0;
  the degradation base lies in (0, 1]; stutter proportions in [0, 1);
  detection thresholds and drop-in rates are finite and above 0; drop-in
  probabilities lie in [0, 1]; allele frequencies lie in [0, 1] and sum to
  at most 1; theta lies in [0, 1); IBD probabilities are three numbers in
  [0, 1] summing to 1; heights are not negative (\code{NA} is no peak).
  Sums count as 1 within 1e-6. This is the model's one check: the arrays
  built from a checked case are not checked again on their way to the
  library (whose own validation, and the routines' check of each field's
  type and length, still stand behind them).

  \strong{Size.} The number of genotype combinations of every marker is
  computed in double precision. A case is refused when one marker has more
  than 2147483647 (the library counts them in 32-bit integers), or all
  markers together have more: \code{loglikGamma_allcomb2} could not index
  them (it would return more than 17 GB), and one evaluation would take
  minutes.
}
\value{A \code{\link{pellorinModel}}: the named list of integer and double vectors (see
  \code{\link{pellorinModel}}), compactly laid out marker after marker,
  made from the checked case, with the attribute \code{"case"} that keeps allele and position
  names.}
\seealso{\code{\link{cellTable}}, \code{\link{expectedHeights}}}
\examples{
case <- list(
  contributors = c("victim", "unknown"),
  markers = list(
    TH01 = list(frequencies = c("6" = 0.21, "7" = 0.21, "9" = 0.13, "9.3" = 0.34),
                heights = list(c("6" = 1300, "7" = 90, "9.3" = 1250))),
    vWA = list(frequencies = c("15" = 0.08, "16" = 0.21, "17" = 0.27, "18" = 0.2),
               heights = list(c("16" = 640, "17" = 1480, "18" = 700)))),
  profiles = list(victim = list(TH01 = c("6", "9.3"), vWA = c("17", "17")),
                  suspect = list(TH01 = c("7", "9"), vWA = c("16", "18"))),
  fst = 0.01,
  parameterSets = list(list(mixture = c(victim = 0.7, unknown = 0.3), mean = 1000,
                            cv = 0.3, degradation = 1, stutter = c(0.08, 0.01))),
  replicates = list(set = 1, threshold = 50, dropin = 0.05, dropinRate = 0.01))
# Hd: the victim and an unknown person; the suspect counts as typed.
hd <- buildModel(c(case, list(known = "victim")))
hd$combinationCount
# Hp: the victim and the suspect.
hpCase <- case
hpCase$contributors <- hpCase$known <- c("victim", "suspect")
names(hpCase$parameterSets[[1]]$mixture) <- hpCase$contributors
hp <- buildModel(hpCase)
(loglikGamma_allcomb1(hp, threads = 1) - loglikGamma_allcomb1(hd, threads = 1)) / log(10)
}
\concept{engine}
