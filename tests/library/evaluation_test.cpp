// The evaluation of one combination against terms computed independently
// with R's density and distribution functions.
#include <gtest/gtest.h>

#include <Rmath.h>

#include <bit>
#include <cmath>
#include <cfloat>
#include <cstdint>

#include "likelihood/single_combination.h"
#include "support/examples.h"
#include "support/generator.h"
#include "support/model_view.h"

namespace {

using namespace pellorin;
using namespace pellorin::test;

double logDensity(double y, double shape, double scale) { return dgamma(y, shape, scale, 1); }
double logDropout(double t, double shape, double scale) { return pgamma(t, shape, scale, 1, 1); }

void expectClose(double got, double expected, const char* what) {
  EXPECT_NEAR(got, expected, 1e-11 * std::fabs(expected)) << what;
}

TEST(Evaluation, WorkedExample) {
  HostModel h = workedExample();
  const CombinationValue homozygote = evaluateOne(h, 0, 0);
  const CombinationValue heterozygote = evaluateOne(h, 0, 1);
  EXPECT_EQ(homozygote.prior, 0.25);
  EXPECT_EQ(heterozygote.prior, 0.5);
  EXPECT_NEAR(homozygote.logLik, -18.33829, 5e-6);
  EXPECT_NEAR(heterozygote.logLik, -14.35997, 5e-6);
  expectClose(homozygote.logLik, logDensity(1000, 8, 250) - 7 + std::log(0.05), "drop-in of allele 1");
  expectClose(heterozygote.logLik, 2 * logDensity(1000, 4, 250) + std::log(0.95), "two densities");
  EXPECT_EQ(evaluateOne(h, 0, 2).logLik, homozygote.logLik);
}

TEST(Evaluation, ThresholdAndMissingHeights) {
  // A peak exactly at the threshold is observed.
  HostModel h = workedExample();
  h.peakHeights = {50.0, 1000.0};
  expectClose(evaluateOne(h, 0, 1).logLik,
              logDensity(50, 4, 250) + logDensity(1000, 4, 250) + std::log(0.95), "density at T");
  // At the threshold with an absent shape it is a drop-in.
  expectClose(evaluateOne(h, 0, 2).logLik, -7 + logDensity(1000, 8, 250) + std::log(0.05),
              "drop-in at T");

  // A NaN height is no observed peak: drop-out when the shape is present,
  // nothing when it is absent.
  h.peakHeights = {NAN, 1000.0};
  const double dropout = logDropout(50, 4, 250);
  EXPECT_NEAR(dropout, -9.77527, 5e-6);
  expectClose(evaluateOne(h, 0, 1).logLik, dropout + logDensity(1000, 4, 250) + std::log(0.95),
              "drop-out at a NaN height");
  expectClose(evaluateOne(h, 0, 2).logLik, logDensity(1000, 8, 250) + std::log(0.95),
              "absent shape, NaN height");
}

// Three alleles and one stutter-only position (3), one unknown contributor.
// Relations: 2 -> 1 (type 0), 2 -> 3 (type 1), 3 -> 0 (parent stutter-only),
// 0 -> 1 (type 1).
HostModel stutterModel() {
  HostModel h = workedExample();
  setAlleles(h, {0.2, 0.3, 0.5});
  h.positionCount = {4};
  // The per-cell arrays also cover the stutter-only position, with a peak
  // there that is never read.
  setCells(h, {0.0, 1100.0, 850.0, 5000.0}, {-7.0, -8.0, -9.0, -10.0});
  h.stutterProportions = {0.1, 0.05};
  h.stutterRelationCount = {4};
  h.stutterFrom = {2, 2, 3, 0};
  h.stutterTo = {1, 3, 0, 1};
  h.stutterType = {0, 1, 0, 1};
  return h;
}

TEST(Evaluation, StutterMovesPreStutterShapes) {
  HostModel h = stutterModel();
  // Genotype (1,2): pre-stutter shapes 0, 4, 4, 0. Position 2 gives 0.4 to
  // position 1 and 0.2 to the stutter-only position 3, both taken from its
  // full pre-stutter shape; the stutter-only parent moves nothing, nor does
  // the absent position 0.
  const CombinationValue v = evaluateOne(h, 0, genotypeIndex(3, 1, 2));
  EXPECT_DOUBLE_EQ(v.prior, 0.3);
  expectClose(v.logLik,
              logDensity(1100, 4.4, 250) + logDensity(850, 3.4, 250) + logDropout(50, 0.2, 250) +
                  std::log(0.95),
              "two relations of one parent");
  // Genotype (0,0): position 0 (no peak) gives 0.4 to position 1 and keeps
  // 7.6 for its drop-out; position 2 is an unexplained peak; nothing reaches
  // the stutter-only position.
  expectClose(evaluateOne(h, 0, genotypeIndex(3, 0, 0)).logLik,
              logDropout(50, 7.6, 250) + logDensity(1100, 0.4, 250) - 9.0 + std::log(0.05),
              "stutter into an allele position, drop-in elsewhere");
}

TEST(Evaluation, ReplicatesOnTheirOwnParameterSets) {
  // One known contributor (genotype (0,1)) and one unknown, two replicates
  // on different parameter sets with degradation; replicate 0 has two
  // unexplained peaks, replicate 1 none.
  HostModel h = workedExample();
  h.contributorCount = 2;
  h.parameterSetCount = 2;
  h.mixtureProportions = {0.7, 0.3, 0.4, 0.6};  // c + 2 s
  h.peakMean = {1000.0, 2000.0};
  h.peakCv = {0.5, 0.25};
  h.degradationBase = {0.9, 0.8};
  h.stutterProportions = {0, 0, 0, 0};
  h.ibdProbabilities = {1, 0, 0, 1, 0, 0};
  h.knownCount = {1};
  h.knownGenotype = {genotypeIndex(4, 0, 1), -1};
  h.relativeGenotype = {-1, -1};
  h.replicateCount = {2};
  setAlleles(h, {0.1, 0.2, 0.3, 0.4});
  h.detectionThreshold = {50.0, 60.0};
  h.dropinProbability = {0.05, 0.1};
  h.replicateParameterSet = {0, 1};
  // Cells p * 2 + r.
  h.peakHeights = {900, 1500, 700, 1300, 400, 10, 300, 20};
  h.dropinLogDensity = {-1, -2, -3, -4, -5, -6, -7, -8};
  h.fragmentSize = {1.0, 1.5, 2.0, 2.5, 0, 0, 0, 0};
  const CombinationValue v = evaluateOne(h, 0, genotypeIndex(4, 0, 0));
  EXPECT_DOUBLE_EQ(v.prior, 0.01);
  // Shapes: (0.7 + 2 * 0.3) and 0.7 at alleles 0 and 1 in set 0; (0.4 + 2 *
  // 0.6) and 0.4 in set 1; times base^fragment / cv^2.
  const double s00 = 1.3 * std::pow(0.9, 1.0) * 4, s10 = 0.7 * std::pow(0.9, 2.0) * 4;
  const double s01 = 1.6 * std::pow(0.8, 1.5) * 16, s11 = 0.4 * std::pow(0.8, 2.5) * 16;
  const double expected = logDensity(900, s00, 250) + logDensity(700, s10, 250) - 5 - 7 +
                          logDensity(1500, s01, 125) + logDensity(1300, s11, 125) +
                          2 * std::log(0.05) + std::log(0.9);
  expectClose(v.logLik, expected, "per-replicate sets, degradation, drop-in counts");
}

TEST(Evaluation, NoReplicatesGivesThePriorAlone) {
  HostModel h = workedExample();
  h.replicateCount = {0};
  const CombinationValue v = evaluateOne(h, 0, 1);
  EXPECT_EQ(v.prior, 0.5);
  EXPECT_EQ(v.logLik, 0.0);
}

TEST(Evaluation, PriorsChainOverUnknownContributors) {
  // Two unknowns at theta 0.1: the second prior sees both alleles of the
  // first genotype and two more alleles drawn.
  HostModel h = stutterModel();
  setUnknowns(h, {0.6, 0.4});
  h.ibdProbabilities = {1, 0, 0, 0, 1, 0};
  h.relativeGenotype = {-1, genotypeIndex(3, 0, 2)};
  h.fst = {0.1};
  h.typedAlleleTotal = {4.0};
  h.typedAlleleCounts = {1.0, 2.0, 1.0};
  const int first = genotypeIndex(3, 0, 2), second = genotypeIndex(3, 2, 2);
  const CombinationValue v = evaluateOne(h, 0, first + 6 * second);
  double ibd0[] = {1, 0, 0}, ibd1[] = {0, 1, 0};
  const double p0 = prob_relUnknown(h.genotypeAlleles.data(), h.alleleFrequencies.data(), first, -1,
                                    ibd0, 0.1, {1.0, 2.0, 1.0}, 4.0);
  const double p1 = prob_relUnknown(h.genotypeAlleles.data(), h.alleleFrequencies.data(), second,
                                    first, ibd1, 0.1, {2.0, 2.0, 2.0}, 6.0);
  EXPECT_EQ(v.prior, p0 * p1);
}

}  // namespace

