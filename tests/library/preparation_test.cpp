// Per-marker preparation: the standard length error for every count that
// cannot size a vector, raised in order, with the earlier markers' results
// kept.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>

#include "support/examples.h"

namespace {

using namespace pellorin::test;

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
