\name{pellorinModel}
\alias{pellorinModel}
\alias{print.pellorinModel}
\title{Engine: the flat model, its arrays and its checked class}
\description{
  The entry points take a DNA mixture model as a named list of flat
  vectors, integer or double, with the names below.
  \code{pellorinModel()} checks such a list once and returns it with class
  \code{"pellorinModel"}, every field in the entry points' order; the
  entry points then use its vectors as they are. Markers, contributors,
  parameter sets, replicates, allele positions, genotypes and stutter
  relations are numbered from 0. For marker \code{m}, \code{R},
  \code{A}, \code{P}, \code{G} and \code{S} stand for its
  \code{replicateCount}, \code{alleleCount}, \code{positionCount},
  \code{genotypeCount} and \code{stutterRelationCount}; \code{nC} is
  \code{contributorCount}. A cell is an (allele position \code{p},
  replicate \code{r}) pair.
}
\usage{
pellorinModel(model, case = attr(model, "case"), entry = "allcomb1")
\method{print}{pellorinModel}(x, ...)
}
\arguments{
  \item{model}{a named list of the flat arrays below (or a
    \code{pellorinModel}).}
  \item{case}{the allele and position names of every marker, as
    \code{\link{buildModel}} keeps them; \code{NULL} for none.}
  \item{entry}{the entry point whose fields the list must hold:
    \code{"allcomb1"} (the default), \code{"allcomb2"} (also
    \code{combinationOffset}) or \code{"cumprob"} (also
    \code{dropinLogCumulative}).}
  \item{x}{a \code{pellorinModel}.}
  \item{...}{ignored.}
}
\value{The model with class \code{"pellorinModel"}: a list of the 41
  fields in the entry points' order (\code{combinationOffset} and
  \code{dropinLogCumulative} empty when the list lacked them; the entry
  points that need them then refuse the model), with the attributes
  \code{"needs"} (each field's least length) and \code{"case"}.}
\section{Checks}{
  \code{pellorinModel()} refuses, with an error that names the field and
  its element (1-based) or marker (1-based):
  \itemize{
    \item a field that is missing, of the wrong type, integers with
      \code{NA}, or shorter than its index formula requires
      (\code{\link{checkModel}});
    \item a mixture proportion outside [0, 1], or the proportions of a
      parameter set not summing to 1; a peak mean or cv that is not a
      finite number above 0; a degradation base outside (0, 1]; a stutter
      proportion outside [0, 1); a theta (\code{fst}) outside [0, 1); a
      drop-in probability outside [0, 1]; an IBD probability outside
      [0, 1], or the triple of a contributor with a typed relative not
      summing to 1 (\code{NA}, \code{NaN} and infinities always fail);
    \item allele frequencies outside [0, 1] or a marker's frequencies not
      summing to 1; a negative or non-finite typed count or total; a
      non-finite fragment size;
    \item \code{knownCount} disagreeing with \code{knownGenotype},
      \code{combinationCount} other than
      \code{genotypeCount^unknowns} (computed in double precision), and an
      allele-count matrix that disagrees with the genotype table.
  }
  Sums count as 1 within 1e-6. Indices out of range are left to the native
  library, whose error names the array, its 0-based index and marker.

  Parameters change through \code{\link{setParameters}} (or \code{$<-}),
  which checks the new values only; any other change through \code{$<-},
  \code{[[<-} or \code{[<-} checks the whole model again.
}
\section{Dimensions (integer)}{
  \describe{
    \item{\code{contributorCount}, \code{parameterSetCount}, \code{markerCount}}{one value each.}
    \item{\code{replicateCount}, \code{alleleCount}, \code{positionCount}, \code{genotypeCount}, \code{stutterRelationCount}, \code{knownCount}, \code{combinationCount}}{one value per marker. Positions \code{0 .. A-1} are alleles; \code{A .. P-1} are stutter-only positions. \code{combinationCount[m]} is \code{G} to the power of the number of unknown contributors.}
  }
}
\section{Offsets (integer, one per marker) and index formulas}{
  \describe{
    \item{\code{cellOffset}}{cell \code{(p, r)}, \code{p < A}, of marker \code{m} is element \code{cellOffset[m] + p*R + r} of \code{peakHeights}, \code{dropinLogDensity}, \code{fragmentSize} (all double) and \code{dropinLogCumulative}.}
    \item{\code{replicateOffset}}{replicate \code{r} is element \code{replicateOffset[m] + r} of \code{detectionThreshold}, \code{dropinProbability} (double) and \code{replicateParameterSet} (integer).}
    \item{\code{alleleOffset}}{allele \code{p} is element \code{alleleOffset[m] + p} of \code{alleleFrequencies} and \code{typedAlleleCounts} (double).}
    \item{\code{genotypeOffset}}{the two allele positions of genotype \code{g} are elements \code{genotypeOffset[m] + 2g} and \code{+ 2g + 1} of \code{genotypeAlleles} (integer).}
    \item{\code{genotypeCountOffset}}{the copies of allele \code{p} in genotype \code{g} are element \code{genotypeCountOffset[m] + g*A + p} of \code{genotypeAlleleCounts} (integer).}
    \item{\code{stutterOffset}}{relation \code{j} is element \code{stutterOffset[m] + j} of \code{stutterFrom}, \code{stutterTo} (positions) and \code{stutterType} (0 or 1) (integer).}
    \item{\code{combinationOffset}}{start of the marker's block in the result of \code{loglikGamma_allcomb2}.}
  }
}
\section{Other arrays}{
  \describe{
    \item{\code{mixtureProportions}}{double, element \code{c + nC*s}: proportion of contributor \code{c} in parameter set \code{s}.}
    \item{\code{peakMean}, \code{peakCv}, \code{degradationBase}}{double, one per parameter set.}
    \item{\code{stutterProportions}}{double, element \code{2s + type}.}
    \item{\code{fst}, \code{typedAlleleTotal}}{double, one per marker: the co-ancestry coefficient and the number of alleles already typed.}
    \item{\code{knownGenotype}}{integer, element \code{m*nC + c}: genotype index of a known contributor, negative for an unknown one.}
    \item{\code{relativeGenotype}}{integer, element \code{m*nC + c}: genotype index of the typed relative of contributor \code{c}, -1 for none.}
    \item{\code{ibdProbabilities}}{double, element \code{3c + k}: probability that contributor \code{c} shares \code{k} alleles identical by descent with its relative.}
  }
}
\details{
  Any layout that meets these formulas is accepted; \code{\link{checkModel}}
  verifies types and lengths. A peak height below its replicate's detection
  threshold means that no peak was observed. The expected gamma shape of a
  cell is the sum of the contributors' mixture proportions times their
  allele copies, times \code{degradationBase^fragmentSize / peakCv^2}, with
  stutter moving a fraction of a parent position's shape to its receiving
  position; the gamma scale is \code{peakCv^2 * peakMean}.
}
\seealso{\code{\link{buildModel}}, \code{\link{setParameters}},
  \code{\link{loglikGamma_allcomb1}}}
\examples{
model <- pellorinModel(list(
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
  ibdProbabilities = c(1, 0, 0)))
model
try(model$peakCv <- NA)   # refused: the cv must be a finite number above 0
}
\concept{engine}
