// The allele-count path against the enumeration: every marker of the
// generated models where the path applies, forced on, agrees with the
// enumerated total to 1e-12 relative; each structural condition falls back;
// at parameter values where its plain run underflows it keeps the marker
// (the wide run); values outside the model give the marker back to the
// enumeration; threads change nothing.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/bits.h"
#include "interface/allcomb.h"
#include "interface/cumulative.h"
#include "allele_count/allele_count_sum.h"
#include "allele_count/path.h"
#include "parallel/sweep.h"
#include "parallel/team.h"
#include "parallel/worker_count.h"
#include "support/examples.h"
#include "support/generator.h"
#include "support/model_view.h"
#include "support/path_underflow.h"

namespace {

using namespace pellorin;
using namespace pellorin::test;
using Fallback = AlleleCountSumFallback;

// The enumerated log total of marker m, as allcomb1 folds it.
double enumeratedLogSum(HostModel& h, int m) {
  const PreparedTestMarker p(h, m, 1);
  const SweepPlan plan = buildSweepPlan(p.tables);
  const int n = p.model.combinationCount[m];
  const double sum = sweepSum(plan, n);
  if (sum >= 0.0 && sum < DBL_MIN) {
    const double shifted = sweepLogSum(plan, n);
    if (std::isfinite(shifted)) return shifted;
  }
  return std::log(sum);
}

AlleleCountSumPlan planOf(HostModel& h, int m, AlleleCountSumUse use = AlleleCountSumUse::always,
                          AlleleCountSumLimits limits = {}) {
  int threads = 1;
  const ModelView model = viewOf(h, threads);
  const GammaConstants constants = buildGammaConstants(model.peakMean, model.peakCv, model.degradationBase, model.parameterSetCount[0]);
  const MarkerWorkSet work = buildMarkerWorkSet(m, model, constants);
  return planAlleleCountSum(work, model, use, limits);
}

// The path's log total of marker m, forced on; nothing when it does not
// apply or gives the marker back; teams, if given, gets the teams of its
// regions.
std::optional<double> pathLogSum(HostModel& h, int m, int threads = 1, TeamWidths* teams = nullptr) {
  const AlleleCountSumPlan plan = planOf(h, m);
  if (!plan.applies()) return std::nullopt;
  const PreparedTestMarker p(h, m, threads, plan.tableLimits);
  const AlleleCountSumPlan planHere = planAlleleCountSum(p.work, p.model, AlleleCountSumUse::always);
  return alleleCountLogSum(planHere, p.tables, Workers{threads, threads, teams});
}

double totalWith(HostModel& h, AlleleCountSumUse use, int threads = 1) {
  const ModelView model = viewOf(h, threads);
  double logLik = 0.0;
  addTotalLogLikelihood(model, &logLik, use, applyWorkerCount(model.threadCount[0]));
  return logLik;
}

// loglikGamma_cumprob's cells, unwritten ones NaN.
std::vector<double> cellsWith(HostModel& h, AlleleCountSumUse use, int threads = 1) {
  const ModelView model = viewOf(h, threads);
  std::vector<double> out(cellSlotCount(h), std::nan(""));
  cumulativeLikelihoods(model, 0.0, ptr(h.dropinLogCumulative), out.data(), use,
                        applyWorkerCount(model.threadCount[0]));
  return out;
}

struct Tally {
  int applied = 0, givenBack = 0, enumerated = 0;
  int cellsDiffering = 0;  // cumprob cells the path gave, seen by their last bits
};

void compareEveryMarker(std::uint64_t firstSeed, int models, const GeneratorOptions& options, Tally& tally) {
  for (int k = 0; k < models; ++k) {
    const std::uint64_t seed = firstSeed + k;
    HostModel h = generateModel(seed, options);
    for (int m = 0; m < h.markerCount; ++m) {
      if (h.combinationCount[m] <= 0) continue;
      const std::optional<double> path = pathLogSum(h, m);
      if (!planOf(h, m).applies()) {
        ++tally.enumerated;
        continue;
      }
      if (!path) {
        ++tally.givenBack;
        continue;
      }
      ++tally.applied;
      const double expected = enumeratedLogSum(h, m);
      // 1e-12 relative in the sum is 1e-12 absolute in its logarithm.
      ASSERT_NEAR(*path, expected, 1e-12) << "seed " << seed << " marker " << m;
    }
    // The entry point with the path forced on and off.
    const double on = totalWith(h, AlleleCountSumUse::always), off = totalWith(h, AlleleCountSumUse::never);
    if (std::isfinite(off)) ASSERT_NEAR(on, off, 1e-12 * std::max(1.0, std::fabs(off))) << "seed " << seed;
    else ASSERT_EQ(std::isnan(on), std::isnan(off)) << "seed " << seed << " " << on << " " << off;
    // The cumulative entry point likewise, cell by cell.
    const std::vector<double> cellsOn = cellsWith(h, AlleleCountSumUse::always);
    const std::vector<double> cellsOff = cellsWith(h, AlleleCountSumUse::never);
    for (std::size_t i = 0; i < cellsOn.size(); ++i) {
      if (std::isnan(cellsOff[i]) || std::isinf(cellsOff[i])) {
        ASSERT_TRUE(cellsOn[i] == cellsOff[i] || (std::isnan(cellsOn[i]) && std::isnan(cellsOff[i])))
            << "seed " << seed << " cell " << i;
        continue;
      }
      ASSERT_NEAR(cellsOn[i], cellsOff[i], 1e-12 * std::fabs(cellsOff[i])) << "seed " << seed << " cell " << i;
      if (cellsOn[i] != cellsOff[i]) ++tally.cellsDiffering;
    }
  }
}

TEST(AlleleCountSum, AgreesWithEnumerationOnGeneratedModels) {
  Tally tally;
  compareEveryMarker(1, 1500, {}, tally);
  GeneratorOptions fractional;
  fractional.fractionalTypedCounts = true;
  compareEveryMarker(500001, 300, fractional, tally);
  GeneratorOptions large;
  large.largeMarkers = true;
  large.maxCombinations = 20000;
  compareEveryMarker(900001, 60, large, tally);
  // The comparison must not be vacuous.
  EXPECT_GT(tally.applied, 1000);
  EXPECT_GT(tally.cellsDiffering, 1000);
  std::printf("markers: %d by the path, %d given back, %d enumerated; cumprob cells by the path: %d\n",
              tally.applied, tally.givenBack, tally.enumerated, tally.cellsDiffering);
}

// Two unknowns over four alleles, back and forward stutter in a ladder,
// theta with typed counts: the path applies.
HostModel ladder() {
  HostModel h = workedExample();
  setAlleles(h, {0.1, 0.2, 0.3, 0.4});
  setUnknowns(h, {0.6, 0.4});
  h.fst = {0.03};
  h.typedAlleleCounts = {1.0, 0.0, 2.0, 1.0};
  h.typedAlleleTotal = {4.0};
  h.stutterProportions = {0.1, 0.05};
  h.stutterRelationCount = {6};
  h.stutterFrom = {1, 2, 3, 0, 1, 2};
  h.stutterTo = {0, 1, 2, 1, 2, 3};
  h.stutterType = {0, 0, 0, 1, 1, 1};
  setCells(h, {600.0, 0.0, 900.0, 300.0}, {-7.0, -7.0, -7.0, -7.0});
  return h;
}

TEST(AlleleCountSum, FallsBackWhereTheStructureDoesNotAllowIt) {
  {
    HostModel h = ladder();
    ASSERT_EQ(planOf(h, 0).fallback, Fallback::none);
    ASSERT_NEAR(*pathLogSum(h, 0), enumeratedLogSum(h, 0), 1e-12);
  }
  struct Case {
    std::string name;
    void (*change)(HostModel&);
    Fallback expected;
  };
  const std::vector<Case> cases = {
      {"every contributor known",
       [](HostModel& h) {
         h.knownGenotype = {1, 4};
         h.knownCount = {2};
         h.combinationCount = {1};
       },
       Fallback::noUnknown},
      {"combinationCount is not G^U", [](HostModel& h) { h.combinationCount = {99}; }, Fallback::combinationCount},
      {"a pair missing",
       [](HostModel& h) {
         h.genotypeCount = {9};
         h.combinationCount = {81};
       },
       Fallback::genotypeTable},
      {"a pair twice",
       [](HostModel& h) {
         h.genotypeAlleles[2 * 9] = 0, h.genotypeAlleles[2 * 9 + 1] = 1;  // (3,3) becomes (0,1)
         for (int p = 0; p < 4; ++p) h.genotypeAlleleCounts[9 * 4 + p] = (p == 0) + (p == 1);
       },
       Fallback::genotypeTable},
      {"a count row disagrees with its pair", [](HostModel& h) { h.genotypeAlleleCounts[4 * 4 + 1] = 1; },
       Fallback::genotypeTable},
      {"the second unknown with a typed relative",
       [](HostModel& h) {
         h.relativeGenotype = {-1, 3};
         h.ibdProbabilities[3] = 0.5, h.ibdProbabilities[4] = 0.5;
       },
       Fallback::relative},
  };
  for (const Case& c : cases) {
    HostModel h = ladder();
    c.change(h);
    EXPECT_EQ(planOf(h, 0).fallback, c.expected) << c.name;
    // The entry point still gives the enumeration's value.
    EXPECT_EQ(totalWith(h, AlleleCountSumUse::always), totalWith(h, AlleleCountSumUse::never)) << c.name;
  }
  {
    // A relative of the first unknown: its genotype is enumerated around
    // the path. Of the only unknown: nothing is left for the path.
    HostModel h = ladder();
    h.relativeGenotype = {6, -1};
    h.ibdProbabilities[0] = 0.25, h.ibdProbabilities[1] = 0.5, h.ibdProbabilities[2] = 0.25;
    const AlleleCountSumPlan plan = planOf(h, 0);
    EXPECT_EQ(plan.fallback, Fallback::none);
    EXPECT_TRUE(plan.relativeFirst);
    EXPECT_NEAR(*pathLogSum(h, 0), enumeratedLogSum(h, 0), 1e-12);
    HostModel one = workedExample();
    one.relativeGenotype = {1};
    one.ibdProbabilities = {0.25, 0.5, 0.25};
    EXPECT_EQ(planOf(one, 0).fallback, Fallback::relative);
  }
  {
    // Either orientation of a pair and any order of the rows: the path applies.
    HostModel h = ladder();
    std::swap(h.genotypeAlleles[2 * 1], h.genotypeAlleles[2 * 1 + 1]);  // (1,0)
    for (int i = 0; i < 2; ++i) std::swap(h.genotypeAlleles[2 * 2 + i], h.genotypeAlleles[2 * 7 + i]);
    for (int p = 0; p < 4; ++p) std::swap(h.genotypeAlleleCounts[2 * 4 + p], h.genotypeAlleleCounts[7 * 4 + p]);
    EXPECT_EQ(planOf(h, 0).fallback, Fallback::none);
    EXPECT_NEAR(*pathLogSum(h, 0), enumeratedLogSum(h, 0), 1e-12);
  }
  {
    HostModel h = ladder();
    AlleleCountSumLimits tight;
    tight.stateEntries = 50;  // 10^2 states with two positions open
    EXPECT_EQ(planOf(h, 0, AlleleCountSumUse::always, tight).fallback, Fallback::memory);
    tight = {};
    tight.termEntries = 150;
    EXPECT_EQ(planOf(h, 0, AlleleCountSumUse::always, tight).fallback, Fallback::memory);
    tight = {};
    tight.stepEntries = 99;
    EXPECT_EQ(planOf(h, 0, AlleleCountSumUse::always, tight).fallback, Fallback::memory);
  }
  {
    // Automatically only where it is expected to be cheaper: not for one
    // unknown over two alleles, but for four unknowns over eight.
    HostModel h = workedExample();
    EXPECT_EQ(planOf(h, 0, AlleleCountSumUse::automatic).fallback, Fallback::costlier);
    EXPECT_EQ(planOf(h, 0, AlleleCountSumUse::never).fallback, Fallback::disabled);
    HostModel many = ladder();
    setAlleles(many, {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.2, 0.2});
    setUnknowns(many, {0.4, 0.3, 0.2, 0.1});
    setCells(many, {600, 0, 900, 300, 0, 0, 200, 50}, std::vector<double>(8, -7.0));
    EXPECT_EQ(planOf(many, 0, AlleleCountSumUse::automatic).fallback, Fallback::none);
  }
}

// Parameter values at the fit's bounds and beyond, on every parameter set.
struct ExtremeParameters {
  const char* name;
  double cv = 0.0, mean = 0.0, proportion = 0.0;  // 0: as generated
};

void setExtreme(HostModel& h, const ExtremeParameters& x) {
  for (double& cv : h.peakCv)
    if (x.cv > 0.0) cv = x.cv;
  for (double& mean : h.peakMean)
    if (x.mean > 0.0) mean = x.mean;
  // The last contributor's proportion (an unknown wherever one is).
  if (x.proportion > 0.0 && h.contributorCount > 0)
    for (int s = 0; s < h.parameterSetCount; ++s)
      h.mixtureProportions[s * h.contributorCount + h.contributorCount - 1] = x.proportion;
}

// At a cv of 0.01 the cell factors of one step lie tens of thousands of
// e-folds apart, so the states that lead to the total lie far below the
// state's largest entry and the plain run loses them all; a mean of 10 or
// 10^5 or a proportion of 1e-6 does the same to fewer markers. The path
// keeps every such marker (the wide run, an exponent per entry) and agrees
// with the enumeration, marker by marker and through both entry points
// forced on and off; it gives a marker back only where the enumeration's
// total is not a positive number (a factor outside the model, a zero
// total).
TEST(AlleleCountSum, KeptAtExtremeParameters) {
  const std::vector<ExtremeParameters> settings = {
      {"cv 0.01", 0.01}, {"cv 2", 2.0}, {"mean 10", 0.0, 10.0}, {"mean 1e5", 0.0, 1e5},
      {"proportion 1e-6", 0.0, 0.0, 1e-6}, {"cv 0.01, mean 10", 0.01, 10.0}, {"cv 0.01, mean 1e5", 0.01, 1e5},
      {"cv 2, mean 1e5, proportion 1e-6", 2.0, 1e5, 1e-6},
  };
  GeneratorOptions large;
  large.largeMarkers = true;
  large.maxCombinations = 20000;
  for (const ExtremeParameters& x : settings) {
    int applied = 0, kept = 0;
    for (const auto& [firstSeed, models, options] :
         {std::tuple{std::uint64_t{1}, 250, GeneratorOptions{}}, std::tuple{std::uint64_t{900001}, 25, large}}) {
      for (int k = 0; k < models; ++k) {
        const std::uint64_t seed = firstSeed + k;
        HostModel h = generateModel(seed, options);
        setExtreme(h, x);
        for (int m = 0; m < h.markerCount; ++m) {
          if (h.combinationCount[m] <= 0 || !planOf(h, m).applies()) continue;
          const std::optional<double> path = pathLogSum(h, m);
          const double expected = enumeratedLogSum(h, m);
          if (!std::isfinite(expected)) {
            ASSERT_FALSE(path.has_value()) << x.name << " seed " << seed << " marker " << m;
            continue;
          }
          ASSERT_TRUE(path.has_value()) << x.name << " seed " << seed << " marker " << m;
          ASSERT_NEAR(*path, expected, 1e-13 * std::max(1.0, std::fabs(expected)))
              << x.name << " seed " << seed << " marker " << m;
          ++applied;
          kept += plainRunUnderflows(h, m);
        }
        const double on = totalWith(h, AlleleCountSumUse::always), off = totalWith(h, AlleleCountSumUse::never);
        if (std::isfinite(off)) ASSERT_NEAR(on, off, 1e-13 * std::max(1.0, std::fabs(off))) << x.name << " seed " << seed;
        else ASSERT_EQ(std::isnan(on), std::isnan(off)) << x.name << " seed " << seed << " " << on << " " << off;
        const std::vector<double> cellsOn = cellsWith(h, AlleleCountSumUse::always);
        const std::vector<double> cellsOff = cellsWith(h, AlleleCountSumUse::never);
        for (std::size_t i = 0; i < cellsOn.size(); ++i) {
          if (!std::isfinite(cellsOff[i])) {
            ASSERT_TRUE(cellsOn[i] == cellsOff[i] || (std::isnan(cellsOn[i]) && std::isnan(cellsOff[i])))
                << x.name << " seed " << seed << " cell " << i;
            continue;
          }
          ASSERT_NEAR(cellsOn[i], cellsOff[i], 1e-13 * std::max(1.0, std::fabs(cellsOff[i])))
              << x.name << " seed " << seed << " cell " << i;
        }
      }
    }
    EXPECT_GT(applied, 200) << x.name;
    if (x.cv == 0.01) {
      EXPECT_GT(kept, 50) << x.name;  // markers whose plain run underflowed
    }
    std::printf("%s: %d markers by the path, %d of them where the plain run underflowed\n", x.name, applied, kept);
  }
  // Three large peaks for one unknown that holds two alleles: every
  // combination explains one by a drop-in of density e^-20000 (or e^-730,
  // a total that the plain run holds only as a subnormal), far below the
  // product of the cells' best terms.
  for (const double dropin : {-20000.0, -730.0}) {
    HostModel h = workedExample();
    setAlleles(h, {0.3, 0.3, 0.4});
    setCells(h, {1000.0, 1000.0, 1000.0}, {dropin, dropin, dropin});
    EXPECT_TRUE(plainRunUnderflows(h, 0)) << dropin;
    const std::optional<double> path = pathLogSum(h, 0);
    ASSERT_TRUE(path.has_value()) << dropin;
    EXPECT_NEAR(*path, enumeratedLogSum(h, 0), 1e-13 * std::fabs(dropin)) << dropin;
  }
}

TEST(AlleleCountSum, ValuesOutsideTheModelGoBackToTheEnumeration) {
  struct Case {
    std::string name;
    void (*change)(HostModel&);
  };
  const std::vector<Case> cases = {
      {"a negative frequency", [](HostModel& h) { h.alleleFrequencies[1] = -0.5; }},
      {"a NaN cell term", [](HostModel& h) { h.dropinLogDensity[1] = std::nan(""); }},
      {"a zero denominator",
       [](HostModel& h) {
         h.fst = {1.0};  // the first draw's (0 - 1) theta + 1
         h.typedAlleleTotal = {0.0};
       }},
  };
  for (const Case& c : cases) {
    HostModel h = workedExample();
    c.change(h);
    ASSERT_TRUE(planOf(h, 0).applies()) << c.name;
    EXPECT_FALSE(pathLogSum(h, 0).has_value()) << c.name;
    const double on = totalWith(h, AlleleCountSumUse::always), off = totalWith(h, AlleleCountSumUse::never);
    EXPECT_TRUE(on == off || (std::isnan(on) && std::isnan(off))) << c.name << " " << on << " " << off;
  }
}

// The log of marker m's total from every combination's prior and
// log-likelihood as the enumeration evaluates them, added in long double
// around `shift` (near the log total): a reference for the summation.
long double longDoubleLogSum(HostModel& h, int m, double shift) {
  const PreparedTestMarker p(h, m, 1);
  const SweepPlan plan = buildSweepPlan(p.tables);
  CombinationCursor cursor(plan);
  cursor.seek(0);
  long double sum = 0.0L;
  for (int i = 0; i < h.combinationCount[m]; ++i, cursor.advance()) {
    const CombinationValue v = cursor.evaluate();
    sum += static_cast<long double>(v.prior) * std::exp(static_cast<long double>(v.logLik) - shift);
  }
  return shift + std::log(sum);
}

// U unknowns over A alleles in a ladder (back stutter to the allele below,
// forward stutter to the one above unless only back) in `replicates`
// replicates; peak heights (a third of them absent), mixture proportions,
// mean, cv and theta drawn from the seed.
HostModel ladderOf(int U, int A, bool forward, int replicates, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  HostModel h = workedExample();
  std::vector<double> frequencies(A);
  for (int i = 0; i < A; ++i) frequencies[i] = (i + 1.0) / (A * (A + 1) / 2.0);
  setAlleles(h, frequencies);
  std::vector<double> mixture(U);
  double total = 0.0;
  for (double& x : mixture) total += x = std::pow(uniform(rng), 2) + 0.01;
  for (double& x : mixture) x /= total;
  setUnknowns(h, mixture);
  h.peakMean = {300.0 + 3000.0 * uniform(rng)};
  h.peakCv = {0.1 + 0.5 * uniform(rng)};
  h.fst = {uniform(rng) < 0.5 ? 0.0 : 0.02};
  h.stutterProportions = {0.1, 0.05};
  for (int p = 0; p < A; ++p)
    for (const int to : {p - 1, forward ? p + 1 : -1})
      if (to >= 0 && to < A) {
        h.stutterFrom.push_back(p);
        h.stutterTo.push_back(to);
        h.stutterType.push_back(to > p);
      }
  h.stutterRelationCount = {static_cast<int>(h.stutterFrom.size())};
  std::vector<double> heights, dropin;
  for (int r = 0; r < replicates; ++r)
    for (int i = 0; i < A; ++i) {
      heights.push_back(uniform(rng) < 0.3 ? 0.0 : 60.0 + 2000.0 * uniform(rng));
      dropin.push_back(-7.0);
    }
  setCells(h, heights, dropin);
  h.replicateCount = {replicates};
  h.detectionThreshold.assign(replicates, 50.0);
  h.dropinProbability.assign(replicates, 0.05);
  h.replicateParameterSet.assign(replicates, 0);
  return h;
}

// With many unknowns a destination state adds thousands of sources in
// one running sum, and a plain sum drops the smallest: the path's total,
// against the enumeration's values added in long double, is within 1e-13
// relative on markers of six to eight unknowns, like the enumeration's own.
TEST(AlleleCountSum, AsAccurateAsTheEnumerationWithManyUnknowns) {
  struct Case {
    const char* name;
    HostModel model;
  };
  // Plain running sums lost 5.3e-13 and 7.3e-13 of these totals.
  std::vector<Case> cases = {
      {"8 unknowns, 3 alleles, back stutter", ladderOf(8, 3, false, 1, 3)},
      {"6 unknowns, 4 alleles, ladder, 2 replicates", ladderOf(6, 4, true, 2, 3)},
  };
  for (Case& c : cases) {
    HostModel& h = c.model;
    ASSERT_TRUE(planOf(h, 0).applies()) << c.name;
    const std::optional<double> path = pathLogSum(h, 0);
    ASSERT_TRUE(path.has_value()) << c.name;
    const long double reference = longDoubleLogSum(h, 0, *path);
    const double enumerated = enumeratedLogSum(h, 0);
    std::printf("%s: %d combinations, path %.2e, enumeration %.2e\n", c.name, h.combinationCount[0],
                static_cast<double>(*path - reference), static_cast<double>(enumerated - reference));
    EXPECT_NEAR(static_cast<double>(enumerated - reference), 0.0, 1e-13) << c.name;
    EXPECT_NEAR(static_cast<double>(*path - reference), 0.0, 1e-13) << c.name;
  }
}

// The light markers of one call summed side by side, one per thread.
std::vector<double> sideBySide(HostModel& h, int threads, TeamWidths& teams) {
  int count = threads;
  const ModelView model = viewOf(h, count);
  const GammaConstants constants = buildGammaConstants(model.peakMean, model.peakCv, model.degradationBase, model.parameterSetCount[0]);
  std::vector<MarkerWorkSet> work;
  for (int m = 0; m < h.markerCount; ++m) work.push_back(buildMarkerWorkSet(m, model, constants));
  std::vector<AlleleCountSumPlan> plans(h.markerCount);
  std::vector<MarkerTables> tables(h.markerCount);
  std::vector<std::optional<double>> sums(h.markerCount);
  std::vector<AlleleCountSumTask> tasks;
  for (int m = 0; m < h.markerCount; ++m) {
    plans[m] = planAlleleCountSum(work[m], model, AlleleCountSumUse::always);
    prepareMarkerTables(tables[m], work[m], model, constants, plans[m].tableLimits);
    tasks.push_back({&plans[m], &tables[m], &sums[m], {}});
  }
  runAlleleCountSums(tasks, Workers{threads, threads, &teams});
  std::vector<double> out;
  for (int m = 0; m < h.markerCount; ++m) {
    EXPECT_FALSE(tasks[m].error);
    out.push_back(sums[m].value_or(-1.0));
  }
  return out;
}

// The path's totals of every cell of marker m as the designated cell, each
// from its own table area, on `threads` threads; own, if given, gets each
// cell's total from a path of its own (alleleCountLogSum), taken from its
// first step.
std::vector<double> designatedSums(HostModel& h, int m, int threads, TeamWidths& teams,
                                   std::vector<double>* own = nullptr, SharedStartLimits limits = {}) {
  const AlleleCountSumPlan plan = planOf(h, m);
  EXPECT_TRUE(plan.applies());
  PreparedTestMarker p(h, m, threads, plan.tableLimits);
  const AlleleCountSumPlan planHere = planAlleleCountSum(p.work, p.model, AlleleCountSumUse::always);
  const DesignatedCell designated{0.0, ptr(h.dropinLogCumulative)};
  const int cells = p.work.replicateCount * p.work.alleleCount;
  reserveDesignatedTables(p.tables, cells);
  std::vector<DesignatedTable> tables;
  for (int c = 0; c < cells; ++c) tables.push_back({c, buildDesignatedTable(p.tables, c, designated, threads, c)});
  std::vector<std::optional<double>> sums;
  alleleCountDesignatedSums(planHere, p.tables, tables, Workers{threads, threads, &teams}, sums, limits);
  if (own)
    for (const DesignatedTable& t : tables)
      own->push_back(alleleCountLogSum(planHere, p.tables, Workers{threads, threads}, t).value_or(1.0));
  std::vector<double> out;
  for (const std::optional<double>& x : sums) out.push_back(x.value_or(1.0));
  return out;
}

// Marker 0 of h on one thread and on three, its steps on a team: the same bits.
void expectSameBitsOnATeam(HostModel& h) {
  TeamWidths teams;
  const std::optional<double> one = pathLogSum(h, 0, 1);
  const std::optional<double> three = pathLogSum(h, 0, 3, &teams);
  ASSERT_TRUE(one && three);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(*one), std::bit_cast<std::uint64_t>(*three));
  EXPECT_GE(teams[RegionKind::pathStep], 2);
}

