// The combination sweep: every combination number 0 .. N-1 of a marker
// evaluated once, on the threads of one parallel region.
//
// Combination numbers are cut into fixed chunks of consecutive numbers that
// do not depend on the number of threads; each chunk is evaluated in
// increasing order by whichever thread takes it. A marker's sum adds the
// chunk sums in chunk order after the region, so it is the same double for
// any thread count and on every run.
#pragma once

#include "likelihood/evaluate_combination.h"

namespace pellorin {

// Combination numbers per chunk.
inline constexpr int sweepChunk = 512;

// Sum over the combinations of P * exp(L), or of P when the marker has no
// replicates, on the linear scale.
double sweepSum(const SweepPlan& plan, int combinations);

// log(P) + L of combination i into out[i].
void sweepSlots(const SweepPlan& plan, int combinations, double* out);

// The logarithm of the same sum as sweepSum, formed around the largest
// log(P) + L so that it neither underflows nor loses precision; minus
// infinity when no combination has P > 0 and a finite L, NaN when some
// combination has a negative prior.
double sweepLogSum(const SweepPlan& plan, int combinations);

}  // namespace pellorin
