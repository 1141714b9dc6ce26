// The three entry points the host calls through its foreign-function
// interface for plain arrays.
//
// Each one, in this order: applies the worker-count rule; builds the gamma
// constants; then prepares the markers one after another on the calling
// thread, sweeps their combinations in parallel (the two allcomb entry
// points a batch of markers per region, the cumulative one a designated
// cell per region) and folds the results into its output in marker order.
// Errors are the standard length error
// (a negative or oversized count), the allocation failure, and
// std::invalid_argument for a model the library refuses; each leaves the
// entry point with everything it created released and the earlier markers'
// results in place.
#include <omp.h>

#include <cfloat>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "interface/model.h"
#include "interface/total_log_likelihood.h"
#include "interface/validate.h"
#include "likelihood/allele_count_sum.h"
#include "likelihood/evaluate_combination.h"
#include "likelihood/gamma_constants.h"
#include "likelihood/marker_tables.h"
#include "likelihood/marker_work_set.h"
#include "parallel/sweep.h"
#include "parallel/worker_count.h"
#include "pellorin.h"

namespace pellorin {
namespace {

// Positions 2 .. 42 of the two allcomb entry points, as the header declares
// them.
#define PELLORIN_ALLCOMB_PARAMETERS                                                                 \
  int *combinationCount, int *contributorCount, int *knownCount, double *mixtureProportions,       \
      double *peakMean, double *peakCv, double *degradationBase, double *stutterProportions,       \
      double *detectionThreshold, double *fst, double *dropinProbability, double *dropinLogDensity, \
      int *parameterSetCount, int *markerCount, int *replicateCount, int *alleleCount,              \
      int *positionCount, int *alleleOffset, int *cellOffset, double *peakHeights,                  \
      double *alleleFrequencies, double *typedAlleleTotal, double *typedAlleleCounts,               \
      double *fragmentSize, int *replicateParameterSet, int *replicateOffset, int *genotypeCount,   \
      int *genotypeAlleles, int *genotypeAlleleCounts, int *genotypeOffset,                         \
      int *genotypeCountOffset, int *combinationOffset, int *stutterRelationCount,                  \
      int *stutterFrom, int *stutterTo, int *stutterType, int *stutterOffset, int *knownGenotype,   \
      int *threadCount, int *relativeGenotype, double *ibdProbabilities

// A view of the model arrays (cumprob passes its own at their positions).
ModelView modelView(PELLORIN_ALLCOMB_PARAMETERS) {
  ModelView v;
  v.contributorCount = contributorCount;
  v.parameterSetCount = parameterSetCount;
  v.markerCount = markerCount;
  v.threadCount = threadCount;
  v.mixtureProportions = mixtureProportions;
  v.peakMean = peakMean;
  v.peakCv = peakCv;
  v.degradationBase = degradationBase;
  v.stutterProportions = stutterProportions;
  v.ibdProbabilities = ibdProbabilities;
  v.combinationCount = combinationCount;
  v.knownCount = knownCount;
  v.replicateCount = replicateCount;
  v.alleleCount = alleleCount;
  v.positionCount = positionCount;
  v.genotypeCount = genotypeCount;
  v.stutterRelationCount = stutterRelationCount;
  v.fst = fst;
  v.typedAlleleTotal = typedAlleleTotal;
  v.alleleOffset = alleleOffset;
  v.cellOffset = cellOffset;
  v.replicateOffset = replicateOffset;
  v.genotypeOffset = genotypeOffset;
  v.genotypeCountOffset = genotypeCountOffset;
  v.stutterOffset = stutterOffset;
  v.combinationOffset = combinationOffset;
  v.detectionThreshold = detectionThreshold;
  v.dropinProbability = dropinProbability;
  v.replicateParameterSet = replicateParameterSet;
  v.peakHeights = peakHeights;
  v.dropinLogDensity = dropinLogDensity;
  v.fragmentSize = fragmentSize;
  v.alleleFrequencies = alleleFrequencies;
  v.typedAlleleCounts = typedAlleleCounts;
  v.genotypeAlleles = genotypeAlleles;
  v.genotypeAlleleCounts = genotypeAlleleCounts;
  v.stutterFrom = stutterFrom;
  v.stutterTo = stutterTo;
  v.stutterType = stutterType;
  v.knownGenotype = knownGenotype;
  v.relativeGenotype = relativeGenotype;
  return v;
}

// Calls markerBody(work set, tables, allele-count plan) for every marker in
// order, each marker prepared and its tables filled before (under the
// limits of its allele-count path where that applies), after the worker
// count and the gamma constants are set up.
template <class MarkerBody>
void forEachMarker(const ModelView& model, AlleleCountSumUse use, MarkerBody&& markerBody) {
  applyWorkerCount(model.threadCount[0]);
  const GammaConstants constants =
      buildGammaConstants(model.peakMean, model.peakCv, model.parameterSetCount[0]);
  const int markers = model.markerCount[0];
  for (int m = 0; m < markers; ++m) {
    validateMarker(model, m);
    MarkerWorkSet work = buildMarkerWorkSet(m, model, constants);
    if (model.combinationCount[m] <= 0) {
      markerBody(work, nullptr, AlleleCountSumPlan{});
      continue;
    }
    const AlleleCountSumPlan path = planAlleleCountSum(work, model, use);
    MarkerTables tables = buildMarkerTables(work, model, constants, omp_get_max_threads(),
                                            path.applies() ? path.tableLimits : TableLimits{});
    markerBody(work, &tables, path);
  }
}

// A marker prepared for a joint sweep with its neighbours. Held by pointer:
// its tables point to its work set, its plan to its tables.
struct PreparedMarker {
  MarkerWorkSet work;
  MarkerTables tables;
  SweepPlan plan;
  MarkerJob job;
  AlleleCountSumPlan path;       // allcomb1: the allele-count path, where it applies
  std::optional<double> logSum;  // the total it gave
};

// The most table entries the markers of one joint region hold together.
constexpr Index batchEntries = Index(1) << 23;

// Prepares the markers in order and sweeps them in joint regions, then
// calls fold(marker) for every marker in order, after the worker count and
// the gamma constants are set up. Markers join one region until their
// tables reach batchEntries, or, for a per-slot sweep, until a marker's
// block of slots overlaps one of the region's, so that overlapping blocks
// are still written in marker order. The markers that the allele-count path
// takes (allcomb1 only) are summed together first; one it gives back is
// swept from the tables it filled. An error while a marker is prepared
// (its validation, a length error) leaves the markers before it swept and
// folded before it reaches the caller.
template <class Fold>
void sweepMarkers(const ModelView& model, SweepMode mode, double* slots, Fold&& fold,
                  AlleleCountSumUse alleleCountSum = AlleleCountSumUse::never) {
  applyWorkerCount(model.threadCount[0]);
  const GammaConstants constants =
      buildGammaConstants(model.peakMean, model.peakCv, model.parameterSetCount[0]);
  const int markers = model.markerCount[0];
  const bool perSlot = mode == SweepMode::slots;
  std::vector<std::unique_ptr<PreparedMarker>> batch;
  Index entries = 0;
  auto flush = [&] {
    std::vector<AlleleCountSumTask> tasks;
    for (auto& p : batch)
      if (p->path.applies()) tasks.push_back({&p->path, &p->work, &p->tables, &p->logSum, {}});
    runAlleleCountSums(tasks, model, constants, omp_get_max_threads());
    // The batch ends before the first marker whose path failed.
    std::size_t end = 0;
    std::exception_ptr failure;
    for (std::size_t t = 0; end < batch.size(); ++end) {
      PreparedMarker& p = *batch[end];
      if (!p.path.applies()) continue;
      if ((failure = tasks[t++].error)) break;
      if (p.logSum) continue;
      p.plan = buildSweepPlan(p.tables);
      p.job.plan = &p.plan;
      p.job.combinations = model.combinationCount[p.work.marker];
    }
    std::vector<MarkerJob*> jobs;
    for (std::size_t i = 0; i < end; ++i)
      if (batch[i]->job.combinations > 0) jobs.push_back(&batch[i]->job);
    runMarkerJobs(jobs, mode);
    for (std::size_t i = 0; i < end; ++i) fold(*batch[i]);
    batch.clear();
    entries = 0;
    if (failure) std::rethrow_exception(failure);
  };
  auto overlaps = [&](int m) {
    const long long begin = model.combinationOffset[m], end = begin + model.combinationCount[m];
    for (auto& p : batch) {
      const int other = p->work.marker;
      const long long b = model.combinationOffset[other], e = b + model.combinationCount[other];
      if (p->job.combinations > 0 && begin < e && b < end) return true;
    }
    return false;
  };
  std::exception_ptr error;
  for (int m = 0; m < markers; ++m) {
    auto p = std::make_unique<PreparedMarker>();
    try {
      validateMarker(model, m);
      if (perSlot) validateCombinationBlock(model, m);
      p->work = buildMarkerWorkSet(m, model, constants);
      const int combinations = model.combinationCount[m];
      if (combinations > 0) p->path = planAlleleCountSum(p->work, model, alleleCountSum);
      if (combinations > 0 && !p->path.applies()) {
        p->tables = prepareMarkerTables(p->work, model, constants);
        p->plan = buildSweepPlan(p->tables);
        p->job.plan = &p->plan;
        p->job.combinations = combinations;
        p->job.fill = &p->tables;
        if (perSlot) p->job.slots = slots + model.combinationOffset[m];
      }
    } catch (...) {
      error = std::current_exception();
      break;
    }
    const Index size = p->path.applies() ? p->path.termEntries : static_cast<Index>(p->tables.terms.size());
    if (!batch.empty() && ((perSlot && overlaps(m)) || entries + size > batchEntries)) flush();
    entries += size;
    batch.push_back(std::move(p));
  }
  flush();
  if (error) std::rethrow_exception(error);
}

}  // namespace
}  // namespace pellorin

