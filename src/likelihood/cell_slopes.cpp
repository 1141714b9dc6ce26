/*
 * Computes how one cell's log-likelihood term changes with its expected shape and gamma scale.
 * buildCellSlopeModel first copies what a recipe's cell depends on into a CellSlopeModel, and
 * termSlope then picks the density or drop-out derivative by the same kind and shapeFloor tests as
 * cellTerm.
 */
#include "likelihood/cell_slopes.h"

#include <algorithm>
#include <cmath>

#include "likelihood/gamma_distribution.h"

namespace pellorin {

TermSlope densitySlope(double k, double height, double logHeight, double scale, double logScale) {
  return densitySlopeAt(k, digammaOf(k), height, logHeight, scale, logScale);
}

// Proportional to k below 1, so k - h stays positive, and to sqrt(k) above: k = 0.25 gives 2^-18,
// k = 4 gives 2^-15.
double dropoutShapeStep(double k) { return 0x1p-16 * std::min(k, std::sqrt(k)); }

// The shape slope is a central difference, the scale slope a closed form; logDropout must be the
// value at this same threshold, k and scale.
TermSlope dropoutSlope(double threshold, double k, double scale, double logDropout) {
  const double h = dropoutShapeStep(k);
  const double above = k + h, below = k - h;
  const double shape =
      (gammaLogCdf(threshold, above, scale) - gammaLogCdf(threshold, below, scale)) / (above - below);
  // dF/ds = f(T) * dT/ds in the scale-free variable T / s.
  const double scaleSlope =
      threshold > 0.0 ? -(threshold / scale) * std::exp(gammaLogDensity(threshold, k, scale) - logDropout) : 0.0;
  return {shape, scaleSlope};
}

TermSlope termSlope(const CellRecipe& recipe, const CellSlopeModel& s, double k, double termValue) {
  // An absent or NaN shape leaves a term that does not vary with k.
  if (!(k > shapeFloor)) return {};
  if (recipe.kind == CellKind::observedAllele)
    return densitySlope(k, recipe.height, recipe.logHeight, s.scale, s.logScale);
  return dropoutSlope(recipe.threshold, k, s.scale, termValue);
}

void buildCellSlopeModel(const MarkerWorkSet& w, const ModelView& model, const GammaConstants& constants,
                         const CellRecipe& recipe, CellSlopeModel& s) {
  const int m = w.marker, R = w.replicateCount, A = w.alleleCount;
  const int set = recipe.parameterSet, r = recipe.replicate;
  const std::size_t d = recipe.positions.size();
  s.known.resize(d);
  s.factor.resize(d);
  s.fragment.resize(d);
  s.knownContributors = w.knownContributors;
  s.unknownContributors = w.unknownContributors;
  // One row of d positions per known contributor: with d = 3, contributor 1 at position 2 is
  // element 5.
  s.knownCopies.resize(s.knownContributors.size() * d);
  for (std::size_t i = 0; i < d; ++i) {
    const int q = recipe.positions[i];
    const Index cell = ModelView::markerCell(q, r, R);
    s.known[i] = w.knownContribution[cell];
    s.factor[i] = w.shapeFactor[cell];
    s.fragment[i] = model.fragmentSize[model.cellEntry(m, q, r)];
    for (std::size_t j = 0; j < s.knownContributors.size(); ++j)
      s.knownCopies[j * d + i] = model.genotypeAlleleCounts[model.genotypeCountEntry(m, w.knownGenotypes[j], q)];
  }
  s.unknownMixture.resize(s.unknownContributors.size());
  for (std::size_t k = 0; k < s.unknownContributors.size(); ++k)
    s.unknownMixture[k] = model.mixtureProportion(s.unknownContributors[k], set);
  // The recipe's steps in relation order (buildCellRecipes): a relation
  // from an allele position into the cell's position, then one out of it.
  s.stepType.clear();
  const int relations = model.stutterRelationCount[m];
  for (int j = 0; j < relations; ++j) {
    const Index e = model.stutterEntry(m, j);
    // Skipped as in buildCellRecipes, so stepType[i] belongs to recipe.steps[i]; a relation from a
    // position to itself adds two entries.
    if (model.stutterFrom[e] >= A) continue;
    if (model.stutterTo[e] == recipe.position) s.stepType.push_back(model.stutterType[e]);
    if (model.stutterFrom[e] == recipe.position) s.stepType.push_back(model.stutterType[e]);
  }
  s.cv = model.peakCv[set];
  s.mean = model.peakMean[set];
  s.base = model.degradationBase[set];
  s.scale = constants.gammaScale[set];
  s.logScale = constants.logGammaScale[set];
}

}  // namespace pellorin
