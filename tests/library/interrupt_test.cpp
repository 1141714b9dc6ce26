// The host's interrupt check: polled between chunks on the thread that
// installed it and never on a worker; an interrupt leaves the entry point
// as Interrupted with everything released, and the next call computes as if
// nothing had happened.
#include <gtest/gtest.h>
#include <omp.h>

#include <thread>
#include <vector>

#include "parallel/interrupt.h"
#include "support/examples.h"

namespace pellorin::test {
namespace {

// One marker, four unknown contributors over ten alleles: 55^4 = 9150625
// combinations, well over a second of one thread's work.
HostModel longModel() {
  HostModel h = workedExample();
  setUnknowns(h, {0.4, 0.3, 0.2, 0.1});
  setAlleles(h, std::vector<double>(10, 0.1));
  std::vector<double> heights;
  for (int p = 0; p < 10; ++p) heights.push_back(300.0 + 60.0 * p);
  setCells(h, heights, std::vector<double>(10, -7.0));
  return h;
}

// Reports an interrupt at its `stopAt`-th call; records where it ran.
struct Recorder {
  int stopAt = 0;
  int calls = 0;
  int largestTeam = 0;
  std::thread::id installer = std::this_thread::get_id();
  bool elsewhere = false;

  static bool check(void* data) {
    auto& r = *static_cast<Recorder*>(data);
    ++r.calls;
    if (std::this_thread::get_id() != r.installer) r.elsewhere = true;
    r.largestTeam = std::max(r.largestTeam, omp_get_num_threads());
    return r.calls == r.stopAt;
  }
};

TEST(Interrupt, StopsEveryEntryPointOnTheCallingThreadAndLeavesNothingBehind) {
  HostModel h = longModel();
  ASSERT_EQ(h.combinationCount[0], 9150625);
  const double expected = allcomb1(h, 2);
  std::vector<double> slots(h.combinationCount[0], 0.0), cells(h.peakHeights.size(), 0.0);
  for (int entry = 0; entry < 3; ++entry) {
    SCOPED_TRACE(entry);
    Recorder recorder;
    recorder.stopAt = 2;
    {
      InterruptScope scope(&Recorder::check, &recorder);
      double logLik = 0.0;
      switch (entry) {
        case 0: EXPECT_THROW(callAllcomb1(h, logLik, 2), Interrupted); break;
        case 1: EXPECT_THROW(callAllcomb2(h, slots, 2), Interrupted); break;
        case 2: EXPECT_THROW(callCumprob(h, cells, 0.0, 2), Interrupted); break;
      }
    }
    EXPECT_EQ(recorder.calls, 2);
    EXPECT_FALSE(recorder.elsewhere);
    EXPECT_GE(recorder.largestTeam, 2) << "the check ran inside a region of two threads";
  }
  // A check that never interrupts changes nothing, and once the scope has
  // ended nothing is polled.
  Recorder quiet;
  {
    InterruptScope scope(&Recorder::check, &quiet);
    EXPECT_EQ(allcomb1(h, 2), expected);
  }
  const int polled = quiet.calls;
  EXPECT_GT(polled, 0);
  EXPECT_EQ(allcomb1(h, 2), expected);
  EXPECT_EQ(quiet.calls, polled);
}

}  // namespace
}  // namespace pellorin::test
