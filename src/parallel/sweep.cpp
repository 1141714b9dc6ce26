#include "parallel/sweep.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "likelihood/marker_tables.h"
#include "parallel/region.h"

namespace pellorin {

namespace {

// exp(x) is exactly +0 for every x at or below -746 (e^-746 is less than
// half the smallest subnormal double), so the combination's value P * exp(L)
// is P * 0 there without calling exp: the same bits, at a fraction of the
// cost for the many combinations that explain the evidence badly.
constexpr double expUnderflow = -746.0;

inline double combinationWeight(double prior, double logLik) {
  return logLik <= expUnderflow ? prior * 0.0 : prior * std::exp(logLik);
}

// Calls action(i, value) for combinations first .. last-1 in increasing
// order, evaluating neighbours that differ in the first digit only in pairs,
// and leaves the cursor at last.
template <class Action>
inline void forEachCombination(CombinationCursor& cursor, int first, int last, Action&& action) {
  for (int i = first; i < last;) {
    if (i + 1 < last && cursor.pairable()) {
      CombinationValue v, next;
      cursor.evaluatePair(v, next);
      action(i, v);
      action(i + 1, next);
      cursor.advance();
      cursor.advance();
      i += 2;
    } else {
      action(i, cursor.evaluate());
      cursor.advance();
      ++i;
    }
  }
}

// A sum of exponentials held as exp(shift) * scaled. A NaN value (the
// logarithm of a negative prior) makes the sum undefined: such a sum did not
// underflow, it cancelled, and is left to the linear one.
struct ShiftedSum {
  double shift = -std::numeric_limits<double>::infinity();
  double scaled = 0.0;
  bool undefined = false;

