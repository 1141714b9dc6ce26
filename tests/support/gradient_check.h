// The gradient entry's slopes against central differences of the
// library's own value, for the gradient tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "allele_count/allele_count_sum.h"
#include "interface/gradient.h"
#include "parallel/team.h"
#include "support/host_model.h"
#include "support/model_view.h"

namespace pellorin::test {

struct Gradient {
  double value = 0.0;
  std::vector<double> slopes;
};

// The gradient entry's value and slopes, its markers taken by the path as
// `use` says, on `threads` threads whatever the machine's load; teams, if
// given, receives the widths of its regions' teams.
inline Gradient gradientOf(HostModel& h, int threads = 1, AlleleCountSumUse use = AlleleCountSumUse::automatic,
                           TeamWidths* teams = nullptr) {
  Gradient g;
  g.slopes.assign(static_cast<std::size_t>(h.parameterSetCount) * (h.contributorCount + 5), 0.0);
  int t = threads;
  const ModelView model = viewOf(h, t);
  addLogLikelihoodGradient(model, &g.value, g.slopes.data(), use, Workers{threads, threads, teams});
  return g;
}

// The fit's parameters of a model: pointers to each, in the gradient's
// order.
inline std::vector<double*> parametersOf(HostModel& h) {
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
inline double centralDifference(HostModel& h, double* x) {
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

// Compares every slope of a model (its markers taken by the path as `use`
// says) whose parameter is positive (a difference across 0 would move a
// shape across the floor) with the central difference; returns the number
// compared, or -1 for a model whose value is not finite.
inline int compareWithDifferences(HostModel& h, const std::string& name,
                                  AlleleCountSumUse use = AlleleCountSumUse::automatic) {
  const double value = allcomb1(h, 1);
  if (!std::isfinite(value)) return -1;
  const Gradient g = gradientOf(h, 1, use);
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

}  // namespace pellorin::test
