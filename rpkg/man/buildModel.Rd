\name{buildModel}
\alias{buildModel}
\title{Build the flat model of a case}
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
      \item{\code{markers}}{named list, one element per marker, each a list with \code{frequencies} (named numeric vector, names are allele names; a missing frequency mass becomes one more allele \code{"Q"}), \code{heights} (list with one named numeric vector of observed peak heights per replicate; unlisted alleles have no peak), optionally \code{size} (named numeric vector: each allele's degradation exponent, default 0) and \code{fst}.}
      \item{\code{known}}{named list: for each known contributor, a named list of two-allele genotypes per marker.}
      \item{\code{relatives}}{optional named list: for an unknown contributor with a typed relative, \code{list(ibd = c(k0, k1, k2), genotypes = <named list of genotypes per marker>)}.}
      \item{\code{typed}}{optional list of profiles (named lists of genotypes per marker) counted as typed in the sub-population correction; default: the known contributors.}
      \item{\code{fst}}{co-ancestry coefficient of every marker without its own (default 0).}
      \item{\code{parameterSets}}{list of parameter sets, each a list with \code{mixture} (one proportion per contributor, optionally named), \code{mean}, \code{cv}, \code{degradation} and \code{stutter} (back and forward proportion).}
      \item{\code{replicates}}{list with one value per replicate of \code{set} (parameter set, from 1), \code{threshold}, \code{dropin} (probability) and \code{dropinRate}.}
    }}
  \item{heightUpperBound}{the upper end of the interval terms for which
    \code{dropinLogCumulative} is computed; 0 takes each cell's own height.}
}
\value{A named list of integer and double vectors (see
  \code{\link{pellorinModel}}), compactly laid out marker after marker, with
  the attribute \code{"case"} that keeps allele and position names.}
\seealso{\code{\link{cellTable}}, \code{\link{expectedHeights}}}
\examples{
case <- list(
  contributors = c("victim", "unknown"),
  markers = list(
    TH01 = list(frequencies = c("6" = 0.21, "7" = 0.21, "9" = 0.13, "9.3" = 0.34),
                heights = list(c("6" = 1300, "7" = 90, "9.3" = 1250))),
    vWA = list(frequencies = c("15" = 0.08, "16" = 0.21, "17" = 0.27, "18" = 0.2),
               heights = list(c("16" = 640, "17" = 1480, "18" = 700)))),
  known = list(victim = list(TH01 = c("6", "9.3"), vWA = c("17", "17"))),
  parameterSets = list(list(mixture = c(victim = 0.7, unknown = 0.3), mean = 1000,
                            cv = 0.3, degradation = 1, stutter = c(0.08, 0.01))),
  replicates = list(set = 1, threshold = 50, dropin = 0.05, dropinRate = 0.01))
model <- buildModel(case)
model$combinationCount
loglikGamma_allcomb1(model, threads = 1)
}
