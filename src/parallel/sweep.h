// The combination sweep: every combination number 0 .. N-1 of a marker
// evaluated once, on the threads of one parallel region.
//
// Combination numbers are cut into fixed chunks of consecutive numbers that
// do not depend on the number of threads; each chunk is evaluated in
// increasing order by whichever thread takes it. A marker's sum adds the
// chunk sums in chunk order after the region, so it is the same double for
// any thread count and on every run.
#pragma once

#include "base/item_numbering.h"

#include <vector>

#include "likelihood/evaluate_combination.h"
#include "parallel/team.h"

namespace pellorin {

// Combination numbers per chunk.
inline constexpr int sweepChunk = 512;

// What a sweep makes of each combination's P and L.
enum class SweepMode {
  sum,     // P * exp(L) (P without replicates) added up per chunk
  slots,   // log(P) + L into the combination's own slot
  logSum,  // the same sum as `sum`, shifted by the largest log(P) + L
};

// One marker's part of a joint region: its sweep, and the tables to fill in
// the region first, if any (the plan's own).
struct MarkerJob {
  const SweepPlan* plan = nullptr;
  int combinations = 0;
  MarkerTables* fill = nullptr;
  double* slots = nullptr;  // slots: combination i goes to slots[i]
  // sum: with a set, the sum of every designated cell, each as its own
  // sweep would form it (chunkSums then holds a row of cells per chunk).
  const DesignatedSet* designatedSet = nullptr;
  // The tables whose designated areas the region fills first, if any.
  MarkerTables* designatedTables = nullptr;
  // Set by runMarkerJobs: fill's items, and the designated groups' items so far.
  long long fillItems = 0;
  ItemNumbering designatedItems;
  // Filled by runMarkerJobs, one entry per chunk, in chunk order.
  std::vector<double> chunkSums;
  std::vector<double> chunkShift;  // logSum: chunk sum = exp(shift) * chunkSums;
                                   // NaN where a combination has a negative prior

  double sum() const;     // the chunk sums added in chunk order
  double cellSum(std::size_t cell) const;  // the same for designated cell `cell`
  double logSum() const;  // the logarithm of the shifted chunk sums' total
};

// One parallel region for all the jobs: first every table to fill, then
// every sweep, each thread taking the next fill batch or chunk of any
// marker. Markers do not wait for each other, and a region is started once
// for all of them. The team follows the work (teamFor with
// markerWorkPerThread), at most the call's widest.
void runMarkerJobs(const std::vector<MarkerJob*>& jobs, SweepMode mode, const Workers& workers);

// The combinations of one marker's prepared plan swept in one region of
// runMarkerJobs: the job, whose chunk sums give the result.
MarkerJob sweepPlan(const SweepPlan& plan, int combinations, SweepMode mode, const Workers& workers);

// The logarithm of the sum over the combinations of P * exp(L) (of P when
// the marker has no replicates), formed around the largest log(P) + L so
// that it neither underflows nor loses precision; minus
// infinity when no combination has P > 0 and a finite L, NaN when some
// combination has a negative prior.
double sweepLogSum(const SweepPlan& plan, int combinations, const Workers& workers = {});

}  // namespace pellorin
