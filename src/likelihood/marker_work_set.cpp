/*
 * Builds a marker's work set in three stages: it copies the marker's counts and offsets out of the
 * model, splits the contributors into known and unknown by the sign of their genotype entry, then
 * walks the allele positions to form each cell's shape factor and known contribution. The split
 * must come first, because the last stage sums over the known contributors it found. The form that
 * returns a value only wraps the one that fills storage in place.
 */
#include "likelihood/marker_work_set.h"

#include <cmath>

#include "base/bits.h"

#include "likelihood/length_error.h"

namespace pellorin {

MarkerWorkSet buildMarkerWorkSet(int m, const ModelView& model, const GammaConstants& constants) {
  MarkerWorkSet w;
  buildMarkerWorkSet(w, m, model, constants);
  return w;
}

void buildMarkerWorkSet(MarkerWorkSet& w, int m, const ModelView& model, const GammaConstants& constants) {
  const int nC = model.contributors();
  const int known = model.knownCount[m];
  w.marker = m;
  w.theta = model.fst[m];
  w.typedTotal = model.typedAlleleTotal[m];
  w.replicateCount = model.replicateCount[m];
  w.alleleCount = model.alleleCount[m];
  w.positionCount = model.positionCount[m];
  w.genotypeCount = model.genotypeCount[m];
  w.alleleOffset = model.alleleOffset[m];
  w.cellOffset = model.cellOffset[m];
  w.replicateOffset = model.replicateOffset[m];
  w.stutterOffset = model.stutterOffset[m];
  w.genotypeOffset = model.genotypeOffset[m];
  w.genotypeCountOffset = model.genotypeCountOffset[m];
  w.unknownCount = nC - known;
  w.stutterOnlyCount = w.positionCount - w.alleleCount;

  std::vector<int>& knownGenotypes = w.knownGenotypes;
  std::vector<int>& knownContributors = w.knownContributors;
  // The order of these sizings decides which length error is raised when several counts are bad,
  // so it has to stay as declared in the header.
  knownGenotypes.resize(vectorSize(known));
  knownContributors.resize(vectorSize(known));
  w.unknownContributors.resize(vectorSize(static_cast<long long>(nC) - known));
  w.relativeGenotypes.resize(vectorSize(nC));
  w.typedCounts.resize(vectorSize(w.alleleCount));
  const std::size_t cells =
      vectorSize(static_cast<long long>(w.replicateCount) * w.positionCount);
  // Zeroed rather than just resized, because the loop below stops at the allele positions. With A
  // = 3, P = 5 and R = 2 it writes cells 0 to 5, and the stutter-only cells 6 to 9 keep this 0.0.
  w.knownContribution.assign(cells, 0.0);
  w.shapeFactor.assign(cells, 0.0);

  std::size_t unknownFound = 0, knownFound = 0;
  for (int c = 0; c < nC; ++c) {
    w.relativeGenotypes[c] = model.relativeGenotype[model.contributorEntry(m, c)];
    const int q = model.knownGenotype[model.contributorEntry(m, c)];
    if (q < 0) {
      // The vectors are sized from knownCount while the split follows the genotype entries, so a
      // surplus on either side is counted but not stored.
      if (unknownFound < w.unknownContributors.size()) w.unknownContributors[unknownFound] = c;
      ++unknownFound;
    } else {
      if (knownFound < knownContributors.size()) {
        knownContributors[knownFound] = c;
        knownGenotypes[knownFound] = q;
      }
      ++knownFound;
    }
  }

  const int R = w.replicateCount, A = w.alleleCount;
  const double* logBase = constants.logDegradationBase.data();
  const double* logInverseCv = constants.logInverseCvSquared.data();
  for (int p = 0; p < A; ++p) {
    w.typedCounts[p] = model.typedAlleleCounts[model.alleleEntry(m, p)];
    for (int r = 0; r < R; ++r) {
      const int s = model.replicateParameter(m, r);
      const Index cell = ModelView::markerCell(p, r, R);
      // The replicate before with the same logarithms and fragment size has
      // the same factor already.
      const double fragment = model.fragmentSize[model.cellEntry(m, p, r)];
      const int before = r > 0 ? model.replicateParameter(m, r - 1) : 0;
      // Cells are numbered p * R + r, so cell - 1 is this position in replicate r - 1, already
      // written. Comparing bits, not values, makes the copied factor identical to a recomputed
      // one.
      if (r > 0 && sameBits(fragment, model.fragmentSize[model.cellEntry(m, p, r - 1)]) &&
          sameBits(logBase[s], logBase[before]) && sameBits(logInverseCv[s], logInverseCv[before]))
        w.shapeFactor[cell] = w.shapeFactor[cell - 1];
      else
        w.shapeFactor[cell] = std::exp(fragment * logBase[s] + logInverseCv[s]);
      double sum = 0.0;
      // Also bounded by knownFound, so that slots the split did not fill are not read. Copies 2
      // and 1 with proportions 0.3 and 0.5 give 2 * 0.3 + 1 * 0.5 = 1.1; without known
      // contributors the sum stays 0.0.
      for (std::size_t j = 0; j < knownContributors.size() && j < knownFound; ++j) {
        sum = sum + static_cast<double>(model.alleleCopies(m, knownGenotypes[j], p)) *
                        model.mixtureProportion(knownContributors[j], s);
      }
      w.knownContribution[cell] = sum;
    }
  }
}

}  // namespace pellorin
