#include "interface/gradient.h"

#include <limits>

#include "interface/validate.h"
#include "likelihood/gamma_constants.h"
#include "likelihood/marker_tables.h"
#include "likelihood/marker_work_set.h"
#include "parallel/gradient_sweep.h"
#include "parallel/sweep.h"
#include "parallel/worker_count.h"

namespace pellorin {

void addLogLikelihoodGradient(const ModelView& model, double* logLik, double* gradient) {
  const Workers workers = applyWorkerCount(model.threadCount[0]);
  const GammaConstants constants =
      buildGammaConstants(model.peakMean, model.peakCv, model.degradationBase, model.parameterSetCount[0]);
  MarkerWorkSet work;
  MarkerTables tables;
  SweepPlan plan;
  MarkerSlopes slopes;
  for (int m = 0; m < model.markerCount[0]; ++m) {
    validateMarker(model, m);
    buildMarkerWorkSet(work, m, model, constants);
    const int combinations = model.combinationCount[m];
    if (combinations <= 0) {
      // An empty sum, as the total entry point adds it.
      logLik[0] = -std::numeric_limits<double>::infinity() + logLik[0];
      continue;
    }
    prepareMarkerTables(tables, work, model, constants, {.choice = TableChoice::tables});
    buildSweepPlan(plan, tables);
    // The value tables filled in a region of their own (a job without
    // combinations sweeps nothing).
    MarkerJob fill;
    fill.plan = &plan;
    fill.fill = &tables;
    runMarkerJobs({&fill}, SweepMode::sum, workers);
    buildMarkerSlopes(slopes, plan, workers);
    logLik[0] = slopeSweep(plan, slopes, combinations, workers, model.parameterSetCount[0], gradient) + logLik[0];
  }
}

void loglikGradient(double* logLik, double* gradient, PELLORIN_ALLCOMB_PARAMETERS) {
  const ModelView model = modelView(PELLORIN_MODEL_ARGUMENTS);
  addLogLikelihoodGradient(model, logLik, gradient);
}

}  // namespace pellorin
