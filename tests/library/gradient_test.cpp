// The gradient of the total log-likelihood in the fit's parameters against
// central differences of the library's own value, on generated models of
// every shape the differential tests draw and on the casework workloads;
// the drop-out's slope in the shape against a long-double series; the sweep
// with slopes the same bits on teams of several threads.
#include <gtest/gtest.h>
#include <omp.h>

#include <Rmath.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "interface/gradient.h"
#include "likelihood/cell_slopes.h"
#include "parallel/gradient_sweep.h"
#include "support/examples.h"
#include "support/generator.h"
#include "support/model_view.h"

namespace pellorin::test {
namespace {

struct Gradient {
  double value = 0.0;
  std::vector<double> slopes;
};

Gradient gradientOf(HostModel& h, int threads = 1) {
  Gradient g;
  g.slopes.assign(static_cast<std::size_t>(h.parameterSetCount) * (h.contributorCount + 5), 0.0);
  int t = threads;
  const ModelView model = viewOf(h, t);
  addLogLikelihoodGradient(model, &g.value, g.slopes.data());
  return g;
}

// The fit's parameters of a model: pointers to each, in the gradient's
// order.
std::vector<double*> parametersOf(HostModel& h) {
  std::vector<double*> p;
  const int C = h.contributorCount;
  for (int s = 0; s < h.parameterSetCount; ++s) {
    for (int c = 0; c < C; ++c) p.push_back(&h.mixtureProportions[c + C * s]);
    p.push_back(&h.peakMean[s]);
    p.push_back(&h.peakCv[s]);
    p.push_back(&h.degradationBase[s]);
    p.push_back(&h.stutterProportions[2 * s]);
    p.push_back(&h.stutterProportions[2 * s + 1]);
  }
  return p;
}

// Richardson's extrapolation of two central differences of the value in
// parameter x, steps h and h / 2 with h = 1e-4 x: error of order h^4.
double centralDifference(HostModel& h, double* x) {
  const double x0 = *x;
  auto d = [&](double step) {
    *x = x0 + step;
    const double up = allcomb1(h, 1);
    *x = x0 - step;
    const double down = allcomb1(h, 1);
    *x = x0;
    return (up - down) / (2.0 * step);
  };
  const double step = 1e-4 * x0;
  return (4.0 * d(step / 2) - d(step)) / 3.0;
}

// Compares every slope of a model whose parameter is positive (a
// difference across 0 would move a shape across the floor) with the
// central difference; returns the number compared, or -1 for a model whose
// value is not finite.
int compareWithDifferences(HostModel& h, const std::string& name) {
  const double value = allcomb1(h, 1);
  if (!std::isfinite(value)) return -1;
  const Gradient g = gradientOf(h);
  EXPECT_NEAR(g.value, value, 1e-12 * std::fabs(value) + 1e-12) << name;
  const std::vector<double*> parameters = parametersOf(h);
  std::vector<double> differences(parameters.size(), 0.0);
  double largest = 0.0;
  for (std::size_t j = 0; j < parameters.size(); ++j) {
    if (!(*parameters[j] > 0.0)) continue;
    differences[j] = centralDifference(h, parameters[j]);
    largest = std::max(largest, std::fabs(differences[j]) * std::fabs(*parameters[j]));
  }
  int compared = 0;
  for (std::size_t j = 0; j < parameters.size(); ++j) {
    if (!(*parameters[j] > 0.0)) continue;
    // Relative 1e-6, or 1e-8 of the largest slope times its parameter
    // where a slope is nearly 0 (the differences' own rounding).
    const double tolerance =
        1e-6 * std::fabs(differences[j]) + 1e-8 * largest / std::fabs(*parameters[j]) + 1e-9;
    EXPECT_NEAR(g.slopes[j], differences[j], tolerance) << name << ", parameter " << j;
    ++compared;
  }
  return compared;
}

// Generated models with every fit parameter finite and the values in the
// ranges where a difference step of 1e-4 relative stays on one side of
// every decision of the value (no shape within a step of the floor): the
// generator's extreme models move a parent's whole shape out through
// stutter proportions of 0.5, or leave a scale of 0.
bool differentiable(const HostModel& h) {
  auto finite = [](const std::vector<double>& v) {
    return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x) && x >= 0.0; });
  };
  return finite(h.mixtureProportions) && finite(h.peakMean) && finite(h.peakCv) && finite(h.degradationBase) &&
         finite(h.stutterProportions) &&
         std::all_of(h.peakCv.begin(), h.peakCv.end(), [](double x) { return x > 1e-3; }) &&
         std::all_of(h.peakMean.begin(), h.peakMean.end(), [](double x) { return x > 1e-3; }) &&
         std::all_of(h.stutterProportions.begin(), h.stutterProportions.end(), [](double x) { return x < 0.2; });
}

TEST(Gradient, AgreesWithCentralDifferencesOnGeneratedModels) {
  int models = 0, slopes = 0;
  for (std::uint64_t seed = 1; seed <= 400; ++seed) {
    HostModel h = generateModel(seed);
    if (!differentiable(h)) continue;
    const int compared = compareWithDifferences(h, "seed " + std::to_string(seed));
    if (compared < 0) continue;
    ++models;
    slopes += compared;
    if (HasFailure()) break;
  }
  // Most generated models are differentiable and finite.
  EXPECT_GT(models, 250) << models;
  EXPECT_GT(slopes, 3500) << slopes;
}

TEST(Gradient, AgreesWithCentralDifferencesOnCaseworkShapes) {
  for (const std::string name : {"small", "related", "known2", "unknown1", "unknown2"}) {
    HostModel h = benchmarkWorkload(name);
    EXPECT_GT(compareWithDifferences(h, name), 0) << name;
  }
}

