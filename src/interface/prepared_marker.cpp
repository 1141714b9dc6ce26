/*
 * Turns one marker of a model into the tables, sweep plan and job that a joint sweep reads, in
 * storage reused from call to call. The work set is built first, then planPath settles whether the
 * allele-count path applies, because that decides the table limits and the job. Planning and table
 * building share the structure cache inside the tables, and structureRead tells the second what
 * the first has done. The pool functions at the end create, hand out and trim the storage.
 */
#include "interface/prepared_marker.h"

#include "allele_count/path_slopes.h"
#include "interface/validate.h"
#include "likelihood/gamma_constants.h"

namespace pellorin {

namespace {

template <class T, class A>
std::size_t bytesOf(const std::vector<T, A>& v) {
  // Capacity, not size: a vector that was emptied or shrunk still holds its allocation.
  return v.capacity() * sizeof(T);
}

// The storage of a prepared marker's vectors that grow with its tables,
// genotypes and cells.
std::size_t bytesHeld(const PreparedMarker& p) {
  const MarkerTables& t = p.tables;
  return bytesOf(t.terms) + bytesOf(t.dropins) + bytesOf(t.localState) + bytesOf(t.stateCopies) +
         bytesOf(t.priors) + bytesOf(t.alleleDraws) + bytesOf(t.recipes) + bytesOf(p.plan.scaledState) +
         bytesOf(p.job.chunkSums) + bytesOf(p.work.knownContribution) + bytesOf(p.work.shapeFactor) +
         bytesOf(t.structure.kept.integers) + bytesOf(t.structure.kept.reals) + bytesOf(t.structure.read.integers) +
         bytesOf(t.structure.read.reals);
}

}  // namespace

// Generation 0 marks that no plan is kept, so the next planPath that gets past the screen plans
// afresh. The structure cache in the tables is left alone.
void clearPath(PreparedMarker& p) {
  p.path = AlleleCountSumPlan{};
  p.pathGeneration = 0;
  p.structureRead = false;
}

namespace {

// The log total of a marker of one combination with prior 1, evaluated
// directly: its sum and its shifted sum formed with the operations of its
// sweep (P * exp(L), or P alone without replicates, exp(L) taken as +0 at
// or below -746, added to a chunk sum and a marker sum of 0.0; the shifted
// sum log(P) + L plus the logarithm of its one scaled term, 1).
double logOfSingleCombination(PreparedMarker& p, const ModelView& model, const GammaConstants& constants) {
  const double prior = 1.0;
  const bool withEvidence = p.work.replicateCount > 0;
  const double logLik = withEvidence ? singleCombinationLogLik(p.work, model, constants, p.single) : 0.0;
  // For L = -800 the weight and the sum are 0, so logOfMarkerSum takes the shifted value log(1) -
  // 800 = -800. A NaN fails the comparison and passes through exp.
  const double weight = withEvidence ? (logLik <= -746.0 ? prior * 0.0 : prior * std::exp(logLik)) : prior;
  const double markerSum = 0.0 + (weight + 0.0);
  return logOfMarkerSum(markerSum, [&] {
    const double logValue = std::log(prior) + logLik;
    return std::isfinite(logValue) ? logValue + std::log(1.0) : logValue;
  });
}

}  // namespace

bool pathTakesSlopes(const PreparedMarker& p) { return p.path.applies() && pathSlopesFit(p.path); }

void prepareMarker(PreparedMarker& p, int m, const ModelView& model, const GammaConstants& constants,
                   const Preparation& how) {
  // The storage may hold an earlier call's job, so its pointers are cleared before validation can
  // throw or an early return can leave them standing.
  p.job.plan = nullptr;
  p.job.combinations = 0;
  p.job.fill = nullptr;
  p.job.slots = nullptr;
  p.job.designatedSet = nullptr;
  p.job.designatedTables = nullptr;
  p.logSum.reset();
  p.entries = 0;
  if (how.designatedCells) p.observed.clear();
  validateMarker(model, m);
  if (how.perSlot) validateCombinationBlock(model, m);
  buildMarkerWorkSet(p.work, m, model, constants);
  if (how.designatedCells) {
    // The observed allele cells: height not below the threshold, or either
    // value NaN.
    const int R = p.work.replicateCount, A = p.work.alleleCount;
    // Cells are numbered by replicate, then allele: with A = 3, allele 2 of replicate 1 is cell 5.
    // The negated comparison is what lets a NaN count as observed.
    for (int r = 0; r < R; ++r) {
      const double threshold = model.detectionThreshold[model.replicateEntry(m, r)];
      for (int a = 0; a < A; ++a)
        if (!(threshold > model.peakHeights[model.cellEntry(m, a, r)])) p.observed.push_back(r * A + a);
    }
  }
  const int combinations = model.combinationCount[m];
  if (combinations <= 0) return clearPath(p);
  planPath(p, model, how.use);
  if (!how.tables) return;
  const bool byPath = how.pathSlopes ? pathTakesSlopes(p) : p.path.applies();
  if (byPath) {
    prepareMarkerTables(p.tables, p.work, model, constants, p.path.tableLimits, p.structureRead);
    // A fill job brings the term entries laid out in the tables; otherwise the plan's own count
    // stands.
    p.entries = how.job == Preparation::Job::fill ? static_cast<Index>(p.tables.terms.size()) : p.path.termEntries;
    if (how.planPathMarkers) buildSweepPlan(p.plan, p.tables);
    if (how.job == Preparation::Job::fill) {
      p.job.plan = &p.plan;
      p.job.fill = &p.tables;
    }
    return;
  }
  // The job's plan stays null here, as logSum already holds the result.
  if (how.directSingle && combinations == 1 && p.work.unknownCount == 0) {
    p.logSum = logOfSingleCombination(p, model, constants);
    return;
  }
  const TableLimits limits = how.pathSlopes ? TableLimits{.choice = TableChoice::tables} : TableLimits{};
  prepareMarkerTables(p.tables, p.work, model, constants, limits, p.structureRead);
  buildSweepPlan(p.plan, p.tables);
  p.entries = static_cast<Index>(p.tables.terms.size());
  if (how.job == Preparation::Job::none) return;
  p.job.plan = &p.plan;
  p.job.fill = &p.tables;
  // A fill job keeps combinations at 0. With an offset of 100, combination 3 of a per-slot sweep
  // lands in slots[103].
  if (how.job == Preparation::Job::sweep) {
    p.job.combinations = combinations;
    if (how.perSlot) p.job.slots = how.slots + model.combinationOffset[m];
  }
}

void planPath(PreparedMarker& p, const ModelView& model, AlleleCountSumUse use) {
  const int m = p.work.marker;
  if (const AlleleCountSumFallback ruledOut = screenAlleleCountSum(p.work, model, use);
      ruledOut != AlleleCountSumFallback::none) {
    // Clearing comes first because it resets the whole plan, the fallback reason included.
    clearPath(p);
    p.path.fallback = ruledOut;
    return;
  }
  const unsigned long long generation = p.tables.structure.refresh(model, m);
  p.structureRead = true;
  if (p.pathGeneration == generation && p.pathCombinations == model.combinationCount[m] && p.pathUse == use) return;
  // If planning throws, the 0 keeps a later call from taking the old plan for a match.
  p.pathGeneration = 0;  // until the plan is complete
  p.path = planAlleleCountSum(p.work, model, use);
  p.pathCombinations = model.combinationCount[m];
  p.pathUse = use;
  p.pathGeneration = generation;
}

// Growing the vector moves the pointers, not the markers, so references handed out earlier stay
// valid.
PreparedMarker& MarkerPool::at(std::size_t i) {
  while (markers.size() <= i) markers.push_back(std::make_unique<PreparedMarker>());
  return *markers[i];
}

void MarkerPool::trim() {
  std::size_t kept = 0, i = 0;
  for (; i < markers.size() && i < poolMarkers; ++i) {
    // The marker that crosses the limit goes too, with all after it: at 20, 10 and 5 MiB, the
    // first two stay.
    kept += bytesHeld(*markers[i]);
    if (kept > poolBytes) break;
  }
  markers.resize(i);
}

MarkerPool& PoolLease::threadPool() {
  thread_local MarkerPool pool;
  return pool;
}

}  // namespace pellorin
