\name{checkModel}
\alias{checkModel}
\title{Engine: Check a flat model against its index formulas}
\description{
  Verifies that every array that an entry point reads is present, has the
  right type (integer or double, integers without \code{NA}) and is at least
  as long as its index formula requires for the model's dimensions (see
  \code{\link{pellorinModel}}). \code{pellorinModel()} calls it, and the
  entry point functions call it for a plain list, since the native library
  receives bare pointers and cannot check lengths.
}
\usage{checkModel(model, entry = c("allcomb1", "allcomb2", "cumprob"))}
\arguments{
  \item{model}{the named list of flat arrays.}
  \item{entry}{the entry point the model is checked for:
    \code{"allcomb2"} also needs \code{combinationOffset},
    \code{"cumprob"} also needs \code{dropinLogCumulative}.}
}
\value{\code{model}, invisibly. An error names the first array that fails and
  the length it needs.}
\examples{
model <- buildModel(list(
  contributors = "U",
  markers = list(M = list(frequencies = c("1" = 0.5, "2" = 0.5),
                          heights = list(c("1" = 900, "2" = 1100)))),
  parameterSets = list(list(mixture = 1, mean = 1000, cv = 0.3,
                            degradation = 1, stutter = c(0, 0))),
  replicates = list(set = 1, threshold = 50, dropin = 0.05, dropinRate = 0.01)))
checkModel(model)
flat <- unclass(model)
flat$peakHeights <- flat$peakHeights[1]
try(checkModel(flat))
}
\concept{engine}
