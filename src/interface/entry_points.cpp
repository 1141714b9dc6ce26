// The three entry points the host calls through its foreign-function
// interface for plain arrays.
//
// Each one, in this order: applies the worker-count rule; builds the gamma
// constants; then prepares the markers one after another on the calling
// thread, sweeps their combinations in parallel (the two allcomb entry
// points a batch of markers per region, the cumulative one every designated
// cell of a marker per region), or, for allcomb1 and cumprob, sums a marker
// whose structure allows it over allele counts instead (the allele-count
// path), and folds the results into its output in marker order.
// Errors are the standard length error
// (a negative or oversized count), the allocation failure, and
// std::invalid_argument for a model the library refuses; each leaves the
// entry point with everything it created released and the earlier markers'
// results in place.

#include <omp.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "base/model.h"
#include "interface/total_log_likelihood.h"
#include "interface/validate.h"
#include "parallel/allele_count_sum.h"
#include "likelihood/evaluate_combination.h"
#include "likelihood/gamma_constants.h"
#include "likelihood/marker_tables.h"
#include "likelihood/marker_work_set.h"
#include "likelihood/single_combination.h"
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

// A marker prepared for a joint sweep with its neighbours. Held by pointer:
// its tables point to its work set, its plan to its tables.
struct PreparedMarker {
  MarkerWorkSet work;
  MarkerTables tables;
  SweepPlan plan;
  MarkerJob job;
  // The cumulative entry point's designated cells.
  DesignatedSet designatedSet;
  // allcomb1 and cumprob: the allele-count path, where it applies, and
  // the total it gave (allcomb1).
  AlleleCountSumPlan path;
  std::optional<double> logSum;
  // allcomb1: a marker without unknown contributors, evaluated directly.
  SingleCombinationScratch single;
};

// The logarithm of a marker's sum as the total log-likelihood adds it: a
// sum that underflowed although some combination has P > 0 and a finite L
// gives the logarithm of the sum shifted by the largest log(P) + L
// (shifted(), when finite) instead.
template <class Shifted>
double logOfMarkerSum(double markerSum, Shifted&& shifted) {
  if (markerSum >= 0.0 && markerSum < DBL_MIN) {
    const double s = shifted();
    if (std::isfinite(s)) return s;
  }
  return std::log(markerSum);
}

// The same for a marker of one combination with prior 1, evaluated
// directly: its sum and its shifted sum formed with the operations of its
// sweep (P * exp(L), or P alone without replicates, exp(L) taken as +0 at
// or below -746, added to a chunk sum and a marker sum of 0.0; the shifted
// sum log(P) + L plus the logarithm of its one scaled term, 1).
double logOfSingleCombination(PreparedMarker& p, const ModelView& model, const GammaConstants& constants) {
  const double prior = 1.0;
  const bool withEvidence = p.work.replicateCount > 0;
  const double logLik = withEvidence ? singleCombinationLogLik(p.work, model, constants, p.single) : 0.0;
  const double weight = withEvidence ? (logLik <= -746.0 ? prior * 0.0 : prior * std::exp(logLik)) : prior;
  const double markerSum = 0.0 + (weight + 0.0);
  return logOfMarkerSum(markerSum, [&] {
    const double logValue = std::log(prior) + logLik;
    return std::isfinite(logValue) ? logValue + std::log(1.0) : logValue;
  });
}

// The most table entries the markers of one joint region hold together.
constexpr Index batchEntries = Index(1) << 23;

// The prepared markers' storage, kept by the calling thread from one call
// to the next: an optimiser calls the same model over and over, and marker
// i of a call then finds the vectors it needs already allocated. Every
// field is rebuilt from the call's own arrays before it is read, so nothing
// but storage carries over. Bounded: after a call, the markers beyond
// poolBytes of their largest vectors' storage, counted in marker order, are
// released, and so is every marker beyond poolMarkers.
constexpr std::size_t poolBytes = std::size_t(32) << 20;
constexpr std::size_t poolMarkers = 256;

template <class T, class A>
std::size_t bytesOf(const std::vector<T, A>& v) {
  return v.capacity() * sizeof(T);
}

// The storage of a prepared marker's vectors that grow with its tables,
// genotypes and cells.
std::size_t bytesHeld(const PreparedMarker& p) {
  const MarkerTables& t = p.tables;
  return bytesOf(t.terms) + bytesOf(t.dropins) + bytesOf(t.localState) + bytesOf(t.stateCopies) +
         bytesOf(t.priors) + bytesOf(t.alleleDraws) + bytesOf(t.recipes) + bytesOf(p.plan.scaledState) +
         bytesOf(p.job.chunkSums) + bytesOf(p.work.knownContribution) + bytesOf(p.work.shapeFactor) +
         bytesOf(t.structure.integers) + bytesOf(t.structure.reals);
}

struct MarkerPool {
  std::vector<std::unique_ptr<PreparedMarker>> markers;

