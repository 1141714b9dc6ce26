// How wide a parallel region's team is: the call's workers, and the one
// rule that turns a region's estimated work (from the unit costs,
// base/unit_costs.h) and the workers into a team.
//
// Every estimate is in nanoseconds of one thread, roughly, as measured on
// the casework shapes (bench/special_floor.cpp records one call's special
// functions and times them on their own). A team takes at least a region's
// least work per thread for each of its threads, so that waking a thread
// never costs more than it saves; it is never wider than the call's
// workers. Team sizes change no result: the sums are formed over fixed
// chunks in a fixed order whatever the team. Which teams a call's regions
// really ran is what a test can ask for (TeamWidths), and only a test.
#pragma once

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstddef>

#include "base/unit_costs.h"

namespace pellorin {

// The unit costs (unitCost::) are in base/unit_costs.h, where the tables'
// choice reads them too.

// The least work a region hands to each of its threads: about two
// milliseconds, so that a short call is never slowed down by waking a team.
// The test builds set it to 1, so that every region of more than one item
// runs on a team of several threads there.
#ifndef PELLORIN_WORK_PER_THREAD
#define PELLORIN_WORK_PER_THREAD 2000000
#endif
inline constexpr double workPerThread = PELLORIN_WORK_PER_THREAD;

// The least work per thread of a region started once for all the markers
// of a batch (the markers' fills and sweeps, runMarkerJobs): a tenth of
// workPerThread, about 0.2 milliseconds. The allele-count path's inner
// regions, started per step, and the markers' preparation keep
// workPerThread.
inline constexpr double markerWorkPerThread = workPerThread / 10 > 1 ? workPerThread / 10 : 1;

// The work of sweeping `combinations` combinations that read `cells`
// cells each: per combination its fixed part and a lookup per cell.
inline double sweepWork(double combinations, double cells) {
  return combinations * (unitCost::lookup * cells + unitCost::combination);
}

// The kinds of parallel region a call runs.
enum class RegionKind : std::size_t {
  preparation,     // the markers' preparation (preparation.h)
  markerJobs,      // the markers' fills and sweeps (sweep.h, runMarkerJobs)
  slopeTables,     // a marker's slope tables (gradient_sweep.h, buildMarkerSlopes)
  slopeSweep,      // a marker's sweep with slopes (gradient_sweep.h, slopeSweep)
  pathFill,        // the allele-count path's term tables (runAlleleCountSums)
  pathStep,        // a step of the allele-count path, on one marker or cell
  pathSideBySide,  // the path's light markers or designated cells side by side
  pathBackward,    // a step of the allele-count path's backward pass (path_slopes.h)
  pathShares,      // a step's factor entries' shares of the total in that pass
  pathCellShares,  // those shares given to the patterns of the step's cells
  pathSlopes,      // the path's weighted slopes of several markers (path_slopes.h)
  sharedStart,     // the designated cells' shared runs side by side
  kinds
};

// The widest team that each kind of region of one call ran: 0 where none
// ran, 1 where it ran on one thread. Only a test hands one to a call (in
// its Workers), to see that the threaded paths really ran on teams; a
// region reports into it through reportTeam.
struct TeamWidths {
  std::atomic<int> widest[static_cast<std::size_t>(RegionKind::kinds)] = {};
  int operator[](RegionKind kind) const {
    return widest[static_cast<std::size_t>(kind)].load(std::memory_order_relaxed);
  }
};

// The threads of one call, worked out once when the call starts and passed
// down to every region it runs.
struct Workers {
  int threads = 1;  // the default team of the worker-count rule
  int widest = 1;   // the widest team a region of the call starts
  TeamWidths* widths = nullptr;  // where regions report their teams (a test's), or none
};

// Reports that a region of `kind` ran on `team` threads (into the call's
// TeamWidths, when it has one). Called once per region, by thread 0 of its
// team, or with 1 where the work ran on the calling thread alone; that
// thread may itself be one of a team (a path's step inside the side-by-side
// region), hence the atomic maximum.
inline void reportTeam(const Workers& workers, RegionKind kind, int team) {
  if (!workers.widths) return;
  std::atomic<int>& widest = workers.widths->widest[static_cast<std::size_t>(kind)];
  int seen = widest.load(std::memory_order_relaxed);
  while (seen < team && !widest.compare_exchange_weak(seen, team, std::memory_order_relaxed)) {
  }
}

// The same from inside a region, called by every thread of its team:
// thread 0 reports the team that really runs.
inline void reportRegionTeam(const Workers& workers, RegionKind kind) {
  if (workers.widths && omp_get_thread_num() == 0) reportTeam(workers, kind, omp_get_num_threads());
}

// The same workers with a narrower widest team: 1 for work that runs on one
// thread of a region.
inline Workers narrowed(const Workers& workers, int widest) { return {workers.threads, widest, workers.widths}; }

// The team for `work` nanoseconds of one thread: one thread per
// leastPerThread of work, at least one and at most `widest`.
inline int teamFor(double work, int widest, double leastPerThread = workPerThread) {
  const double worthwhile = work / leastPerThread;
  const int most = std::max(widest, 1);
  if (!(worthwhile >= 2.0)) return 1;  // also for a NaN estimate
  return worthwhile >= most ? most : static_cast<int>(worthwhile);
}
inline int teamFor(double work, const Workers& workers, double leastPerThread = workPerThread) {
  return teamFor(work, workers.widest, leastPerThread);
}

}  // namespace pellorin
