// Read-only view of the flattened mixture model that a host call passes in.
//
// Every argument of an entry point is a pointer to a caller-owned array; no
// lengths travel with them. This file is the one place where the index
// formulas of the flat arrays live: everything else reaches a model value
// through these accessors. Index arithmetic is done in 64 bits so that a
// product of two large host ints cannot wrap.
#pragma once

#include <cstddef>

namespace pellorin {

using Index = std::ptrdiff_t;

struct ModelView {
  // Per call.
  const int* contributorCount;     // [0]
  const int* parameterSetCount;    // [0]
  const int* markerCount;          // [0]
  const int* threadCount;          // [0]
  const double* mixtureProportions;  // [c + contributorCount * s]
  const double* peakMean;            // [s]
  const double* peakCv;              // [s]
  const double* degradationBase;     // [s]
  const double* stutterProportions;  // [2s + type]
  const double* ibdProbabilities;    // [3c + k]

  // Per marker, read at [m].
  const int* combinationCount;
  const int* knownCount;
  const int* replicateCount;
  const int* alleleCount;
  const int* positionCount;
  const int* genotypeCount;
  const int* stutterRelationCount;
  const double* fst;
  const double* typedAlleleTotal;
  const int* alleleOffset;
  const int* cellOffset;
  const int* replicateOffset;
  const int* genotypeOffset;
  const int* genotypeCountOffset;
  const int* stutterOffset;
  const int* combinationOffset;  // read only by the per-combination entry point

  // Per replicate, at replicateOffset[m] + r.
  const double* detectionThreshold;
  const double* dropinProbability;
  const int* replicateParameterSet;

  // Per cell, at cellOffset[m] + p * replicateCount[m] + r, p < alleleCount[m].
  const double* peakHeights;
  const double* dropinLogDensity;
  const double* fragmentSize;

  // Per allele, at alleleOffset[m] + p.
  const double* alleleFrequencies;
  const double* typedAlleleCounts;

  // Genotype table and allele-count matrix.
  const int* genotypeAlleles;       // [genotypeOffset[m] + 2g + j]
  const int* genotypeAlleleCounts;  // [genotypeCountOffset[m] + g * alleleCount[m] + p]

  // Stutter relations, at stutterOffset[m] + j.
  const int* stutterFrom;
  const int* stutterTo;
  const int* stutterType;

  // Per marker and contributor, at m * contributorCount + c.
  const int* knownGenotype;
  const int* relativeGenotype;

  int contributors() const { return contributorCount[0]; }

  // Index formulas.
  Index contributorEntry(int m, int c) const {
    return Index(m) * contributors() + c;
  }
  Index replicateEntry(int m, int r) const { return Index(replicateOffset[m]) + r; }
  Index alleleEntry(int m, int p) const { return Index(alleleOffset[m]) + p; }
  Index cellEntry(int m, int p, int r) const {
    return Index(cellOffset[m]) + markerCell(p, r, replicateCount[m]);
  }
  Index stutterEntry(int m, int j) const { return Index(stutterOffset[m]) + j; }
  Index genotypeAlleleEntry(int m, int g, int j) const {
    return Index(genotypeOffset[m]) + 2 * Index(g) + j;
  }
  Index genotypeCountEntry(int m, int g, int p) const {
    return Index(genotypeCountOffset[m]) + Index(g) * alleleCount[m] + p;
  }
  static Index markerCell(int p, int r, int replicates) {
    return Index(p) * replicates + r;
  }

  double mixtureProportion(int c, int s) const {
    return mixtureProportions[Index(c) + Index(contributors()) * s];
  }
  double stutterProportion(int s, int type) const {
    return stutterProportions[2 * Index(s) + type];
  }
  const double* ibdTriple(int c) const { return ibdProbabilities + 3 * Index(c); }
  const int* genotypeTable(int m) const { return genotypeAlleles + genotypeOffset[m]; }
  const double* frequencies(int m) const { return alleleFrequencies + alleleOffset[m]; }
  int genotypeAllele(int m, int g, int j) const {
    return genotypeAlleles[genotypeAlleleEntry(m, g, j)];
  }
  int alleleCopies(int m, int g, int p) const {
    return genotypeAlleleCounts[genotypeCountEntry(m, g, p)];
  }
  // Genotype g's copies of every allele position p, at [p].
  const int* genotypeCopies(int m, int g) const {
    return genotypeAlleleCounts + genotypeCountEntry(m, g, 0);
  }
  int replicateParameter(int m, int r) const {
    return replicateParameterSet[replicateEntry(m, r)];
  }
};

}  // namespace pellorin
