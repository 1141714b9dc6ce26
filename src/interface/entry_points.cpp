// The three entry points the host calls through its foreign-function
// interface for plain arrays, the work of the two allcomb ones (allcomb.h)
// and what an entry point does with an error. The cumulative entry point's
// work is in cumulative.cpp; the prepared markers and their pool, which all
// three share, in prepared_marker.h.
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
#include <type_traits>
#include <vector>

#include "base/model.h"
#include "interface/allcomb.h"
#include "interface/cumulative.h"
#include "interface/model_arguments.h"
#include "interface/prepared_marker.h"
#include "interface/validate.h"
#include "allele_count/allele_count_sum.h"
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

// Prepares the markers and sweeps them in joint regions on the call's
// workers, then calls fold(marker) for every marker in order, after the
// gamma constants are set up. Markers join one region until their
// tables reach batchEntries, or, for a per-slot sweep, until a marker's
// block of slots overlaps one of the region's, so that overlapping blocks
// are still written in marker order. The markers that the allele-count path
// takes (allcomb1 only) are summed together first; one it gives back is
// swept from the tables it filled. An error while a marker is prepared
// (its validation, a length error) leaves the markers before it swept and
// folded before it reaches the caller, whichever thread prepared them.
template <class Fold>
void sweepMarkers(const ModelView& model, const Workers& workers, SweepMode mode, double* slots, Fold&& fold,
                  AlleleCountSumUse alleleCountSum = AlleleCountSumUse::never) {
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
    runAlleleCountSums(tasks, workers);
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
  const Preparation how{.use = alleleCountSum,
                        .perSlot = perSlot,
                        .slots = slots,
                        .directSingle = mode == SweepMode::sum,
                        .job = Preparation::Job::sweep};
  auto prepare = [&](int m, PreparedMarker& p) { prepareMarker(p, m, model, constants, how); };
  const std::exception_ptr error = prepareInOrder(model, workers, lease.pool, prepare, [&](int m, PreparedMarker& p) {
    if (!batch.empty() && ((perSlot && overlaps(m)) || entries + p.entries > batchEntries)) flush();
    entries += p.entries;
    batch.push_back(&p);
  });
  flush();
  if (error) std::rethrow_exception(error);
}

// What an entry point does with an error (pellorin.h): raise it, the
// exported contract, or, with PELLORIN_ON_ERROR=report in the environment
// when the library is loaded, report it and write NaN. The R package's
// build raises always: its routines turn every exception into an R error,
// and its code never writes to standard error.
enum class ErrorMode { raise, report };

ErrorMode errorModeOfEnvironment() {
#ifdef PELLORIN_R_PACKAGE
  return ErrorMode::raise;
#else
  const char* mode = std::getenv("PELLORIN_ON_ERROR");
  return mode && std::string_view(mode) == "report" ? ErrorMode::report : ErrorMode::raise;
#endif
}

// The message of a caught error on standard error, for the host's user.
void reportError(const char* entryPoint, const char* message) {
#ifdef PELLORIN_R_PACKAGE
  (void)entryPoint;
  (void)message;
#else
  std::fprintf(stderr, "pellorin: %s: %s\n", entryPoint, message);
#endif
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
  reportError(entryPoint, message);
}

}  // namespace
}  // namespace pellorin

using namespace pellorin;

// The entry points defined here from the field list have the types the
// public header declares (a difference would define an overload instead,
// and these would not compile); model_fields_test compares the names too.
static_assert(std::is_same_v<decltype(&loglikGamma_allcomb1),
                             void (*)(PELLORIN_ALLCOMB_PARAMETERS_AFTER(double*))>);
static_assert(std::is_same_v<decltype(&loglikGamma_allcomb2),
                             void (*)(PELLORIN_ALLCOMB_PARAMETERS_AFTER(double*))>);
static_assert(std::is_same_v<decltype(&loglikGamma_cumprob),
                             void (*)(PELLORIN_CUMPROB_PARAMETERS_AFTER(double*, double*))>);

namespace pellorin {
namespace {

// Every marker's log-likelihood, in marker order, to take(marker, value).
template <class Take>
void eachMarkerLogLikelihood(const ModelView& model, AlleleCountSumUse use, const Workers& workers, Take&& take) {
  sweepMarkers(model, workers, SweepMode::sum, nullptr, [&](const PreparedMarker& p) {
    const int combinations = p.job.combinations;
    const double markerSum = combinations > 0 ? p.job.sum() : 0.0;
    take(p.work.marker, p.logSum ? *p.logSum : logOfMarkerSum(markerSum, [&] {
      return combinations > 0 ? sweepLogSum(p.plan, combinations, workers) : std::log(markerSum);
    }));
  }, use);
}

}  // namespace
}  // namespace pellorin

void pellorin::addTotalLogLikelihood(const ModelView& model, double* logLik, AlleleCountSumUse use,
                                     const Workers& workers) {
  // One addition for every marker, whichever way its value was formed.
  eachMarkerLogLikelihood(model, use, workers, [&](int, double markerLog) { logLik[0] = markerLog + logLik[0]; });
}

void pellorin::markerLogLikelihoods(const ModelView& model, double* markerLogLik, const Workers& workers) {
  eachMarkerLogLikelihood(model, AlleleCountSumUse::automatic, workers,
                          [&](int m, double markerLog) { markerLogLik[m] = markerLog; });
}

void pellorin::markerLogLikelihoods(PELLORIN_ALLCOMB_PARAMETERS_AFTER(double* markerLogLik)) {
  const ModelView model = PELLORIN_VIEW_OF_PARAMETERS;
  markerLogLikelihoods(model, markerLogLik, applyWorkerCount(model.threadCount[0]));
}

void loglikGamma_allcomb1(PELLORIN_ALLCOMB_PARAMETERS_AFTER(double* logLik)) {
  const ModelView model = PELLORIN_VIEW_OF_PARAMETERS;
  withErrorMode(
      "loglikGamma_allcomb1",
      [&] { addTotalLogLikelihood(model, logLik, AlleleCountSumUse::automatic, applyWorkerCount(model.threadCount[0])); },
      [&] { logLik[0] = notANumber; });
}

void pellorin::combinationLogLikelihoods(const ModelView& model, double* combinationLogLik, const Workers& workers) {
  sweepMarkers(model, workers, SweepMode::slots, combinationLogLik, [](const PreparedMarker&) {});
}

void loglikGamma_allcomb2(PELLORIN_ALLCOMB_PARAMETERS_AFTER(double* combinationLogLik)) {
  const ModelView model = PELLORIN_VIEW_OF_PARAMETERS;
  withErrorMode(
      "loglikGamma_allcomb2",
      [&] { combinationLogLikelihoods(model, combinationLogLik, applyWorkerCount(model.threadCount[0])); },
      [&] {
        markersUpToRefused(model, true, [&](int m) {
          const long long offset = model.combinationOffset[m], count = model.combinationCount[m];
          if (soundBlock(offset, count)) std::fill_n(combinationLogLik + offset, count, notANumber);
        });
      });
}

void loglikGamma_cumprob(PELLORIN_CUMPROB_PARAMETERS_AFTER(double* cumulativeLik, double* heightUpperBound)) {
  const ModelView model = PELLORIN_VIEW_OF_PARAMETERS;
  withErrorMode(
      "loglikGamma_cumprob",
      [&] {
        cumulativeLikelihoods(model, heightUpperBound[0], dropinLogCumulative, cumulativeLik,
                              AlleleCountSumUse::automatic, applyWorkerCount(model.threadCount[0]));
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

