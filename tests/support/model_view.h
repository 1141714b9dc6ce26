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
#define PELLORIN_HOST_VIEW(name, type, shape, use, index) \
  PELLORIN_WHEN(allcomb, use)(v.name = PELLORIN_HOST_ARGUMENT_##use(shape, name);)
  PELLORIN_MODEL_FIELDS(PELLORIN_HOST_VIEW)
#undef PELLORIN_HOST_VIEW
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
