// The allele-count path's own pieces that its plan, its run and its
// schedule share (allele_count_sum.h says what the path computes and why
// it is the same sum): the counting helpers of the state codes, the run of
// a sum part of the way, and its steps, each taking the sum's context.
#pragma once

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "allele_count/allele_count_sum.h"
#include "genotype/prior.h"
#include "likelihood/marker_tables.h"
#include "likelihood/marker_work_set.h"
#include "parallel/interrupt.h"
#include "parallel/region.h"
#include "parallel/team.h"

namespace pellorin {

inline constexpr double infinity = std::numeric_limits<double>::infinity();

// A marker whose path costs at most this many operations (some tens of
// milliseconds of one thread) is summed on one thread beside other such
// markers: its steps share badly.
inline constexpr double lightPath = double(Index(1) << 25);

// 3^U states already pass the memory bound beyond this.
inline constexpr int maxUnknowns = 16;

// base^exponent, or -1 when it passes limit.
inline Index powerWithin(Index base, int exponent, Index limit) { return patternCount(base, exponent, limit); }

inline int pow3(int e) {
  int r = 1;
  while (e-- > 0) r *= 3;
  return r;
}

// Number of every code (digits base 3), -1 for a code that is no state:
// `placed` says whether digit 0 is the placed count bounding the others.
inline std::vector<int> numberCodes(int digits, bool placed, std::vector<int>& codes) {
  std::vector<int> number(pow3(digits), -1);
  codes.clear();
  for (int code = 0; code < static_cast<int>(number.size()); ++code) {
    int sum = 0, v = placed ? code / 3 : code;
    for (int i = placed ? 1 : 0; i < digits; ++i, v /= 3) sum += v % 3;
    const int bound = placed ? code % 3 : 2;
    if (sum > bound) continue;
    number[code] = static_cast<int>(codes.size());
    codes.push_back(code);
  }
  return number;
}

inline int digitOf(int code, int i) {
  for (; i > 0; --i) code /= 3;
  return code % 3;
}

// body(i) for i = 0 .. count-1 on a team sized by `work` (team.h); the
// calling thread alone when one is enough. The region reports as `kind`.
template <class Body>
void shareWork(Index count, double work, const Workers& workers, Body&& body,
               RegionKind kind = RegionKind::pathStep) {
  const int team = teamFor(work, workers);
  if (team <= 1 || count <= 1) {
    reportTeam(workers, kind, 1);
    for (Index i = 0; i < count; ++i) {
      pollInterrupt();
      body(i);
    }
    return;
  }
  RegionErrors errors(team);
#pragma omp parallel num_threads(team)
  {
    reportRegionTeam(workers, kind);
    shareIterations(count, errors, body);
  }
  errors.rethrow();
}

// Calls body(i, inner) for the tasks i < isLight.size(), item i of errors
// (region.h): those with isLight[i] side by side, one per thread (inner:
// the workers narrowed to 1), taken in the order of `order` (a permutation
// of the tasks) when it is given, else in task order; the others one after
// another, in task order, on all the threads (inner: the workers). The
// side-by-side region reports as `kind`; errors needs room for
// workers.widest threads.
template <class Body>
void lightSideBySide(const std::vector<char>& isLight, const Workers& workers, RegionKind kind, RegionErrors& errors,
                     Body&& body, const std::vector<long long>* order = nullptr) {
  const int threads = workers.widest;
  const Workers one = narrowed(workers, 1);
  std::vector<long long> light, heavy;
  for (std::size_t i = 0; i < isLight.size(); ++i) (isLight[i] ? light : heavy).push_back(static_cast<long long>(i));
  if (order) {
    light.clear();
    for (long long i : *order)
      if (isLight[i]) light.push_back(i);
  }
  const long long count = static_cast<long long>(light.size());
  if (count >= 2 && threads > 1) {
#pragma omp parallel num_threads(static_cast<int>(std::min<long long>(threads, count)))
    {
      reportRegionTeam(workers, kind);
#pragma omp for schedule(dynamic, 1)
      for (long long j = 0; j < count; ++j)
        runItem(light[j], errors, omp_get_thread_num(), [&](long long i) { body(i, one); });
    }
  } else {
    if (count > 0) reportTeam(workers, kind, 1);
    heavy.insert(heavy.begin(), light.begin(), light.end());
  }
  for (long long i : heavy) runItem(i, errors, 0, [&](long long item) { body(item, workers); });
}

// The joint moves of one step: the two outermost contributors' moves
// restricted to one group each (the slice's key, key[0] for the outermost;
// group g of the moves is moves[groupEnd[g-1] .. groupEnd[g]-1]), every
// inner contributor's over all its moves. leaf(first, end, source,
// destination, entry, weight) gets the innermost contributor's moves first
// .. end-1 with the others' state, entry and weight indices added up, in a
// fixed order. The strides per contributor k: the step's states^k before
// and after it and its local states^k.
struct JointMoves {
  const AlleleCountMove* moves = nullptr;
  int count = 0;
  const int* groupEnd = nullptr;
  int U = 0, outer = 0;
  std::array<Index, maxUnknowns> srcStride{}, dstStride{}, localStride{};