  void add(double logValue) {
    if (std::isnan(logValue)) undefined = true;
    if (!std::isfinite(logValue)) return;
    if (logValue > shift) {
      scaled = scaled * std::exp(shift - logValue) + 1.0;
      shift = logValue;
    } else {
      scaled += std::exp(logValue - shift);
    }
  }
  void merge(double otherShift, double otherScaled) {
    if (otherScaled == 0.0) return;
    if (otherShift > shift) {
      scaled = scaled * std::exp(shift - otherShift) + otherScaled;
      shift = otherShift;
    } else {
      scaled += otherScaled * std::exp(otherShift - shift);
    }
  }
};

// Evaluates combinations first .. last-1 of a job into its result.
void evaluateChunk(MarkerJob& job, SweepMode mode, CombinationCursor& cursor, long long c, int first, int last) {
  if (mode == SweepMode::sum && job.designatedSet) {
    // One evaluation per combination gives every designated cell's L.
    const std::size_t cells = job.designatedSet->slot.size();
    double* sums = job.chunkSums.data() + c * static_cast<long long>(cells);
    double* logLik = cursor.designatedLogLik.data();
    for (std::size_t j = 0; j < cells; ++j) sums[j] = 0.0;
    for (int i = first; i < last; ++i) {
      const double prior = cursor.evaluateDesignated(*job.designatedSet, logLik);
      for (std::size_t j = 0; j < cells; ++j) sums[j] = combinationWeight(prior, logLik[j]) + sums[j];
      cursor.advance();
    }
    return;
  }
  switch (mode) {
    case SweepMode::sum: {
      const bool withEvidence = job.plan->replicateCount > 0;
      double partialSum = 0.0;
      forEachCombination(cursor, first, last, [&](int, const CombinationValue& v) {
        partialSum = (withEvidence ? combinationWeight(v.prior, v.logLik) : v.prior) + partialSum;
      });
      job.chunkSums[c] = partialSum;
      break;
    }
    case SweepMode::slots:
      forEachCombination(cursor, first, last, [&](int i, const CombinationValue& v) {
        job.slots[i] = std::log(v.prior) + v.logLik;
      });
      break;
    case SweepMode::logSum: {
      ShiftedSum sum;
      forEachCombination(cursor, first, last, [&](int, const CombinationValue& v) {
        sum.add(std::log(v.prior) + v.logLik);
      });
      job.chunkSums[c] = sum.scaled;
      // An undefined chunk shows as a NaN shift.
      job.chunkShift[c] = sum.undefined ? std::numeric_limits<double>::quiet_NaN() : sum.shift;
      break;
    }
  }
}

long long chunksOf(const MarkerJob& job) {
  return job.combinations <= 0 ? 0 : (static_cast<long long>(job.combinations) + sweepChunk - 1) / sweepChunk;
}

// A thread's scratch for filling tables and sweeping, kept from one region
// to the next so that its vectors are allocated once per thread. Taken
// with takeScratch at the start of every use: the walker then forgets the
// tables it last walked, which may since have been rebuilt at the same
// address.
struct ThreadScratch {
  FillScratch fill;
  CombinationCursor cursor;
};

ThreadScratch& takeScratch() {
  thread_local ThreadScratch scratch;
  scratch.fill.walker.t = nullptr;
  scratch.fill.walker.recipe = -1;
  return scratch;
}

}  // namespace

double MarkerJob::sum() const {
  double total = 0.0;
  for (double s : chunkSums) total = total + s;
  return total;
}

double MarkerJob::cellSum(std::size_t cell) const {
  const std::size_t cells = designatedSet->slot.size();
  double total = 0.0;
  for (std::size_t c = cell; c < chunkSums.size(); c += cells) total = total + chunkSums[c];
  return total;
}

double MarkerJob::logSum() const {
  ShiftedSum total;
  for (std::size_t c = 0; c < chunkSums.size(); ++c) {
    if (std::isnan(chunkShift[c])) return std::numeric_limits<double>::quiet_NaN();
    total.merge(chunkShift[c], chunkSums[c]);
  }
  return total.shift + std::log(total.scaled);
}

void runMarkerJobs(const std::vector<MarkerJob*>& jobs, SweepMode mode, const Workers& workers) {
  // Fill batches and chunks of all jobs, numbered one job after another.
  const std::size_t n = jobs.size();
  ItemNumbering fillBatches, chunkItems;
  double work = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    MarkerJob& job = *jobs[j];
    // The marker's own fill items, then its designated cells' tables, a
    // group of cells filled together at a time.
    job.fillItems = job.fill ? fillItemCount(*job.fill) : 0;
    job.designatedItems.clear();
    long long designatedItems = 0, designatedCellItems = 0;
    if (job.designatedSet && job.designatedTables) {
      const DesignatedSet& set = *job.designatedSet;
      for (std::size_t g = 0; g < set.groupEnd.size(); ++g) {
        const int first = g > 0 ? set.groupEnd[g - 1] : 0;
        const long long groupItems = walkerShape(*job.designatedTables, set.groupRecipes[first]).items();
        designatedItems = job.designatedItems.add(groupItems);
        designatedCellItems += groupItems * (set.groupEnd[g] - first);
      }
    }
    const long long items = job.fillItems + designatedItems;
    fillBatches.add((items + fillBatch - 1) / fillBatch);
    const long long jobChunks = chunksOf(job);
    chunkItems.add(jobChunks);
    const long long cells = job.designatedSet ? static_cast<long long>(job.designatedSet->slot.size()) : 1;
    job.chunkSums.assign(mode == SweepMode::slots ? 0 : jobChunks * cells, 0.0);
    job.chunkShift.assign(mode == SweepMode::logSum ? jobChunks : 0, 0.0);
    // The fill patterns (a designated group's item one per cell of the
    // group), and per combination its fixed part and a lookup per cell.
    work += static_cast<double>(job.fillItems + designatedCellItems) * static_cast<double>(job.plan->tables->widestItem) *
                unitCost::fillPattern +
            sweepWork(static_cast<double>(std::max(job.combinations, 0)) * static_cast<double>(cells),
                      static_cast<double>(job.plan->slotRecipe.size()));
  }
  const long long fills = fillBatches.total(), chunks = chunkItems.total();
  if (fills == 0 && chunks == 0) return;
  const int threads =
      static_cast<int>(std::min<long long>(teamFor(work, workers, markerWorkPerThread), std::max(fills, chunks)));

