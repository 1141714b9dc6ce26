// Whether the allele-count path's plain run underflows on a marker, for
// the tests of the wide run and of the gradient that takes it.
#pragma once

#include "allele_count/allele_count_sum.h"
#include "allele_count/path.h"
#include "support/host_model.h"
#include "support/model_view.h"

namespace pellorin::test {

// Whether the path's plain run (one power of two per state) gives marker
// m nothing because underflow could matter; false for a marker the path
// does not take (forced on) or whose first unknown's genotype is
// enumerated around the path.
inline bool plainRunUnderflows(HostModel& h, int m) {
  int threads = 1;
  const ModelView model = viewOf(h, threads);
  const GammaConstants constants =
      buildGammaConstants(model.peakMean, model.peakCv, model.degradationBase, model.parameterSetCount[0]);
  const AlleleCountSumPlan plan =
      planAlleleCountSum(buildMarkerWorkSet(m, model, constants), model, AlleleCountSumUse::always);
  if (!plan.applies() || plan.relativeFirst) return false;
  const PreparedTestMarker p(h, m, 1, plan.tableLimits);
  const AlleleCountSumPlan planHere = planAlleleCountSum(p.work, p.model, AlleleCountSumUse::always);
  PathRun run;
  PathScratch scratch;
  if (!startPath(run, planHere, p.work, p.work.typedTotal)) return false;
  const Workers workers{1, 1};
  return !completePath(run, {planHere, p.tables, workers, {}, p.work.typedCounts.data()}, scratch) && run.underflow;
}

}  // namespace pellorin::test