using namespace pellorin;

// The model arrays every entry point takes, by their parameter names. The
// cumulative entry point never reads its position of combinationOffset.
#define PELLORIN_MODEL_ARGUMENTS                                                                  \
  combinationCount, contributorCount, knownCount, mixtureProportions, peakMean, peakCv,            \
      degradationBase, stutterProportions, detectionThreshold, fst, dropinProbability,             \
      dropinLogDensity, parameterSetCount, markerCount, replicateCount, alleleCount, positionCount, \
      alleleOffset, cellOffset, peakHeights, alleleFrequencies, typedAlleleTotal,                   \
      typedAlleleCounts, fragmentSize, replicateParameterSet, replicateOffset, genotypeCount,      \
      genotypeAlleles, genotypeAlleleCounts, genotypeOffset, genotypeCountOffset,                  \
      combinationOffset, stutterRelationCount, stutterFrom, stutterTo, stutterType, stutterOffset, \
      knownGenotype, threadCount, relativeGenotype, ibdProbabilities

void pellorin::addTotalLogLikelihood(const ModelView& model, double* logLik, AlleleCountSumUse use) {
  sweepMarkers(model, SweepMode::sum, nullptr, [&](const PreparedMarker& p) {
    if (p.logSum) {
      logLik[0] = *p.logSum + logLik[0];
      return;
    }
    const double markerSum = p.job.combinations > 0 ? p.job.sum() : 0.0;
    // A sum that underflowed although some combination has P > 0 and a
    // finite L: its logarithm is taken from the sum shifted by the largest
    // log(P) + L instead.
    if (p.job.combinations > 0 && markerSum >= 0.0 && markerSum < DBL_MIN) {
      const double shifted = sweepLogSum(p.plan, p.job.combinations);
      if (std::isfinite(shifted)) {
        logLik[0] = shifted + logLik[0];
        return;
      }
    }
    logLik[0] = std::log(markerSum) + logLik[0];
  }, use);
}

