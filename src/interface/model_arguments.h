// The model arrays of the two allcomb entry points as parameters, and the
// library's view of them: the one place that lists them in their order.
#pragma once

#include "base/model.h"

namespace pellorin {

// Positions 2 .. 42 of the two allcomb entry points, as the header declares
// them.
#define PELLORIN_ALLCOMB_PARAMETERS                                                                 \
  int *combinationCount, int *contributorCount, int *knownCount, double *mixtureProportions,       \
      double *peakMean, double *peakCv, double *degradationBase, double *stutterProportions,       \
      double *detectionThreshold, double *fst, double *dropinProbability, double *dropinLogDensity, \
      int *parameterSetCount, int *markerCount, int *replicateCount, int *alleleCount,              \
      int *positionCount, int *alleleOffset, int *cellOffset, double *peakHeights,                  \
      double *alleleFrequencies, double *typedAlleleTotal, double *typedAlleleCounts,               \
      double *fragmentSize, int *replicateParameterSet, int *replicateOffset, int *genotypeCount,   \
      int *genotypeAlleles, int *genotypeAlleleCounts, int *genotypeOffset,                         \
      int *genotypeCountOffset, int *combinationOffset, int *stutterRelationCount,                  \
      int *stutterFrom, int *stutterTo, int *stutterType, int *stutterOffset, int *knownGenotype,   \
      int *threadCount, int *relativeGenotype, double *ibdProbabilities

// The model arrays every entry point takes, by their parameter names. The
// cumulative entry point never reads its position of combinationOffset.
#define PELLORIN_MODEL_ARGUMENTS                                                                  \
  combinationCount, contributorCount, knownCount, mixtureProportions, peakMean, peakCv,            \
      degradationBase, stutterProportions, detectionThreshold, fst, dropinProbability,             \
      dropinLogDensity, parameterSetCount, markerCount, replicateCount, alleleCount, positionCount, \
      alleleOffset, cellOffset, peakHeights, alleleFrequencies, typedAlleleTotal,                   \
      typedAlleleCounts, fragmentSize, replicateParameterSet, replicateOffset, genotypeCount,      \
      genotypeAlleles, genotypeAlleleCounts, genotypeOffset, genotypeCountOffset,                  \
      combinationOffset, stutterRelationCount, stutterFrom, stutterTo, stutterType, stutterOffset, \
      knownGenotype, threadCount, relativeGenotype, ibdProbabilities

// A view of the model arrays (cumprob passes its own at their positions).
inline ModelView modelView(PELLORIN_ALLCOMB_PARAMETERS) {
  // Each of the 41 parameters goes to the field of its own name, so the order here need not follow
  // the argument order. Many share a pointer type, so the compiler would not catch two swapped.
  // The fields point into the caller's arrays without copying them: the arrays must outlive the
  // view, and a value changed in them is seen through it.
  ModelView v;
  v.contributorCount = contributorCount;
  v.parameterSetCount = parameterSetCount;
  v.markerCount = markerCount;
  v.threadCount = threadCount;
  // Contributor c of set s is at [c + C * s] for C contributors: with C = 3, contributor 2 of set
  // 1 is element 2 + 3 * 1 = 5.
  v.mixtureProportions = mixtureProportions;
  // One value per parameter set, as in the next two arrays; each lies above 0, so the gradient's
  // differences turn one-sided where a step down would reach 0.
  v.peakMean = peakMean;
  v.peakCv = peakCv;
  v.degradationBase = degradationBase;
  // Two per set, at [2 * s + type] with type 0 or 1: set 1 has elements 2 and 3. Zero is within
  // the domain.
  v.stutterProportions = stutterProportions;
  v.ibdProbabilities = ibdProbabilities;
  // Indexed by marker; a count of 0 or less is an empty sum, for which the gradient adds minus
  // infinity to the log-likelihood.
  v.combinationCount = combinationCount;
  v.knownCount = knownCount;
  v.replicateCount = replicateCount;
  v.alleleCount = alleleCount;
  v.positionCount = positionCount;
  v.genotypeCount = genotypeCount;
  v.stutterRelationCount = stutterRelationCount;
  v.fst = fst;
  v.typedAlleleTotal = typedAlleleTotal;
  v.alleleOffset = alleleOffset;
  v.cellOffset = cellOffset;
  v.replicateOffset = replicateOffset;
  v.genotypeOffset = genotypeOffset;
  v.genotypeCountOffset = genotypeCountOffset;
  v.stutterOffset = stutterOffset;
  v.combinationOffset = combinationOffset;
  v.detectionThreshold = detectionThreshold;
  v.dropinProbability = dropinProbability;
  // Holds 0-based set numbers that index arrays of parameterSetCount elements, so each must be
  // below that count. Replicates may share a set.
  v.replicateParameterSet = replicateParameterSet;
  v.peakHeights = peakHeights;
  v.dropinLogDensity = dropinLogDensity;
  v.fragmentSize = fragmentSize;
  v.alleleFrequencies = alleleFrequencies;
  v.typedAlleleCounts = typedAlleleCounts;
  v.genotypeAlleles = genotypeAlleles;
  v.genotypeAlleleCounts = genotypeAlleleCounts;
  v.stutterFrom = stutterFrom;
  v.stutterTo = stutterTo;
  v.stutterType = stutterType;
  v.knownGenotype = knownGenotype;
  v.relativeGenotype = relativeGenotype;
  // A copy of the view shares the arrays until its pointers are redirected, as addWideDifferences
  // does with five of them to vary parameters without touching the caller's values.
  return v;
}

}  // namespace pellorin