// d/dk log P(k, x) from the series P(k, x) = x^k e^-x / Gamma(k + 1) *
// sum_n x^n / ((k + 1) .. (k + n)), in long double.
long double digammaLong(long double x) {
  long double r = 0.0L;
  for (; x < 20.0L; x += 1.0L) r -= 1.0L / x;
  const long double f = 1.0L / (x * x);
  return r + std::log(x) - 0.5L / x -
         f * (1.0L / 12 - f * (1.0L / 120 - f * (1.0L / 252 - f * (1.0L / 240 - f * (1.0L / 132)))));
}
long double dropoutShapeSlope(long double k, long double x) {
  long double term = 1.0L, sum = 1.0L, slope = 0.0L, harmonic = 0.0L;
  for (int n = 1; n < 1000000; ++n) {
    harmonic += 1.0L / (k + n);
    term *= x / (k + n);
    sum += term;
    slope -= term * harmonic;
    if (term < 1e-25L * sum && n > x) break;
  }
  return std::log(x) - digammaLong(k + 1.0L) + slope / sum;
}

TEST(Gradient, DropoutShapeSlopeWithinItsStatedAccuracy) {
  double worst = 0.0;
  int compared = 0;
  for (double k = 1e-3; k < 3e4; k *= 1.37) {
    for (double x = 1e-3; x < 3e4; x *= 1.51) {
      for (double scale : {1.0, 250.0}) {
        const double threshold = x * scale;
        const double logF = pgamma(threshold, k, scale, 1, 1);
        if (logF > -1e-3 || logF < -700.0) continue;
        const double expected = static_cast<double>(dropoutShapeSlope(k, x));
        const double got = dropoutSlope(threshold, k, scale, logF).shape;
        worst = std::max(worst, std::fabs(got - expected) / std::fabs(expected));
        ++compared;
      }
    }
  }
  EXPECT_LT(worst, 5e-10);
  EXPECT_GT(compared, 1000);
}

// The closed forms of the slopes in the scale and of the density's slope in
// the shape, against differences of the terms themselves.
TEST(Gradient, TermSlopesInScaleAndShape) {
  struct Case {
    double k, threshold, scale;
  };
  for (const Case c : {Case{4.0, 50.0, 250.0}, Case{0.3, 50.0, 10.0}, Case{300.0, 2000.0, 12.0},
                       Case{2.0, 1e-3, 1.0}}) {
    const double logF = pgamma(c.threshold, c.k, c.scale, 1, 1);
    const TermSlope d = dropoutSlope(c.threshold, c.k, c.scale, logF);
    const double h = 1e-5 * c.scale;
    const double byScale =
        (pgamma(c.threshold, c.k, c.scale + h, 1, 1) - pgamma(c.threshold, c.k, c.scale - h, 1, 1)) / (2 * h);
    EXPECT_NEAR(d.scale, byScale, 1e-7 * std::fabs(byScale)) << c.k << " " << c.threshold << " " << c.scale;
    const double y = 3.0 * c.threshold;
    const TermSlope t = densitySlope(c.k, y, std::log(y), c.scale, std::log(c.scale));
    auto density = [&](double k, double s) { return dgamma(y, k, s, 1); };
    const double hk = 1e-5 * c.k;
    EXPECT_NEAR(t.shape, (density(c.k + hk, c.scale) - density(c.k - hk, c.scale)) / (2 * hk),
                1e-7 * std::max(1.0, std::fabs(t.shape)));
    EXPECT_NEAR(t.scale, (density(c.k, c.scale + h) - density(c.k, c.scale - h)) / (2 * h),
                1e-7 * std::max(1e-3, std::fabs(t.scale)));
  }
}

// The sweep with slopes on teams of several threads: the same bits as on
// one (a team of two or more runs where the build's least work per thread
// lets it).
TEST(Gradient, SameBitsOnTeamsOfThreads) {
  HostModel h = workedExample();
  setAlleles(h, {0.1, 0.2, 0.3, 0.25, 0.15});
  setUnknowns(h, {0.4, 0.3, 0.2, 0.1});
  setCells(h, {900, 0, 300, 1200, 60}, std::vector<double>(5, -7.0));
  const PreparedTestMarker prepared(h, 0, 1);
  const SweepPlan plan = buildSweepPlan(prepared.tables);
  MarkerSlopes slopes;
  buildMarkerSlopes(slopes, plan, Workers{1, 1});
  const int entries = slopes.layout.width();
  std::vector<double> one(entries, 0.0);
  const double value = slopeSweep(plan, slopes, h.combinationCount[0], Workers{1, 1}, 1, one.data());
  EXPECT_NEAR(value, allcomb1(h, 1), 1e-12 * std::fabs(value));
  for (int threads : {2, 3}) {
    std::vector<double> many(entries, 0.0);
    TeamWidths teams;
    const Workers workers{threads, threads, &teams};
    MarkerSlopes threaded;
    buildMarkerSlopes(threaded, plan, workers);
    EXPECT_EQ(threaded.slopes, slopes.slopes);
    EXPECT_EQ(slopeSweep(plan, threaded, h.combinationCount[0], workers, 1, many.data()), value);
    EXPECT_EQ(many, one) << threads << " threads";
    if (workPerThread == 1) {
      EXPECT_EQ(teams[RegionKind::slopeTables], threads);
      EXPECT_EQ(teams[RegionKind::slopeSweep], threads);
    }
  }
}

}  // namespace
}  // namespace pellorin::test