// The markers of h, light ones, on one thread and side by side on three:
// the same bits, every total a log-probability.
void expectSameBitsSideBySide(HostModel& h) {
  TeamWidths serialTeams, parallelTeams;
  const std::vector<double> serial = sideBySide(h, 1, serialTeams);
  const std::vector<double> parallel = sideBySide(h, 3, parallelTeams);
  EXPECT_EQ(serialTeams[RegionKind::pathSideBySide], 1);
  EXPECT_GE(parallelTeams[RegionKind::pathSideBySide], 2);
  EXPECT_EQ(serialTeams[RegionKind::pathFill], 1);
  EXPECT_GE(parallelTeams[RegionKind::pathFill], 2) << "the term tables filled on a team";
  for (int m = 0; m < h.markerCount; ++m) {
    EXPECT_TRUE(std::isfinite(serial[m]) && serial[m] < 0.0) << m;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(serial[m]), std::bit_cast<std::uint64_t>(parallel[m])) << m;
  }
}

TEST(AlleleCountSum, BitIdenticalForAnyThreadCount) {
  // Five unknowns over seven alleles with ladder stutter: a few million
  // joint moves per step, enough for the steps and the factor tables to
  // run on several threads.
  HostModel h = benchmarkWorkload("many5");
  h.markerCount = 1;
  expectSameBitsOnATeam(h);

  // Four markers with four unknowns, light enough to run one per thread.
  HostModel four = benchmarkWorkload("many4");
  four.markerCount = 4;
  expectSameBitsSideBySide(four);
  EXPECT_EQ(totalWith(four, AlleleCountSumUse::always, 1), totalWith(four, AlleleCountSumUse::always, 4));

  // cumprob: a light marker's designated cells side by side, one per thread.
  TeamWidths serialCells, parallelCells;
  const std::vector<double> cellsSerial = designatedSums(four, 0, 1, serialCells);
  const std::vector<double> cellsParallel = designatedSums(four, 0, 3, parallelCells);
  EXPECT_EQ(serialCells[RegionKind::pathSideBySide], 1);
  EXPECT_GE(parallelCells[RegionKind::pathSideBySide], 2);
  int summed = 0;  // cells the path gave (1.0: none, e.g. a cell without a peak)
  for (std::size_t c = 0; c < cellsSerial.size(); ++c) {
    summed += std::isfinite(cellsSerial[c]) && cellsSerial[c] < 0.0;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(cellsSerial[c]), std::bit_cast<std::uint64_t>(cellsParallel[c])) << c;
  }
  EXPECT_GE(summed, 2);
  const std::vector<double> entryOne = cellsWith(four, AlleleCountSumUse::always, 1);
  const std::vector<double> entryFour = cellsWith(four, AlleleCountSumUse::always, 4);
  for (std::size_t i = 0; i < entryOne.size(); ++i) {
    if (!std::isnan(entryOne[i])) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(entryOne[i]), std::bit_cast<std::uint64_t>(entryFour[i])) << i;
    }
  }
}