namespace {

// Every combination's P and L, with the designated cell `designatedRecipe`
// (-1: none) in a set of its own as the cumulative entry point's sweep
// forms it (its own table filled, or its term from the combination's
// shape), from tables built under the given limits.
std::vector<CombinationValue> everyCombination(HostModel& h, TableLimits limits, int designatedRecipe,
                                               int* directSlots) {
  PreparedTestMarker prepared(h, 0, 2, limits);
  const DesignatedCell designated{0.0, ptr(h.dropinLogCumulative)};
  const SweepPlan plan = buildSweepPlan(prepared.tables);
  *directSlots = 0;
  for (Index o : plan.slotOffset) *directSlots += o < 0;
  DesignatedSet set;
  if (designatedRecipe >= 0) {
    const Index offset = buildDesignatedTable(prepared.tables, designatedRecipe, designated, 2);
    buildDesignatedSet(set, plan, &designatedRecipe, &offset, 1, designated);
    if (set.slot[0] == static_cast<int>(plan.slotRecipe.size())) {
      ADD_FAILURE() << "recipe " << designatedRecipe << " has no slot";
      return {};
    }
  }
  std::vector<CombinationValue> values;
  CombinationCursor cursor(plan);
  cursor.seek(0);
  for (int i = 0; i < h.combinationCount[0]; ++i, cursor.advance()) {
    if (designatedRecipe < 0) {
      values.push_back(cursor.evaluate());
      continue;
    }
    CombinationValue v;
    v.prior = cursor.evaluateDesignated(set, &v.logLik);
    values.push_back(v);
  }
  return values;
}

TEST(Evaluation, CellsWithoutTablesGiveTheSameBits) {
  // Two unknowns over the stutter model: cells reading three positions have
  // 36 patterns, more than the tight limit allows.
  HostModel h = stutterModel();
  setUnknowns(h, {0.6, 0.4});
  h.peakHeights = {900.0, 1100.0, 850.0, 5000.0};
  h.dropinLogCumulative = {-1.0, -2.0, -3.0, -4.0};
  for (int designated : {-1, 1}) {
    int tabulated = 0, direct = 0;
    const auto expected = everyCombination(h, TableLimits{}, designated, &tabulated);
    const auto got = everyCombination(h, TableLimits{9, 30}, designated, &direct);
    EXPECT_EQ(tabulated, 0);
    EXPECT_GT(direct, 0);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(got[i].prior, expected[i].prior) << i;
      EXPECT_EQ(got[i].logLik, expected[i].logLik) << "combination " << i << " designated " << designated;
    }
  }
}

}  // namespace

