// The team rule: a region's team from its work and the call's workers,
// the workers from the worker-count rule and what the machine can give,
// and the kernel's figures that the machine's load is read from.
#include <gtest/gtest.h>
#include <omp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "parallel/processor_load.h"
#include "parallel/sweep.h"
#include "parallel/worker_count.h"
#include "support/examples.h"
#include "support/model_view.h"

namespace {

using namespace pellorin;
using namespace pellorin::test;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(Team, RuleTable) {
  // work in units of the least work per thread; threadCount q; the
  // processors of the mask, the quota's, the busy ones; the share of time
  // in which tasks waited for a processor.
  struct Case { double work; int q, processors, quota; double busy; int threads, team; double waiting = 0.0; };
  const std::vector<Case> cases = {
      // a free machine: the work decides, up to the default team
      {0.5, 0, 15, 0, 0.0, 15, 1},
      {1.9, 0, 15, 0, 0.0, 15, 1},
      {5.5, 0, 15, 0, 0.0, 15, 5},
      {40.0, 0, 15, 0, 0.0, 15, 15},
      {40.0, 4, 15, 0, 0.0, 4, 4},
      {40.0, 99, 15, 0, 0.0, 15, 15},
      {40.0, -3, 15, 0, 0.0, 1, 1},
      {40.0, 0, 0, 0, 0.0, 1, 1},
      // busy processors narrow the team, never the default team
      {40.0, 0, 15, 0, 15.0, 15, 1},
      {40.0, 0, 15, 0, 40.0, 15, 1},
      {40.0, 0, 15, 0, 9.6, 15, 5},
      {40.0, 0, 15, 0, 0.4, 15, 15},
      {40.0, 4, 15, 0, 9.0, 4, 4},
      {40.0, 4, 15, 0, 13.0, 4, 2},
      {3.0, 0, 15, 0, 2.0, 15, 3},
      {40.0, 0, 15, 0, nan, 15, 15},
      {40.0, 0, 15, 0, -2.0, 15, 15},
      // a quota of fewer processors than the mask's
      {40.0, 0, 15, 4, 0.0, 15, 4},
      {40.0, 0, 15, 4, 3.0, 15, 1},
      {40.0, 0, 15, 30, 5.0, 15, 10},
      {2.5, 0, 15, 4, 0.0, 15, 2},
      // tasks waiting for processors: no processor is free, whatever the busy time says
      {40.0, 0, 15, 0, 0.0, 15, 1, 0.5},
      {40.0, 0, 15, 0, 3.0, 15, 1, waitingLimit},
      {40.0, 0, 15, 0, 3.0, 15, 12, 0.05},
  };
  for (const Case& c : cases) {
    const Workers w = workersFor(c.q, {c.processors, c.quota, c.busy, c.waiting});
    EXPECT_EQ(w.threads, c.threads) << c.work << " " << c.q << " " << c.processors << " " << c.quota << " " << c.busy;
    EXPECT_EQ(teamFor(c.work * workPerThread, w), c.team)
        << c.work << " " << c.q << " " << c.processors << " " << c.quota << " " << c.busy;
  }
  EXPECT_EQ(teamFor(nan, Workers{8, 8}), 1);
  EXPECT_EQ(teamFor(1e30, Workers{8, 8}), 8);
  EXPECT_EQ(teamFor(30.0, Workers{8, 8}, 10.0), 3);
}

TEST(Team, KernelFigures) {
  const char* stat =
      "cpu  900 0 90 5000 10 0 5 0 0 0\n"
      "cpu0 100 2 30 1000 5 1 2 10 40 0\n"
      "cpu1 200 0 20 1000 5 0 1 0 0 0\n"
      "cpu12 300 0 10 1000 0 0 0 3 0 0\n"
      "intr 12345 0 0\n"
      "ctxt 999\n";
  // user nice system irq softirq steal; idle and iowait are not busy, and
  // guest time is part of user already
  EXPECT_EQ(busyTicks(stat, [](int) { return true; }), 145.0 + 221.0 + 313.0);
  EXPECT_EQ(busyTicks(stat, [](int cpu) { return cpu == 12; }), 313.0);
  EXPECT_EQ(busyTicks(stat, [](int cpu) { return cpu == 1; }), 221.0);
  EXPECT_EQ(busyTicks(stat, [](int cpu) { return cpu == 5; }), -1.0);
  EXPECT_EQ(busyTicks("", [](int) { return true; }), -1.0);

  struct Quota { const char* text; int processors; };
  for (const Quota& q : std::vector<Quota>{{"max 100000\n", 0}, {"150000 100000\n", 2}, {"100000 100000", 1},
                                           {"50000 100000", 1}, {"", 0}, {"-1 100000", 0}})
    EXPECT_EQ(quotaProcessors(q.text), q.processors) << q.text;
  EXPECT_EQ(quotaProcessors(-1, 100000), 0);
  EXPECT_EQ(quotaProcessors(400000, 100000), 4);
  EXPECT_EQ(runningTasks("10.05 5.59 2.45 11/286 8998\n"), 11);
  EXPECT_EQ(runningTasks("garbage"), -1);

  double average = -1.0, total = -1.0;
  EXPECT_TRUE(cpuPressure("some avg10=13.72 avg60=31.94 avg300=18.36 total=320820481\n"
                          "full avg10=0.00 avg60=0.00 avg300=0.00 total=0\n", average, total));
  EXPECT_DOUBLE_EQ(average, 0.1372);
  EXPECT_EQ(total, 320820481.0);
  EXPECT_FALSE(cpuPressure("full avg10=0.00 avg60=0.00 avg300=0.00 total=0\n", average, total));
}

TEST(Team, BusyProcessors) {
  // busy ticks of the mask's processors over the interval, ticks per
  // second, this process's own processor seconds, wall seconds,
  // processors: the processors that other work kept busy
  struct Case { double ticks; long perSecond; double own, wall; int processors; double busy; };
  const std::vector<Case> cases = {
      {200.0, 100, 0.0, 1.0, 4, 2.0},
      {200.0, 100, 1.5, 1.0, 4, 0.5},    // this process's own time is not other work
      {200.0, 100, 2.0, 1.0, 4, 0.0},    // all of it this process's
      {200.0, 100, 3.0, 1.0, 4, 0.0},    // never below 0
      {60.0, 100, 0.1, 0.2, 4, 2.5},     // per second of wall time
      {60.0, 300, 0.0, 0.1, 4, 2.0},     // at the clock's rate
      {900.0, 100, 0.5, 1.0, 4, 4.0},    // never above the processors
      {3.0, 0, 0.5, 1.0, 4, 2.5},        // an unknown rate counts as one tick a second
      {0.0, 100, 0.0, 0.5, 4, 0.0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(busyProcessors(c.ticks, c.perSecond, c.own, c.wall, c.processors), c.busy)
        << c.ticks << " " << c.perSecond << " " << c.own << " " << c.wall << " " << c.processors;
}

TEST(Team, MachineSample) {
  const ProcessorLoad load = sampleProcessorLoad();
  EXPECT_EQ(load.processors, std::max(omp_get_num_procs(), 1));
  EXPECT_GE(load.busy, 0.0);
  EXPECT_LE(load.busy, load.processors);
  EXPECT_GE(load.quota, 0);
  EXPECT_GE(load.waiting, 0.0);
  EXPECT_LE(load.waiting, 1.0);
}

// Processes that spin until they are killed, and reaped.
struct Spinners {
  std::vector<pid_t> pids;
  explicit Spinners(int n) {
    for (int i = 0; i < n; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        volatile unsigned long spin = 0;
        while (true) spin = spin + 1;
      }
      if (pid > 0) pids.push_back(pid);
    }
  }
  ~Spinners() {
    for (pid_t pid : pids) kill(pid, SIGKILL);
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  }
};

// A call's team from the load as the library measures it: two processes of
// the test's own keep two processors busy through the sample's interval,
// and the call's widest team is the rule's for that sample, narrower than
// its default team. The test builds take every processor as free.
TEST(Team, MeasuredLoadNarrowsTheTeam) {
  const int processors = omp_get_num_procs();
  if (processors < 2) GTEST_SKIP() << "needs two processors";
  const int before = omp_get_max_threads();
  sampleProcessorLoad();
  ProcessorLoad load;
  Workers workers;
  {
    Spinners spinners(2);
    ASSERT_EQ(spinners.pids.size(), 2u);
    std::this_thread::sleep_for(2 * loadSampleInterval);
    load = sampleProcessorLoad();
    workers = applyWorkerCount(0);
  }
  omp_set_num_threads(before);
  EXPECT_EQ(workers.threads, processors);
#if defined(PELLORIN_MEASURE_LOAD) && !PELLORIN_MEASURE_LOAD
  EXPECT_EQ(workers.widest, workers.threads);
#else
  EXPECT_GE(load.busy, 1.0);
  EXPECT_EQ(workers.widest, workersFor(0, load).widest) << load.busy << " " << load.waiting;
  EXPECT_LT(workers.widest, workers.threads) << load.busy << " " << load.waiting;
#endif
}

// A region under the rule: with every processor free a sweep worth several
// threads runs on a team of at least two, with every one busy on the
// calling thread alone; the sums are the same bits.
TEST(Team, FreeProcessorsRunATeam) {
  const int processors = omp_get_num_procs();
  if (processors < 2) GTEST_SKIP() << "needs two processors";
  // Four unknowns over five alleles: 15^4 combinations, about a
  // millisecond of one thread.
  HostModel h = workedExample();
  setAlleles(h, {0.1, 0.2, 0.3, 0.25, 0.15});
  setUnknowns(h, {0.4, 0.3, 0.2, 0.1});
  h.combinationCount = {15 * 15 * 15 * 15};
  setCells(h, {900, 0, 300, 1200, 60}, std::vector<double>(5, -7.0));
  const PreparedTestMarker prepared(h, 0, 1);
  const SweepPlan plan = buildSweepPlan(prepared.tables);

  struct Case { double busy; int least, most; };
  double first = nan;
  for (const Case& c : std::vector<Case>{{0.0, 2, processors}, {double(processors), 1, 1}}) {
    const ProcessorLoad load{processors, 0, c.busy, 0.0};
    TeamWidths teams;
    Workers workers = applyWorkerCount(0, &load);
    workers.widths = &teams;
    MarkerJob job;
    job.plan = &plan;
    job.combinations = h.combinationCount[0];
    runMarkerJobs({&job}, SweepMode::sum, workers);
    const int team = teams[RegionKind::markerJobs];
    EXPECT_GE(team, c.least) << c.busy;
    EXPECT_LE(team, c.most) << c.busy;
    if (std::isnan(first)) first = job.sum();
    EXPECT_EQ(job.sum(), first) << c.busy;
  }
}

}  // namespace
