#include "likelihood/single_combination.h"

#include <cmath>

#include "likelihood/cell_model.h"

namespace pellorin {

namespace {

// The expected shape of every position of replicate r: the same operations
// as a cell recipe's steps (cell_model.h), all cells in one pass over the
// relations, each cell's updates in relation order.
void replicateShapes(const MarkerWorkSet& w, const ModelView& model, int r, SingleCombinationScratch& s) {
  const int m = w.marker, R = w.replicateCount, A = w.alleleCount, P = w.positionCount;
  const int set = model.replicateParameter(m, r);
  for (int q = 0; q < A; ++q) {
    const Index c = ModelView::markerCell(q, r, R);
    s.pre[q] = w.knownContribution[c] * w.shapeFactor[c];
    s.shape[q] = s.pre[q];
  }
  for (int p = A; p < P; ++p) s.shape[p] = 0.0;
  const int relations = model.stutterRelationCount[m];
  for (int j = 0; j < relations; ++j) {
    const Index e = model.stutterEntry(m, j);
    const int from = model.stutterFrom[e], to = model.stutterTo[e];
    if (from >= A) continue;  // a stutter-only parent moves nothing
    const double xi = model.stutterProportion(set, model.stutterType[e]);
    const double a = s.pre[from];
    if (a > shapeFloor) s.shape[to] = xi * a + s.shape[to];
    if (a > shapeFloor) s.shape[from] = s.shape[from] - a * xi;
  }
}

}  // namespace

double singleCombinationLogLik(const MarkerWorkSet& w, const ModelView& model, const GammaConstants& constants,
                               SingleCombinationScratch& s) {
  const int m = w.marker, R = w.replicateCount, A = w.alleleCount, P = w.positionCount;
  s.pre.resize(static_cast<std::size_t>(A));
  s.shape.resize(static_cast<std::size_t>(P));
  s.receives.assign(static_cast<std::size_t>(P), 0);
  s.dropins.resize(static_cast<std::size_t>(R));
  bool anyReceiving = false;
  const int relations = model.stutterRelationCount[m];
  for (int j = 0; j < relations; ++j) {
    const Index e = model.stutterEntry(m, j);
    if (model.stutterFrom[e] < A && model.stutterTo[e] >= A) anyReceiving = s.receives[model.stutterTo[e]] = 1;
  }
  // The cell's fields that its term reads.
  CellRecipe cell;
  double logLik = 0.0;
  for (int r = 0; r < R; ++r) {
    replicateShapes(w, model, r, s);
    const Index entry = model.replicateEntry(m, r);
    cell.replicate = r;
    cell.parameterSet = model.replicateParameterSet[entry];
    cell.threshold = model.detectionThreshold[entry];
    int count = 0;
    for (int p = 0; p < A; ++p) {
      const double k = s.shape[p];
      cell.hostCell = model.cellEntry(m, p, r);
      cell.height = model.peakHeights[cell.hostCell];
      cell.kind = (cell.height >= cell.threshold) ? CellKind::observedAllele : CellKind::unobservedAllele;
      const bool density = cell.kind == CellKind::observedAllele && k > shapeFloor;
      cell.logHeight = density ? std::log(cell.height) : 0.0;
      const CellTerm term = cellTerm(cell, k, density ? logGamma(k) : 0.0, constants, model);
      logLik = logLik + term.value;
      count += term.dropin;
    }
    s.dropins[r] = count;
  }
  // Stutter-only cells that receive stutter: drop-out terms only.
  cell.kind = CellKind::stutterOnly;
  cell.hostCell = 0;
  cell.height = cell.logHeight = 0.0;
  for (int r = 0; r < R && anyReceiving; ++r) {
    replicateShapes(w, model, r, s);
    const Index entry = model.replicateEntry(m, r);
    cell.parameterSet = model.replicateParameterSet[entry];
    cell.threshold = model.detectionThreshold[entry];
    for (int p = A; p < P; ++p)
      if (s.receives[p]) logLik = logLik + cellTerm(cell, s.shape[p], 0.0, constants, model).value;
  }
  for (int r = 0; r < R; ++r) {
    const double q = model.dropinProbability[model.replicateEntry(m, r)];
    if (s.dropins[r] != 0)
      logLik = logLik + static_cast<double>(s.dropins[r]) * std::log(q);
    else
      logLik = logLik + std::log(1.0 - q);
  }
  return logLik;
}

}  // namespace pellorin