namespace {

// The choice between tables and direct evaluation: a marker without unknown
// contributors on one replicate is cheaper evaluated directly, one with a
// known contributor and two unknowns over many genotypes is cheaper with
// tables; forced either way,
// every combination keeps its bits, with and without a designated cell.
TEST(Evaluation, TableChoiceByCost) {
  EXPECT_TRUE(directIsCheaper(1, 20, 20));     // one combination: no table pays
  EXPECT_FALSE(directIsCheaper(400, 20, 60));  // 400 combinations over 3 states per cell
  HostModel known = stutterModel();
  known.knownCount = {1};
  known.knownGenotype = {genotypeIndex(3, 1, 2)};
  known.combinationCount = {1};
  HostModel unknowns = stutterModel();
  setAlleles(unknowns, {0.1, 0.15, 0.2, 0.25, 0.3});
  unknowns.positionCount = {6};
  setCells(unknowns, {0.0, 1100.0, 850.0, 400.0, 0.0, 70.0}, {-7.0, -8.0, -9.0, -10.0, -11.0, -12.0});
  unknowns.stutterFrom = {2, 2, 3, 4};
  unknowns.stutterTo = {1, 3, 5, 3};
  // One known contributor and two unknowns: the known signal makes the
  // order of the additions matter.
  setUnknowns(unknowns, {0.45, 0.35, 0.2});
  unknowns.knownCount = {1};
  unknowns.knownGenotype[0] = genotypeIndex(5, 1, 3);
  unknowns.combinationCount = {combinationsOf(unknowns.genotypeCount[0], 2)};
  struct Case {
    HostModel* h;
    bool direct;  // what the estimate chooses
  };
  for (const Case& c : {Case{&known, true}, Case{&unknowns, false}}) {
    for (int designated : {-1, 1}) {
      int byCostDirect = 0, tabulatedDirect = 0, directDirect = 0;
      const auto byCost = everyCombination(*c.h, TableLimits{}, designated, &byCostDirect);
      const auto tabulated =
          everyCombination(*c.h, TableLimits{.choice = TableChoice::tables}, designated, &tabulatedDirect);
      const auto direct =
          everyCombination(*c.h, TableLimits{.choice = TableChoice::direct}, designated, &directDirect);
      const int slots = directDirect;
      ASSERT_GT(slots, 0);
      EXPECT_EQ(tabulatedDirect, 0);
      EXPECT_EQ(byCostDirect, c.direct ? slots : 0) << "designated " << designated;
      ASSERT_EQ(byCost.size(), static_cast<std::size_t>(c.h->combinationCount[0]));
      for (std::size_t i = 0; i < byCost.size(); ++i) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(tabulated[i].logLik), std::bit_cast<std::uint64_t>(direct[i].logLik))
            << "combination " << i << " designated " << designated;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(tabulated[i].prior), std::bit_cast<std::uint64_t>(direct[i].prior));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(byCost[i].logLik), std::bit_cast<std::uint64_t>(direct[i].logLik));
      }
    }
  }
}

