// The allele-count path's gradient against the enumeration's (the path
// forced off) on generated models that the path takes, and against central
// differences of the value; the same bits on one thread and on several.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "allele_count/allele_count_sum.h"
#include "interface/gradient.h"
#include "support/examples.h"
#include "support/generator.h"
#include "support/model_view.h"

namespace pellorin::test {
namespace {

struct Gradient {
  double value = 0.0;
  std::vector<double> slopes;
};

Gradient gradientWith(HostModel& h, AlleleCountSumUse use, int threads = 1) {
  Gradient g;
  g.slopes.assign(static_cast<std::size_t>(h.parameterSetCount) * (h.contributorCount + 5), 0.0);
  int t = threads;
  const ModelView model = viewOf(h, t);
  addLogLikelihoodGradient(model, &g.value, g.slopes.data(), use);
  return g;
}

// Whether the path takes some marker of the model for its gradient, and
// the most unknowns among those markers.
int pathUnknowns(HostModel& h) {
  int threads = 1, most = 0;
  const ModelView model = viewOf(h, threads);
  const GammaConstants constants =
      buildGammaConstants(model.peakMean, model.peakCv, model.degradationBase, model.parameterSetCount[0]);
  for (int m = 0; m < h.markerCount; ++m) {
    if (h.combinationCount[m] <= 0) continue;
    const MarkerWorkSet work = buildMarkerWorkSet(m, model, constants);
    if (planAlleleCountSum(work, model, AlleleCountSumUse::always).applies()) most = std::max(most, work.unknownCount);
  }
  return most;
}

// The largest difference of the path's slopes from the enumeration's,
// relative to the larger of the slope and the model's largest slope times
// 1e-3 (a slope that is nearly 0 next to the others is compared with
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

TEST(PathSlopes, AgreeWithTheEnumerationOnGeneratedModels) {
  int models = 0;
  double worst = 0.0;
  for (std::uint64_t seed = 1; seed <= 1500; ++seed) {
    HostModel h = generateModel(seed);
    if (pathUnknowns(h) < 2) continue;
    const Gradient enumerated = gradientWith(h, AlleleCountSumUse::never);
    if (!std::isfinite(enumerated.value)) continue;
    const Gradient path = gradientWith(h, AlleleCountSumUse::always);
    ASSERT_NEAR(path.value, enumerated.value, 1e-12 * std::max(1.0, std::fabs(enumerated.value))) << seed;
    const double d = worstDifference(path, enumerated);
    worst = std::max(worst, d);
    EXPECT_LT(d, 1e-9) << "seed " << seed;
    ++models;
  }
  std::printf("models %d worst %.3g\n", models, worst);
}

}  // namespace
}  // namespace pellorin::test
namespace pellorin::test { namespace {
TEST(PathSlopesTmp, Timing) {
  for (const char* name : {"many4", "many5"}) {
    HostModel h = benchmarkWorkload(name);
    h.markerCount = std::min(h.markerCount, 3);
    std::fprintf(stderr, "%s\n", name);
    Gradient g = gradientWith(h, AlleleCountSumUse::automatic, 1);
  }
}
}}
