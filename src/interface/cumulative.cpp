#include "interface/cumulative.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <exception>
#include <optional>
#include <vector>

#include "interface/prepared_marker.h"
#include "interface/validate.h"
#include "likelihood/evaluate_combination.h"
#include "likelihood/gamma_constants.h"
#include "likelihood/marker_tables.h"
#include "likelihood/marker_work_set.h"
#include "allele_count/allele_count_sum.h"
#include "parallel/sweep.h"

namespace pellorin {

namespace {

// A group of designated cells of one marker, observed[first .. first+count).
struct Group {
  PreparedMarker* p;
  std::size_t first, count;
  bool fill;  // the marker's own tables are filled in this round
};

// A round: groups of designated cells of consecutive markers, at most one
// group per marker, swept and summed together, in four steps: one region
// fills every group's tables (and a marker's own the first time) and sweeps
// the markers the path does not take (fillAndSweep); one more sums the
// path's cells of all of them side by side (sumThroughPath); one last sweeps
// the cells the path gave back (sweepGivenBack); the results are written in
// marker order (write).
struct Round {
  const ModelView& model;
  const DesignatedCell designated;
  const Workers workers;
  double* cumulativeLik;
  std::vector<Group> groups = {};
  Index entries = 0;  // table entries of the round's groups
  std::vector<MarkerJob*> jobs = {};
  std::vector<DesignatedSumTask> pathCells = {};
  std::vector<std::optional<double>> pathSums = {};