// A marker without unknown contributors is evaluated straight from its work
// set in allcomb1: its L has the bits of its sweep's (with tables or
// without), and the call adds what the sweep's sum, or its shifted sum
// where that underflows, gives. Over generated models whose first marker
// has one combination (every peak also scaled up, so that L falls to the
// underflow and below -746), with stutter-only cells among them.
// (A NaN is any NaN: which operand's sign a sum of two NaNs carries is the
// compiler's choice of operand order.)
TEST(Evaluation, SingleCombinationAsItsSweep) {
  const auto same = [](double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) || (std::isnan(a) && std::isnan(b));
  };
  int markers = 0, underflows = 0, stutterOnly = 0;
  for (std::uint64_t seed = 0; seed < 1500; ++seed) {
    HostModel h = generateModel(seed);
    if (h.markerCount == 0 || h.knownCount[0] != h.contributorCount || h.combinationCount[0] != 1 || h.replicateCount[0] == 0) continue;
    h.markerCount = 1;
    for (double scale : {1.0, 30.0, 400.0}) {
      HostModel scaled = h;
      for (double& height : scaled.peakHeights) height *= scale;
      int threads = 1;
      const ModelView model = viewOf(scaled, threads);
      const GammaConstants constants = buildGammaConstants(model.peakMean, model.peakCv, model.degradationBase, model.parameterSetCount[0]);
      const MarkerWorkSet work = buildMarkerWorkSet(0, model, constants);
      SingleCombinationScratch scratch;
      const double logLik = singleCombinationLogLik(work, model, constants, scratch);
      double sum = 0.0, shifted = 0.0;
      for (TableChoice choice : {TableChoice::tables, TableChoice::direct}) {
        const MarkerTables tables = buildMarkerTables(work, model, constants, 1, {.choice = choice});
        const SweepPlan plan = buildSweepPlan(tables);
        CombinationCursor cursor(plan);
        const CombinationValue v = cursor.evaluate();
        ASSERT_EQ(v.prior, 1.0);
        ASSERT_TRUE(same(logLik, v.logLik))
            << "seed " << seed << " scale " << scale << ": " << logLik << " against " << v.logLik;
        sum = sweepSum(plan, 1);
        shifted = sweepLogSum(plan, 1);
        stutterOnly += scale == 1.0 && choice == TableChoice::direct &&
                       std::any_of(tables.recipes.begin(), tables.recipes.end(),
                                   [](const CellRecipe& r) { return !r.ownShape && !r.positions.empty(); });
      }
      const bool underflow = sum >= 0.0 && sum < DBL_MIN && std::isfinite(shifted);
      const double expected = underflow ? shifted : std::log(sum);
      const double got = allcomb1(scaled, 1);
      EXPECT_TRUE(same(got, expected))
          << "seed " << seed << " scale " << scale << ": " << got << " against " << expected;
      ++markers;
      underflows += underflow;
    }
  }
  EXPECT_GT(markers, 50);
  EXPECT_GT(underflows, 5);
  EXPECT_GT(stutterOnly, 3);
}

}  // namespace
