// An owning flat model for tests and benchmarks: every array a host passes
// to the entry points, as vectors, with helpers that make the calls exactly
// as the host does (pointers to element 0, in argument order).
#pragma once

#include <vector>

#include "pellorin.h"

namespace pellorin::test {

struct HostModel {
  int contributorCount = 0;
  int parameterSetCount = 0;
  int markerCount = 0;
  std::vector<double> mixtureProportions, peakMean, peakCv, degradationBase, stutterProportions;
  std::vector<double> ibdProbabilities;
  std::vector<int> combinationCount, knownCount, replicateCount, alleleCount, positionCount;
  std::vector<int> genotypeCount, stutterRelationCount;
  std::vector<double> fst, typedAlleleTotal;
  std::vector<int> alleleOffset, cellOffset, replicateOffset, genotypeOffset, genotypeCountOffset;
  std::vector<int> stutterOffset, combinationOffset;
  std::vector<double> detectionThreshold, dropinProbability;
  std::vector<int> replicateParameterSet;
  std::vector<double> peakHeights, dropinLogDensity, dropinLogCumulative, fragmentSize;
  std::vector<double> alleleFrequencies, typedAlleleCounts;
  std::vector<int> genotypeAlleles, genotypeAlleleCounts;
  std::vector<int> stutterFrom, stutterTo, stutterType;
  std::vector<int> knownGenotype, relativeGenotype;
};

// Pointer to element 0 that stays valid for an empty vector.
template <class T>
T* ptr(std::vector<T>& v) {
  static thread_local T dummy[4] = {};
  return v.empty() ? dummy : v.data();
}

// Expands to the 41 shared model arguments in allcomb order after position 1
// (positions 2..42); CUMPROB_MIDDLE inserts position 15 of cumprob.
#define PELLORIN_MODEL_ARGS_2_13(h)                                                       \
  ptr(h.combinationCount), &h.contributorCount, ptr(h.knownCount), ptr(h.mixtureProportions), \
      ptr(h.peakMean), ptr(h.peakCv), ptr(h.degradationBase), ptr(h.stutterProportions),   \
      ptr(h.detectionThreshold), ptr(h.fst), ptr(h.dropinProbability), ptr(h.dropinLogDensity)
#define PELLORIN_MODEL_ARGS_14_42(h, threads)                                               \
  &h.parameterSetCount, &h.markerCount, ptr(h.replicateCount), ptr(h.alleleCount),          \
      ptr(h.positionCount), ptr(h.alleleOffset), ptr(h.cellOffset), ptr(h.peakHeights),     \
      ptr(h.alleleFrequencies), ptr(h.typedAlleleTotal), ptr(h.typedAlleleCounts),          \
      ptr(h.fragmentSize), ptr(h.replicateParameterSet), ptr(h.replicateOffset),            \
      ptr(h.genotypeCount), ptr(h.genotypeAlleles), ptr(h.genotypeAlleleCounts),            \
      ptr(h.genotypeOffset), ptr(h.genotypeCountOffset), ptr(h.combinationOffset),          \
      ptr(h.stutterRelationCount), ptr(h.stutterFrom), ptr(h.stutterTo), ptr(h.stutterType), \
      ptr(h.stutterOffset), ptr(h.knownGenotype), &threads, ptr(h.relativeGenotype),        \
      ptr(h.ibdProbabilities)

// Adds the total log-likelihood to logLik.
inline void callAllcomb1(HostModel& h, double& logLik, int threads) {
  loglikGamma_allcomb1(&logLik, PELLORIN_MODEL_ARGS_2_13(h), PELLORIN_MODEL_ARGS_14_42(h, threads));
}
inline double allcomb1(HostModel& h, int threads) {
  double logLik = 0.0;
  callAllcomb1(h, logLik, threads);
  return logLik;
}
// Writes into out at the model's combinationOffset blocks.
inline void callAllcomb2(HostModel& h, std::vector<double>& out, int threads) {
  loglikGamma_allcomb2(ptr(out), PELLORIN_MODEL_ARGS_2_13(h), PELLORIN_MODEL_ARGS_14_42(h, threads));
}
// Writes into out at the observed cells' host indices.
inline void callCumprob(HostModel& h, std::vector<double>& out, double upperBound, int threads) {
  loglikGamma_cumprob(ptr(out), &upperBound, PELLORIN_MODEL_ARGS_2_13(h), ptr(h.dropinLogCumulative),
                      PELLORIN_MODEL_ARGS_14_42(h, threads));
}

}  // namespace pellorin::test
