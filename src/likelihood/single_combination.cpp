/*
 * Sums the log-likelihood of the one combination in three stages over the replicates. The first
 * has replicateShapes fill a row of s.shape per replicate, adds the allele cells' terms and counts
 * drop-ins; the second reads the same rows again for the stutter-only cells; the third turns the
 * counts into drop-in terms. logGammaAt and dropoutAt keep the last special function of each
 * position in s.terms, which the replicates share within one call.
 */
#include "likelihood/single_combination.h"

#include <cmath>

#include "base/bits.h"

#include "likelihood/cell_model.h"

namespace pellorin {

namespace {

// The expected shape of every position of replicate r, into shape[0 .. P-1],
// with the steps of a cell recipe's shape (cell_model.h): all cells in one
// pass over the relations, each cell's updates in relation order.
void replicateShapes(const MarkerWorkSet& w, const ModelView& model, int r, SingleCombinationScratch& s,
                     double* shape) {
  const int m = w.marker, R = w.replicateCount, A = w.alleleCount, P = w.positionCount;
  const int set = model.replicateParameter(m, r);
  for (int q = 0; q < A; ++q) {
    const Index c = ModelView::markerCell(q, r, R);
    s.pre[q] = w.knownContribution[c] * w.shapeFactor[c];
    shape[q] = s.pre[q];
  }
  for (int p = A; p < P; ++p) shape[p] = 0.0;
  const int relations = model.stutterRelationCount[m];
  for (int j = 0; j < relations; ++j) {
    const Index e = model.stutterEntry(m, j);
    const int from = model.stutterFrom[e], to = model.stutterTo[e];
    // The skip also keeps the read of s.pre[from] in range, since s.pre has entries for the A
    // allele positions only.
    if (from >= A) continue;  // a stutter-only parent moves nothing
    const double xi = model.stutterProportion(set, model.stutterType[e]);
    // The amount moved comes from the pre-stutter shape, not from shape[from], which earlier
    // relations may have changed. With relations 0 to 1 and then 1 to 2, the second works from
    // position 1 as it was before the first.
    const double a = s.pre[from];
    shape[to] = stutterInto(shape[to], xi, a);
    shape[from] = stutterOutOf(shape[from], xi, a);
  }
}

double logGammaAt(PositionTerms& t, double k) {
  // The flag is needed besides the shape, because a fresh entry holds 0.0, which is no evaluated
  // argument.
  if (!t.hasLogGamma || !sameBits(t.logGammaShape, k)) {
    t.logGamma = logGamma(k);
    t.logGammaShape = k;
    t.hasLogGamma = true;
  }
  return t.logGamma;
}

// The drop-out term of an unobserved or stutter-only cell (cellTerm's, for
// a kind other than an observed allele): log P(X <= T) for a present shape,
// else 0.
double dropoutAt(PositionTerms& t, const CellRecipe& cell, double k, const GammaConstants& constants) {
  // Written as a negated comparison so that a NaN shape also gives 0.
  if (!(k > shapeFloor)) return 0.0;
  const double scale = constants.gammaScale[cell.parameterSet];
  // The key has to cover everything the drop-out value depends on. It holds the gamma scale
  // itself, not the parameter set's number, so different sets with the same scale share a value.
  if (!t.hasDropout || !sameBits(t.dropoutShape, k) || !sameBits(t.dropoutThreshold, cell.threshold) ||
      !sameBits(t.dropoutScale, scale)) {
    t.dropout = logDropout(cell, k, constants);
    t.dropoutShape = k;
    t.dropoutThreshold = cell.threshold;
    t.dropoutScale = scale;
    t.hasDropout = true;
  }
  return t.dropout;
}

}  // namespace

double singleCombinationLogLik(const MarkerWorkSet& w, const ModelView& model, const GammaConstants& constants,
                               SingleCombinationScratch& s) {
  const int m = w.marker, R = w.replicateCount, A = w.alleleCount, P = w.positionCount;
  s.pre.resize(static_cast<std::size_t>(A));
  s.shape.resize(static_cast<std::size_t>(R) * static_cast<std::size_t>(P));
  s.receives.assign(static_cast<std::size_t>(P), 0);
  s.dropins.resize(static_cast<std::size_t>(R));
  // receives and terms are reset because the scratch still holds the previous marker's entries;
  // pre, shape and dropins are overwritten in full before they are read.
  s.terms.assign(static_cast<std::size_t>(P), PositionTerms{});
  bool anyReceiving = false;
  const int relations = model.stutterRelationCount[m];
  for (int j = 0; j < relations; ++j) {
    const Index e = model.stutterEntry(m, j);
    // The same condition lets a relation act on a stutter-only position in replicateShapes, so an
    // unmarked one keeps its shape of 0.0.
    if (model.stutterFrom[e] < A && model.stutterTo[e] >= A) {
      s.receives[model.stutterTo[e]] = 1;
      anyReceiving = true;
    }
  }
  // The cell's fields that its term reads.
  CellRecipe cell;
  double logLik = 0.0;
  for (int r = 0; r < R; ++r) {
    double* shape = s.shape.data() + static_cast<std::size_t>(r) * P;
    replicateShapes(w, model, r, s, shape);
    const Index entry = model.replicateEntry(m, r);
    cell.replicate = r;
    cell.parameterSet = model.replicateParameterSet[entry];
    cell.threshold = model.detectionThreshold[entry];
    int count = 0;
    for (int p = 0; p < A; ++p) {
      const double k = shape[p];
      cell.hostCell = model.cellEntry(m, p, r);
      cell.height = model.peakHeights[cell.hostCell];
      cell.kind = alleleCellKind(cell.height, cell.threshold);
      CellTerm term{0.0, 0};
      if (cell.kind == CellKind::observedAllele) {
        const bool density = k > shapeFloor;
        cell.logHeight = density ? std::log(cell.height) : 0.0;
        term = cellTerm(cell, k, density ? logGammaAt(s.terms[p], k) : 0.0, constants, model);
      } else {
        // Only the value is set here, so dropin stays 0 and a cell without an observed peak never
        // raises the replicate's count.
        term.value = dropoutAt(s.terms[p], cell, k, constants);
      }
      logLik = logLik + term.value;
      count += term.dropin;
    }
    s.dropins[r] = count;
  }
  // Stutter-only cells that receive stutter: drop-out terms only.
  cell.kind = CellKind::stutterOnly;
  // The recipe still carries the last allele cell's peak, so these fields are cleared before it is
  // reused.
  cell.hostCell = 0;
  cell.height = cell.logHeight = 0.0;
  // Kept apart from the loop above because the order of the additions fixes the rounding of the
  // sum.
  for (int r = 0; r < R && anyReceiving; ++r) {
    const double* shape = s.shape.data() + static_cast<std::size_t>(r) * P;
    const Index entry = model.replicateEntry(m, r);
    cell.parameterSet = model.replicateParameterSet[entry];
    cell.threshold = model.detectionThreshold[entry];
    for (int p = A; p < P; ++p)
      if (s.receives[p]) logLik = logLik + dropoutAt(s.terms[p], cell, shape[p], constants);
  }
  for (int r = 0; r < R; ++r) {
    const double q = model.dropinProbability[model.replicateEntry(m, r)];
    // With q = 0.05, two drop-ins add 2 * log(0.05), about -5.99, and none adds log(0.95), about
    // -0.051. The branch also avoids 0 * log(0), a NaN, when q is 0 and nothing dropped in.
    if (s.dropins[r] != 0)
      logLik = logLik + static_cast<double>(s.dropins[r]) * std::log(q);
    else
      logLik = logLik + std::log(1.0 - q);
  }
  return logLik;
}

}  // namespace pellorin
