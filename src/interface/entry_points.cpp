// The three entry points the host calls through its foreign-function
// interface for plain arrays.
//
// Each one, in this order: applies the worker-count rule; builds the gamma
// constants; then prepares the markers (on the worker threads when the
// call is worth sharing, parallel/preparation.h), sweeps their combinations
// in parallel (the two allcomb entry points a batch of markers per region,
// the cumulative one the designated cells of a round of markers per
// region), or, for allcomb1 and cumprob, sums a marker whose structure
// allows it over allele counts instead (the allele-count path), and folds
// the results into its output in marker order.
// Errors are the standard length error
// (a negative or oversized count), the allocation failure, and
// std::invalid_argument for a model the library refuses; each leaves the
// entry point with everything it created released and the earlier markers'
// results in place.

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/model.h"
#include "interface/total_log_likelihood.h"
#include "interface/validate.h"
#include "parallel/allele_count_sum.h"
#include "parallel/preparation.h"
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
  // What path was planned from, when it is complete (planPath): the
  // marker's structure, its combination count and the use; and the
  // structure the current preparation read.
  MarkerStructure pathStructure, pathStructureRead;
  int pathCombinations = 0;
  AlleleCountSumUse pathUse = AlleleCountSumUse::never;
  bool pathPlanned = false;
  // allcomb1: a marker without unknown contributors, evaluated directly.
  SingleCombinationScratch single;
  Index entries = 0;  // allcomb: the table entries it brings to a joint region
  // cumprob: the observed allele cells (their recipes), the table areas of
  // a group of them, their values, and the cells the path gave back.
  std::vector<int> observed;
  std::vector<Index> offsets;
  std::vector<double> cellLik;
  std::vector<int> givenBack;
  std::vector<Index> givenBackOffsets;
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

// A marker without combinations has no path.
void clearPath(PreparedMarker& p) {
  p.path = AlleleCountSumPlan{};
  p.pathPlanned = false;
}

// p.path for its marker, which has combinations: the plan of the
// allele-count path depends on the marker's structure (marker_structure.h:
// its dimensions, genotype table, relatives and stutter relations), its
// combination count and the use alone (the known contributors are those
// of its knownGenotype row, which validation holds to knownCount), so the
// plan this storage holds is kept while all three are the same as when it
// was made, compared in full. A marker that the path is ruled out for
// without its structure (screenAlleleCountSum) has none of it read here.
void planPath(PreparedMarker& p, const ModelView& model, AlleleCountSumUse use) {
  const int m = p.work.marker;
  if (const AlleleCountSumFallback ruledOut = screenAlleleCountSum(p.work, model, use);
      ruledOut != AlleleCountSumFallback::none) {
    clearPath(p);
    p.path.fallback = ruledOut;
    return;
  }
  readMarkerStructure(p.pathStructureRead, model, m);
  if (p.pathPlanned && p.pathCombinations == model.combinationCount[m] && p.pathUse == use &&
      sameStructure(p.pathStructure, p.pathStructureRead))
    return;
  p.pathPlanned = false;  // until the plan is complete
  p.path = planAlleleCountSum(p.work, model, use);
  std::swap(p.pathStructure, p.pathStructureRead);
  p.pathCombinations = model.combinationCount[m];
  p.pathUse = use;
  p.pathPlanned = true;
}

// The marker's structure as planPath read it, if it did.
const MarkerStructure* planned(const PreparedMarker& p) { return p.pathPlanned ? &p.pathStructure : nullptr; }

// The most table entries the markers of one joint region hold together.
constexpr Index batchEntries = Index(1) << 23;

// The most markers prepared before any of them is swept: a bound on the
// storage a call takes at once whatever its marker count says.
constexpr int preparedTogether = 64;

// The prepared markers' storage, kept by the calling thread from one call
// to the next: an optimiser calls the same model over and over, and marker
// i of a call then finds the vectors it needs already allocated. Every
// field is rebuilt from the call's own arrays before it is read, but for
// what depends on the marker's structure alone (the tables' local states
// and priors, the allele-count path's plan), which is kept while the
// structure it was built from is the same. Bounded: after a call, the markers beyond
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
         bytesOf(t.structure.integers) + bytesOf(t.structure.reals) + bytesOf(p.pathStructure.integers) +
         bytesOf(p.pathStructure.reals);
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

