// The parallel frame: the worker-count rule, the decoding of combination
// numbers, the incremental enumeration and the sweep of chunks on teams.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "parallel/region.h"
#include "parallel/sweep.h"
#include "parallel/worker_count.h"
#include "support/examples.h"
#include "support/model_view.h"

namespace {

using namespace pellorin;
using namespace pellorin::test;

TEST(WorkerCount, Rule) {
  struct Case { int q, h, expected; };
  for (const Case& c : std::vector<Case>{{0, 8, 8}, {3, 8, 3}, {8, 8, 8}, {12, 8, 8}, {-2, 8, -2},
                                         {0, 0, 0}, {5, 0, 0}, {-1, 0, -1}}) {
    EXPECT_EQ(workerCount(c.q, c.h), c.expected) << c.q << " " << c.h;
  }
}

TEST(Decoding, LeastSignificantDigitIsTheFirstUnknown) {
  struct Case { int i, w, U; std::vector<int> digits; };
  const std::vector<Case> cases = {
      {7, 3, 2, {1, 2}}, {7, 10, 3, {7, 0, 0}}, {5, 1, 3, {0, 0, 0}},
      {0, 4, 2, {0, 0}}, {9, 3, 2, {0, 0}},  // from w^U on: the remainder
      {123, 10, 3, {3, 2, 1}},
  };
  for (const Case& c : cases) {
    std::vector<int> digits(c.U, -1);
    decodeCombination(c.i, c.w, c.U, digits.data());
    EXPECT_EQ(digits, c.digits) << c.i << " in base " << c.w;
  }
}

TEST(Enumeration, AdvancingMatchesDecodingEveryNumber) {
  // Three unknowns over three alleles (6 genotypes): the cursor moved one
  // step at a time evaluates exactly what a fresh decode evaluates.
  HostModel h = workedExample();
  setAlleles(h, {0.2, 0.3, 0.5});
  setUnknowns(h, {0.5, 0.3, 0.2});
  h.ibdProbabilities = {1, 0, 0, 1, 0, 0, 0.25, 0.5, 0.25};
  h.relativeGenotype = {-1, -1, 1};
  h.fst = {0.05};
  setCells(h, {400.0, 10.0, 700.0}, {-7.0, -8.0, -9.0});
  const PreparedTestMarker prepared(h, 0, 2);
  const SweepPlan plan = buildSweepPlan(prepared.tables);
  CombinationCursor walking(plan), fresh(plan);
  walking.seek(0);
  for (int i = 0; i < 216; ++i, walking.advance()) {
    fresh.seek(i);
    const CombinationValue a = walking.evaluate(), b = fresh.evaluate();
    ASSERT_EQ(a.prior, b.prior) << i;
    ASSERT_EQ(a.logLik, b.logLik) << i;
  }
}

}  // namespace

namespace {

using namespace pellorin;
using namespace pellorin::test;

// A marker of twenty chunks and a tail of one combination, swept on one
// thread and on teams: every slot is the cursor's own value, and the sum is
// the chunk sums (each formed in increasing order) added in chunk order, to
// the bit. In the eager test build the teams are real (chunks change hands
// between threads, so a cursor jumps between non-adjacent chunks); in the
// real build the threshold keeps a marker this small on one thread.
TEST(Sweep, ChunksOnTeamsOfThreads) {
  HostModel h = workedExample();
  setAlleles(h, {0.1, 0.2, 0.3, 0.25, 0.15});
  setUnknowns(h, {0.4, 0.3, 0.2, 0.1});
  h.combinationCount = {20 * sweepChunk + 1};
  setCells(h, {900, 0, 300, 1200, 60}, std::vector<double>(5, -7.0));
  const int combinations = h.combinationCount[0];
  const PreparedTestMarker prepared(h, 0, 1);
  const SweepPlan plan = buildSweepPlan(prepared.tables);

  std::vector<double> expectedSlots(combinations);
  double expectedSum = 0.0;
  CombinationCursor cursor(plan);
  cursor.seek(0);
  for (int first = 0; first < combinations; first += sweepChunk) {
    double chunkSum = 0.0;
    for (int i = first; i < std::min(combinations, first + sweepChunk); ++i, cursor.advance()) {
      const CombinationValue v = cursor.evaluate();
      expectedSlots[i] = std::log(v.prior) + v.logLik;
      chunkSum = v.prior * std::exp(v.logLik) + chunkSum;
    }
    expectedSum = expectedSum + chunkSum;
  }

  const int hardware = std::max(1, omp_get_num_procs());
  for (int threads : {1, 2, 3, hardware}) {
    MarkerJob sum;
    sum.plan = &plan;
    sum.combinations = combinations;
    TeamWidths teams;
    runMarkerJobs({&sum}, SweepMode::sum, Workers{threads, threads, &teams});
    EXPECT_EQ(sum.sum(), expectedSum) << threads << " threads";
    EXPECT_EQ(teams[RegionKind::markerJobs], workPerThread == 1 ? threads : 1) << threads << " threads";

    std::vector<double> slots(combinations);
    MarkerJob perSlot = sum;
    perSlot.slots = slots.data();
    runMarkerJobs({&perSlot}, SweepMode::slots, Workers{threads, threads});
    EXPECT_EQ(slots, expectedSlots) << threads << " threads";
  }
}

}  // namespace
