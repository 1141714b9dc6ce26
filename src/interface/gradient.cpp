#include "interface/gradient.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "allele_count/allele_count_sum.h"
#include "allele_count/path.h"
#include "allele_count/path_slopes.h"
#include "interface/prepared_marker.h"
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

// The preparation of a marker for its gradient: the path where its slopes
// fit, every table within the size limits elsewhere, a plan and a job that
// fills the tables for every marker with combinations.
Preparation gradientPreparation(AlleleCountSumUse use) {
  return {.use = use, .pathSlopes = true, .planPathMarkers = true, .job = Preparation::Job::fill};
}

// The term entries of the markers prepared at once for the path.
constexpr Index gradientBatchEntries = Index(1) << 24;

// Whether the path takes the prepared marker's gradient.
bool byPath(const PreparedMarker& p) { return pathTakesSlopes(p); }

// The relative step of the wide run's differences, and its least size.
constexpr double differenceStep = 3e-6, leastStep = 1e-6;

// Adds to gradient (the layout of addLogLikelihoodGradient) the slopes of
// the prepared marker's log total from differences of its wide run's
// value, where the path gives the value but its backward pass underflows:
// in each parameter of each set the marker's replicates read, the central
// difference at x +/- h (h = differenceStep * |x|, at least leastStep),
// and at a parameter whose step would leave its domain (every parameter
// is at least 0; mean, cv and degradation above it) the one-sided
// difference of second order from x, x + h and x + 2h. The marker is
// prepared again at each point (the gradient's one preparation, into one
// storage, whose path and structure stay) from the call's parameters with
// one changed. False where a point leaves the wide run's range: the
// enumeration decides.
bool addWideDifferences(const ModelView& model, const PreparedMarker& p, AlleleCountSumUse use,
                        const Workers& workers, double* gradient) {
  const int m = p.work.marker, S = model.parameterSetCount[0], C = model.contributors();
  std::vector<double> mixture(model.mixtureProportions, model.mixtureProportions + Index(C) * S),
      mean(model.peakMean, model.peakMean + S), cv(model.peakCv, model.peakCv + S),
      degradation(model.degradationBase, model.degradationBase + S),
      stutter(model.stutterProportions, model.stutterProportions + 2 * Index(S));
  ModelView shifted = model;
  shifted.mixtureProportions = mixture.data();
  shifted.peakMean = mean.data();
  shifted.peakCv = cv.data();
  shifted.degradationBase = degradation.data();
  shifted.stutterProportions = stutter.data();
  const std::unique_ptr<PreparedMarker> point = std::make_unique<PreparedMarker>();
  const Preparation how = gradientPreparation(use);
  auto valueAt = [&]() -> std::optional<double> {
    const GammaConstants constants = buildGammaConstants(mean.data(), cv.data(), degradation.data(), S);
    prepareMarker(*point, m, shifted, constants, how);
    runMarkerJobs({&point->job}, SweepMode::sum, workers);
    return wideAlleleCountLogSum(point->path, point->tables, workers);
  };
  std::optional<double> atX;  // the wide run's value at the call's parameters, when a one-sided step needs it
  const SlopeLayout layout{.contributors = C};
  std::vector<char> read(S, 0);
  for (int r = 0; r < model.replicateCount[m]; ++r) read[model.replicateParameterSet[model.replicateEntry(m, r)]] = 1;
  std::vector<double> slopes(Index(S) * layout.width(), 0.0);
  for (int s = 0; s < S; ++s) {
    if (!read[s]) continue;
    struct Parameter {
      double* x;
      bool positive;  // above 0, else at least 0
      int entry;
    };
    std::vector<Parameter> parameters;
    for (int c = 0; c < C; ++c) parameters.push_back({&mixture[c + Index(C) * s], false, layout.mixture(c)});
    parameters.push_back({&mean[s], true, layout.mean()});
    parameters.push_back({&cv[s], true, layout.cv()});
    parameters.push_back({&degradation[s], true, layout.degradation()});
    for (int type = 0; type < 2; ++type) parameters.push_back({&stutter[2 * s + type], false, layout.stutter(type)});
    for (const Parameter& q : parameters) {
      const double x = *q.x, h = std::max(differenceStep * std::fabs(x), leastStep);
      const bool central = q.positive ? x - h > 0.0 : x - h >= 0.0;
      *q.x = central ? x - h : x + 2 * h;
      const std::optional<double> far = valueAt();
      *q.x = x + h;
      const std::optional<double> near = valueAt();
      *q.x = x;
      if (!central && !atX) atX = valueAt();
      if (!far || !near || (!central && !atX)) return false;
      slopes[Index(s) * layout.width() + q.entry] =
          central ? (*near - *far) / (2 * h) : (4 * *near - 3 * *atX - *far) / (2 * h);
    }
  }
  for (std::size_t j = 0; j < slopes.size(); ++j) gradient[j] = gradient[j] + slopes[j];
  return true;
}

}  // namespace