void loglikGamma_allcomb1(double* logLik, PELLORIN_ALLCOMB_PARAMETERS) {
  addTotalLogLikelihood(modelView(PELLORIN_MODEL_ARGUMENTS), logLik, AlleleCountSumUse::automatic);
}

void loglikGamma_allcomb2(double* combinationLogLik, PELLORIN_ALLCOMB_PARAMETERS) {
  const ModelView model = modelView(PELLORIN_MODEL_ARGUMENTS);
  sweepMarkers(model, SweepMode::slots, combinationLogLik, [](const PreparedMarker&) {});
}

void loglikGamma_cumprob(
    double* cumulativeLik, double* heightUpperBound, int* combinationCount,
    int* contributorCount, int* knownCount, double* mixtureProportions, double* peakMean,
    double* peakCv, double* degradationBase, double* stutterProportions,
    double* detectionThreshold, double* fst, double* dropinProbability,
    double* dropinLogDensity, double* dropinLogCumulative, int* parameterSetCount,
    int* markerCount, int* replicateCount, int* alleleCount, int* positionCount,
    int* alleleOffset, int* cellOffset, double* peakHeights, double* alleleFrequencies,
    double* typedAlleleTotal, double* typedAlleleCounts, double* fragmentSize,
    int* replicateParameterSet, int* replicateOffset, int* genotypeCount,
    int* genotypeAlleles, int* genotypeAlleleCounts, int* genotypeOffset,
    int* genotypeCountOffset, int* combinationOffset, int* stutterRelationCount,
    int* stutterFrom, int* stutterTo, int* stutterType, int* stutterOffset,
    int* knownGenotype, int* threadCount, int* relativeGenotype, double* ibdProbabilities) {
  cumulativeLikelihoods(modelView(PELLORIN_MODEL_ARGUMENTS), heightUpperBound[0], dropinLogCumulative, cumulativeLik,
                        AlleleCountSumUse::automatic);
}

