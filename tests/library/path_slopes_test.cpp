// The allele-count path's gradient against the enumeration's (the path
// forced off) on generated models that the path takes and on a table of
// models of two to five unknowns, and against central differences of the
// value; the same bits on one thread and on teams of several.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "allele_count/allele_count_sum.h"
#include "interface/allcomb.h"
#include "support/examples.h"
#include "support/generator.h"
#include "support/gradient_check.h"
#include "support/model_view.h"
#include "support/path_underflow.h"

namespace pellorin::test {
namespace {

// What the path's markers of a model have, for the tally of what the
// comparisons covered.
struct Covered {
  int models = 0, relativeFirst = 0, replicates2to4 = 0, backStutter = 0, forwardStutter = 0, degradation = 0,
      dropin = 0, theta = 0;
  int unknowns[6] = {};
};

// The most unknowns among the markers that the path takes (forced on),
// 0 for none; what they have is added to covered.
int pathUnknowns(HostModel& h, Covered* covered = nullptr) {
  int threads = 1, most = 0;
  const ModelView model = viewOf(h, threads);
  const GammaConstants constants =
      buildGammaConstants(model.peakMean, model.peakCv, model.degradationBase, model.parameterSetCount[0]);
  bool relative = false, replicates = false, back = false, forward = false, degraded = false, dropin = false,
       theta = false;
  for (int m = 0; m < h.markerCount; ++m) {
    if (h.combinationCount[m] <= 0) continue;
    const MarkerWorkSet work = buildMarkerWorkSet(m, model, constants);
    const AlleleCountSumPlan plan = planAlleleCountSum(work, model, AlleleCountSumUse::always);
    if (!plan.applies()) continue;
    most = std::max(most, work.unknownCount);
    relative = relative || plan.relativeFirst;
    replicates = replicates || (work.replicateCount >= 2 && work.replicateCount <= 4);
    for (int j = 0; j < model.stutterRelationCount[m]; ++j) {
      const int type = model.stutterType[model.stutterEntry(m, j)];
      back = back || (type == 0 && model.stutterProportions[0] > 0.0);
      forward = forward || (type == 1 && model.stutterProportions[1] > 0.0);
    }
    for (int r = 0; r < work.replicateCount; ++r) {
      const int set = model.replicateParameterSet[model.replicateOffset[m] + r];
      degraded = degraded || model.degradationBase[set] != 1.0;
      dropin = dropin || model.dropinProbability[model.replicateOffset[m] + r] > 0.0;
    }
    theta = theta || work.theta > 0.0;
  }
  if (covered && most >= 2) {
    ++covered->models;
    covered->relativeFirst += relative;
    covered->replicates2to4 += replicates;
    covered->backStutter += back;
    covered->forwardStutter += forward;
    covered->degradation += degraded;
    covered->dropin += dropin;
    covered->theta += theta;
    ++covered->unknowns[most];
  }
  return most;
}

// The largest difference of the path's slopes from the enumeration's,
// relative to the larger of the slope and 1e-3 of the model's largest
// slope (a slope that is nearly 0 next to the others is compared with
// them).
double worstDifference(const Gradient& path, const Gradient& enumerated) {
  double largest = 0.0, worst = 0.0;
  for (double s : enumerated.slopes) largest = std::max(largest, std::fabs(s));
  for (std::size_t j = 0; j < path.slopes.size(); ++j) {
    const double scale = std::max(std::fabs(enumerated.slopes[j]), 1e-3 * largest);
    if (scale == 0.0) continue;
    worst = std::max(worst, std::fabs(path.slopes[j] - enumerated.slopes[j]) / scale);
  }
  return worst;
}

// The path's gradient (forced on) against the enumeration's (forced off):
// the same value to rounding, every slope within 1e-9.
void compareWithEnumeration(HostModel& h, const std::string& name) {
  const Gradient enumerated = gradientOf(h, 1, AlleleCountSumUse::never);
  const Gradient path = gradientOf(h, 1, AlleleCountSumUse::always);
  ASSERT_TRUE(std::isfinite(enumerated.value)) << name;
  EXPECT_NEAR(path.value, enumerated.value, 1e-12 * std::max(1.0, std::fabs(enumerated.value))) << name;
  EXPECT_LT(worstDifference(path, enumerated), 1e-9) << name;
}

TEST(PathSlopes, AgreeWithTheEnumerationOnGeneratedModels) {
  Covered covered;
  for (std::uint64_t seed = 1; seed <= 1500 && !HasFailure(); ++seed) {
    HostModel h = generateModel(seed);
    if (pathUnknowns(h) < 2) continue;
    if (!std::isfinite(allcomb1(h, 1))) continue;
    pathUnknowns(h, &covered);
    compareWithEnumeration(h, "seed " + std::to_string(seed));
  }
  // What the comparisons covered.
  std::printf("models %d: relative of the first unknown %d, 2-4 replicates %d, back stutter %d, forward %d, "
              "degradation %d, drop-in %d, theta %d; 2/3/4 unknowns %d/%d/%d\n",
              covered.models, covered.relativeFirst, covered.replicates2to4, covered.backStutter,
              covered.forwardStutter, covered.degradation, covered.dropin, covered.theta, covered.unknowns[2],
              covered.unknowns[3], covered.unknowns[4]);
  EXPECT_GT(covered.models, 300);
  for (int n : {covered.relativeFirst, covered.replicates2to4, covered.backStutter, covered.forwardStutter,
                covered.degradation, covered.dropin, covered.theta, covered.unknowns[2], covered.unknowns[3],
                covered.unknowns[4]})
    EXPECT_GT(n, 10);
}

// One marker of `alleles` alleles (frequencies rising with the allele),
// `unknowns` unknown contributors in decreasing proportions, `replicates`
// replicates with peaks at most alleles (one allele seen in some
// replicates only), a ladder of back (type 0) and forward (type 1)
// stutter, degradation over fragment sizes rising with the allele,
// drop-in, theta with typed counts, and a typed relative of the first
// unknown.
struct PathCase {
  const char* name;
  int unknowns, alleles, replicates;
  bool back, forward, degradation, relative;
  double theta, dropin;
};

HostModel pathCaseModel(const PathCase& c) {
  const int A = c.alleles, U = c.unknowns, R = c.replicates;
  HostModel h = workedExample();
  std::vector<double> frequencies(A);
  for (int a = 0; a < A; ++a) frequencies[a] = (a + 1.0) / (A * (A + 1) / 2.0);
  setAlleles(h, frequencies);
  std::vector<double> mixture(U);
  for (int k = 0; k < U; ++k) mixture[k] = (U - k) / (U * (U + 1) / 2.0);
  setUnknowns(h, mixture);
  h.peakMean = {900.0};
  h.peakCv = {0.35};
  h.replicateCount = {R};
  h.detectionThreshold.assign(R, 50.0);
  h.dropinProbability.assign(R, c.dropin);
  h.replicateParameterSet.assign(R, 0);
  const double pattern[] = {1400.0, 0.0, 700.0, 320.0, 1100.0, 0.0};
  std::vector<double> heights;
  for (int q = 0; q < A; ++q)
    for (int r = 0; r < R; ++r) heights.push_back(pattern[q % 6] == 0.0 && r == 1 ? 90.0 : pattern[q % 6] * (1.0 + 0.1 * r));
  setCells(h, heights, std::vector<double>(heights.size(), -7.0));
  if (c.degradation) {
    h.degradationBase = {0.85};
    for (int q = 0; q < A; ++q)
      for (int r = 0; r < R; ++r) h.fragmentSize[q * R + r] = 1.0 + 0.4 * q;
  }
  h.stutterProportions = {c.back ? 0.08 : 0.0, c.forward ? 0.03 : 0.0};
  h.stutterFrom.clear();
  h.stutterTo.clear();
  h.stutterType.clear();
  for (int q = 0; q + 1 < A; ++q) {
    if (c.back) h.stutterFrom.push_back(q + 1), h.stutterTo.push_back(q), h.stutterType.push_back(0);
    if (c.forward) h.stutterFrom.push_back(q), h.stutterTo.push_back(q + 1), h.stutterType.push_back(1);
  }
  h.stutterRelationCount = {static_cast<int>(h.stutterFrom.size())};
  h.fst = {c.theta};
  if (c.theta > 0.0) {
    h.typedAlleleCounts.assign(A, 0.0);
    h.typedAlleleCounts[0] = 1.0;
    h.typedAlleleCounts[A - 1] = 2.0;
    h.typedAlleleTotal = {3.0};
  }
  if (c.relative) {
    h.relativeGenotype[0] = genotypeIndex(A, 0, A - 1);
    h.ibdProbabilities[0] = 0.25, h.ibdProbabilities[1] = 0.5, h.ibdProbabilities[2] = 0.25;
  }
  return h;
}

const PathCase pathCases[] = {
    {"two unknowns, back stutter, two replicates", 2, 5, 2, true, false, false, false, 0.0, 0.0},
    {"three unknowns, both stutters, theta, drop-in", 3, 5, 2, true, true, false, false, 0.02, 0.05},
    {"four unknowns, degradation, three replicates", 4, 4, 3, true, true, true, false, 0.01, 0.0},
    {"five unknowns, four replicates, drop-in", 5, 3, 4, true, true, true, false, 0.01, 0.05},
    {"relative of the first of three unknowns", 3, 5, 2, true, true, false, true, 0.03, 0.05},
    {"relative of the first of five unknowns", 5, 4, 2, true, true, true, true, 0.01, 0.05},
};

TEST(PathSlopes, AgreeWithTheEnumerationAndDifferencesOnATable) {
  for (const PathCase& c : pathCases) {
    HostModel h = pathCaseModel(c);
    int threads = 1;
    const ModelView model = viewOf(h, threads);
    const GammaConstants constants =
        buildGammaConstants(model.peakMean, model.peakCv, model.degradationBase, model.parameterSetCount[0]);
    const AlleleCountSumPlan plan =
        planAlleleCountSum(buildMarkerWorkSet(0, model, constants), model, AlleleCountSumUse::always);
    ASSERT_TRUE(plan.applies()) << c.name;
    EXPECT_EQ(plan.relativeFirst, c.relative) << c.name;
    compareWithEnumeration(h, c.name);
    EXPECT_GT(compareWithDifferences(h, c.name, AlleleCountSumUse::always), 0) << c.name;
  }
}

// The casework shapes with four and five unknowns, whose markers the
// path takes as the fit calls it, against central differences.
TEST(PathSlopes, AgreeWithDifferencesOnManyUnknowns) {
  for (const std::string name : {"many4", "many5"}) {
    HostModel h = benchmarkWorkload(name);
    h.markerCount = std::min(h.markerCount, name == "many5" ? 1 : 2);
    EXPECT_GT(compareWithDifferences(h, name), 0) << name;
  }
}

// One thread and teams of several: the same bits, where a team of two or
// more really ran the backward pass's steps, its shares per factor entry
// and per cell pattern, and the weighted slopes (a
// heavy five-unknown marker), and the light markers side by side.
TEST(PathSlopes, SameBitsOnTeamsOfThreads) {
  for (const std::string name : {"many5", "many4"}) {
    HostModel h = benchmarkWorkload(name);
    h.markerCount = std::min(h.markerCount, name == "many5" ? 1 : 6);
    TeamWidths one, three;
    const Gradient serial = gradientOf(h, 1, AlleleCountSumUse::always, &one);
    const Gradient threaded = gradientOf(h, 3, AlleleCountSumUse::always, &three);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(serial.value), std::bit_cast<std::uint64_t>(threaded.value)) << name;
    EXPECT_EQ(serial.slopes, threaded.slopes) << name;
    const RegionKind backward[] = {RegionKind::pathBackward, RegionKind::pathShares, RegionKind::pathCellShares};
    for (RegionKind kind : backward) EXPECT_EQ(one[kind], 1) << name;
    EXPECT_EQ(one[RegionKind::pathSlopes], 1) << name;
    EXPECT_GE(three[RegionKind::pathSlopes], 2) << name;
    if (name == "many5") {
      // The cell patterns' shares are too little work for a team but in
      // the eager build.
      for (RegionKind kind : backward) {
        if (kind != RegionKind::pathCellShares || workPerThread == 1) {
          EXPECT_GE(three[kind], 2) << name << " " << static_cast<int>(kind);
        }
      }
    } else {
      EXPECT_GE(three[RegionKind::pathSideBySide], 2) << name;
    }
  }
}

// Where the plain run underflows (a cv of 0.01, with a mean of 10 or 10^5)
// the path's value comes from the wide run and its slopes from central
// differences of the wide run's value (one-sided at a stutter proportion
// of 0): within 1e-5 of the enumeration's
// slopes (forced off), the value the total entry point's; the same bits
// on one thread and on a team of three that really ran.
TEST(PathSlopes, WhereThePlainRunUnderflowsFromDifferencesOfTheWideRun) {
  struct Extreme {
    const char* name;
    double cv, mean;
    bool noForwardStutter = false;  // its proportion 0, at its domain's edge: a one-sided difference
  };
  const PathCase shape = {"four unknowns", 4, 4, 2, true, true, true, false, 0.01, 0.0};
  for (const Extreme& x : {Extreme{"cv 0.01", 0.01, 900.0}, Extreme{"cv 0.01, mean 10", 0.01, 10.0},
                           Extreme{"cv 0.01, mean 1e5", 0.01, 1e5},
                           Extreme{"cv 0.01, forward stutter 0", 0.01, 900.0, true}}) {
    HostModel h = pathCaseModel(shape);
    h.peakCv = {x.cv};
    h.peakMean = {x.mean};
    if (x.noForwardStutter) h.stutterProportions[1] = 0.0;
    ASSERT_TRUE(plainRunUnderflows(h, 0)) << x.name;
    const Gradient enumerated = gradientOf(h, 1, AlleleCountSumUse::never);
    TeamWidths one, three;
    const Gradient path = gradientOf(h, 1, AlleleCountSumUse::always, &one);
    ASSERT_TRUE(std::isfinite(enumerated.value)) << x.name;
    int threads = 1;
    double total = 0.0;
    addTotalLogLikelihood(viewOf(h, threads), &total, AlleleCountSumUse::always, Workers{1, 1});
    EXPECT_EQ(std::bit_cast<std::uint64_t>(path.value), std::bit_cast<std::uint64_t>(total)) << x.name;
    EXPECT_NEAR(path.value, enumerated.value, 1e-12 * std::fabs(enumerated.value)) << x.name;
    EXPECT_LT(worstDifference(path, enumerated), 1e-5) << x.name;
    const Gradient threaded = gradientOf(h, 3, AlleleCountSumUse::always, &three);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(path.value), std::bit_cast<std::uint64_t>(threaded.value)) << x.name;
    EXPECT_EQ(path.slopes, threaded.slopes) << x.name;
    // Neither run enumerated the marker, and the team's wide runs really
    // ran on several threads.
    EXPECT_EQ(one[RegionKind::slopeSweep], 0) << x.name;
    EXPECT_EQ(three[RegionKind::slopeSweep], 0) << x.name;
    EXPECT_GE(three[RegionKind::pathStep], 2) << x.name;
    std::printf("%s: slopes within %.2g of the enumeration's\n", x.name, worstDifference(path, enumerated));
  }
}

}  // namespace
}  // namespace pellorin::test
