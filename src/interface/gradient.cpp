#include "interface/gradient.h"

#include <omp.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "allele_count/allele_count_sum.h"
#include "allele_count/path.h"
#include "allele_count/path_slopes.h"
#include "interface/validate.h"
#include "likelihood/gamma_constants.h"
#include "likelihood/marker_tables.h"
#include "likelihood/marker_work_set.h"
#include "parallel/gradient_sweep.h"
#include "parallel/interrupt.h"
#include "parallel/region.h"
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

// One marker of a call, prepared: its tables filled under its path's
// limits where the path takes its gradient, and that gradient kept until
// the markers are added up in order.
struct GradientMarker {
  MarkerWorkSet work;
  MarkerTables tables;
  SweepPlan plan;
  AlleleCountSumPlan path;
  std::optional<double> logSum;  // by the path
  std::vector<double> gradient;  // by the path
};

// The term entries of the markers prepared at once for the path.
constexpr Index gradientBatchEntries = Index(1) << 24;

}  // namespace

void addLogLikelihoodGradient(const ModelView& model, double* logLik, double* gradient, AlleleCountSumUse use) {
  const Workers workers = applyWorkerCount(model.threadCount[0]);
  const GammaConstants constants =
      buildGammaConstants(model.peakMean, model.peakCv, model.degradationBase, model.parameterSetCount[0]);
  SlopeLayout layout;
  layout.contributors = model.contributors();
  const int entries = model.parameterSetCount[0] * layout.width();
  MarkerSlopes slopes;
  std::vector<std::unique_ptr<GradientMarker>> batch;
  Index batchTerms = 0;
  // The batch's markers: their tables filled in one region, then the
  // path's gradients, light ones side by side on one thread each (their
  // steps share badly), the others one after another on all the threads;
  // then every marker, in order, added to the totals, a marker that the
  // path gave back enumerated from its tables.
  auto flush = [&] {
    std::vector<MarkerJob> fills(batch.size());
    std::vector<MarkerJob*> jobs;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      fills[i].plan = &batch[i]->plan;
      fills[i].fill = &batch[i]->tables;
      jobs.push_back(&fills[i]);
    }
    runMarkerJobs(jobs, SweepMode::sum, workers);
    auto sum = [&](GradientMarker& p, int threads) {
      if (!p.path.applies()) return;
      p.gradient.assign(entries, 0.0);
      p.logSum = alleleCountLogSumWithSlopes(p.path, p.tables, threads, layout, p.gradient.data());
    };
    std::vector<long long> light;
    for (std::size_t i = 0; i < batch.size(); ++i)
      if (batch[i]->path.applies() && batch[i]->path.pathCost <= lightPath) light.push_back(static_cast<long long>(i));
    const int side = static_cast<int>(std::min<long long>(workers.widest, static_cast<long long>(light.size())));
    if (side >= 2) {
      RegionErrors errors(side);
#pragma omp parallel num_threads(side)
      shareIterations(static_cast<long long>(light.size()), errors, [&](long long j) { sum(*batch[light[j]], 1); });
      errors.rethrow();
    }
    for (std::size_t i = 0; i < batch.size(); ++i)
      if (side < 2 || batch[i]->path.pathCost > lightPath) {
        pollInterrupt();
        sum(*batch[i], workers.widest);
      }
    for (const std::unique_ptr<GradientMarker>& p : batch) {
      if (p->logSum) {
        logLik[0] = *p->logSum + logLik[0];
        for (int j = 0; j < entries; ++j) gradient[j] = gradient[j] + p->gradient[j];
        continue;
      }
      buildMarkerSlopes(slopes, p->plan, workers.widest);
      logLik[0] = slopeSweep(p->plan, slopes, model.combinationCount[p->work.marker], workers,
                             model.parameterSetCount[0], gradient) +
                  logLik[0];
    }
    batch.clear();
    batchTerms = 0;
  };
  for (int m = 0; m < model.markerCount[0]; ++m) {
    validateMarker(model, m);
    auto p = std::make_unique<GradientMarker>();
    buildMarkerWorkSet(p->work, m, model, constants);
    if (model.combinationCount[m] <= 0) {
      flush();
      // An empty sum, as the total entry point adds it.
      logLik[0] = -std::numeric_limits<double>::infinity() + logLik[0];
      continue;
    }
    p->path = gradientPath(p->work, model, use);
    prepareMarkerTables(p->tables, p->work, model, constants,
                        p->path.applies() ? p->path.tableLimits : TableLimits{.choice = TableChoice::tables});
    buildSweepPlan(p->plan, p->tables);
    const Index terms = static_cast<Index>(p->tables.terms.size());
    if (!batch.empty() && batchTerms + terms > gradientBatchEntries) flush();
    batchTerms += terms;
    batch.push_back(std::move(p));
    // An enumerated marker is swept on its own (its tables freed before
    // the next marker's).
    if (!batch.back()->path.applies()) flush();
  }
  flush();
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
