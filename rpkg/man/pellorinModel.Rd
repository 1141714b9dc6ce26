\name{pellorinModel}
\alias{pellorinModel}
\title{The flat model arrays}
\description{
  The entry points take a DNA mixture model as a named list of flat
  vectors, integer or double, with the names below. Markers, contributors,
  parameter sets, replicates, allele positions, genotypes and stutter
  relations are numbered from 0. For marker \code{m}, \code{R},
  \code{A}, \code{P}, \code{G} and \code{S} stand for its
  \code{replicateCount}, \code{alleleCount}, \code{positionCount},
  \code{genotypeCount} and \code{stutterRelationCount}; \code{nC} is
  \code{contributorCount}. A cell is an (allele position \code{p},
  replicate \code{r}) pair.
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
\seealso{\code{\link{buildModel}}, \code{\link{loglikGamma_allcomb1}}}
