/*
 * Keeps prepared markers' storage between calls and decides when a kept allele-count plan can
 * serve again. planPath screens the marker first, then refreshes its structure and plans anew only
 * if the generation, combination count or use differs. MarkerPool adds slots on demand, and its
 * trim, run when a PoolLease ends, frees the tail beyond the limits.
 */
#include "interface/prepared_marker.h"

namespace pellorin {

namespace {

template <class T, class A>
std::size_t bytesOf(const std::vector<T, A>& v) {
  // Capacity rather than size: a cleared vector still holds its allocation.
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

void clearPath(PreparedMarker& p) {
  p.path = AlleleCountSumPlan{};
  p.pathGeneration = 0;
  p.structureRead = false;
}

void planPath(PreparedMarker& p, const ModelView& model, AlleleCountSumUse use) {
  const int m = p.work.marker;
  if (const AlleleCountSumFallback ruledOut = screenAlleleCountSum(p.work, model, use);
      ruledOut != AlleleCountSumFallback::none) {
    // Clears first, since this resets the whole plan, the reason set next included.
    clearPath(p);
    p.path.fallback = ruledOut;
    return;
  }
  const unsigned long long generation = p.tables.structure.refresh(model, m);
  p.structureRead = true;
  if (p.pathGeneration == generation && p.pathCombinations == model.combinationCount[m] && p.pathUse == use) return;
  // If planning throws, the 0 stays and the next call plans again.
  p.pathGeneration = 0;  // until the plan is complete
  p.path = planAlleleCountSum(p.work, model, use);
  p.pathCombinations = model.combinationCount[m];
  p.pathUse = use;
  p.pathGeneration = generation;
}

PreparedMarker& MarkerPool::at(std::size_t i) {
  while (markers.size() <= i) markers.push_back(std::make_unique<PreparedMarker>());
  return *markers[i];
}

void MarkerPool::trim() {
  std::size_t kept = 0, i = 0;
  for (; i < markers.size() && i < poolMarkers; ++i) {
    kept += bytesHeld(*markers[i]);
    // The marker that crosses the limit goes too: holding 20, 10 and 5 MiB, the sum reaches 35 at
    // i = 2, so two stay.
    if (kept > poolBytes) break;
  }
  markers.resize(i);
}

MarkerPool& PoolLease::threadPool() {
  thread_local MarkerPool pool;
  return pool;
}

}  // namespace pellorin