// The wide run (an exponent per entry, where the plain run underflows)
// likewise: a heavy marker's steps on a team, light markers side by side,
// and the designated cells of loglikGamma_cumprob, at a cv of 0.01.
TEST(AlleleCountSum, WideRunBitIdenticalForAnyThreadCount) {
  HostModel h = benchmarkWorkload("many5");
  h.markerCount = 1;
  const ExtremeParameters bound{"cv 0.01, mean 1e5", 0.01, 1e5};
  setExtreme(h, bound);
  ASSERT_TRUE(plainRunUnderflows(h, 0));
  expectSameBitsOnATeam(h);

  HostModel four = benchmarkWorkload("many4");
  four.markerCount = 4;
  setExtreme(four, bound);
  for (int m = 0; m < four.markerCount; ++m) ASSERT_TRUE(plainRunUnderflows(four, m)) << m;
  expectSameBitsSideBySide(four);
  int summed = 0;
  const std::vector<double> entryOne = cellsWith(four, AlleleCountSumUse::always, 1);
  const std::vector<double> entryFour = cellsWith(four, AlleleCountSumUse::always, 4);
  for (std::size_t i = 0; i < entryOne.size(); ++i) {
    if (std::isnan(entryOne[i])) continue;
    summed += std::isfinite(entryOne[i]);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(entryOne[i]), std::bit_cast<std::uint64_t>(entryFour[i])) << i;
  }
  EXPECT_GE(summed, 8);
}