  PreparedMarker& at(std::size_t i) {
    while (markers.size() <= i) markers.push_back(std::make_unique<PreparedMarker>());
    return *markers[i];
  }
  void trim() {
    std::size_t kept = 0, i = 0;
    for (; i < markers.size() && i < poolMarkers; ++i) {
      kept += bytesHeld(*markers[i]);
      if (kept > poolBytes) break;
    }
    markers.resize(i);
  }
};

// Lends the calling thread's pool for one call and trims it afterwards,
// also when an error leaves the call.
struct PoolLease {
  PoolLease() : pool(threadPool()) {}
  ~PoolLease() { pool.trim(); }
  static MarkerPool& threadPool() {
    thread_local MarkerPool pool;
    return pool;
  }
  MarkerPool& pool;
};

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
  PoolLease lease;
  std::vector<PreparedMarker*> batch;
  std::vector<MarkerJob*> jobs;
  std::vector<AlleleCountSumTask> tasks;
  Index entries = 0;
  auto flush = [&] {
    tasks.clear();
    for (PreparedMarker* p : batch)
      if (p->path.applies()) tasks.push_back({&p->path, &p->work, &p->tables, &p->logSum, {}});
    runAlleleCountSums(tasks, model, constants, omp_get_max_threads());
    // The batch ends before the first marker whose path failed; a marker the
    // path gave back is swept from the tables it filled.
    std::size_t end = 0;
    std::exception_ptr failure;
    for (std::size_t t = 0; end < batch.size(); ++end) {
      PreparedMarker& p = *batch[end];
      if (!p.path.applies()) continue;
      if ((failure = tasks[t++].error)) break;
      if (p.logSum) continue;
      buildSweepPlan(p.plan, p.tables);
      p.job.plan = &p.plan;
      p.job.combinations = model.combinationCount[p.work.marker];
    }
    jobs.clear();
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
    for (PreparedMarker* p : batch) {
      const int other = p->work.marker;
      const long long b = model.combinationOffset[other], e = b + model.combinationCount[other];
      if (p->job.combinations > 0 && begin < e && b < end) return true;
    }
    return false;
  };
  std::exception_ptr error;
  for (int m = 0; m < markers; ++m) {
    PreparedMarker& p = lease.pool.at(static_cast<std::size_t>(m));
    p.job.plan = nullptr;
    p.job.combinations = 0;
    p.job.fill = nullptr;
    p.job.slots = nullptr;
    p.job.designatedSet = nullptr;
    p.job.designatedTables = nullptr;
    p.path = AlleleCountSumPlan{};
    p.logSum.reset();
    Index size = 0;
    try {
      validateMarker(model, m);
      if (perSlot) validateCombinationBlock(model, m);
      buildMarkerWorkSet(p.work, m, model, constants);
      const int combinations = model.combinationCount[m];
      if (combinations > 0) p.path = planAlleleCountSum(p.work, model, alleleCountSum);
      if (p.path.applies()) {
        size = p.path.termEntries;
      } else if (mode == SweepMode::sum && combinations == 1 && p.work.unknownCount == 0) {
        p.logSum = logOfSingleCombination(p, model, constants);
      } else if (combinations > 0) {
        prepareMarkerTables(p.tables, p.work, model, constants);
        buildSweepPlan(p.plan, p.tables);
        p.job.plan = &p.plan;
        p.job.combinations = combinations;
        p.job.fill = &p.tables;
        if (perSlot) p.job.slots = slots + model.combinationOffset[m];
        size = static_cast<Index>(p.tables.terms.size());
      }
    } catch (...) {
      error = std::current_exception();
      break;
    }
    if (!batch.empty() && ((perSlot && overlaps(m)) || entries + size > batchEntries)) flush();
    entries += size;
    batch.push_back(&p);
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
    const int combinations = p.job.combinations;
    const double markerSum = combinations > 0 ? p.job.sum() : 0.0;
    // One addition for every marker, whichever way its value was formed.
    const double markerLog = p.logSum ? *p.logSum : logOfMarkerSum(markerSum, [&] {
      return combinations > 0 ? sweepLogSum(p.plan, combinations) : std::log(markerSum);
    });
    logLik[0] = markerLog + logLik[0];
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
  applyWorkerCount(model.threadCount[0]);
  const GammaConstants constants =
      buildGammaConstants(model.peakMean, model.peakCv, model.parameterSetCount[0]);
  PoolLease lease;
  PreparedMarker& p = lease.pool.at(0);
  std::vector<int> observed;  // recipes of the observed allele cells, replicate outer
  std::vector<Index> offsets;
  std::vector<MarkerJob*> jobs;
  std::vector<DesignatedTable> pathCells;
  std::vector<std::optional<double>> pathSums;
  const int markers = model.markerCount[0];
  for (int m = 0; m < markers; ++m) {
    validateMarker(model, m);
    buildMarkerWorkSet(p.work, m, model, constants);
    const int R = p.work.replicateCount, A = p.work.alleleCount;
    // Every observed allele cell (height not below the threshold, or either
    // value NaN) gets its own sum with itself as the designated cell.
    observed.clear();
    for (int r = 0; r < R; ++r) {
      const double threshold = model.detectionThreshold[model.replicateEntry(m, r)];
      for (int a = 0; a < A; ++a)
        if (!(threshold > model.peakHeights[model.cellEntry(m, a, r)])) observed.push_back(r * A + a);
    }
    const int combinations = model.combinationCount[m];
    if (combinations <= 0) {
      for (int recipe : observed) cumulativeLik[model.cellEntry(m, recipe % A, recipe / A)] = 0.0;
      continue;
    }
    p.path = planAlleleCountSum(p.work, model, use);
    prepareMarkerTables(p.tables, p.work, model, constants, p.path.applies() ? p.path.tableLimits : TableLimits{});
    // As many designated cells at once as their table areas allow.
    auto cellsPerRegion = [&] {
      const Index area = std::max<Index>(p.tables.designatedCapacity, 1);
      return static_cast<std::size_t>(std::clamp<Index>(batchEntries / area, 1, std::max<Index>(observed.size(), 1)));
    };
    // Runs the marker's job on its designated set: its tables filled unless
    // already filled, then every designated cell's table, no combinations.
    auto fillOnly = [&](bool alreadyFilled) {
      p.job.plan = &p.plan;
      p.job.combinations = 0;
      p.job.fill = alreadyFilled ? nullptr : &p.tables;
      p.job.slots = nullptr;
      p.job.designatedSet = &p.designatedSet;
      p.job.designatedTables = &p.tables;
      jobs.assign(1, &p.job);
      runMarkerJobs(jobs, SweepMode::sum);
    };
    bool filled = false;
    if (p.path.applies()) {
      // The path sums every designated cell with its own table read in place
      // of the cell's (cells side by side where the marker is light). The sum is kept on the linear scale: a total
      // that the path finds near or below the smallest normal double, or
      // one it gives back, is left to the sweep below with the other cells
      // it gave back, which gives the linear sum's own value there.
      buildSweepPlan(p.plan, p.tables);
      std::size_t kept = 0;
      const std::size_t perRegion = cellsPerRegion();
      for (std::size_t first = 0; first < observed.size(); first += perRegion) {
        const int count = static_cast<int>(std::min<std::size_t>(perRegion, observed.size() - first));
        reserveDesignatedTables(p.tables, count);
        offsets.resize(count);
        pathCells.resize(count);
        for (int j = 0; j < count; ++j) {
          offsets[j] = designatedTableOffset(p.tables, observed[first + j], j);
          pathCells[j] = {observed[first + j], offsets[j]};
        }
        // One region fills the designated cells' tables (and, the first
        // time, the marker's own); the job sweeps no combinations.
        buildDesignatedSet(p.designatedSet, p.plan, observed.data() + first, offsets.data(), count, designated);
        fillOnly(filled);
        filled = true;
        alleleCountDesignatedSums(p.path, p.tables, pathCells, omp_get_max_threads(), pathSums);
        for (int j = 0; j < count; ++j) {
          const int recipe = observed[first + j];
          if (pathSums[j] && *pathSums[j] > std::log(DBL_MIN) + 64.0)
            cumulativeLik[model.cellEntry(m, recipe % A, recipe / A)] = std::exp(*pathSums[j]);
          else
            observed[kept++] = recipe;
        }
      }
      observed.resize(kept);
      if (observed.empty()) continue;
    }
    buildSweepPlan(p.plan, p.tables);
    // One region fills the designated cells' tables and evaluates each
    // combination once for as many of them as their areas allow; the first
    // region also fills the marker's tables unless the path filled them.
    const std::size_t perSweep = cellsPerRegion();
    for (std::size_t first = 0; first < observed.size(); first += perSweep) {
      const int count = static_cast<int>(std::min<std::size_t>(perSweep, observed.size() - first));
      reserveDesignatedTables(p.tables, count);
      offsets.resize(count);
      for (int j = 0; j < count; ++j) offsets[j] = designatedTableOffset(p.tables, observed[first + j], j);
      buildDesignatedSet(p.designatedSet, p.plan, observed.data() + first, offsets.data(), count, designated);
      p.job.plan = &p.plan;
      p.job.combinations = combinations;
      p.job.fill = filled ? nullptr : &p.tables;
      p.job.slots = nullptr;
      p.job.designatedSet = &p.designatedSet;
      p.job.designatedTables = &p.tables;
      filled = true;
      jobs.assign(1, &p.job);
      runMarkerJobs(jobs, SweepMode::sum);
      for (int j = 0; j < count; ++j) {
        const int recipe = observed[first + j];
        cumulativeLik[model.cellEntry(m, recipe % A, recipe / A)] = p.job.cellSum(j);
      }
    }
    p.job.designatedSet = nullptr;
    p.job.designatedTables = nullptr;
  }
}
