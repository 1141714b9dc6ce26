// The peak-height model of one cell (allele position p, replicate r) of a
// marker, as a function of the allele copies that the unknown contributors'
// genotypes put on the positions the cell reads.
//
// Pre-stutter shape of an allele position q: the known contributors' signal,
// plus mixture proportion times copies for each unknown contributor in
// ascending order (positions with 0 copies skipped), times the shape factor.
// Stutter-only positions have a pre-stutter shape of exactly 0.
//
// Expected shape of the cell: its own pre-stutter shape, then, in relation
// order, for every stutter relation into p the fraction xi of the parent's
// pre-stutter shape added, and for every relation out of p the fraction xi
// of its own pre-stutter shape removed. A parent moves nothing unless its
// pre-stutter shape is above shapeFloor, and stutter is never passed on.
//
// So a cell's expected shape, and with it its term of the log-likelihood,
// depends only on the copies that each unknown genotype puts on the cell's
// own position and its stutter parents: the cell's "positions" below.
#pragma once

#include <cstdint>
#include <vector>

#include "base/bits.h"
#include "base/model.h"
#include "likelihood/gamma_constants.h"
#include "likelihood/marker_work_set.h"

namespace pellorin {

// A shape counts as present only when strictly greater (NaN is absent).
inline constexpr double shapeFloor = 1e-30;

enum class CellKind : std::uint8_t {
  observedAllele,    // height at or above the threshold: density or drop-in
  unobservedAllele,  // height below the threshold, or NaN: drop-out or nothing
  stutterOnly,       // receives stutter only: drop-out or nothing
};

// The kind of an allele position's cell with this height and threshold.
inline CellKind alleleCellKind(double height, double threshold) {
  return height >= threshold ? CellKind::observedAllele : CellKind::unobservedAllele;
}

// One update of the cell's shape by a stutter relation, in relation order.
struct StutterStep {
  int parent;         // index into CellRecipe::positions of the parent, or -1:
                      // the cell's own shape moves out
  double proportion;  // stutter proportion of the relation's type
};

struct CellRecipe {
  int position = 0, replicate = 0, parameterSet = 0;
  CellKind kind = CellKind::stutterOnly;
  Index cell = 0;      // marker-relative index p * R + r
  Index hostCell = 0;  // host index of the cell (allele positions only)
  double height = 0.0, logHeight = 0.0, threshold = 0.0;
  bool ownShape = false;       // the position is an allele: positions[0] is its own
  std::vector<int> positions;  // allele positions whose pre-stutter shapes the cell reads
  std::vector<StutterStep> steps;
};

// Term of one cell: the value added to the log-likelihood, and whether the
// cell is a drop-in peak of its replicate.
struct CellTerm {
  double value;
  std::uint8_t dropin;
};

// Per-replicate inputs of the cell model that do not depend on the cell.
struct ReplicateModel {
  int parameterSet;
  double threshold;
  double logDropin, logNoDropin;    // log(q), log(1 - q)
  std::vector<double> unknownMixture;  // mixture proportion of each unknown contributor
};

// Into reps and recipes below, whose storage is reused.
void buildReplicateModels(const MarkerWorkSet& w, const ModelView& model, std::vector<ReplicateModel>& reps);

// The cells of a marker in the order the log-likelihood adds their terms:
// allele positions (replicate outer, position inner), then stutter-only
// positions (replicate outer, position inner).
void buildCellRecipes(const MarkerWorkSet& w, const ModelView& model, std::vector<CellRecipe>& recipes);

// The expected shape's arithmetic, in one place: every way of forming a
// shape (a cell's patterns in its table, a combination's cell evaluated
// directly, a marker's one combination) is built from these three steps in
// the same order, so that all of them give the same bits.
//
// Unknown contributor k's term of a position's pre-stutter sum:
// sum + mixture_k * copies, nothing added for 0 copies. The sum starts at the
// known contributors' signal, takes the unknowns in ascending order and is
// multiplied by the shape factor.
inline double withUnknownCopies(double sum, double mixture, int copies) {
  return copies != 0 ? mixture * static_cast<double>(copies) + sum : sum;
}
// A stutter relation into the cell: shape + xi * parent, when the parent's
// pre-stutter shape is present.
inline double stutterInto(double shape, double proportion, double parent) {
  return parent > shapeFloor ? proportion * parent + shape : shape;
}
// A stutter relation out of the cell: shape - own * xi, when the cell's own
// pre-stutter shape is present.
inline double stutterOutOf(double shape, double proportion, double own) {
  return own > shapeFloor ? shape - own * proportion : shape;
}

// Expected shape after stutter; pre[i] is the pre-stutter shape of
// recipe.positions[i].
inline double expectedShape(const CellRecipe& recipe, const double* pre) {
  double shape = recipe.ownShape ? pre[0] : 0.0;
  for (const StutterStep& step : recipe.steps)
    shape = step.parent >= 0 ? stutterInto(shape, step.proportion, pre[step.parent])
                             : stutterOutOf(shape, step.proportion, pre[0]);
  return shape;
}

// The cell's ordinary term for expected shape k; logGammaK is lgamma(k),
// needed only for an observed peak with a present shape.
CellTerm cellTerm(const CellRecipe& recipe, double k, double logGammaK,
                  const GammaConstants& constants, const ModelView& model);

// lgamma(k) from the reentrant form, which writes no global sign.
double logGamma(double k);

// log P(X <= T) of the cell's replicate for a present shape k: the drop-out
// of an expected allele or stutter product.
double logDropout(const CellRecipe& recipe, double k, const GammaConstants& constants);

// The term of the cell designated for the interval probability: the
// probability of a height in (T - 1, x], x the caller's upper bound when
// above 1e-30 and the cell's own height otherwise; a cell without a present
// shape is a drop-in with the caller's cumulative drop-in term.
struct DesignatedCell {
  double upperBound;                   // heightUpperBound[0]
  const double* dropinLogCumulative;   // per host cell
};
CellTerm designatedTerm(const CellRecipe& recipe, double k, const GammaConstants& constants,
                        const DesignatedCell& designated);
// The same for count cells with expected shape k whose thresholds and gamma
// scales have the same bits (one position's cells in replicates on one
// parameter set), into terms: F(T - 1) is formed once for all of them, and
// F(x) once for consecutive cells with the same x.
void designatedTerms(const CellRecipe* const* recipes, int count, double k, const GammaConstants& constants,
                     const DesignatedCell& designated, CellTerm* terms);

}  // namespace pellorin