// Prepares the markers a window at a time into the pool's storage (all of
// a window at once on the threads when it is worth sharing), then calls
// take(m, marker) for each in marker order up to the first that failed,
// and returns that failure; an interrupt leaves at once.
// preparationTeam, if given, records the largest team that prepared.
template <class Prepare, class Take>
std::exception_ptr prepareInOrder(const ModelView& model, const Workers& workers, MarkerPool& pool,
                                  Prepare&& prepare, Take&& take, int* preparationTeam) {
  const int markers = model.markerCount[0];
  std::vector<std::exception_ptr> failures;
  for (int window = 0; window < markers; window += preparedTogether) {
    const int count = std::min(preparedTogether, markers - window);
    for (int m = window; m < window + count; ++m) pool.at(static_cast<std::size_t>(m));
    const int team = prepareMarkers(window, count, pellorin::preparationTeam(model, window, count, workers), failures,
                                    [&](int m) { prepare(m, *pool.markers[static_cast<std::size_t>(m)]); });
    if (preparationTeam) *preparationTeam = std::max(*preparationTeam, team);
    for (int m = window; m < window + count; ++m) {
      if (const std::exception_ptr& error = failures[static_cast<std::size_t>(m - window)]) {
        if (isInterrupt(error)) std::rethrow_exception(error);
        return error;
      }
      take(m, *pool.markers[static_cast<std::size_t>(m)]);
    }
  }
  return nullptr;
}