// A marker's designated cells start from the run of the path without a
// designated cell, kept at each step where one of their tables enters, and
// take its factors at the steps that do not read their own cell: the same
// bits as a path of each cell's own from the first step, for cells
// entering at every step (a marker of three unknowns, its cells in two
// replicates), on teams of one and of three threads, and within bounds
// that keep all of it, none of it, or a few runs and steps.
TEST(AlleleCountSum, DesignatedCellsShareTheStepsBeforeTheirOwn) {
  HostModel h = benchmarkWorkload("unknown3");
  h.markerCount = 1;
  ASSERT_GE(h.replicateCount[0], 2);
  const SharedStartLimits all, none{0, 0}, some{3000, 1000};  // some: 2 of 5 runs, 3 of 7 steps
  for (const auto& [threads, limits] : {std::pair{1, all}, std::pair{3, all}, std::pair{1, none}, std::pair{1, some}}) {
      TeamWidths teams;
    std::vector<double> own;
    const std::vector<double> shared = designatedSums(h, 0, threads, teams, &own, limits);
    ASSERT_EQ(shared.size(), own.size());
    int summed = 0;
    for (std::size_t c = 0; c < shared.size(); ++c) {
      summed += std::isfinite(shared[c]) && shared[c] < 0.0;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(shared[c]), std::bit_cast<std::uint64_t>(own[c])) << c << " " << threads;
    }
    EXPECT_GE(summed, 4);
    if (threads > 1) {
      EXPECT_GE(teams[RegionKind::pathSideBySide], 2);
    }
  }
}

