// Read-only view of the flattened mixture model that a host call passes in.
//
// Every argument of an entry point is a pointer to a caller-owned array; no
// lengths travel with them. This file is the one place where the index
// formulas of the flat arrays are computed (base/model_fields.h lists them
// with the fields): everything else reaches a model value through these
// accessors. Index arithmetic is done in 64 bits so that a
// product of two large host ints cannot wrap.
#pragma once

#include <cstddef>

#include "base/model_fields.h"

namespace pellorin {

using Index = std::ptrdiff_t;

// One pointer per argument of the allcomb entry points, named and typed as
// in base/model_fields.h, which gives each one's index formula; the
// accessors below compute them.
struct ModelView {
#define PELLORIN_VIEW_MEMBER(name, type, shape, use, index) PELLORIN_WHEN(allcomb, use)(const type* name;)
  PELLORIN_MODEL_FIELDS(PELLORIN_VIEW_MEMBER)
#undef PELLORIN_VIEW_MEMBER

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
