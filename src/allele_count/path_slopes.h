// The allele-count path with slopes: a marker's log total and its gradient
// in the fit's parameters from one forward and one backward pass over the
// path's steps, without visiting the combinations.
//
// The gradient of the log total is the sum over the cells and their
// patterns of the pattern's posterior weight (the share of the total whose
// combinations give the cell that pattern) times the pattern's slopes
// (cell_slopes.h), as the enumeration's sweep weights them. On the path
// every joint transition of a step reads exactly one entry of the step's
// combined factor table, so a step's entries share the total among them:
// entry e's share is factor[e] times the sum over its transitions of
// forward[source] * prior weight * backward[destination], where forward is
// the state before the step (kept from the forward pass) and backward the
// adjoint of the state after it (the sum of every completion of that state,
// up to a constant). The backward pass takes the steps' transposed
// transitions from the end, scaled by powers of two after every step like
// the forward pass; the constants cancel because each step's shares are
// divided by their own sum, which is the total. An entry's share goes to the
// pattern of each cell the step multiplies in, and each cell's patterns are
// weighted with their slopes once, after the last step.
//
// A typed relative of the first unknown contributor: its genotype g is
// enumerated around the path as for the value, and each g's shares count
// with g's posterior weight (its prior times its sum over the others,
// divided by the total).
//
// The forward pass is the value's own (the same steps, the same bits); the
// backward pass writes each source state from one thread and each factor
// entry's share from one thread, adding in a fixed order, and the weighted
// slopes are summed in chunks of patterns folded in order, so the gradient
// is the same double for any thread count. Its cost is about three
// forward passes and one slope per pattern of every cell table, whatever
// the number of parameters.
//
// Where the plain forward pass underflows the value comes from the wide
// run (an exponent per entry, allele_count_sum.h, "Numerics") and this
// pass gives nothing: the gradient entry (interface/gradient.cpp) then
// takes the marker's slopes from central differences of the wide run's
// value, one parameter at a time, the tables rebuilt at each point: about
// 1e-7 relative (within 5e-8 of the enumeration's at cv 0.01, 1.3e-6 with
// a mixture proportion of 1e-6), at 2 (C + 5) wide runs per parameter set.
#pragma once

#include <optional>
#include <vector>

#include "allele_count/allele_count_sum.h"
#include "likelihood/cell_slopes.h"
#include "likelihood/marker_tables.h"
#include "parallel/team.h"

namespace pellorin {

// Doubles that the slopes may keep of one marker's path: every step's
// state before it, its combined factor table and its entries' shares, and
// a share per term of the cell tables.
inline constexpr Index pathSlopeEntries = Index(1) << 26;

// Whether the plan's path with slopes keeps at most pathSlopeEntries doubles.
bool pathSlopesFit(const AlleleCountSumPlan& plan);

// A marker's shares of its total: per term of its cell tables (the same
// layout), the share of the total whose combinations give the cell that
// pattern, times `total`.
struct PathShares {
  std::vector<double> term;
  double total = 1.0;
};

// The logarithm of the marker's total from its filled tables, the same
// double as alleleCountLogSum gives on any thread count, and its shares
// into `shares`, on the workers' threads. Nothing where the path leaves
// its safe range and the enumeration must decide.
std::optional<double> alleleCountShares(const AlleleCountSumPlan& plan, const MarkerTables& tables,
                                        const Workers& workers, PathShares& shares);

// Each task's marker's shares weighted with its patterns' slopes, its
// gradient added to task.gradient (parameter set s's block from
// s * layout.width()), in one region of the workers' threads for all the
// tasks. A task's shares of a drop-out cell with an earlier cell's
// slopes are moved to that cell's.
struct SharesTask {
  const MarkerTables* tables = nullptr;
  PathShares* shares = nullptr;
  double* gradient = nullptr;
};
void addWeightedSlopes(const std::vector<SharesTask>& tasks, const SlopeLayout& layout, const Workers& workers);

}  // namespace pellorin