// The plan of a marker's path is kept in the calling thread's storage from
// one call to the next while the marker's structure, combination count and
// use are the same: after each change below, a call on this thread (which
// holds the plan of the call before) has the bits of the same call on a new
// thread, which plans afresh.
TEST(AlleleCountSum, KeptPlanFollowsTheMarker) {
  HostModel h = benchmarkWorkload("unknown2");
  h.markerCount = 1;
  ASSERT_TRUE(planOf(h, 0).applies());
  ASSERT_GE(h.stutterRelationCount[0], 2);
  struct Change {
    const char* name;
    std::function<void(HostModel&)> apply;
    AlleleCountSumUse use;
  };
  const std::vector<Change> changes = {
      {"as generated", [](HostModel&) {}, AlleleCountSumUse::always},
      {"path never", [](HostModel&) {}, AlleleCountSumUse::never},
      {"path again", [](HostModel&) {}, AlleleCountSumUse::always},
      {"stutter parent", [](HostModel& m) { m.stutterFrom[0] = (m.stutterFrom[0] + 2) % m.alleleCount[0]; },
       AlleleCountSumUse::always},
      {"stutter product", [](HostModel& m) { m.stutterTo[1] = (m.stutterTo[1] + 3) % m.alleleCount[0]; },
       AlleleCountSumUse::always},
      {"one combination fewer", [](HostModel& m) { --m.combinationCount[0]; }, AlleleCountSumUse::always},
      {"all combinations", [](HostModel& m) { ++m.combinationCount[0]; }, AlleleCountSumUse::always},
      {"a stutter-only position more", [](HostModel& m) { ++m.positionCount[0]; }, AlleleCountSumUse::always},
  };
  int applied = 0;
  for (const Change& c : changes) {
    c.apply(h);
    applied += planOf(h, 0, c.use).applies();
    const double kept = totalWith(h, c.use);
    const std::vector<double> keptCells = cellsWith(h, c.use);
    double fresh = 0.0;
    std::vector<double> freshCells;
    std::thread([&] {
      fresh = totalWith(h, c.use);
      freshCells = cellsWith(h, c.use);
    }).join();
    EXPECT_EQ(std::bit_cast<std::uint64_t>(kept), std::bit_cast<std::uint64_t>(fresh)) << c.name;
    ASSERT_EQ(keptCells.size(), freshCells.size());
    for (std::size_t i = 0; i < keptCells.size(); ++i)
      EXPECT_EQ(std::bit_cast<std::uint64_t>(keptCells[i]), std::bit_cast<std::uint64_t>(freshCells[i]))
          << c.name << " cell " << i;
  }
  // The path ran before and after each structural change.
  EXPECT_GE(applied, 6);
}

