// The allele-count path's schedule: which markers' and cells' sums run side
// by side on one thread each and which on all the threads, their tables
// filled first, their failures kept in task order (region.h), and the
// designated cells' shared start (allele_count_sum.h).
#include "allele_count/allele_count_sum.h"

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "allele_count/path.h"
#include "base/item_numbering.h"
#include "parallel/region.h"
#include "parallel/sweep.h"
#include "parallel/team.h"

namespace pellorin {

namespace {

// A marker's designated cells that start from the marker's own run: until
// a cell's table enters the path (its entry step), its run is the run
// without a designated cell, so that run is taken once and kept at every
// entry step; and every step but its entry step has the factors of that
// run, so those are kept too.
struct SharedStart {
  std::size_t first = 0;           // the marker's first cell among the tasks
  std::vector<std::size_t> entry;  // per cell: its entry step
  std::vector<std::size_t> steps;  // the distinct entry steps, ascending
  std::vector<PathRun> runs;       // the run at steps[j], for j < runs.size()
  // The cells entering at this step or later leave the path's range where
  // the run did, before their own tables enter.
  std::size_t unreachable = SIZE_MAX;
  bool underflow = false;  // the run failed there by underflow
  std::vector<StepFactors> factors;  // per step, for steps below factors.size()
};

// The first step that reads the recipe's cell (the steps' count if none).
std::size_t entryStep(const AlleleCountSumPlan& plan, int recipe) {
  for (std::size_t i = 0; i < plan.steps.size(); ++i)
    if (readsCell(plan.steps[i], recipe)) return i;
  return plan.steps.size();
}

// Takes the marker's run without a designated cell through its steps,
// keeping it at its cells' entry steps and keeping its steps' factors,
// each within its bound (a run or factors beyond it are not kept: the
// cells they would serve form their own).
void startShared(SharedStart& shared, const AlleleCountSumPlan& plan, const MarkerTables& t, const Workers& workers,
                 const SharedStartLimits& limits) {
  const MarkerWorkSet& w = *t.work;
  PathRun run;
  PathScratch scratch;
  if (!startPath(run, plan, w, w.typedTotal)) {
    shared.unreachable = 0;
    return;
  }
  std::size_t held = 0, entries = 0, next = 0;  // next: the next entry step
  for (;;) {
    if (next < shared.steps.size() && shared.steps[next] == run.nextStep) {
      held += run.state.size();
      if (held <= limits.runDoubles && shared.runs.size() == next) shared.runs.push_back(run);
      ++next;
    }
    if (run.nextStep == plan.steps.size()) return;
    const AlleleCountStep& step = plan.steps[run.nextStep];
    const std::size_t size = static_cast<std::size_t>(powerWithin(step.localStates, plan.pathUnknowns, INT64_MAX));
    const bool keep = shared.factors.size() == run.nextStep && entries + size <= limits.factorEntries;
    if (keep) {
      entries += size;
      shared.factors.emplace_back();
    }
    if (!takeStep(run, {plan, t, workers, {}, w.typedCounts.data()}, scratch, nullptr,
                  keep ? &shared.factors.back() : nullptr)) {
      if (keep) shared.factors.pop_back();
      shared.unreachable = run.nextStep;  // the failed step's index plus one
      shared.underflow = run.underflow;
      return;
    }
  }
}

}  // namespace

void alleleCountDesignatedSums(const std::vector<DesignatedSumTask>& cells, const Workers& workers,
                               std::vector<std::optional<double>>& logSums, SharedStartLimits limits) {
  const int threads = workers.widest;
  logSums.assign(cells.size(), std::nullopt);
  // The cells of one marker come together; of a marker whose path sums
  // over every unknown, two or more with tables start from its kept runs.
  // The runs are taken in a region of their own before the cells': for
  // light cells, side by side, that pays only when each thread has several
  // cells to take (the same bits either way).
  long long lightCells = 0;
  for (const DesignatedSumTask& c : cells) lightCells += c.plan->pathCost <= lightPath;
  const bool shareLight = threads <= 1 || lightCells >= 4LL * threads;
  std::vector<SharedStart> shared;
  std::vector<int> sharedOf(cells.size(), -1);
  for (std::size_t i = 0; i < cells.size();) {
    std::size_t end = i + 1;
    while (end < cells.size() && cells[end].plan == cells[i].plan && cells[end].tables == cells[i].tables) ++end;
    const AlleleCountSumPlan& plan = *cells[i].plan;
    if (end - i >= 2 && !plan.relativeFirst && (shareLight || plan.pathCost > lightPath)) {
      SharedStart s;
      s.first = i;
      for (std::size_t j = i; j < end; ++j) {
        s.entry.push_back(entryStep(plan, cells[j].cell.recipe));
        s.steps.push_back(s.entry.back());
        sharedOf[j] = static_cast<int>(shared.size());
      }
      std::sort(s.steps.begin(), s.steps.end());
      s.steps.erase(std::unique(s.steps.begin(), s.steps.end()), s.steps.end());
      shared.push_back(std::move(s));
    }
    i = end;
  }
  std::vector<char> isLight(shared.size());
  for (std::size_t g = 0; g < shared.size(); ++g) isLight[g] = cells[shared[g].first].plan->pathCost <= lightPath;
  RegionErrors starts(threads);
  lightSideBySide(isLight, workers, RegionKind::sharedStart, starts, [&](long long g, const Workers& inner) {
    const DesignatedSumTask& c = cells[shared[g].first];
    startShared(shared[g], *c.plan, *c.tables, inner, limits);
  });
  starts.rethrow();

  isLight.resize(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) isLight[i] = cells[i].plan->pathCost <= lightPath;
  RegionErrors sums(threads);
  lightSideBySide(isLight, workers, RegionKind::pathSideBySide, sums, [&](long long i, const Workers& inner) {
    const DesignatedSumTask& c = cells[i];
    if (sharedOf[i] >= 0 && c.cell.offset >= 0) {
      const SharedStart& s = shared[sharedOf[i]];
      const std::size_t entry = s.entry[i - s.first];
      const std::size_t kept = std::lower_bound(s.steps.begin(), s.steps.end(), entry) - s.steps.begin();
      const PathContext context{*c.plan, *c.tables, inner, c.cell, c.tables->work->typedCounts.data()};
      const double typedTotal = c.tables->work->typedTotal;
      if (entry >= s.unreachable) {
        if (s.underflow) logSums[i] = wideLogSum(context, typedTotal);
        return;
      }
      if (kept < s.runs.size()) {
        PathRun run = s.runs[kept];
        PathScratch scratch;
        logSums[i] = completePath(run, context, scratch, &s.factors);
        if (!logSums[i] && run.underflow) logSums[i] = wideLogSum(context, typedTotal);
        return;
      }
    }
    logSums[i] = alleleCountLogSum(*c.plan, *c.tables, inner, c.cell);
  });
  sums.rethrow();
}

void alleleCountDesignatedSums(const AlleleCountSumPlan& plan, const MarkerTables& tables,
                               const std::vector<DesignatedTable>& cells, const Workers& workers,
                               std::vector<std::optional<double>>& logSums, SharedStartLimits limits) {
  std::vector<DesignatedSumTask> tasks;
  for (const DesignatedTable& cell : cells) tasks.push_back({&plan, &tables, cell});
  alleleCountDesignatedSums(tasks, workers, logSums, limits);
}

void runAlleleCountSums(std::vector<AlleleCountSumTask>& tasks, const Workers& workers) {
  const int threads = workers.widest;
  // Every marker's term tables first, their fill batches shared out over
  // the threads, numbered across the tasks in task order; then, if every
  // table is filled, the sums, one item per task. In both the first failure
  // in task order (an interrupt of the host's thread, an allocation) is kept
  // and the items after it are skipped (region.h); every task left without
  // its sum fails with it, the tasks before it are summed (but after a
  // failed fill or an interrupt).
  ItemNumbering fillBatches;
  Index terms = 0;
  for (AlleleCountSumTask& task : tasks) {
    fillBatches.add(task.error ? 0 : (fillItemCount(*task.tables) + fillBatch - 1) / fillBatch);
    if (!task.error) terms += task.plan->termEntries;
  }
  const long long batches = fillBatches.total();
  const int fillTeam = static_cast<int>(std::min<long long>(teamFor(double(terms) * unitCost::pathEntry, threads), batches));
  RegionErrors fills(fillTeam);
  auto fillBatchAt = [&](FillScratch& scratch, long long b) {
    const std::size_t i = fillBatches.owner(b);
    MarkerTables& tables = *tasks[i].tables;
    const Index first = (b - fillBatches.begin(i)) * fillBatch;
    const Index last = std::min(fillItemCount(tables), first + fillBatch);
    for (Index item = first; item < last; ++item) fillItem(tables, item, scratch);
  };
  if (fillTeam > 1) {
#pragma omp parallel num_threads(fillTeam)
    {
      reportRegionTeam(workers, RegionKind::pathFill);
      FillScratch scratch;
      shareIterations(batches, fills, [&](long long b) { fillBatchAt(scratch, b); });
    }
  } else {
    if (batches > 0) reportTeam(workers, RegionKind::pathFill, 1);
    FillScratch scratch;
    for (long long b = 0; b < batches && !fills.failed(); ++b)
      runItem(b, fills, 0, [&](long long item) { fillBatchAt(scratch, item); });
  }
  // Then the sums, unless a fill failed: light markers on one thread each,
  // side by side, the longest first; the others one after another, each on
  // all the threads.
  std::vector<char> isLight(tasks.size()), summed(tasks.size(), 0);
  std::vector<long long> order;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    isLight[i] = tasks[i].plan->pathCost <= lightPath;
    order.push_back(static_cast<long long>(i));
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](long long a, long long b) { return tasks[a].plan->pathCost > tasks[b].plan->pathCost; });
  RegionErrors sums(threads);
  if (!fills.failed())
    lightSideBySide(isLight, workers, RegionKind::pathSideBySide, sums, [&](long long i, const Workers& inner) {
      if (tasks[i].error) return;
      *tasks[i].logSum = alleleCountLogSum(*tasks[i].plan, *tasks[i].tables, inner);
      summed[i] = 1;
    }, &order);
  // The first failure in task order: a fill's, a sum's, or one a task came
  // with; every task left without its sum fails with it.
  std::size_t failedTask = tasks.size();
  std::exception_ptr failure;
  if (fills.failed()) {
    failedTask = fillBatches.owner(fills.failedItem());
    failure = fills.error();
  }
  if (sums.failed() && static_cast<std::size_t>(sums.failedItem()) < failedTask) {
    failedTask = static_cast<std::size_t>(sums.failedItem());
    failure = sums.error();
  }
  for (std::size_t i = 0; i < failedTask; ++i)
    if (tasks[i].error) {
      failure = tasks[i].error;
      break;
    }
  for (std::size_t i = 0; i < tasks.size(); ++i)
    if (!tasks[i].error && !summed[i]) tasks[i].error = failure;
}

}  // namespace pellorin