// Prepares the markers and sweeps them in joint regions, then
// calls fold(marker, workers) for every marker in order, after the worker count and
// the gamma constants are set up. Markers join one region until their
// tables reach batchEntries, or, for a per-slot sweep, until a marker's
// block of slots overlaps one of the region's, so that overlapping blocks
// are still written in marker order. The markers that the allele-count path
// takes (allcomb1 only) are summed together first; one it gives back is
// swept from the tables it filled. An error while a marker is prepared
// (its validation, a length error) leaves the markers before it swept and
// folded before it reaches the caller, whichever thread prepared them.
template <class Fold>
void sweepMarkers(const ModelView& model, SweepMode mode, double* slots, Fold&& fold,
                  AlleleCountSumUse alleleCountSum = AlleleCountSumUse::never, int* preparationTeam = nullptr,
                  const ProcessorLoad* load = nullptr) {
  const Workers workers = applyWorkerCount(model.threadCount[0], load);
  const GammaConstants constants =
      buildGammaConstants(model.peakMean, model.peakCv, model.degradationBase, model.parameterSetCount[0]);
  const bool perSlot = mode == SweepMode::slots;
  PoolLease lease;
  std::vector<PreparedMarker*> batch;
  std::vector<MarkerJob*> jobs;
  std::vector<AlleleCountSumTask> tasks;
  Index entries = 0;
  auto flush = [&] {
    tasks.clear();
    for (PreparedMarker* p : batch)
      if (p->path.applies()) tasks.push_back({&p->path, &p->tables, &p->logSum, {}});
    runAlleleCountSums(tasks, workers.widest);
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
    runMarkerJobs(jobs, mode, workers);
    for (std::size_t i = 0; i < end; ++i) fold(*batch[i], workers);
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
  // Marker m prepared into its storage, or its failure thrown: its
  // validation, its length errors, its allocations.
  auto prepare = [&](int m, PreparedMarker& p) {
    p.job.plan = nullptr;
    p.job.combinations = 0;
    p.job.fill = nullptr;
    p.job.slots = nullptr;
    p.job.designatedSet = nullptr;
    p.job.designatedTables = nullptr;
    p.logSum.reset();
    p.entries = 0;
    validateMarker(model, m);
    if (perSlot) validateCombinationBlock(model, m);
    buildMarkerWorkSet(p.work, m, model, constants);
    const int combinations = model.combinationCount[m];
    if (combinations > 0)
      planPath(p, model, alleleCountSum);
    else
      clearPath(p);
    if (p.path.applies()) {
      prepareMarkerTables(p.tables, p.work, model, constants, p.path.tableLimits, planned(p));
      p.entries = p.path.termEntries;
    } else if (mode == SweepMode::sum && combinations == 1 && p.work.unknownCount == 0) {
      p.logSum = logOfSingleCombination(p, model, constants);
    } else if (combinations > 0) {
      prepareMarkerTables(p.tables, p.work, model, constants, {}, planned(p));
      buildSweepPlan(p.plan, p.tables);
      p.job.plan = &p.plan;
      p.job.combinations = combinations;
      p.job.fill = &p.tables;
      if (perSlot) p.job.slots = slots + model.combinationOffset[m];
      p.entries = static_cast<Index>(p.tables.terms.size());
    }
  };
  const std::exception_ptr error = prepareInOrder(model, workers, lease.pool, prepare, [&](int m, PreparedMarker& p) {
    if (!batch.empty() && ((perSlot && overlaps(m)) || entries + p.entries > batchEntries)) flush();
    entries += p.entries;
    batch.push_back(&p);
  }, preparationTeam);
  flush();
  if (error) std::rethrow_exception(error);
}

// What an entry point does with an error (pellorin.h): raise it, the
// exported contract, or, with PELLORIN_ON_ERROR=report in the environment
// when the library is loaded, report it and write NaN.
enum class ErrorMode { raise, report };

ErrorMode errorModeOfEnvironment() {
  const char* mode = std::getenv("PELLORIN_ON_ERROR");
  return mode && std::string_view(mode) == "report" ? ErrorMode::report : ErrorMode::raise;
}

// Read once, while the library is loaded, and never changed.
const ErrorMode errorMode = errorModeOfEnvironment();

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// Whether count consecutive host elements from offset on lie within the
// int range that every host index has.
bool soundBlock(long long offset, long long count) {
  return offset >= 0 && count >= 0 && offset + count <= static_cast<long long>(INT_MAX) + 1;
}

// Calls write(m) for the markers in order, up to and including the first
// that validation refuses (one after it is not read): the markers whose
// outputs a failed call in report mode sets to NaN.
template <class Write>
void markersUpToRefused(const ModelView& model, bool slots, Write&& write) {
  for (int m = 0; m < model.markerCount[0]; ++m) {
    bool refused = false;
    try {
      validateMarker(model, m);
      if (slots) validateCombinationBlock(model, m);
    } catch (...) {
      refused = true;
    }
    write(m);
    if (refused) return;
  }
}

// Runs call; in report mode an error leaving it is caught, markNaN writes
// NaN to the call's outputs, and the message goes to standard error.
template <class Call, class MarkNaN>
void withErrorMode(const char* entryPoint, Call&& call, MarkNaN&& markNaN) {
  if (errorMode == ErrorMode::raise) return call();
  std::exception_ptr error;
  try {
    call();
    return;
  } catch (...) {
    error = std::current_exception();
  }
  const char* message = "unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
  }
  try {
    markNaN();
  } catch (...) {
  }
  std::fprintf(stderr, "pellorin: %s: %s\n", entryPoint, message);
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

void pellorin::addTotalLogLikelihood(const ModelView& model, double* logLik, AlleleCountSumUse use,
                                     int* preparationTeam, const ProcessorLoad* load) {
  sweepMarkers(model, SweepMode::sum, nullptr, [&](const PreparedMarker& p, const Workers& workers) {
    const int combinations = p.job.combinations;
    const double markerSum = combinations > 0 ? p.job.sum() : 0.0;
    // One addition for every marker, whichever way its value was formed.
    const double markerLog = p.logSum ? *p.logSum : logOfMarkerSum(markerSum, [&] {
      return combinations > 0 ? sweepLogSum(p.plan, combinations, workers) : std::log(markerSum);
    });
    logLik[0] = markerLog + logLik[0];
  }, use, preparationTeam, load);
}

void loglikGamma_allcomb1(double* logLik, PELLORIN_ALLCOMB_PARAMETERS) {
  const ModelView model = modelView(PELLORIN_MODEL_ARGUMENTS);
  withErrorMode(
      "loglikGamma_allcomb1", [&] { addTotalLogLikelihood(model, logLik, AlleleCountSumUse::automatic); },
      [&] { logLik[0] = notANumber; });
}

void pellorin::combinationLogLikelihoods(const ModelView& model, double* combinationLogLik, const ProcessorLoad* load) {
  sweepMarkers(model, SweepMode::slots, combinationLogLik, [](const PreparedMarker&, const Workers&) {},
               AlleleCountSumUse::never, nullptr, load);
}

void loglikGamma_allcomb2(double* combinationLogLik, PELLORIN_ALLCOMB_PARAMETERS) {
  const ModelView model = modelView(PELLORIN_MODEL_ARGUMENTS);
  withErrorMode(
      "loglikGamma_allcomb2", [&] { combinationLogLikelihoods(model, combinationLogLik); },
      [&] {
        markersUpToRefused(model, true, [&](int m) {
          const long long offset = model.combinationOffset[m], count = model.combinationCount[m];
          if (soundBlock(offset, count)) std::fill_n(combinationLogLik + offset, count, notANumber);
        });
      });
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
  const ModelView model = modelView(PELLORIN_MODEL_ARGUMENTS);
  withErrorMode(
      "loglikGamma_cumprob",
      [&] {
        cumulativeLikelihoods(model, heightUpperBound[0], dropinLogCumulative, cumulativeLik,
                              AlleleCountSumUse::automatic);
      },
      [&] {
        markersUpToRefused(model, false, [&](int m) {
          const long long offset = model.cellOffset[m];
          const long long count = static_cast<long long>(model.alleleCount[m]) * model.replicateCount[m];
          if (model.alleleCount[m] >= 0 && soundBlock(offset, count))
            std::fill_n(cumulativeLik + offset, count, notANumber);
        });
      });
}

void pellorin::cumulativeLikelihoods(const ModelView& model, double heightUpperBound,
                                     const double* dropinLogCumulative, double* cumulativeLik,
                                     AlleleCountSumUse use, int* preparationTeam, const ProcessorLoad* load) {
  const DesignatedCell designated{heightUpperBound, dropinLogCumulative};
  const Workers workers = applyWorkerCount(model.threadCount[0], load);
  const GammaConstants constants =
      buildGammaConstants(model.peakMean, model.peakCv, model.degradationBase, model.parameterSetCount[0]);
  PoolLease lease;
  // Marker m prepared: its observed allele cells (height not below the
  // threshold, or either value NaN: each gets its own sum with itself as
  // the designated cell), and, with combinations, its tables and plan.
  auto prepare = [&](int m, PreparedMarker& p) {
    p.observed.clear();
    validateMarker(model, m);
    buildMarkerWorkSet(p.work, m, model, constants);
    const int R = p.work.replicateCount, A = p.work.alleleCount;
    for (int r = 0; r < R; ++r) {
      const double threshold = model.detectionThreshold[model.replicateEntry(m, r)];
      for (int a = 0; a < A; ++a)
        if (!(threshold > model.peakHeights[model.cellEntry(m, a, r)])) p.observed.push_back(r * A + a);
    }
    if (model.combinationCount[m] <= 0) return clearPath(p);
    planPath(p, model, use);
    prepareMarkerTables(p.tables, p.work, model, constants, p.path.applies() ? p.path.tableLimits : TableLimits{},
                        planned(p));
    buildSweepPlan(p.plan, p.tables);
  };

  // A round: groups of designated cells of consecutive markers, at most one
  // group per marker, swept and summed together: one region fills every
  // group's tables (and a marker's own the first time) and sweeps the
  // markers the path does not take, one more sums the path's cells of all
  // of them side by side, and one last sweeps the cells the path gave
  // back. The results are written in marker order.
  struct Group {
    PreparedMarker* p;
    std::size_t first, count;
    bool fill;  // the marker's own tables are filled in this round
  };
  std::vector<Group> round;
  std::vector<MarkerJob*> jobs;
  std::vector<DesignatedSumTask> pathCells;
  std::vector<std::optional<double>> pathSums;
  Index entries = 0;
  auto sweepRound = [&] {
    jobs.clear();
    for (Group& g : round) {
      PreparedMarker& p = *g.p;
      const int combinations = model.combinationCount[p.work.marker];
      if (combinations <= 0 || g.count == 0) continue;
      reserveDesignatedTables(p.tables, static_cast<int>(g.count));
      p.offsets.resize(g.count);
      for (std::size_t j = 0; j < g.count; ++j)
        p.offsets[j] = designatedTableOffset(p.tables, p.observed[g.first + j], static_cast<int>(j));
      buildDesignatedSet(p.designatedSet, p.plan, p.observed.data() + g.first, p.offsets.data(),
                         static_cast<int>(g.count), designated);
      p.job.plan = &p.plan;
      p.job.combinations = p.path.applies() ? 0 : combinations;
      p.job.fill = g.fill ? &p.tables : nullptr;
      p.job.slots = nullptr;
      p.job.designatedSet = &p.designatedSet;
      p.job.designatedTables = &p.tables;
      jobs.push_back(&p.job);
    }
    runMarkerJobs(jobs, SweepMode::sum, workers);
    // The path's cells. Its sum is kept on the linear scale: a total that
    // the path finds near or below the smallest normal double, or one it
    // gives back, is left to the sweep, which gives the linear sum's own
    // value there.
    pathCells.clear();
    for (const Group& g : round)
      if (g.p->path.applies() && g.p->job.designatedSet)
        for (std::size_t j = 0; j < g.count; ++j)
          pathCells.push_back({&g.p->path, &g.p->tables, {g.p->observed[g.first + j], g.p->offsets[j]}});
    alleleCountDesignatedSums(pathCells, workers.widest, pathSums);
    jobs.clear();
    std::size_t next = 0;
    for (const Group& g : round) {
      PreparedMarker& p = *g.p;
      p.cellLik.assign(g.count, 0.0);
      if (!p.path.applies() || !p.job.designatedSet) continue;
      p.givenBack.clear();
      p.givenBackOffsets.clear();
      for (std::size_t j = 0; j < g.count; ++j, ++next) {
        if (pathSums[next] && *pathSums[next] > std::log(DBL_MIN) + 64.0) {
          p.cellLik[j] = std::exp(*pathSums[next]);
        } else {
          p.givenBack.push_back(static_cast<int>(j));
          p.givenBackOffsets.push_back(p.offsets[j]);
        }
      }
      if (p.givenBack.empty()) continue;
      // The given-back cells' tables are filled in their areas already.
      for (int& j : p.givenBack) j = p.observed[g.first + j];
      buildDesignatedSet(p.designatedSet, p.plan, p.givenBack.data(), p.givenBackOffsets.data(),
                         static_cast<int>(p.givenBack.size()), designated);
      p.job.combinations = model.combinationCount[p.work.marker];
      p.job.fill = nullptr;
      p.job.designatedTables = nullptr;
      jobs.push_back(&p.job);
    }
    runMarkerJobs(jobs, SweepMode::sum, workers);
    for (const Group& g : round) {
      PreparedMarker& p = *g.p;
      const int m = p.work.marker, A = p.work.alleleCount;
      const bool swept = p.job.designatedSet && p.job.combinations > 0;
      for (std::size_t j = 0, back = 0; j < g.count; ++j) {
        const int recipe = p.observed[g.first + j];
        double value = p.cellLik[j];
        if (swept && (!p.path.applies() || (back < p.givenBack.size() && p.givenBack[back] == recipe)))
          value = p.job.cellSum(p.path.applies() ? back++ : j);
        cumulativeLik[model.cellEntry(m, recipe % A, recipe / A)] = value;
      }
      p.job.designatedSet = nullptr;
      p.job.designatedTables = nullptr;
    }
    round.clear();
    entries = 0;
  };

  const std::exception_ptr error = prepareInOrder(model, workers, lease.pool, prepare, [&](int m, PreparedMarker& p) {
    p.job.designatedSet = nullptr;
    p.job.designatedTables = nullptr;
    if (model.combinationCount[m] <= 0) {
      round.push_back({&p, 0, p.observed.size(), false});
      return;
    }
    // As many designated cells at once as their table areas allow.
    const Index area = std::max<Index>(p.tables.designatedCapacity, 1);
    const std::size_t perGroup = static_cast<std::size_t>(
        std::clamp<Index>(batchEntries / area, 1, std::max<Index>(p.observed.size(), 1)));
    for (std::size_t first = 0; first == 0 || first < p.observed.size(); first += perGroup) {
      const std::size_t cells = std::min(perGroup, p.observed.size() - first);
      const Index size = p.tables.designatedOffset + area * static_cast<Index>(cells);
      // A marker's later group is a later round: its areas are reused.
      if (!round.empty() && (first > 0 || entries + size > batchEntries)) sweepRound();
      round.push_back({&p, first, cells, first == 0});
      entries += size;
    }
  }, preparationTeam);
  sweepRound();
  if (error) std::rethrow_exception(error);
}
