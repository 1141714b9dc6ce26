// Per-marker preparation: everything in a marker's likelihood that does not
// depend on the genotypes of the unknown contributors.
//
// A cell's expected signal is the sum over contributors of mixture
// proportion times allele copies; its gamma shape is that signal times the
// cell's shape factor degradationBase^fragmentSize / peakCv^2. The known
// contributors' part of the signal and the shape factors are fixed per
// marker and computed here, once, on the calling thread.
#pragma once

#include <vector>

#include "base/model.h"
#include "likelihood/gamma_constants.h"

namespace pellorin {

struct MarkerWorkSet {
  int marker = 0;
  int unknownCount = 0;
  int replicateCount = 0, genotypeCount = 0, alleleCount = 0, positionCount = 0;
  int stutterOnlyCount = 0;
  int alleleOffset = 0, cellOffset = 0, replicateOffset = 0, stutterOffset = 0;
  int genotypeOffset = 0, genotypeCountOffset = 0;
  double theta = 0.0;
  double typedTotal = 0.0;
  // Declared in creation order; released in reverse.
  std::vector<int> unknownContributors;  // ascending: the digit order of a combination number
  std::vector<int> relativeGenotypes;    // per contributor index
  std::vector<double> typedCounts;       // per allele
  std::vector<double> knownContribution; // per cell p * R + r; 0 at stutter-only positions
  std::vector<double> shapeFactor;       // per cell p * R + r; 0 at stutter-only positions
  // The known contributors and their genotypes, ascending; read only while
  // the work set is built.
  std::vector<int> knownGenotypes, knownContributors;
};

// Raises the length error, in this order, for a negative knownCount,
// unknown count, contributorCount, alleleCount, or a cell count R * P that
// is negative or beyond the int range.
MarkerWorkSet buildMarkerWorkSet(int m, const ModelView& model, const GammaConstants& constants);
// The same into w, whose storage is reused.
void buildMarkerWorkSet(MarkerWorkSet& w, int m, const ModelView& model, const GammaConstants& constants);

}  // namespace pellorin
