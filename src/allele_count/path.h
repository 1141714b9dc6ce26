// The allele-count path's own pieces that its plan, its run and its
// schedule share (allele_count_sum.h says what the path computes and why
// it is the same sum): the counting helpers of the state codes, the run of
// a sum part of the way, and its steps, each taking the sum's context.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "allele_count/allele_count_sum.h"
#include "likelihood/marker_tables.h"
#include "likelihood/marker_work_set.h"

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

}  // namespace pellorin