void pellorin::cumulativeLikelihoods(const ModelView& model, double heightUpperBound,
                                     const double* dropinLogCumulative, double* cumulativeLik,
                                     AlleleCountSumUse use) {
  const DesignatedCell designated{heightUpperBound, dropinLogCumulative};
  forEachMarker(model, use, [&](const MarkerWorkSet& work, MarkerTables* tables, const AlleleCountSumPlan& path) {
    const int m = work.marker, R = work.replicateCount, A = work.alleleCount;
    // Every observed allele cell (height not below the threshold, or either
    // value NaN) gets its own sum with itself as the designated cell.
    for (int r = 0; r < R; ++r) {
      const double threshold = model.detectionThreshold[model.replicateEntry(m, r)];
      for (int p = 0; p < A; ++p) {
        const Index host = model.cellEntry(m, p, r);
        if (threshold > model.peakHeights[host]) continue;
        double markerSum = 0.0;
        if (tables) {
          const int recipe = r * A + p;
          const Index offset =
              buildDesignatedTable(*tables, recipe, designated, omp_get_max_threads());
          // The sum is kept on the linear scale: a total that the path finds
          // near or below the smallest normal double is left to the sweep,
          // which gives the linear sum's own value there.
          const std::optional<double> logSum =
              path.applies() ? alleleCountLogSum(path, *tables, omp_get_max_threads(), nullptr, {recipe, offset})
                             : std::nullopt;
          if (logSum && *logSum > std::log(DBL_MIN) + 64.0) {
            markerSum = std::exp(*logSum);
          } else {
            const SweepPlan plan = buildSweepPlan(*tables, recipe, offset, designated);
            markerSum = sweepSum(plan, model.combinationCount[m]);
          }
        }
        cumulativeLik[host] = markerSum;
      }
    }
  });
}
