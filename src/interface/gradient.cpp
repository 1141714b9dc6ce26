#include "interface/gradient.h"

#include <limits>
#include <optional>

#include "allele_count/allele_count_sum.h"
#include "allele_count/path_slopes.h"
#include "interface/validate.h"
#include "likelihood/gamma_constants.h"
#include "likelihood/marker_tables.h"
#include "likelihood/marker_work_set.h"
#include "parallel/gradient_sweep.h"
#include "parallel/sweep.h"
#include "parallel/worker_count.h"

namespace pellorin {

namespace {

// The marker's path where its gradient takes it (see gradient.h); a plan
// that does not apply otherwise.
AlleleCountSumPlan gradientPath(const MarkerWorkSet& work, const ModelView& model, AlleleCountSumUse use) {
  AlleleCountSumPlan path;
  path.fallback = screenAlleleCountSum(work, model, use);
  if (path.applies()) path = planAlleleCountSum(work, model, use);
  if (path.applies() && !pathSlopesFit(path)) path.fallback = AlleleCountSumFallback::memory;
  return path;
}

}  // namespace

void addLogLikelihoodGradient(const ModelView& model, double* logLik, double* gradient, AlleleCountSumUse use) {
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
    const AlleleCountSumPlan path = gradientPath(work, model, use);
    prepareMarkerTables(tables, work, model, constants,
                        path.applies() ? path.tableLimits : TableLimits{.choice = TableChoice::tables});
    buildSweepPlan(plan, tables);
    // The value tables filled in a region of their own (a job without
    // combinations sweeps nothing).
    MarkerJob fill;
    fill.plan = &plan;
    fill.fill = &tables;
    runMarkerJobs({&fill}, SweepMode::sum, workers);
    if (path.applies()) {
      SlopeLayout layout;
      layout.contributors = model.contributors();
      const std::optional<double> logSum =
          alleleCountLogSumWithSlopes(path, tables, workers.widest, layout, gradient);
      if (logSum) {
        logLik[0] = *logSum + logLik[0];
        continue;
      }
    }
    buildMarkerSlopes(slopes, plan, workers.widest);
    logLik[0] = slopeSweep(plan, slopes, combinations, workers, model.parameterSetCount[0], gradient) + logLik[0];
  }
}

void gradientEnumerations(const ModelView& model, double* combinations) {
  const GammaConstants constants =
      buildGammaConstants(model.peakMean, model.peakCv, model.degradationBase, model.parameterSetCount[0]);
  MarkerWorkSet work;
  for (int m = 0; m < model.markerCount[0]; ++m) {
    validateMarker(model, m);
    buildMarkerWorkSet(work, m, model, constants);
    const int count = model.combinationCount[m];
    combinations[m] =
        count > 0 && !gradientPath(work, model, AlleleCountSumUse::automatic).applies() ? double(count) : 0.0;
  }
}

void loglikGradient(double* logLik, double* gradient, PELLORIN_ALLCOMB_PARAMETERS) {
  const ModelView model = modelView(PELLORIN_MODEL_ARGUMENTS);
  addLogLikelihoodGradient(model, logLik, gradient);
}

void gradientEnumerations(double* combinations, PELLORIN_ALLCOMB_PARAMETERS) {
  const ModelView model = modelView(PELLORIN_MODEL_ARGUMENTS);
  gradientEnumerations(model, combinations);
}

}  // namespace pellorin
