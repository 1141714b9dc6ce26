// Small hand-made models with values worked out by hand.
#pragma once

#include <algorithm>
#include <climits>
#include <vector>

#include "support/host_model.h"

namespace pellorin::test {

// One marker, one unknown contributor, two alleles of frequency 0.5, one
// replicate with both peaks at 1000, peakMean 1000 and cv 0.5 (gamma scale
// 250, shape factor 4), threshold 50, drop-in 0.05 with log density -7.
// Genotypes (0,0), (0,1), (1,1) with priors 0.25, 0.5, 0.25.
inline HostModel workedExample() {
  HostModel h;
  h.contributorCount = 1;
  h.parameterSetCount = 1;
  h.markerCount = 1;
  h.mixtureProportions = {1.0};
  h.peakMean = {1000.0};
  h.peakCv = {0.5};
  h.degradationBase = {1.0};
  h.stutterProportions = {0.0, 0.0};
  h.ibdProbabilities = {1.0, 0.0, 0.0};
  h.combinationCount = {3};
  h.knownCount = {0};
  h.replicateCount = {1};
  h.alleleCount = {2};
  h.positionCount = {2};
  h.genotypeCount = {3};
  h.stutterRelationCount = {0};
  h.fst = {0.0};
  h.typedAlleleTotal = {0.0};
  h.alleleOffset = {0};
  h.cellOffset = {0};
  h.replicateOffset = {0};
  h.genotypeOffset = {0};
  h.genotypeCountOffset = {0};
  h.stutterOffset = {0};
  h.combinationOffset = {0};
  h.detectionThreshold = {50.0};
  h.dropinProbability = {0.05};
  h.replicateParameterSet = {0};
  h.peakHeights = {1000.0, 1000.0};
  h.dropinLogDensity = {-7.0, -7.0};
  h.dropinLogCumulative = {-1.0, -1.0};
  h.fragmentSize = {0.0, 0.0};
  h.alleleFrequencies = {0.5, 0.5};
  h.typedAlleleCounts = {0.0, 0.0};
  h.genotypeAlleles = {0, 0, 0, 1, 1, 1};
  h.genotypeAlleleCounts = {2, 0, 1, 1, 0, 2};
  h.knownGenotype = {-1};
  h.relativeGenotype = {-1};
  return h;
}

}  // namespace pellorin::test

namespace pellorin::test {

// Every genotype (i <= j) of a marker's A alleles, in the order
// (0,0), (0,1), ..., (0,A-1), (1,1), ...: appended to the table and the
// copy matrix at the current ends; returns the genotype count.
inline int appendAllGenotypes(HostModel& h, int A) {
  int count = 0;
  for (int i = 0; i < A; ++i)
    for (int j = i; j < A; ++j, ++count) {
      h.genotypeAlleles.push_back(i);
      h.genotypeAlleles.push_back(j);
      for (int p = 0; p < A; ++p) h.genotypeAlleleCounts.push_back((p == i) + (p == j));
    }
  return count;
}

// G^U, or the largest int where that is beyond the int range.
inline int combinationsOf(int genotypes, int unknowns) {
  long long n = 1;
  for (int k = 0; k < unknowns && n <= INT_MAX; ++k) n *= genotypes;
  return static_cast<int>(std::min<long long>(n, INT_MAX));
}

// The marker of a one-marker model over alleles 0 .. A-1 with the given
// frequencies (nothing typed) and every genotype of them; combinationCount
// follows the unknown contributors.
inline void setAlleles(HostModel& h, const std::vector<double>& frequencies) {
  const int A = static_cast<int>(frequencies.size());
  h.alleleCount = {A};
  h.positionCount = {A};
  h.alleleFrequencies = frequencies;
  h.typedAlleleCounts.assign(A, 0.0);
  h.genotypeAlleles.clear();
  h.genotypeAlleleCounts.clear();
  h.genotypeCount = {appendAllGenotypes(h, A)};
  h.combinationCount = {combinationsOf(h.genotypeCount[0], h.contributorCount - h.knownCount[0])};
}

// Every contributor of a one-marker model unknown, with these mixture
// proportions (one parameter set), without relatives or IBD sharing.
inline void setUnknowns(HostModel& h, const std::vector<double>& mixture) {
  const int contributors = static_cast<int>(mixture.size());
  h.contributorCount = contributors;
  h.mixtureProportions = mixture;
  h.ibdProbabilities.clear();
  for (int c = 0; c < contributors; ++c)
    h.ibdProbabilities.insert(h.ibdProbabilities.end(), {1.0, 0.0, 0.0});
  h.knownCount = {0};
  h.knownGenotype.assign(contributors, -1);
  h.relativeGenotype.assign(contributors, -1);
  h.combinationCount = {combinationsOf(h.genotypeCount[0], contributors)};
}

// The per-cell arrays of a one-marker model: heights and drop-in log
// densities, the cumulative drop-in term -1, no degradation.
inline void setCells(HostModel& h, const std::vector<double>& heights,
                     const std::vector<double>& dropinLogDensity) {
  h.peakHeights = heights;
  h.dropinLogDensity = dropinLogDensity;
  h.dropinLogCumulative.assign(heights.size(), -1.0);
  h.fragmentSize.assign(heights.size(), 0.0);
}

inline int genotypeIndex(int A, int i, int j) {
  int index = 0;
  for (int a = 0; a < i; ++a) index += A - a;
  return index + (j - i);
}

}  // namespace pellorin::test
