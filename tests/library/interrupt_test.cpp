// The host's interrupt check: polled between chunks on the thread that
// installed it and never on a worker; an interrupt leaves the entry point
// as Interrupted with everything released, and the next call computes as if
// nothing had happened.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "interface/allcomb.h"
#include "interface/cumulative.h"
#include "parallel/interrupt.h"
#include "parallel/processor_load.h"
#include "parallel/worker_count.h"
#include "support/examples.h"
#include "support/model_view.h"

namespace pellorin::test {
namespace {

// One marker, four unknown contributors over eleven alleles: 66^4 =
// 18974736 combinations, well over a second of one thread's work, so that
// two threads are still sweeping when the first check falls due. The second
// unknown's typed relative keeps the marker off the allele-count path, so
// that its combinations are enumerated.
HostModel longModel() {
  HostModel h = workedExample();
  setUnknowns(h, {0.4, 0.3, 0.2, 0.1});
  setAlleles(h, std::vector<double>(11, 1.0 / 11.0));
  std::vector<double> heights;
  for (int p = 0; p < 11; ++p) heights.push_back(300.0 + 60.0 * p);
  setCells(h, heights, std::vector<double>(11, -7.0));
  h.relativeGenotype[1] = 3;
  h.ibdProbabilities[3] = 0.5, h.ibdProbabilities[4] = 0.5;
  return h;
}

// One marker, six unknown contributors over seven alleles with back and
// forward stutter along the ladder: 28^6 (about 4.8e8) combinations that
// the allele-count path sums in a few tenths of a second.
HostModel longPathModel() {
  HostModel h = workedExample();
  setAlleles(h, std::vector<double>(7, 1.0 / 7.0));
  setUnknowns(h, {0.3, 0.25, 0.15, 0.12, 0.1, 0.08});
  h.stutterProportions = {0.1, 0.05};
  h.stutterRelationCount = {12};
  h.stutterFrom.clear(), h.stutterTo.clear(), h.stutterType.clear();
  for (int type = 0; type < 2; ++type)
    for (int p = 0; p < 6; ++p) {
      h.stutterFrom.push_back(type == 0 ? p + 1 : p);
      h.stutterTo.push_back(type == 0 ? p : p + 1);
      h.stutterType.push_back(type);
    }
  std::vector<double> heights;
  for (int p = 0; p < 7; ++p) heights.push_back(300.0 + 60.0 * p);
  setCells(h, heights, std::vector<double>(7, -7.0));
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
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "needs two hardware threads";
  HostModel h = longModel();
  ASSERT_EQ(h.combinationCount[0], 18974736);
  const double expected = allcomb1(h, 2);
  std::vector<double> slots(h.combinationCount[0], 0.0);
  // The enumerated model through all three entry points; the path's model
  // through the two that take the path (its fill batches and its steps'
  // chunks poll like the sweeps).
  HostModel path = longPathModel();
  struct Case {
    HostModel* model;
    int entry;
  };
  for (const Case c : {Case{&h, 0}, Case{&h, 1}, Case{&h, 2}, Case{&path, 0}, Case{&path, 2}}) {
    SCOPED_TRACE(testing::Message() << (c.model == &h ? "enumerated" : "path") << " entry " << c.entry);
    std::vector<double> cells(c.model->peakHeights.size(), 0.0);
    Recorder recorder;
    recorder.stopAt = 2;
    {
      InterruptScope scope(&Recorder::check, &recorder);
      double logLik = 0.0;
      // The entry points' own work on two threads with the machine's
      // processors free, whatever else runs on it.
      int threads = 2;
      const ModelView model = viewOf(*c.model, threads);
      const ProcessorLoad free{std::max(omp_get_num_procs(), 2), 0, 0.0, 0.0};
      const Workers workers = applyWorkerCount(model.threadCount[0], &free);
      switch (c.entry) {
        case 0:
          EXPECT_THROW(addTotalLogLikelihood(model, &logLik, AlleleCountSumUse::automatic, workers), Interrupted);
          break;
        case 1: EXPECT_THROW(combinationLogLikelihoods(model, slots.data(), workers), Interrupted); break;
        case 2:
          EXPECT_THROW(cumulativeLikelihoods(model, 0.0, ptr(c.model->dropinLogCumulative), cells.data(),
                                             AlleleCountSumUse::automatic, workers),
                       Interrupted);
          break;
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