// The path rescales its state by a power of two after every step: the
// multiplication that stands for ldexp where 2^e is a double has ldexp's
// bits, into the subnormals and at both ends of the exponent range.
TEST(AlleleCountSum, StateRescaledWithTheBitsOfLdexp) {
  std::vector<double> values = {0.0, -0.0, 1.0, 0.5, 0.75, DBL_MIN, DBL_MAX, DBL_TRUE_MIN, 3 * DBL_TRUE_MIN,
                                std::nextafter(1.0, 0.0), std::nextafter(DBL_MIN, 0.0)};
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> mantissa(0.5, 1.0);
  std::uniform_int_distribution<int> exponent(-1074, 1024);
  for (int i = 0; i < 200; ++i) values.push_back(std::ldexp(mantissa(rng), exponent(rng)));
  int subnormal = 0;
  for (int e = -2200; e <= 2200; ++e) {
    std::vector<double> scaled = values;
    scaleByPowerOfTwo(scaled.data(), scaled.size(), e);
    for (std::size_t i = 0; i < values.size(); ++i) {
      const double expected = std::ldexp(values[i], e);
      subnormal += expected != 0.0 && std::fabs(expected) < DBL_MIN;
      ASSERT_EQ(bitsOf(scaled[i]), bitsOf(expected)) << values[i] << " * 2^" << e;
    }
  }
  EXPECT_GT(subnormal, 1000);  // rounded results, not only exact ones
}

}  // namespace
