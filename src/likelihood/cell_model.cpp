#include "likelihood/cell_model.h"

#include <algorithm>
#include <cmath>

#include "likelihood/gamma_distribution.h"

namespace pellorin {

void buildReplicateModels(const MarkerWorkSet& w, const ModelView& model, std::vector<ReplicateModel>& reps) {
  reps.resize(w.replicateCount);
  for (int r = 0; r < w.replicateCount; ++r) {
    ReplicateModel& rep = reps[r];
    const Index entry = model.replicateEntry(w.marker, r);
    rep.parameterSet = model.replicateParameterSet[entry];
    rep.threshold = model.detectionThreshold[entry];
    const double q = model.dropinProbability[entry];
    rep.logDropin = std::log(q);
    rep.logNoDropin = std::log(1.0 - q);
    rep.unknownMixture.resize(w.unknownCount);
    for (int k = 0; k < w.unknownCount; ++k)
      rep.unknownMixture[k] = model.mixtureProportion(w.unknownContributors[k], rep.parameterSet);
  }
}

namespace {

int positionIndex(std::vector<int>& positions, int q) {
  auto it = std::find(positions.begin(), positions.end(), q);
  if (it != positions.end()) return static_cast<int>(it - positions.begin());
  positions.push_back(q);
  return static_cast<int>(positions.size()) - 1;
}

// Fills c but for its stutter steps, with its own position as its first
// position if it is an allele; c's vectors keep their storage.
void startRecipe(CellRecipe& c, const MarkerWorkSet& w, const ModelView& model, int p, int r) {
  const int m = w.marker;
  c.positions.clear();
  c.steps.clear();
  c.kind = CellKind::stutterOnly;
  c.hostCell = 0;
  c.height = c.logHeight = 0.0;
  c.position = p;
  c.replicate = r;
  c.cell = ModelView::markerCell(p, r, w.replicateCount);
  const Index entry = model.replicateEntry(m, r);
  c.parameterSet = model.replicateParameterSet[entry];
  c.threshold = model.detectionThreshold[entry];
  c.ownShape = p < w.alleleCount;
  if (c.ownShape) {
    c.positions.push_back(p);
    c.hostCell = model.cellEntry(m, p, r);
    c.height = model.peakHeights[c.hostCell];
    c.logHeight = std::log(c.height);
    c.kind = alleleCellKind(c.height, c.threshold);
  }
}

}  // namespace

void buildCellRecipes(const MarkerWorkSet& w, const ModelView& model, std::vector<CellRecipe>& recipes) {
  const int m = w.marker, R = w.replicateCount, A = w.alleleCount, P = w.positionCount;
  recipes.resize(static_cast<std::size_t>(R) * std::max(P, 0));
  // Recipe of position p in replicate r: allele positions first, then the
  // stutter-only ones, replicate outer.
  auto at = [&](int p, int r) -> CellRecipe& {
    return p < A ? recipes[static_cast<std::size_t>(r) * A + p]
                 : recipes[static_cast<std::size_t>(R) * A + static_cast<std::size_t>(r) * (P - A) + (p - A)];
  };
  const int relations = model.stutterRelationCount[m];
  const int set0 = R > 0 ? model.replicateParameter(m, 0) : 0;
  for (int r = 0; r < R; ++r) {
    for (int p = 0; p < P; ++p) startRecipe(at(p, r), w, model, p, r);
    // A replicate on replicate 0's parameter set has its stutter steps.
    if (r > 0 && model.replicateParameter(m, r) == set0) {
      for (int p = 0; p < P; ++p) {
        at(p, r).positions = at(p, 0).positions;
        at(p, r).steps = at(p, 0).steps;
      }
      continue;
    }
    // The steps of every cell in relation order: a relation into p moves
    // part of its parent's shape in, one out of p part of p's own. Only
    // allele parents enter a recipe: a stutter-only parent has a
    // pre-stutter shape of 0 and never moves anything.
    const int set = model.replicateParameter(m, r);
    for (int s = 0; s < relations; ++s) {
      const Index j = model.stutterEntry(m, s);
      const int from = model.stutterFrom[j], to = model.stutterTo[j];
      const double xi = model.stutterProportion(set, model.stutterType[j]);
      if (from < A) {
        CellRecipe& into = at(to, r);
        into.steps.push_back({positionIndex(into.positions, from), xi});
        at(from, r).steps.push_back({-1, xi});
      }
    }
  }
}

double logGamma(double k) {
  int sign;
  return lgamma_r(k, &sign);
}

CellTerm cellTerm(const CellRecipe& recipe, double k, double logGammaK,
                  const GammaConstants& constants, const ModelView& model) {
  const int g = recipe.parameterSet;
  if (recipe.kind == CellKind::observedAllele) {
    if (k > shapeFloor) {
      // Gamma log density at y with shape k and scale gammaScale[g].
      double t = -logGammaK;
      t = t - constants.logGammaScale[g] * k;
      t = t + (k - 1.0) * recipe.logHeight;
      t = t - recipe.height * constants.inverseGammaScale[g];
      return {t, 0};
    }
    return {model.dropinLogDensity[recipe.hostCell], 1};
  }
  // Drop-out of an expected allele or stutter product: the height stays
  // below the threshold.
  if (k > shapeFloor) return {logDropout(recipe, k, constants), 0};
  return {0.0, 0};
}

double logDropout(const CellRecipe& recipe, double k, const GammaConstants& constants) {
  return gammaLogCdf(recipe.threshold, k, constants.gammaScale[recipe.parameterSet]);
}

CellTerm designatedTerm(const CellRecipe& recipe, double k, const GammaConstants& constants,
                        const DesignatedCell& designated) {
  const CellRecipe* const recipes[1] = {&recipe};
  CellTerm term;
  designatedTerms(recipes, 1, k, constants, designated, &term);
  return term;
}

void designatedTerms(const CellRecipe* const* recipes, int count, double k, const GammaConstants& constants,
                     const DesignatedCell& designated, CellTerm* terms) {
  if (!(k > shapeFloor)) {
    for (int j = 0; j < count; ++j) terms[j] = {designated.dropinLogCumulative[recipes[j]->hostCell], 1};
    return;
  }
  // The lower end's probability, and an upper end's when the cell before
  // had the same upper end, are those cells' values.
  const double scale = constants.gammaScale[recipes[0]->parameterSet];
  const double b = gammaCdf(recipes[0]->threshold - 1.0, k, scale);
  double x = 0.0, a = 0.0;
  for (int j = 0; j < count; ++j) {
    const double upper = (1e-30 < designated.upperBound) ? designated.upperBound : recipes[j]->height;
    if (j == 0 || !sameBits(upper, x)) {
      x = upper;
      a = gammaCdf(x, k, scale);
    }
    terms[j] = {std::log(a - b), 0};
  }
}

}  // namespace pellorin
