// The markers of one call, prepared for the entry points' sweeps, and the
// storage that keeps them from one call to the next.
//
// Every entry point prepares its markers a window at a time (prepareInOrder:
// on the worker threads when the window's work is worth sharing,
// parallel/preparation.h) into the calling thread's pool and takes them in
// marker order. What a prepared marker holds is rebuilt from the call's own
// arrays before it is read, but for what depends on the marker's structure
// alone (the tables' local states and priors, the allele-count path's plan),
// which is kept while the structure it was built from is the same, compared
// in full.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "base/model.h"
#include "likelihood/marker_structure.h"
#include "likelihood/marker_tables.h"
#include "likelihood/marker_work_set.h"
#include "likelihood/single_combination.h"
#include "allele_count/allele_count_sum.h"
#include "parallel/preparation.h"
#include "parallel/sweep.h"
#include "parallel/team.h"

namespace pellorin {

// A marker prepared for a joint sweep with its neighbours. Held by pointer:
// its tables point to its work set, its plan to its tables.
struct PreparedMarker {
  MarkerWorkSet work;
  MarkerTables tables;
  SweepPlan plan;
  MarkerJob job;
  // The cumulative entry point's designated cells.
  DesignatedSet designatedSet;
  // allcomb1 and cumprob: the allele-count path, where it applies, and
  // the total it gave (allcomb1).
  AlleleCountSumPlan path;
  std::optional<double> logSum;
  // What path was planned from, when it is complete (planPath): the
  // generation of the marker's structure (tables.structure), its
  // combination count and the use (0: no plan kept); and whether the
  // current preparation has read the structure.
  unsigned long long pathGeneration = 0;
  int pathCombinations = 0;
  AlleleCountSumUse pathUse = AlleleCountSumUse::never;
  bool structureRead = false;
  // allcomb1: a marker without unknown contributors, evaluated directly.
  SingleCombinationScratch single;
  Index entries = 0;  // allcomb: the table entries it brings to a joint region
  // cumprob: the observed allele cells (their recipes), the table areas of
  // a group of them, their values, and the cells the path gave back.
  std::vector<int> observed;
  std::vector<Index> offsets;
  std::vector<double> cellLik;
  std::vector<int> givenBack;
  std::vector<Index> givenBackOffsets;
};
// A marker without combinations has no path.
void clearPath(PreparedMarker& p);

// p.path for its marker, which has combinations: the plan of the
// allele-count path depends on the marker's structure (marker_structure.h:
// its dimensions, genotype table, relatives and stutter relations), its
// combination count and the use alone (the known contributors are those
// of its knownGenotype row, which validation holds to knownCount), so the
// plan this storage holds is kept while all three are the same as when it
// was made, compared in full (the marker's one structure cache, which its
// tables share: p.structureRead tells prepareMarkerTables it is read). A
// marker that the path is ruled out for without its structure
// (screenAlleleCountSum) has none of it read here.
void planPath(PreparedMarker& p, const ModelView& model, AlleleCountSumUse use);

// What an entry point (or the gradient) asks of a marker's preparation.
struct Preparation {
  // The allele-count path: never (every marker enumerated), automatic or
  // always (where the marker's structure allows it).
  AlleleCountSumUse use = AlleleCountSumUse::never;
  // The path only where its slopes fit too (the gradient): a marker the
  // path takes only for its value gets every table within the size limits.
  bool pathSlopes = false;
  // Per slot (allcomb2): the marker's block of slots is validated and its
  // job writes combination i to slots[combinationOffset[m] + i].
  bool perSlot = false;
  double* slots = nullptr;
  // Designated tables (cumprob): the marker's observed allele cells are
  // listed, each to be summed with itself as the designated cell.
  bool designatedCells = false;
  // A marker of one combination without unknowns evaluated directly, its
  // log total in logSum (allcomb1).
  bool directSingle = false;
  // The tables, the sweep plan and the job: without, the work set and the
  // path alone (which markers the path takes).
  bool tables = true;
  // A sweep plan for a marker the path takes too (cumprob, the gradient);
  // without it allcomb1 builds one only for a marker the path gives back.
  bool planPathMarkers = false;
  // The job: sweep the marker's combinations (the allcomb entry points: a
  // marker the path does not take), or only fill its tables when swept (the
  // gradient, every marker with combinations), or nothing (cumprob sets
  // its jobs per round).
  enum class Job { sweep, fill, none } job = Job::sweep;
};

// Whether the path takes the prepared marker's gradient (its slopes fit).
bool pathTakesSlopes(const PreparedMarker& p);

// The logarithm of a marker's sum as the total log-likelihood adds it: a
// sum that underflowed although some combination has P > 0 and a finite L
// gives the logarithm of the sum shifted by the largest log(P) + L
// (shifted(), when finite) instead.
template <class Shifted>
double logOfMarkerSum(double markerSum, Shifted&& shifted) {
  if (markerSum >= 0.0 && markerSum < DBL_MIN) {
    const double s = shifted();
    if (std::isfinite(s)) return s;
  }
  return std::log(markerSum);
}

// Marker m prepared into p as `how` asks, or its failure thrown (its
// validation, its length errors, its allocations): validated, its work set
// built from the model and the call's gamma constants, its path planned
// (or cleared), its tables' layout under the path's limits or the choice's,
// its sweep plan and its job; p.entries the table entries it brings to a
// joint region. The one preparation of every entry point, the gradient and
// the gradient's differences; what it keeps from the call before (the
// path's plan, the tables' structure) is compared in full.
void prepareMarker(PreparedMarker& p, int m, const ModelView& model, const GammaConstants& constants,
                   const Preparation& how);


// The most table entries the markers of one joint region hold together.
inline constexpr Index batchEntries = Index(1) << 23;

// The most markers prepared before any of them is swept: a bound on the
// storage a call takes at once whatever its marker count says.
inline constexpr int preparedTogether = 64;

// The prepared markers' storage, kept by the calling thread from one call
// to the next: an optimiser calls the same model over and over, and marker
// i of a call then finds the vectors it needs already allocated. Bounded:
// after a call, the markers beyond poolBytes of their largest vectors'
// storage, counted in marker order, are released, and so is every marker
// beyond poolMarkers.
inline constexpr std::size_t poolBytes = std::size_t(32) << 20;
inline constexpr std::size_t poolMarkers = 256;

struct MarkerPool {
  std::vector<std::unique_ptr<PreparedMarker>> markers;

