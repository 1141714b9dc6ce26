// The combination sweep with slopes: a marker's log-likelihood and its
// gradient in the fit's parameters in one pass over its combinations.
//
// The marker's likelihood is the sum over combinations c of the weight
// w_c = P_c exp(L_c); its logarithm's gradient is sum_c w_c grad L_c /
// sum_c w_c, the priors depending on none of the fit's parameters. Each
// combination's weight carries the slopes of its cell terms: a cell with a
// table of terms gets a table of slopes by the same pattern index (its
// special functions formed once per pattern, like the terms), and a
// combination adds its weight to each of its cells' patterns, whose slopes
// are weighted once per chunk; a cell without a table, or beyond the slope
// tables' limit, has its slopes formed and weighted per combination. The weights are summed around a running largest log weight
// (a shift that only grows, the sums rescaled when it does), so that no
// marker underflows; chunks of consecutive combinations of a fixed size
// are summed in increasing order and folded in chunk order after the
// region, so the result is the same double for any thread count. The value
// agrees with the total entry point's to rounding (it is not formed in the
// same order); the entry point's own value keeps its bits.
#pragma once

#include <vector>

#include "likelihood/cell_slopes.h"
#include "likelihood/evaluate_combination.h"
#include "parallel/team.h"

namespace pellorin {

// Combinations per chunk of the sweep with slopes.
inline constexpr int slopeChunk = 4096;

// Slope entries (doubles) that one marker's tables may hold; cells beyond
// get their slopes per combination.
inline constexpr Index slopeTableLimit = Index(1) << 23;

struct MarkerSlopes {
  SlopeLayout layout;
  std::vector<CellSlopeModel> models;  // per slot of the plan
  std::vector<Index> offset;           // per slot: its first slope entry, -1: per combination
  std::vector<int> block;              // per slot: first gradient entry of its parameter set
  // Per slot with a slope table: its first pattern weight less its value
  // table's offset, so that the value's entry index finds the weight.
  std::vector<Index> weightOffset;
  // Per slot: how many slots' weights it takes (0: its weights go to an
  // earlier slot with the same slopes, whose table it shares); the slots
  // whose pattern weights a combination adds, in slot order.
  std::vector<double> multiplicity;
  std::vector<int> weightSlots;
  std::vector<double> slopes;          // [offset + pattern * width + i]
  bool anyPerCombination = false;
};

// Whether cells a and b of the marker (of different replicates) have the
// same expected shape and the same slopes of it in every pattern by the
// same pattern index: the same position and parameter set (so the same
// scale), the same shape function, the same fragment sizes (the shape
// factors can agree without them, at a degradation base of 1) and the same
// local states. ma and mb are their slope models.
bool sameCellShape(const MarkerTables& t, int a, int b, const CellSlopeModel& ma, const CellSlopeModel& mb);

// Whether they have the same slopes altogether: drop-out cells of the same
// shape with the same threshold and scale.
bool sameCellSlopes(const MarkerTables& t, int a, int b, const CellSlopeModel& ma, const CellSlopeModel& mb);

// The slope tables of every slot of plan (whose tables are filled), on up
// to workers.widest threads.
void buildMarkerSlopes(MarkerSlopes& slopes, const SweepPlan& plan, const Workers& workers);

// log sum_c w_c over the marker's `combinations`, and its gradient added to
// gradient[0 .. parameterSets * width - 1]. Minus infinity (and nothing
// added) when no combination has a positive weight; NaN where a weight is.
double slopeSweep(const SweepPlan& plan, const MarkerSlopes& slopes, int combinations, const Workers& workers,
                  int parameterSets, double* gradient);

}  // namespace pellorin
