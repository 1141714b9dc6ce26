// Per-marker preparation: the standard length error for every count that
// cannot size a vector, raised in order, with the earlier markers' results
// kept.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "interface/allcomb.h"
#include "interface/cumulative.h"
#include "parallel/sweep.h"
#include "parallel/team.h"
#include "parallel/worker_count.h"
#include "support/examples.h"
#include "support/generator.h"
#include "support/model_view.h"

namespace {

using namespace pellorin::test;

const double sentinel = 12345.5;

// Three copies of the worked example's marker.
HostModel threeMarkers() {
  HostModel h = workedExample();
  HostModel one = workedExample();
  h.markerCount = 3;
  for (int m = 1; m < 3; ++m) {
    auto append = [](auto& to, const auto& from) { to.insert(to.end(), from.begin(), from.end()); };
    append(h.combinationCount, one.combinationCount);
    append(h.knownCount, one.knownCount);
    append(h.replicateCount, one.replicateCount);
    append(h.alleleCount, one.alleleCount);
    append(h.positionCount, one.positionCount);
    append(h.genotypeCount, one.genotypeCount);
    append(h.stutterRelationCount, one.stutterRelationCount);
    append(h.fst, one.fst);
    append(h.typedAlleleTotal, one.typedAlleleTotal);
    for (auto* offsets : {&h.alleleOffset, &h.cellOffset, &h.replicateOffset, &h.genotypeOffset,
                          &h.genotypeCountOffset, &h.stutterOffset, &h.combinationOffset})
      offsets->push_back(0);  // the markers share one slice of every array
    append(h.knownGenotype, one.knownGenotype);
    append(h.relativeGenotype, one.relativeGenotype);
  }
  h.combinationOffset = {0, 3, 6};
  return h;
}

TEST(Preparation, NegativeSizesRaiseTheLengthError) {
  const std::string message = "cannot create std::vector larger than max_size()";
  struct Case {
    const char* what;
    std::function<void(HostModel&)> breakModel;
    double logLikAfter;  // markers before the failing one
  };
  const double marker = -15.034574;  // one worked-example marker, to 1e-6
  const std::vector<Case> cases = {
      {"parameterSetCount", [](HostModel& h) { h.parameterSetCount = -1; }, 0.0},
      {"knownCount", [](HostModel& h) { h.knownCount[2] = -1; }, 2 * marker},
      {"unknown count", [](HostModel& h) { h.knownCount[1] = 2; }, marker},
      {"contributorCount", [](HostModel& h) { h.contributorCount = -1; h.knownCount[0] = -1; }, 0.0},
      {"alleleCount", [](HostModel& h) { h.alleleCount[2] = -2; }, 2 * marker},
      {"cell count", [](HostModel& h) { h.replicateCount[1] = -1; }, marker},
      {"cell count beyond the int range",
       [](HostModel& h) { h.replicateCount[2] = 1 << 16; h.positionCount[2] = 1 << 16; }, 2 * marker},
  };
  for (const Case& c : cases) {
    HostModel h = threeMarkers();
    c.breakModel(h);
    double logLik = 0.0;
    try {
      callAllcomb1(h, logLik, 2);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const std::length_error& e) {
      EXPECT_EQ(e.what(), message) << c.what;
    }
    EXPECT_NEAR(logLik, c.logLikAfter, 1e-5) << c.what;
  }
}

}  // namespace

