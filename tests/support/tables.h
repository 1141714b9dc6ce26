// What the tests and benchmarks build a marker's tables and sums with,
// from the library's own pieces: the preparation, the fill of one item, and
// the joint region of runMarkerJobs (parallel/sweep.h), which fills and
// sweeps as the entry points do.
#pragma once

#include "likelihood/evaluate_combination.h"
#include "likelihood/marker_tables.h"
#include "parallel/sweep.h"
#include "parallel/team.h"

namespace pellorin {

// The plan of prepared tables, as a value.
inline SweepPlan buildSweepPlan(const MarkerTables& tables) {
  SweepPlan plan;
  buildSweepPlan(plan, tables);
  return plan;
}

// Every item of prepared tables filled by runMarkerJobs on up to `threads`
// threads.
inline void fillMarkerTables(MarkerTables& tables, int threads) {
  const SweepPlan plan = buildSweepPlan(tables);
  MarkerJob job;
  job.plan = &plan;
  job.fill = &tables;
  runMarkerJobs({&job}, SweepMode::sum, Workers{threads, threads});
}

// prepareMarkerTables and every item filled, on up to `threads` threads.
inline MarkerTables buildMarkerTables(const MarkerWorkSet& w, const ModelView& model, const GammaConstants& constants,
                                      int threads, TableLimits limits = {}) {
  MarkerTables t;
  prepareMarkerTables(t, w, model, constants, limits);
  fillMarkerTables(t, threads);
  return t;
}

// Fills the designated cell's table in area `area` (reserveDesignatedTables)
// by runMarkerJobs on up to `threads` threads and returns its offset, or -1
// when the cell is evaluated directly.
inline Index buildDesignatedTable(MarkerTables& tables, int recipe, const DesignatedCell& designated, int threads,
                                  int area = 0) {
  const Index offset = designatedTableOffset(tables, recipe, area);
  if (offset < 0) return -1;
  const SweepPlan plan = buildSweepPlan(tables);
  DesignatedSet set;
  buildDesignatedSet(set, plan, &recipe, &offset, 1, designated);
  MarkerJob job;
  job.plan = &plan;
  job.designatedSet = &set;
  job.designatedTables = &tables;
  runMarkerJobs({&job}, SweepMode::sum, Workers{threads, threads});
  return offset;
}

// Sum over the combinations of P * exp(L), or of P when the marker has no
// replicates, on the linear scale.
inline double sweepSum(const SweepPlan& plan, int combinations, const Workers& workers = {}) {
  return sweepPlan(plan, combinations, SweepMode::sum, workers).sum();
}

}  // namespace pellorin
