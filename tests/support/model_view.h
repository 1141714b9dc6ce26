// The library's read-only view of a test model, and the evaluation of one
// combination through the library's own preparation, tables and cursor.
#pragma once

#include "base/model.h"
#include "likelihood/evaluate_combination.h"
#include "likelihood/gamma_constants.h"
#include "likelihood/marker_tables.h"
#include "likelihood/marker_work_set.h"
#include "parallel/sweep.h"
#include "support/host_model.h"
#include "support/tables.h"

namespace pellorin::test {

inline ModelView viewOf(HostModel& h, int& threads) {
  ModelView v;
  v.contributorCount = &h.contributorCount;
  v.parameterSetCount = &h.parameterSetCount;
  v.markerCount = &h.markerCount;
  v.threadCount = &threads;
  v.mixtureProportions = ptr(h.mixtureProportions);
  v.peakMean = ptr(h.peakMean);
  v.peakCv = ptr(h.peakCv);
  v.degradationBase = ptr(h.degradationBase);
  v.stutterProportions = ptr(h.stutterProportions);
  v.ibdProbabilities = ptr(h.ibdProbabilities);
  v.combinationCount = ptr(h.combinationCount);
  v.knownCount = ptr(h.knownCount);
  v.replicateCount = ptr(h.replicateCount);
  v.alleleCount = ptr(h.alleleCount);
  v.positionCount = ptr(h.positionCount);
  v.genotypeCount = ptr(h.genotypeCount);
  v.stutterRelationCount = ptr(h.stutterRelationCount);
  v.fst = ptr(h.fst);
  v.typedAlleleTotal = ptr(h.typedAlleleTotal);
  v.alleleOffset = ptr(h.alleleOffset);
  v.cellOffset = ptr(h.cellOffset);
  v.replicateOffset = ptr(h.replicateOffset);
  v.genotypeOffset = ptr(h.genotypeOffset);
  v.genotypeCountOffset = ptr(h.genotypeCountOffset);
  v.stutterOffset = ptr(h.stutterOffset);
  v.combinationOffset = ptr(h.combinationOffset);
  v.detectionThreshold = ptr(h.detectionThreshold);
  v.dropinProbability = ptr(h.dropinProbability);
  v.replicateParameterSet = ptr(h.replicateParameterSet);
  v.peakHeights = ptr(h.peakHeights);
  v.dropinLogDensity = ptr(h.dropinLogDensity);
  v.fragmentSize = ptr(h.fragmentSize);
  v.alleleFrequencies = ptr(h.alleleFrequencies);
  v.typedAlleleCounts = ptr(h.typedAlleleCounts);
  v.genotypeAlleles = ptr(h.genotypeAlleles);
  v.genotypeAlleleCounts = ptr(h.genotypeAlleleCounts);
  v.stutterFrom = ptr(h.stutterFrom);
  v.stutterTo = ptr(h.stutterTo);
  v.stutterType = ptr(h.stutterType);
  v.knownGenotype = ptr(h.knownGenotype);
  v.relativeGenotype = ptr(h.relativeGenotype);
  return v;
}

// Marker m of a test model prepared as an entry point prepares it: its view,
// gamma constants, work set and filled tables. Built in place, never moved:
// the tables point to the work set and the constants. Unless the limits say
// otherwise every cell within the size limits gets a table, whatever the
// cost estimate would choose.
struct PreparedTestMarker {
  PreparedTestMarker(HostModel& h, int m, int threads, TableLimits limits = {.choice = TableChoice::tables})
      : threadCount(threads),
        model(viewOf(h, threadCount)),
        constants(buildGammaConstants(model.peakMean, model.peakCv, model.degradationBase, model.parameterSetCount[0])),
        work(buildMarkerWorkSet(m, model, constants)),
        tables(buildMarkerTables(work, model, constants, threads, limits)) {}
  PreparedTestMarker(const PreparedTestMarker&) = delete;

  int threadCount;
  ModelView model;
  GammaConstants constants;
  MarkerWorkSet work;
  MarkerTables tables;
};

// P and L of combination i of marker m, as the sweep evaluates it.
inline CombinationValue evaluateOne(HostModel& h, int m, int i, int threads = 1) {
  const PreparedTestMarker prepared(h, m, threads);
  const SweepPlan plan = buildSweepPlan(prepared.tables);
  CombinationCursor cursor(plan);
  cursor.seek(i);
  return cursor.evaluate();
}

}  // namespace pellorin::test