// A preparation error at marker k, with the markers prepared on a team of
// threads: markers 0 .. k-1 are folded exactly as when they are prepared
// one after another, later ones are not, and k's own error reaches the
// caller, for allcomb1 and cumprob alike.
TEST(Preparation, InParallelFailsInMarkerOrder) {
  if (pellorin::workPerThread != 1) GTEST_SKIP() << "the eager build prepares small calls on several threads";
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "needs two hardware threads";
  using pellorin::AlleleCountSumUse;
  const int k = 11;
  struct Case {
    const char* what;
    std::function<void(HostModel&)> breakModel;
    std::string message;  // of the length error or the invalid_argument
  };
  const std::vector<Case> cases = {
      {"length error", [](HostModel& h) { h.knownCount[k] = -1; },
       "cannot create std::vector larger than max_size()"},
      {"invalid argument", [](HostModel& h) { h.genotypeAlleles[h.genotypeOffset[k] + 1] = h.alleleCount[k] + 2; },
       ""},
  };
  for (const Case& c : cases) {
    HostModel h = benchmarkWorkload("unknown1");
    ASSERT_GT(h.markerCount, k + 2);
    c.breakModel(h);
    struct Run {
      double logLik = 0.0;
      std::vector<double> cells;
      std::string errors[2];
      int teams[2] = {0, 0};  // the widest team that prepared markers
    };
    auto run = [&](int threads) {
      Run r;
      int count = threads;
      const pellorin::ModelView model = viewOf(h, count);
      pellorin::TeamWidths widths[2];
      pellorin::Workers workers[2];
      for (int e = 0; e < 2; ++e) {
        workers[e] = pellorin::applyWorkerCount(model.threadCount[0]);
        workers[e].widths = &widths[e];
      }
      try {
        pellorin::addTotalLogLikelihood(model, &r.logLik, AlleleCountSumUse::automatic, workers[0]);
      } catch (const std::exception& e) {
        r.errors[0] = e.what();
      }
      r.cells.assign(cellSlotCount(h), sentinel);
      try {
        pellorin::cumulativeLikelihoods(model, 0.0, ptr(h.dropinLogCumulative), r.cells.data(),
                                        AlleleCountSumUse::automatic, workers[1]);
      } catch (const std::exception& e) {
        r.errors[1] = e.what();
      }
      for (int e = 0; e < 2; ++e) r.teams[e] = widths[e][pellorin::RegionKind::preparation];
      return r;
    };
    const Run serial = run(1), parallel = run(4);
    SCOPED_TRACE(c.what);
    EXPECT_EQ(serial.teams[0], 1);
    EXPECT_EQ(serial.teams[1], 1);
    EXPECT_GE(parallel.teams[0], 2) << "allcomb1 prepared on a team of threads";
    EXPECT_GE(parallel.teams[1], 2) << "cumprob prepared on a team of threads";
    for (int e = 0; e < 2; ++e) {
      EXPECT_FALSE(serial.errors[e].empty()) << "entry " << e;
      if (!c.message.empty()) {
        EXPECT_EQ(serial.errors[e], c.message);
      } else {
        EXPECT_NE(serial.errors[e].find("at marker 11"), std::string::npos) << serial.errors[e];
      }
      EXPECT_EQ(parallel.errors[e], serial.errors[e]);
    }
    // allcomb1: the total of markers 0 .. k-1, bit for bit, and not 0.
    EXPECT_EQ(std::memcmp(&parallel.logLik, &serial.logLik, sizeof(double)), 0)
        << parallel.logLik << " " << serial.logLik;
    HostModel before = h;
    before.markerCount = k;
    EXPECT_EQ(serial.logLik, allcomb1(before, 1));
    // cumprob: markers before k written as a call on them alone writes them,
    // k and later untouched.
    ASSERT_EQ(parallel.cells.size(), serial.cells.size());
    EXPECT_EQ(std::memcmp(parallel.cells.data(), serial.cells.data(), serial.cells.size() * sizeof(double)), 0);
    std::vector<double> alone(cellSlotCount(h), sentinel);
    callCumprob(before, alone, 0.0, 1);
    int written = 0;
    for (int m = 0; m < h.markerCount; ++m)
      for (int i = 0; i < h.alleleCount[m] * h.replicateCount[m]; ++i) {
        const int entry = h.cellOffset[m] + i;
        EXPECT_EQ(serial.cells[entry], m < k ? alone[entry] : sentinel) << "marker " << m;
        written += serial.cells[entry] != sentinel;
      }
    EXPECT_GT(written, 0);
  }
}