  // Fill batch b and chunk g of the numbering above.
  auto fillBatchAt = [&](long long b, FillScratch& scratch) {
    const std::size_t j = fillBatches.owner(b);
    MarkerJob& job = *jobs[j];
    const long long designatedItems = job.designatedItems.total();
    const long long first = (b - fillBatches.begin(j)) * fillBatch;
    const long long last = std::min<long long>(job.fillItems + designatedItems, first + fillBatch);
    for (long long item = first; item < last; ++item) {
      if (item < job.fillItems) {
        fillItem(*job.fill, item, scratch);
        continue;
      }
      const long long d = item - job.fillItems;
      const std::size_t g = job.designatedItems.owner(d);
      const long long local = d - job.designatedItems.begin(g);
      const DesignatedSet& set = *job.designatedSet;
      const int first = g > 0 ? set.groupEnd[g - 1] : 0;
      fillDesignatedItem(*job.designatedTables, set.groupRecipes.data() + first, set.groupOffsets.data() + first,
                         set.groupEnd[g] - first, set.designated, local, scratch);
    }
  };
  struct CursorState {
    CombinationCursor* cursor = nullptr;
    std::size_t job = SIZE_MAX;
    long long expected = -1;  // the chunk the cursor stands at
  };
  auto sweepChunkAt = [&](long long g, CursorState& state) {
    const std::size_t j = chunkItems.owner(g);
    MarkerJob& job = *jobs[j];
    const long long c = g - chunkItems.begin(j);
    const int first = static_cast<int>(c * sweepChunk);
    const int last = static_cast<int>(std::min<long long>(job.combinations, (c + 1) * sweepChunk));
    if (j != state.job) {
      state.cursor->reset(*job.plan);
      if (job.designatedSet) state.cursor->designatedLogLik.resize(job.designatedSet->slot.size());
      state.job = j;
      state.expected = -1;
    }
    if (c != state.expected) state.cursor->seek(first);
    evaluateChunk(job, mode, *state.cursor, c, first, last);
    state.expected = c + 1;
  };

  if (threads == 1) {
    // One thread: each marker's tables are swept while they are still in
    // the cache, and no region is started.
    reportTeam(workers, RegionKind::markerJobs, 1);
    ThreadScratch& scratch = takeScratch();
    CursorState state{&scratch.cursor};
    for (std::size_t j = 0; j < n; ++j) {
      for (long long b = fillBatches.begin(j); b < fillBatches.end(j); ++b) {
        pollInterrupt();
        fillBatchAt(b, scratch.fill);
      }
      for (long long g = chunkItems.begin(j); g < chunkItems.end(j); ++g) {
        pollInterrupt();
        sweepChunkAt(g, state);
      }
    }
    return;
  }

  // Every thread runs both loops to their end, failed or not, so the
  // barrier after the fill is always reached (see region.h).
  RegionErrors errors(threads);
#pragma omp parallel num_threads(threads)
  {
    reportRegionTeam(workers, RegionKind::markerJobs);
    ThreadScratch& scratch = takeScratch();
    shareIterations(fills, errors, [&](long long b) { fillBatchAt(b, scratch.fill); });
    // Past the barrier every table is filled.
    CursorState state{&scratch.cursor};
    // The chunks are the items after the fill batches: a failed fill stops
    // every chunk.
    shareIterations(chunks, errors, [&](long long g) { sweepChunkAt(g, state); }, fills);
  }
  errors.rethrow();
}

MarkerJob sweepPlan(const SweepPlan& plan, int combinations, SweepMode mode, const Workers& workers) {
  MarkerJob job;
  job.plan = &plan;
  job.combinations = combinations;
  runMarkerJobs({&job}, mode, workers);
  return job;
}

double sweepLogSum(const SweepPlan& plan, int combinations, const Workers& workers) {
  return sweepPlan(plan, combinations, SweepMode::logSum, workers).logSum();
}

}  // namespace pellorin