  JointMoves() = default;
  JointMoves(const AlleleCountStep& step, const std::vector<AlleleCountMove>& grouped,
             const std::vector<int>& end, int unknowns)
      : moves(grouped.data()), count(static_cast<int>(grouped.size())), groupEnd(end.data()), U(unknowns),
        outer(std::min(unknowns, 2)) {
    for (int k = 0; k < U; ++k) {
      srcStride[k] = k == 0 ? 1 : srcStride[k - 1] * step.statesBefore;
      dstStride[k] = k == 0 ? 1 : dstStride[k - 1] * step.statesAfter;
      localStride[k] = k == 0 ? 1 : localStride[k - 1] * step.localStates;
    }
  }

  template <class Leaf>
  void run(const int* key, int k, Index s, Index d, Index p, int w, Leaf&& leaf) const {
    int first = 0, end = count;
    if (k >= U - outer) {
      const int g = key[U - 1 - k];
      first = g == 0 ? 0 : groupEnd[g - 1];
      end = groupEnd[g];
    }
    if (k == 0) {
      leaf(moves + first, moves + end, s, d, p, w);
      return;
    }
    for (int i = first; i < end; ++i) {
      const AlleleCountMove& m = moves[i];
      run(key, k - 1, s + m.from * srcStride[k], d + m.to * dstStride[k], p + m.local * localStride[k],
          w + m.weight, leaf);
    }
  }
};

// Where a step's combined factor entries read each of its cells (step-local
// digit k: path contributor k's local state): the cell's local state of
// every step-local state, and the strides of its pattern in the cell's
// table, with the first unknown's state fixed by fixedGenotype >= 0.
struct StepCells {
  std::vector<int> project;   // [cell * localStates + local], -1: no genotype holds those copies
  std::vector<Index> stride;  // [cell * U + k]
  std::vector<Index> base;    // per cell: its first term, with the fixed first unknown's state
};

void mapStepCells(const AlleleCountStep& step, const MarkerTables& t, int U, int fixedGenotype, StepCells& m);

// What every step of one sum over the path reads: the plan, the marker's
// tables, the workers its regions may use, the designated cell (if any),
// the copies of each allele among the draws before the unknowns', and the
// first unknown's genotype when it is enumerated around the path (-1: not).
struct PathContext {
  const AlleleCountSumPlan& plan;
  const MarkerTables& tables;
  const Workers& workers;
  DesignatedTable designated = {};
  const double* typedCounts = nullptr;
  int fixedGenotype = -1;
};

// The path's sum over the unknowns part of the way: the state after the
// steps taken so far and the logarithms taken out of it. A copy continues
// from where the run stood.
struct PathRun {
  std::size_t nextStep = 0;
  std::vector<double> state;
  double offset = 0.0;           // log of every divisor taken out of the tables
  double scaled = 0.0;           // log of the powers of two taken out of the state
  double worstLoss = -infinity;  // log bound of a step's underflow, before the tables' divisors
  // Set where the run gave nothing because underflow could matter (every
  // entry of a state lost, or the loss bound not far below the total): the
  // wide run (wideLogSum) takes the sum instead.
  bool underflow = false;
};

// What a step writes besides the run.
struct PathScratch {
  std::vector<double> next, error, factor, weight, numerators;  // error: the rounding errors of next's sums
  std::vector<std::uint32_t> mask;
};

// A step's combined factors as fillStepFactors gives them.
struct StepFactors {
  std::vector<double> factor;
  std::vector<std::uint32_t> mask;
  double largest = 0.0;
};

// The run before its first step, the draws made after `typedTotal`
// alleles; false when a prior denominator leaves the path's range.
bool startPath(PathRun& run, const AlleleCountSumPlan& plan, const MarkerWorkSet& w, double typedTotal);

// Takes the run's next step of the context's sum. False when the values
// leave the path's safe range (see Numerics). The step's factors are
// `given` when they were formed before (the same step of the same marker
// with the same designated cell, or without one where the step does not
// read it), and copied into `keep` when given.
bool takeStep(PathRun& run, const PathContext& context, PathScratch& s, const StepFactors* given = nullptr,
              StepFactors* keep = nullptr);

// The logarithm of the total from a run past its last step; nothing when
// it leaves the path's safe range (run.underflow set where underflow could
// matter).
std::optional<double> finishPath(PathRun& run, const AlleleCountSumPlan& plan, const MarkerTables& t);

// The context's sum from its first step with a binary exponent of its own
// for every state and factor entry (allele_count_sum.h, "Numerics"): where
// the plain run's state underflows. About three plain runs' time; nothing
// where a factor leaves the model or the total is 0.
std::optional<double> wideLogSum(const PathContext& context, double typedTotal);

// Whether the step multiplies in the recipe's cell.
bool readsCell(const AlleleCountStep& step, int recipe);

// Takes the run's remaining steps and finishes it. kept, if given, holds
// the factors of steps 0 .. kept->size()-1 without a designated cell,
// taken at each of those steps that does not read the designated cell.
std::optional<double> completePath(PathRun& run, const PathContext& context, PathScratch& scratch,
                                   const std::vector<StepFactors>* kept = nullptr);

// The marker's log total with a typed relative of the first unknown, whose
// genotype g is enumerated around the path: sumFor(counts, g, typedTotal,
// logPrior) gives the log sum over the others for g, their draws made
// after g's two alleles (counts: the typed copies with g's), or nothing
// when it leaves the path's range; the total is the sum over g of g's
// prior (with its relative) times that, added around the largest term.
// Nothing where a prior is outside the model or no g contributes.
template <class SumFor>
std::optional<double> sumAroundFirstUnknown(const MarkerTables& t, SumFor&& sumFor) {
  const MarkerWorkSet& w = *t.work;
  const ModelView& model = *t.model;
  const int m = w.marker, c = w.unknownContributors[0];
  std::vector<double> counts(w.typedCounts), logTerms;
  for (int g = 0; g < w.genotypeCount; ++g) {
    const double prior = genotypePrior(model.genotypeTable(m), model.frequencies(m), g, w.relativeGenotypes[c],
                                       model.ibdTriple(c), w.theta, w.typedCounts.data(), w.typedTotal);
    if (!(prior >= 0.0) || !std::isfinite(prior)) return std::nullopt;
    if (prior == 0.0) continue;
    const int a = model.genotypeAllele(m, g, 0), b = model.genotypeAllele(m, g, 1);
    counts[a] = counts[a] + 1.0;
    counts[b] = counts[b] + 1.0;
    const double logPrior = std::log(prior);
    const std::optional<double> rest = sumFor(counts.data(), g, w.typedTotal + 2.0, logPrior);
    counts[a] = w.typedCounts[a];
    counts[b] = w.typedCounts[b];
    if (!rest) return std::nullopt;
    logTerms.push_back(logPrior + *rest);
  }
  if (logTerms.empty()) return std::nullopt;
  const double largest = *std::max_element(logTerms.begin(), logTerms.end());
  double sum = 0.0;
  for (double x : logTerms) sum = sum + std::exp(x - largest);
  return largest + std::log(sum);
}

}  // namespace pellorin
