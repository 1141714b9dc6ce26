// The parallel frame: the worker-count rule, the block partition, the
// decoding of combination numbers and the incremental enumeration.
#include <gtest/gtest.h>

#include <vector>

#include "parallel/region.h"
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