  PreparedMarker& at(std::size_t i);
  void trim();
};

// Lends the calling thread's pool for one call and trims it afterwards,
// also when an error leaves the call.
struct PoolLease {
  PoolLease() : pool(threadPool()) {}
  ~PoolLease() { pool.trim(); }
  PoolLease(const PoolLease&) = delete;
  PoolLease& operator=(const PoolLease&) = delete;
  static MarkerPool& threadPool();
  MarkerPool& pool;
};

// Prepares the markers a window at a time into the pool's storage (all of
// a window at once on the threads when it is worth sharing), then calls
// take(m, marker) for each in marker order up to the first that failed,
// and returns that failure; an interrupt leaves at once.
template <class Prepare, class Take>
std::exception_ptr prepareInOrder(const ModelView& model, const Workers& workers, MarkerPool& pool,
                                  Prepare&& prepare, Take&& take) {
  const int markers = model.markerCount[0];
  for (int window = 0; window < markers; window += preparedTogether) {
    const int count = std::min(preparedTogether, markers - window);
    for (int m = window; m < window + count; ++m) pool.at(static_cast<std::size_t>(m));
    const int team = preparationTeam(model, window, count, workers);
    RegionErrors errors(team);
    prepareMarkers(window, count, team, workers, errors,
                   [&](int m) { prepare(m, *pool.markers[static_cast<std::size_t>(m)]); });
    const int failed = errors.failed() ? window + static_cast<int>(errors.failedItem()) : window + count;
    for (int m = window; m < failed; ++m) take(m, *pool.markers[static_cast<std::size_t>(m)]);
    if (errors.failed()) {
      if (isInterrupt(errors.error())) errors.rethrow();
      return errors.error();
    }
  }
  return nullptr;
}

}  // namespace pellorin
