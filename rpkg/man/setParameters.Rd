\name{setParameters}
\alias{setParameters}
\alias{$<-.pellorinModel}
\alias{[[<-.pellorinModel}
\alias{[<-.pellorinModel}
\title{Engine: Change the parameters of a checked model}
\description{
  Returns the model with new values of some of its parameters, checking
  only those values: the cheap way to evaluate a model at many parameter
  values (inside an optimiser, for example). \code{$<-} and \code{[[<-} do
  the same for a parameter; for any other field they, and \code{[<-}, check
  the whole model again.
}
\usage{
setParameters(model, ...)
\method{$}{pellorinModel}(x, name) <- value
\method{[[}{pellorinModel}(x, i) <- value
\method{[}{pellorinModel}(x, i) <- value
}
\arguments{
  \item{model, x}{a \code{\link{pellorinModel}}.}
  \item{...}{named new values of parameters: \code{mixtureProportions},
    \code{peakMean}, \code{peakCv}, \code{degradationBase},
    \code{stutterProportions}, \code{fst}, \code{dropinProbability},
    \code{ibdProbabilities}. Each keeps its length; its values are checked
    as \code{\link{pellorinModel}} checks them.}
  \item{name, i}{the field to change.}
  \item{value}{its new value.}
}
\value{The model with the new values.}
\examples{
case <- list(
  contributors = c("victim", "unknown"),
  markers = list(TH01 = list(frequencies = c("6" = 0.21, "7" = 0.21, "9" = 0.13, "9.3" = 0.45),
                             heights = list(c("6" = 1300, "7" = 290, "9.3" = 1250)))),
  profiles = list(victim = list(TH01 = c("6", "9.3"))), known = "victim",
  parameterSets = list(list(mixture = c(victim = 0.7, unknown = 0.3), mean = 1000,
                            cv = 0.3, degradation = 1, stutter = c(0.08, 0.01))),
  replicates = list(set = 1, threshold = 50, dropin = 0.05, dropinRate = 0.01))
model <- buildModel(case)
logLik <- function(x) {
  loglikGamma_allcomb1(setParameters(model, mixtureProportions = c(1 - x, x)), threads = 1)
}
optimize(logLik, c(0.01, 0.99), maximum = TRUE)
model$peakCv <- 0.25          # checked like setParameters(model, peakCv = 0.25)
try(model$peakCv <- -1)
}
\concept{engine}
