// A marker without unknown contributors has one combination, of prior 1:
// its log-likelihood evaluated straight from the work set, without the
// cell recipes, tables and sweep plan that a sweep over many combinations
// needs. Every operation is the one the sweep's direct evaluation of the
// cell does, in the same order (each cell's pre-stutter shapes, its
// stutter steps in relation order, its term, the terms added allele cells
// first, replicate by replicate, then the stutter-only cells that receive
// stutter, then the drop-in terms), so the value has the same bits; a
// special function whose arguments a cell of an earlier replicate had bit
// for bit (replicates on one parameter set have the same shapes) is taken
// from that cell.
#pragma once

#include <cstdint>
#include <vector>

#include "base/bits.h"
#include "base/model.h"
#include "likelihood/gamma_constants.h"
#include "likelihood/marker_work_set.h"

namespace pellorin {

// The special function of a cell as last evaluated at its position, so
// that a later replicate whose cell has bit for bit the same arguments (the
// same expected shape; for a drop-out also the same threshold and gamma
// scale) takes its value instead of evaluating it again.
struct PositionTerms {
  bool hasLogGamma = false, hasDropout = false;
  double logGammaShape = 0.0, logGamma = 0.0;
  double dropoutShape = 0.0, dropoutThreshold = 0.0, dropoutScale = 0.0, dropout = 0.0;
};

// Storage of the evaluation, kept by its caller from one marker to the next.
struct SingleCombinationScratch {
  std::vector<double> pre;               // per allele position: pre-stutter shape
  std::vector<double> shape;             // [r * P + p]: expected shape
  std::vector<std::uint8_t> receives;    // per position: an allele stutters into it
  std::vector<int> dropins;              // per replicate
  std::vector<PositionTerms> terms;      // per position
};

// L of the one combination of marker w (w.unknownCount == 0); 0.0 without
// replicates.
double singleCombinationLogLik(const MarkerWorkSet& w, const ModelView& model, const GammaConstants& constants,
                               SingleCombinationScratch& scratch);

}  // namespace pellorin