  // Adds marker p's designated cells: as many at once as their table areas
  // allow, a later group of the same marker in a later round (its areas are
  // reused), every round swept once it is full.
  void add(PreparedMarker& p);
  // Sweeps the round's groups in the four steps and writes their cells.
  void sweep();
  void fillAndSweep();
  void sumThroughPath();
  void sweepGivenBack();
  void write() const;
};

void Round::add(PreparedMarker& p) {
  p.job.designatedSet = nullptr;
  p.job.designatedTables = nullptr;
  if (model.combinationCount[p.work.marker] <= 0) {
    groups.push_back({&p, 0, p.observed.size(), false});
    return;
  }
  const Index area = std::max<Index>(p.tables.designatedCapacity, 1);
  const std::size_t perGroup = static_cast<std::size_t>(
      std::clamp<Index>(batchEntries / area, 1, std::max<Index>(p.observed.size(), 1)));
  for (std::size_t first = 0; first == 0 || first < p.observed.size(); first += perGroup) {
    const std::size_t cells = std::min(perGroup, p.observed.size() - first);
    const Index size = p.tables.designatedOffset + area * static_cast<Index>(cells);
    if (!groups.empty() && (first > 0 || entries + size > batchEntries)) sweep();
    groups.push_back({&p, first, cells, first == 0});
    entries += size;
  }
}

void Round::sweep() {
  fillAndSweep();
  sumThroughPath();
  sweepGivenBack();
  write();
  groups.clear();
  entries = 0;
}

// Every group's designated tables reserved and its set built; one region
// fills them (and a marker's own tables the first time) and sweeps the
// markers that the path does not take.
void Round::fillAndSweep() {
  jobs.clear();
  for (Group& g : groups) {
    PreparedMarker& p = *g.p;
    const int combinations = model.combinationCount[p.work.marker];
    if (combinations <= 0 || g.count == 0) continue;
    reserveDesignatedTables(p.tables, static_cast<int>(g.count));
    p.offsets.resize(g.count);
    for (std::size_t j = 0; j < g.count; ++j)
      p.offsets[j] = designatedTableOffset(p.tables, p.observed[g.first + j], static_cast<int>(j));
    buildDesignatedSet(p.designatedSet, p.plan, p.observed.data() + g.first, p.offsets.data(),
                       static_cast<int>(g.count), designated);
    p.job.plan = &p.plan;
    p.job.combinations = p.path.applies() ? 0 : combinations;
    p.job.fill = g.fill ? &p.tables : nullptr;
    p.job.slots = nullptr;
    p.job.designatedSet = &p.designatedSet;
    p.job.designatedTables = &p.tables;
    jobs.push_back(&p.job);
  }
  runMarkerJobs(jobs, SweepMode::sum, workers);
}

// The path's cells of every group side by side. Its sum is kept on the
// linear scale: a total that the path finds near or below the smallest
// normal double, or one it gives back, is left to the sweep, which gives
// the linear sum's own value there.
void Round::sumThroughPath() {
  pathCells.clear();
  for (const Group& g : groups)
    if (g.p->path.applies() && g.p->job.designatedSet)
      for (std::size_t j = 0; j < g.count; ++j)
        pathCells.push_back({&g.p->path, &g.p->tables, {g.p->observed[g.first + j], g.p->offsets[j]}});
  alleleCountDesignatedSums(pathCells, workers, pathSums);
  std::size_t next = 0;
  for (const Group& g : groups) {
    PreparedMarker& p = *g.p;
    p.cellLik.assign(g.count, 0.0);
    p.givenBack.clear();
    p.givenBackOffsets.clear();
    if (!p.path.applies() || !p.job.designatedSet) continue;
    for (std::size_t j = 0; j < g.count; ++j, ++next) {
      if (pathSums[next] && *pathSums[next] > std::log(DBL_MIN) + 64.0) {
        p.cellLik[j] = std::exp(*pathSums[next]);
      } else {
        p.givenBack.push_back(static_cast<int>(j));
        p.givenBackOffsets.push_back(p.offsets[j]);
      }
    }
  }
}

// The cells the path gave back swept in one region; their tables are filled
// in their areas already.
void Round::sweepGivenBack() {
  jobs.clear();
  for (const Group& g : groups) {
    PreparedMarker& p = *g.p;
    if (!p.path.applies() || !p.job.designatedSet || p.givenBack.empty()) continue;
    for (int& j : p.givenBack) j = p.observed[g.first + j];
    buildDesignatedSet(p.designatedSet, p.plan, p.givenBack.data(), p.givenBackOffsets.data(),
                       static_cast<int>(p.givenBack.size()), designated);
    p.job.combinations = model.combinationCount[p.work.marker];
    p.job.fill = nullptr;
    p.job.designatedTables = nullptr;
    jobs.push_back(&p.job);
  }
  runMarkerJobs(jobs, SweepMode::sum, workers);
}

// Each group's cells at their host indices, in marker order: a swept cell's
// sum from its sweep, a cell of the path from the path.
void Round::write() const {
  for (const Group& g : groups) {
    PreparedMarker& p = *g.p;
    const int m = p.work.marker, A = p.work.alleleCount;
    const bool swept = p.job.designatedSet && p.job.combinations > 0;
    for (std::size_t j = 0, back = 0; j < g.count; ++j) {
      const int recipe = p.observed[g.first + j];
      double value = p.cellLik[j];
      if (swept && (!p.path.applies() || (back < p.givenBack.size() && p.givenBack[back] == recipe)))
        value = p.job.cellSum(p.path.applies() ? back++ : j);
      cumulativeLik[model.cellEntry(m, recipe % A, recipe / A)] = value;
    }
    p.job.designatedSet = nullptr;
    p.job.designatedTables = nullptr;
  }
}

}  // namespace

void cumulativeLikelihoods(const ModelView& model, double heightUpperBound, const double* dropinLogCumulative,
                           double* cumulativeLik, AlleleCountSumUse use, const Workers& workers) {
  const GammaConstants constants =
      buildGammaConstants(model.peakMean, model.peakCv, model.degradationBase, model.parameterSetCount[0]);
  // Each observed allele cell of a marker gets its own sum with itself as
  // the designated cell; every marker with combinations gets its tables and
  // plan (the path's markers too), its jobs set per round.
  const Preparation how{
      .use = use, .designatedCells = true, .planPathMarkers = true, .job = Preparation::Job::none};
  PoolLease lease;
  Round round{model, DesignatedCell{heightUpperBound, dropinLogCumulative}, workers, cumulativeLik};
  const std::exception_ptr error = prepareInOrder(
      model, workers, lease.pool, [&](int m, PreparedMarker& p) { prepareMarker(p, m, model, constants, how); },
      [&](int, PreparedMarker& p) { round.add(p); });
  round.sweep();
  if (error) std::rethrow_exception(error);
}

}  // namespace pellorin
