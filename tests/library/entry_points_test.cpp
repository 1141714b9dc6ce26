// The three entry points called as the host calls them: result rules,
// output rules, the worker count they leave set, and agreement between
// thread counts.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "support/examples.h"

namespace {

using namespace pellorin::test;

const double inf = std::numeric_limits<double>::infinity();
const double sentinel = 12345.5;

TEST(EntryPoints, WorkedExample) {
  HostModel h = workedExample();
  double logLik = 0.0;
  callAllcomb1(h, logLik, 1);
  EXPECT_NEAR(logLik, -15.03457, 5e-6);
  // logLik[0] is added to, never reset.
  callAllcomb1(h, logLik, 1);
  EXPECT_NEAR(logLik, 2 * -15.03457, 1e-5);

  std::vector<double> slots(3, sentinel);
  callAllcomb2(h, slots, 1);
  EXPECT_NEAR(slots[0], -19.72459, 5e-6);
  EXPECT_NEAR(slots[1], -15.05312, 5e-6);
  EXPECT_NEAR(slots[2], -19.72459, 5e-6);

  std::vector<double> cells(2, sentinel);
  callCumprob(h, cells, 0.0, 1);
  EXPECT_NEAR(cells[0], 2.11953e-4, 5e-9);
  EXPECT_EQ(cells[0], cells[1]);
}

TEST(EntryPoints, WorkerCountStaysSet) {
  HostModel h = workedExample();
  // The rule's table for the h processors available to this process: 0 and
  // every request at or above h give h, a request below it is kept, a
  // negative one gives a single thread (the runtime stores it as 1).
  const int hw = omp_get_num_procs();
  ASSERT_GE(hw, 2) << "the table needs two hardware threads";
  struct Case { int q, threads; };
  for (const Case& c : std::vector<Case>{{1, 1}, {2, 2}, {hw - 1, hw - 1}, {0, hw}, {hw, hw},
                                         {1000, hw}, {-3, 1}}) {
    allcomb1(h, c.q);
    EXPECT_EQ(omp_get_max_threads(), c.threads) << c.q;
  }
  h.markerCount = 0;
  double logLik = 1.5;
  callAllcomb1(h, logLik, 2);
  EXPECT_EQ(logLik, 1.5);
  EXPECT_EQ(omp_get_max_threads(), std::min(2, std::max(hw, 1)));
}

TEST(EntryPoints, MarkersWithoutCombinations) {
  HostModel h = workedExample();
  h.combinationCount = {0};
  EXPECT_EQ(allcomb1(h, 2), -inf);
  std::vector<double> slots(3, sentinel);
  callAllcomb2(h, slots, 2);
  EXPECT_EQ(slots, std::vector<double>(3, sentinel));
}

TEST(EntryPoints, EveryContributorKnown) {
  HostModel h = workedExample();
  h.knownCount = {1};
  h.knownGenotype = {1};
  h.combinationCount = {1};
  double logLik = allcomb1(h, 1);
  std::vector<double> slots(1, sentinel);
  callAllcomb2(h, slots, 1);
  // P = 1, so the slot holds L and the total is log(exp(L)).
  EXPECT_NEAR(logLik, slots[0], 1e-12 * std::fabs(slots[0]));
  EXPECT_NEAR(slots[0], -14.35997, 5e-6);
}

TEST(EntryPoints, NoReplicates) {
  HostModel h = workedExample();
  h.replicateCount = {0};
  EXPECT_NEAR(allcomb1(h, 2), 0.0, 1e-15);  // log of the summed priors
  std::vector<double> slots(3, sentinel);
  callAllcomb2(h, slots, 2);
  EXPECT_EQ(slots, (std::vector<double>{std::log(0.25), std::log(0.5), std::log(0.25)}));
  std::vector<double> cells(2, sentinel);
  callCumprob(h, cells, 0.0, 2);
  EXPECT_EQ(cells, std::vector<double>(2, sentinel));
}

TEST(EntryPoints, CumulativeCellsAndUpperBound) {
  HostModel h = workedExample();
  // Allele 1 below the threshold keeps its slot; allele 0 exactly at it is
  // designated.
  h.peakHeights = {50.0, 10.0};
  std::vector<double> cells(2, sentinel);
  callCumprob(h, cells, 0.0, 1);
  EXPECT_EQ(cells[1], sentinel);
  // With x = y = T the interval (T - 1, T] is small but positive.
  EXPECT_GT(cells[0], 0.0);

  // A bound above 1e-30 serves every cell; a bound of 0 selects each
  // cell's own height.
  h.peakHeights = {1000.0, 1000.0};
  std::vector<double> own(2), bound(2), tiny(2);
  callCumprob(h, own, 0.0, 1);
  callCumprob(h, bound, 1000.0, 1);
  callCumprob(h, tiny, 1e-31, 1);
  EXPECT_EQ(own, bound);
  EXPECT_EQ(own, tiny);
  callCumprob(h, bound, 5000.0, 1);
  EXPECT_GT(bound[0], own[0]);
  // A bound at T - 1 gives an empty interval: only the combination in which
  // the cell is a drop-in (genotype (1,1)) is left. Below T - 1 the interval
  // is negative and the sum NaN.
  callCumprob(h, bound, 49.0, 1);
  EXPECT_NEAR(std::log(bound[0] / 0.25), -12.33829, 5e-6);
  callCumprob(h, bound, 40.0, 1);
  EXPECT_TRUE(std::isnan(bound[0]));
}

TEST(EntryPoints, OverlappingBlocksAreWrittenInMarkerOrder) {
  HostModel h = workedExample();
  HostModel second = workedExample();
  h.markerCount = 2;
  for (auto* v : {&h.combinationCount, &h.knownCount, &h.replicateCount, &h.alleleCount,
                  &h.positionCount, &h.genotypeCount, &h.stutterRelationCount})
    v->push_back(v->front());
  for (auto* v : {&h.alleleOffset, &h.cellOffset, &h.replicateOffset, &h.genotypeOffset,
                  &h.genotypeCountOffset, &h.stutterOffset})
    v->push_back(0);
  h.fst.push_back(0.0);
  h.typedAlleleTotal.push_back(0.0);
  h.knownGenotype.push_back(-1);
  h.relativeGenotype.push_back(-1);
  // Marker 1 reads its heights from a slice of its own.
  h.cellOffset[1] = 2;
  h.peakHeights = {1000.0, 1000.0, 1000.0, 10.0};
  h.dropinLogDensity = {-7, -7, -7, -7};
  h.fragmentSize = {0, 0, 0, 0};
  h.combinationOffset = {1, 2};
  std::vector<double> slots(6, sentinel);
  callAllcomb2(h, slots, 3);
  std::vector<double> alone(3);
  HostModel m1 = second;
  m1.peakHeights = {1000.0, 10.0};
  callAllcomb2(m1, alone, 1);
  EXPECT_EQ(slots[0], sentinel);
  EXPECT_NEAR(slots[1], -19.72459, 5e-6);  // marker 0's first slot
  EXPECT_EQ(slots[2], alone[0]);           // marker 1 overwrote the rest
  EXPECT_EQ(slots[3], alone[1]);
  EXPECT_EQ(slots[4], alone[2]);
  EXPECT_EQ(slots[5], sentinel);
}

TEST(EntryPoints, UnderflowedSumsUseTheShiftedSum) {
  // Heights far above what the model expects: every combination's P exp(L)
  // underflows, the marker's log-likelihood does not.
  HostModel h = workedExample();
  h.peakHeights = {4.0e5, 4.0e5};
  std::vector<double> slots(3);
  callAllcomb2(h, slots, 1);
  double maxSlot = -inf;
  for (double s : slots) maxSlot = std::max(maxSlot, s);
  double shifted = 0.0;
  for (double s : slots) shifted += std::exp(s - maxSlot);
  const double expected = maxSlot + std::log(shifted);
  ASSERT_LT(maxSlot, -800.0);
  EXPECT_NEAR(allcomb1(h, 1), expected, 1e-12 * std::fabs(expected));
  EXPECT_EQ(allcomb1(h, 1), allcomb1(h, 3));
  // Every prior zero: still minus infinity.
  h.alleleFrequencies = {0.0, 0.0};
  EXPECT_EQ(allcomb1(h, 1), -inf);
}

}  // namespace