void addLogLikelihoodGradient(const ModelView& model, double* logLik, double* gradient, AlleleCountSumUse use,
                              const Workers& workers) {
  const GammaConstants constants =
      buildGammaConstants(model.peakMean, model.peakCv, model.degradationBase, model.parameterSetCount[0]);
  SlopeLayout layout;
  layout.contributors = model.contributors();
  const int entries = model.parameterSetCount[0] * layout.width();
  MarkerSlopes slopes;
  PoolLease lease;
  std::vector<PreparedMarker*> batch;
  std::vector<PathShares> shares;                   // per marker of the batch
  std::vector<std::vector<double>> pathGradients;  // per marker of the batch
  Index batchTerms = 0;
  // The batch's markers: their tables filled in one region, then the
  // path's shares, light markers side by side on one thread each (their
  // steps share badly), the others one after another on all the threads,
  // the slopes of those whose plain run underflowed from the wide run's
  // differences, then all the others' weighted slopes in one region; then
  // every marker, in order, added to the totals, an enumerated marker (or
  // one the path gave back) swept from its tables.
  auto flush = [&] {
    std::vector<MarkerJob*> jobs;
    for (PreparedMarker* p : batch)
      if (p->job.plan) jobs.push_back(&p->job);
    runMarkerJobs(jobs, SweepMode::sum, workers);
    shares.resize(batch.size());
    pathGradients.resize(batch.size());
    // The light markers side by side, the longest first.
    std::vector<char> isLight(batch.size());
    std::vector<long long> order;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      isLight[i] = byPath(*batch[i]) && batch[i]->path.pathCost <= lightPath;
      if (isLight[i]) order.push_back(static_cast<long long>(i));
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](long long a, long long b) { return batch[a]->path.pathCost > batch[b]->path.pathCost; });
    RegionErrors errors(workers.widest);
    lightSideBySide(isLight, workers, RegionKind::pathSideBySide, errors, [&](long long i, const Workers& inner) {
      PreparedMarker& p = *batch[i];
      if (byPath(p)) p.logSum = alleleCountShares(p.path, p.tables, inner, shares[i]);
    }, &order);
    errors.rethrow();
    // A marker whose path gives the value where its backward pass cannot
    // (the plain run underflows, the wide one takes the value): the value
    // as the total entry point gives it, its slopes from differences of
    // the wide run.
    std::vector<char> byDifferences(batch.size(), 0);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      PreparedMarker& p = *batch[i];
      if (!byPath(p) || p.logSum) continue;
      const std::optional<double> value = alleleCountLogSum(p.path, p.tables, workers);
      if (!value) continue;
      std::vector<double> slopes(entries, 0.0);
      if (!addWideDifferences(model, p, use, workers, slopes.data())) continue;
      byDifferences[i] = 1;
      p.logSum = value;
      pathGradients[i] = std::move(slopes);
    }
    // Every marker's weighted slopes in one region.
    std::vector<SharesTask> tasks;
    for (std::size_t i = 0; i < batch.size(); ++i)
      if (batch[i]->logSum && !byDifferences[i]) {
        pathGradients[i].assign(entries, 0.0);
        tasks.push_back({&batch[i]->tables, &shares[i], pathGradients[i].data()});
      }
    addWeightedSlopes(tasks, layout, workers);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      PreparedMarker& p = *batch[i];
      if (p.logSum) {
        logLik[0] = *p.logSum + logLik[0];
        for (int j = 0; j < entries; ++j) gradient[j] = gradient[j] + pathGradients[i][j];
        continue;
      }
      const int combinations = model.combinationCount[p.work.marker];
      if (combinations <= 0) {
        // An empty sum, as the total entry point adds it.
        logLik[0] = -std::numeric_limits<double>::infinity() + logLik[0];
        continue;
      }
      buildMarkerSlopes(slopes, p.plan, workers);
      logLik[0] = slopeSweep(p.plan, slopes, combinations, workers, model.parameterSetCount[0], gradient) + logLik[0];
    }
    batch.clear();
    batchTerms = 0;
  };
  const Preparation how = gradientPreparation(use);
  auto prepare = [&](int m, PreparedMarker& p) { prepareMarker(p, m, model, constants, how); };
  const std::exception_ptr error = prepareInOrder(model, workers, lease.pool, prepare, [&](int, PreparedMarker& p) {
    if (!batch.empty() && batchTerms + p.entries > gradientBatchEntries) flush();
    batchTerms += p.entries;
    batch.push_back(&p);
  });
  flush();
  if (error) std::rethrow_exception(error);
}

void gradientEnumerations(const ModelView& model, double* combinations) {
  const GammaConstants constants =
      buildGammaConstants(model.peakMean, model.peakCv, model.degradationBase, model.parameterSetCount[0]);
  Preparation how = gradientPreparation(AlleleCountSumUse::automatic);
  how.tables = false;
  const std::unique_ptr<PreparedMarker> p = std::make_unique<PreparedMarker>();
  for (int m = 0; m < model.markerCount[0]; ++m) {
    prepareMarker(*p, m, model, constants, how);
    const int count = model.combinationCount[m];
    combinations[m] = count > 0 && !byPath(*p) ? double(count) : 0.0;
  }
}

void loglikGradient(PELLORIN_ALLCOMB_PARAMETERS_AFTER(double* logLik, double* gradient)) {
  const ModelView model = PELLORIN_VIEW_OF_PARAMETERS;
  addLogLikelihoodGradient(model, logLik, gradient, AlleleCountSumUse::automatic,
                           applyWorkerCount(model.threadCount[0]));
}

void gradientEnumerations(PELLORIN_ALLCOMB_PARAMETERS_AFTER(double* combinations)) {
  const ModelView model = PELLORIN_VIEW_OF_PARAMETERS;
  gradientEnumerations(model, combinations);
}

}  // namespace pellorin
