// The allele-count path's run: a marker's sum taken step by step, the
// state after every step, the step factors from the marker's term tables
// (allele_count_sum.h, "The method" and "Numerics").
#include "allele_count/path.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "base/bits.h"
#include "genotype/prior.h"
#include "likelihood/cell_model.h"
#include "parallel/interrupt.h"
#include "parallel/region.h"
#include "parallel/team.h"

namespace pellorin {

void mapStepCells(const AlleleCountStep& step, const MarkerTables& t, int U, int fixedGenotype, StepCells& m) {
  const int cells = static_cast<int>(step.cells.size()), L = step.localStates, G = t.work->genotypeCount;
  std::vector<int> localCodes;
  numberCodes(static_cast<int>(step.cellPositions.size()), false, localCodes);
  m.project.assign(static_cast<std::size_t>(cells) * L, -1);
  m.stride.assign(static_cast<std::size_t>(cells) * U, 0);
  m.base.assign(cells, 0);
  for (int ci = 0; ci < cells; ++ci) {
    const int c = step.cells[ci];
    const CellRecipe& recipe = t.recipes[c];
    const CellTable& table = t.cells[c];
    const int d = static_cast<int>(recipe.positions.size());
    const bool fixed = fixedGenotype >= 0;
    m.base[ci] = table.offset + (fixed ? t.localState[static_cast<std::size_t>(c) * G + fixedGenotype] : 0);
    for (int k = 0; k < U; ++k)
      m.stride[ci * U + k] = k == 0 ? (fixed ? table.stateCount : 1) : m.stride[ci * U + k - 1] * table.stateCount;
    std::vector<int> stateOf(pow3(d), -1);
    const int* copies = t.stateCopies.data() + t.stateCopiesOffset[c];
    for (int s = 0; s < table.stateCount; ++s) {
      int code = 0;
      for (int i = d - 1; i >= 0; --i) code = code * 3 + copies[s * d + i];
      stateOf[code] = s;
    }
    for (int l = 0; l < L; ++l) {
      int code = 0;
      for (int i = d - 1; i >= 0; --i) {
        const int j = static_cast<int>(std::lower_bound(step.cellPositions.begin(), step.cellPositions.end(),
                                                        recipe.positions[i]) - step.cellPositions.begin());
        code = code * 3 + digitOf(localCodes[l], j);
      }
      m.project[ci * L + l] = stateOf[code];
    }
  }
}


namespace {

constexpr Index fillChunk = 4096;

// The wide run's exponents (see Numerics): an entry that holds nothing,
// and the floor below the state's largest entry (and a factor table's)
// where the wide run drops an entry.
constexpr int emptyExponent = INT_MIN / 4;
constexpr int wideFloor = 1 << 24;

// From this many unknowns on the plain run's sums carry their rounding
// errors (StepKernel::addExactly): about 3^6 terms per destination and
// more, where plain sums lost up to 1e-12 of the total. With fewer the
// errors would cost a tenth more time; plain sums stay about 1e-13 there
// (up to 1.1e-13 measured with five unknowns).
constexpr int compensatedUnknowns = 6;

// The joint moves of one step for the destinations of one slice: the two
// outermost contributors' destination states are fixed (sliceTo, one pair
// per slice, so that the kernel itself is shared by the slices unchanged),
// every inner contributor runs over all its moves.
struct StepKernel {
  const AlleleCountStep* step;
  int U, bits, outer;
  const double* src;
  double* dst;
  const double* factor;
  const std::uint32_t* mask;
  const double* weight;
  // The rounding errors of dst's sums (see addExactly); null where the
  // sums are short enough to be plain.
  double* dstError = nullptr;
  // The wide run's binary exponents of src, dst and factor; null in the
  // plain run.
  const int* srcExponent = nullptr;
  int* dstExponent = nullptr;
  const int* factorExponent = nullptr;
  // The step's moves by destination.
  JointMoves joint;

  void run(const int* sliceTo) const {
    joint.run(sliceTo, U - 1, 0, 0, 0, 0,
              [this](const AlleleCountMove* first, const AlleleCountMove* end, Index s, Index d, Index p, int w) {
                innermostMoves(first, end, s, d, p, w);
              });
  }

  void innermostMoves(const AlleleCountMove* first, const AlleleCountMove* end, Index s, Index d, Index p,
                      int w) const {
    if (srcExponent) {
      wideInnermost(first, end, s, d, p, w);
    } else if (dstError) {
      innermostFor<true>(first, end, s, d, p, w);
    } else {
      innermostFor<false>(first, end, s, d, p, w);
    }
  }

  template <bool Compensated>
  void innermostFor(const AlleleCountMove* m, const AlleleCountMove* end, Index s, Index d, Index p, int w) const {
    if (bits == 2) {
      innermost<2, Compensated>(m, end, s, d, p, w);
    } else if (bits == 1) {
      innermost<1, Compensated>(m, end, s, d, p, w);
    } else {
      innermost<0, Compensated>(m, end, s, d, p, w);
    }
  }

  // sum + term rounded into sum, its rounding error added to error
  // (Dekker's Fast2Sum: exact where sum >= term >= 0, as it is for all but
  // the first few terms of a destination; close to it otherwise). A
  // destination adds about 3^U sources in one running sum, and a plain sum
  // drops every term below half an ulp of it, always downwards: with six to
  // eight unknowns up to 1e-12 of the total. The errors, each below an ulp
  // of their sum, are added to it after the step. With fewer unknowns the
  // sums are plain (compensatedUnknowns).
  static void addExactly(double& sum, double& error, double term) {
    const double rounded = sum + term;
    error += term - (rounded - sum);
    sum = rounded;
  }

  // Bits: the replicates' drop-in patterns per state entry, 0 for `bits`.
  template <int Bits, bool Compensated>
  void innermost(const AlleleCountMove* m, const AlleleCountMove* end, Index s, Index d, Index p, int w) const {
    const int n = Bits > 0 ? Bits : bits;
    for (; m != end; ++m) {
      const Index e = p + m->local;
      const double x = factor[e] * weight[w + m->weight];
      const std::uint32_t set = mask[e];
      const double* from = src + (s + m->from) * n;
      const Index to = (d + m->to) * n;
      for (int b = 0; b < n; ++b) {
        if constexpr (Compensated) addExactly(dst[to + (b | set)], dstError[to + (b | set)], from[b] * x);
        else dst[to + (b | set)] += from[b] * x;
      }
    }
  }

  // The same with a binary exponent per entry: a destination keeps the
  // exponent of its largest term so far, and every term is added at that
  // exponent (ldexp: exact, or below the destination's precision).
  void wideInnermost(const AlleleCountMove* m, const AlleleCountMove* end, Index s, Index d, Index p, int w) const {
    for (; m != end; ++m) {
      const Index e = p + m->local;
      const double x = factor[e] * weight[w + m->weight];
      if (x == 0.0) continue;
      const int xe = factorExponent[e];
      const std::uint32_t set = mask[e];
      const Index from = (s + m->from) * bits, to = (d + m->to) * bits;
      for (int b = 0; b < bits; ++b) {
        const double term = src[from + b] * x;
        if (term == 0.0) continue;
        const int te = srcExponent[from + b] + xe;
        double& value = dst[to + (b | set)];
        int& exponent = dstExponent[to + (b | set)];
        if (te <= exponent) {
          value += std::ldexp(term, te - exponent);
        } else {
          value = std::ldexp(value, exponent - te) + term;
          exponent = te;
        }
      }
    }
  }
};

// The kernel of a step from src to dst (the wide run's exponents unset).
StepKernel stepKernel(const AlleleCountStep& step, int U, int bits, const double* src, double* dst,
                      const double* factor, const std::uint32_t* mask, const double* weight) {
  StepKernel kernel{&step, U, bits, std::min(U, 2), src, dst, factor, mask, weight,
                    nullptr, nullptr, nullptr, nullptr, JointMoves(step, step.moves, step.movesEnd, U)};
  return kernel;
}

// Every joint move of the kernel's step, its destinations split by the
// two outermost contributors' states: a destination is written by one
// thread, adding its sources in one order. costPerMove scales a plain
// move's cost for the team's size.
void runStepKernel(const StepKernel& kernel, double costPerMove, const Workers& workers) {
  const AlleleCountStep& step = *kernel.step;
  const Index slices = powerWithin(step.statesAfter, kernel.outer, INT64_MAX);
  const double work = double(step.transitions) * kernel.bits * unitCost::pathMove * costPerMove;
  shareWork(slices, work, workers, [&](Index slice) {
    const int sliceTo[2] = {static_cast<int>(slice % step.statesAfter), static_cast<int>(slice / step.statesAfter)};
    kernel.run(sliceTo);
  });
}

// A step's combined factor of every joint local pattern (digit k the local
// state of contributor k): exp(sum of its cells' terms, log q_r per
// unexplained peak, minus the largest such sum), and the replicates with
// an unexplained peak. Returns the largest sum, or NaN when a sum is NaN or
// +infinity or every sum is -infinity.
// With a fixed first contributor (fixedGenotype >= 0) the digits are those
// of contributors 1 .. U, and the first one's local state is fixed.

double fillStepFactors(const AlleleCountStep& step, const PathContext& context, std::vector<double>& factor,
                       std::vector<std::uint32_t>& mask, std::vector<int>* exponents = nullptr,
                       bool* clamped = nullptr) {
  const MarkerTables& t = context.tables;
  const int U = context.plan.pathUnknowns, fixedGenotype = context.fixedGenotype;
  const DesignatedTable& designated = context.designated;
  const Index size = powerWithin(step.localStates, U, INT64_MAX);
  factor.resize(size);
  mask.resize(size);
  // Per cell: the cell's local state of every step-local state, and the
  // strides of its pattern; a designated cell reads its own table.
  const int cells = static_cast<int>(step.cells.size());
  for (int ci = 0; ci < cells; ++ci) {
    const CellTable& table = t.cells[step.cells[ci]];
    if (table.offset < 0 || powerWithin(table.stateCount, U + (fixedGenotype >= 0), INT64_MAX) != table.size)
      return std::nan("");
  }
  StepCells map;
  mapStepCells(step, t, U, fixedGenotype, map);
  const std::vector<int>& project = map.project;
  const std::vector<Index>& stride = map.stride;
  std::vector<Index>& offset = map.base;
  std::vector<double> logDropin(cells);
  std::vector<std::uint32_t> bit(cells);
  for (int ci = 0; ci < cells; ++ci) {
    const int c = step.cells[ci];
    if (c == designated.recipe) offset[ci] += designated.offset - t.cells[c].offset;
    logDropin[ci] = t.replicates[t.recipes[c].replicate].logDropin;
    bit[ci] = std::uint32_t{1} << t.recipes[c].replicate;
  }
  const Index chunks = (size + fillChunk - 1) / fillChunk;
  std::vector<double> chunkMax(chunks, -infinity);
  std::vector<char> chunkBad(chunks, 0);
  const int L = step.localStates;
  shareWork(chunks, double(size) * std::max(cells, 1) * unitCost::pathEntry, context.workers, [&](Index chunk) {
    const Index first = chunk * fillChunk, last = std::min(size, first + fillChunk);
    std::vector<int> digit(U);
    double best = -infinity;
    char bad = 0;
    for (Index j = first; j < last; ++j) {
      Index v = j;
      for (int k = 0; k < U; ++k) digit[k] = static_cast<int>(v % L), v /= L;
      double sum = 0.0;
      std::uint32_t set = 0;
      for (int ci = 0; ci < cells; ++ci) {
        Index pattern = 0;
        for (int k = 0; k < U && pattern >= 0; ++k) {
          const int s = project[ci * L + digit[k]];
          pattern = s < 0 ? -1 : pattern + s * stride[ci * U + k];
        }
        if (pattern < 0) {
          sum = -infinity;  // a contributor's copies that no genotype holds
          set = 0;
          break;
        }
        const Index e = offset[ci] + pattern;
        sum = sum + t.terms[e];
        if (t.dropins[e]) {
          sum = sum + logDropin[ci];
          set |= bit[ci];
        }
      }
      factor[j] = sum;
      mask[j] = set;
      if (std::isnan(sum) || sum == infinity) bad = 1;
      best = std::max(best, sum);
    }
    chunkMax[chunk] = best;
    chunkBad[chunk] = bad;
  });
  double largest = -infinity;
  for (Index c = 0; c < chunks; ++c) {
    if (chunkBad[c]) return std::nan("");
    largest = std::max(largest, chunkMax[c]);
  }
  if (!std::isfinite(largest)) return std::nan("");
  if (!exponents) {
    shareWork(chunks, double(size) * 4 * unitCost::pathEntry, context.workers, [&](Index chunk) {
      const Index first = chunk * fillChunk, last = std::min(size, first + fillChunk);
      for (Index j = first; j < last; ++j) factor[j] = std::exp(factor[j] - largest);
    });
    return largest;
  }
  // The wide run's factors: e^r as 2^e times e^(r - e ln 2) where e^r
  // would leave the normal doubles, nothing below 2^-wideFloor.
  exponents->resize(size);
  std::vector<char> chunkClamped(chunks, 0);
  shareWork(chunks, double(size) * 4 * unitCost::pathEntry, context.workers, [&](Index chunk) {
    const Index first = chunk * fillChunk, last = std::min(size, first + fillChunk);
    for (Index j = first; j < last; ++j) {
      const double r = factor[j] - largest;
      int e = 0;
      if (r < -708.0) {
        const double whole = std::floor(r / std::numbers::ln2);
        if (whole < -wideFloor) {
          chunkClamped[chunk] |= r > -infinity;
          factor[j] = 0.0;
          (*exponents)[j] = 0;
          continue;
        }
        e = static_cast<int>(whole);
      }
      factor[j] = std::exp(r - e * std::numbers::ln2);
      (*exponents)[j] = e;
    }
  });
  if (clamped) *clamped = std::find(chunkClamped.begin(), chunkClamped.end(), 1) != chunkClamped.end();
  return largest;
}

}  // namespace

// The run before its first step, the draws made after `typedTotal`
// alleles; false when a prior denominator leaves the path's range.
bool startPath(PathRun& run, const AlleleCountSumPlan& plan, const MarkerWorkSet& w, double typedTotal) {
  const int U = plan.pathUnknowns, bits = 1 << plan.replicates;
  const double theta = w.theta;
  // The prior's denominators: draw j of the 2U has (n0 + j - 1) theta + 1.
  run.nextStep = 0;
  run.offset = 0.0;
  run.scaled = 0.0;
  run.worstLoss = -infinity;
  double drawn = typedTotal;
  for (int k = 0; k < U; ++k) {
    for (const double n : {drawn, drawn + 1.0}) {
      const double denominator = (n - 1.0) * theta + 1.0;
      if (!(denominator > 0.0) || !std::isfinite(denominator)) return false;
      run.offset -= std::log(denominator);
    }
    drawn = drawn + 2.0;
  }
  run.state.assign(static_cast<std::size_t>(powerWithin(plan.steps.empty() ? 3 : plan.steps[0].statesBefore, U,
                                                        INT64_MAX)) * bits, 0.0);
  run.state[0] = 1.0;  // every contributor with nothing placed, no unexplained peak
  return true;
}

namespace {

// The step position's prior factor F(N) over the unknowns' copies N, with
// 2^h for h heterozygotes completed here, into s.weight, divided by its
// largest entry, whose logarithm is added to offset; false when a
// numerator leaves the model.
bool stepWeights(const AlleleCountStep& step, const PathContext& context, PathScratch& s, double& offset) {
  const MarkerTables& t = context.tables;
  const MarkerWorkSet& w = *t.work;
  const int U = context.plan.pathUnknowns;
  const double theta = w.theta;
  const double* frequencies = t.model->frequencies(w.marker);
  pollInterrupt();
  const int z = step.position;
  s.numerators.resize(2 * U + 1);
  s.weight.resize((2 * U + 1) * (U + 1));
  double copies = context.typedCounts[z], f = 1.0, largestF = 0.0;
  for (int n = 0; n <= 2 * U; ++n) {
    s.numerators[n] = f;
    largestF = std::max(largestF, f);
    if (n == 2 * U) break;
    const double numerator = (1.0 - theta) * frequencies[z] + copies * theta;
    if (!(numerator >= 0.0) || !std::isfinite(numerator)) return false;
    f = f * numerator;
    copies = copies + 1.0;
  }
  offset += std::log(largestF);
  for (int n = 0; n <= 2 * U; ++n)
    for (int h = 0; h <= U; ++h) s.weight[n * (U + 1) + h] = std::ldexp(s.numerators[n] / largestF, h);

  return true;
}

}  // namespace

// Takes the run's next step of the context's sum. False when the values
// leave the path's safe range (see Numerics). The step's factors are
// `given` when they were formed before (the same step of the same marker
// with the same designated cell, or without one where the step does not
// read it), and copied into `keep` when given.
bool takeStep(PathRun& run, const PathContext& context, PathScratch& s, const StepFactors* given,
              StepFactors* keep) {
  const AlleleCountSumPlan& plan = context.plan;
  const int U = plan.pathUnknowns, bits = 1 << plan.replicates;
  constexpr double ln2 = std::numbers::ln2;
  const AlleleCountStep& step = plan.steps[run.nextStep++];
  if (!stepWeights(step, context, s, run.offset)) return false;

  const double largest = given ? given->largest : fillStepFactors(step, context, s.factor, s.mask);
  if (std::isnan(largest)) return false;
  run.offset += largest;
  const double* factor = given ? given->factor.data() : s.factor.data();
  const std::uint32_t* mask = given ? given->mask.data() : s.mask.data();
  if (keep && !given) {
    keep->factor = s.factor;
    keep->mask = s.mask;
    keep->largest = largest;
  }

  const Index afterStates = powerWithin(step.statesAfter, U, INT64_MAX);
  s.next.assign(static_cast<std::size_t>(afterStates) * bits, 0.0);
  StepKernel kernel = stepKernel(step, U, bits, run.state.data(), s.next.data(), factor, mask, s.weight.data());
  const bool compensated = U >= compensatedUnknowns;
  if (compensated) {
    s.error.assign(s.next.size(), 0.0);
    kernel.dstError = s.error.data();
  }
  runStepKernel(kernel, 1.0, context.workers);
  if (compensated)
    for (std::size_t i = 0; i < s.next.size(); ++i) s.next[i] = s.next[i] + s.error[i];

  run.worstLoss = std::max(run.worstLoss, run.scaled + std::log(static_cast<double>(step.transitions) * bits));
  const double largestState = *std::max_element(s.next.begin(), s.next.end());
  if (!(largestState > 0.0) || !std::isfinite(largestState)) {
    run.underflow = largestState == 0.0;
    return false;
  }
  int exponent = 0;
  std::frexp(largestState, &exponent);
  scaleByPowerOfTwo(s.next.data(), s.next.size(), -exponent);
  run.scaled += exponent * ln2;
  run.state.swap(s.next);
  return true;
}

namespace {

// The state entry where every contributor holds both alleles (state 2
// with nothing open), bits 0.
Index completeState(int U) {
  Index complete = 0;
  for (int k = U - 1; k >= 0; --k) complete = complete * 3 + 2;
  return complete;
}

// Whether the loss that underflow can cause is far below the total (log
// logTotal, in the units of the run's scale): every joint move can lose at
// most a few entries' worth below 2^-floorBits of its state's scale (worst:
// the largest log of that scale times the step's moves), and a completion
// multiplies a state's value by at most G^U * 2^U.
bool lossNegligible(double worst, int floorBits, const AlleleCountSumPlan& plan, const MarkerWorkSet& w,
                    double logTotal) {
  constexpr double ln2 = std::numbers::ln2;
  const int U = plan.pathUnknowns;
  const double bound = worst + (U + 3.0 - floorBits) * ln2 + U * std::log(2.0 * w.genotypeCount) +
                       std::log(static_cast<double>(plan.steps.size()));
  return bound <= logTotal - 50 * ln2;
}

}  // namespace

// The logarithm of the total from a run past its last step; nothing when
// it leaves the path's safe range (run.underflow says whether underflow
// could matter).
std::optional<double> finishPath(PathRun& run, const AlleleCountSumPlan& plan, const MarkerTables& t) {
  const MarkerWorkSet& w = *t.work;
  const int U = plan.pathUnknowns, R = plan.replicates, bits = 1 << R;
  // Every contributor with both alleles placed, times 1 - q_r for every
  // replicate without an unexplained peak.
  const Index complete = completeState(U);
  double sum = 0.0;
  for (int b = 0; b < bits; ++b) {
    double value = run.state[complete * bits + b];
    for (int r = 0; r < R; ++r)
      if (!(b >> r & 1)) value = value * std::exp(t.replicates[r].logNoDropin);
    sum = sum + value;
  }
  if (!(sum > 0.0) || !std::isfinite(sum)) {
    run.underflow = sum == 0.0;
    return std::nullopt;
  }
  // Products and sums below the smallest normal double lose at most a
  // subnormal's worth each, table entries flushed there likewise.
  if (!lossNegligible(run.worstLoss, 1074, plan, w, run.scaled + std::log(sum))) {
    run.underflow = true;
    return std::nullopt;
  }
  return std::log(sum) + run.scaled + run.offset;
}

bool readsCell(const AlleleCountStep& step, int recipe) {
  return std::find(step.cells.begin(), step.cells.end(), recipe) != step.cells.end();
}

// Takes the run's remaining steps and finishes it. kept, if given, holds
// the factors of steps 0 .. kept->size()-1 without a designated cell,
// taken at each of those steps that does not read the designated cell.
std::optional<double> completePath(PathRun& run, const PathContext& context, PathScratch& scratch,
                                   const std::vector<StepFactors>* kept) {
  const std::vector<AlleleCountStep>& steps = context.plan.steps;
  while (run.nextStep < steps.size()) {
    const std::size_t step = run.nextStep;
    const StepFactors* given =
        kept && step < kept->size() && !readsCell(steps[step], context.designated.recipe) ? &(*kept)[step] : nullptr;
    if (!takeStep(run, context, scratch, given)) return std::nullopt;
  }
  return finishPath(run, context.plan, context.tables);
}

std::optional<double> wideLogSum(const PathContext& context, double typedTotal) {
  const AlleleCountSumPlan& plan = context.plan;
  const MarkerTables& t = context.tables;
  const MarkerWorkSet& w = *t.work;
  const int U = plan.pathUnknowns, R = plan.replicates, bits = 1 << R;
  constexpr double ln2 = std::numbers::ln2;
  PathRun run;
  PathScratch s;
  if (!startPath(run, plan, w, typedTotal)) return std::nullopt;
  std::vector<int> exponent(run.state.size(), emptyExponent), nextExponent, factorExponent;
  exponent[0] = 0;
  double worstClamp = -infinity;  // as run.worstLoss, for the steps that dropped an entry
  for (const AlleleCountStep& step : plan.steps) {
    if (!stepWeights(step, context, s, run.offset)) return std::nullopt;
    bool clamped = false;
    const double largest = fillStepFactors(step, context, s.factor, s.mask, &factorExponent, &clamped);
    if (std::isnan(largest)) return std::nullopt;
    run.offset += largest;
    const std::size_t after = static_cast<std::size_t>(powerWithin(step.statesAfter, U, INT64_MAX)) * bits;
    s.next.assign(after, 0.0);
    nextExponent.assign(after, emptyExponent);
    StepKernel kernel = stepKernel(step, U, bits, run.state.data(), s.next.data(), s.factor.data(), s.mask.data(),
                                   s.weight.data());
    kernel.srcExponent = exponent.data();
    kernel.dstExponent = nextExponent.data();
    kernel.factorExponent = factorExponent.data();
    runStepKernel(kernel, 3.0, context.workers);
    // Every entry's value into [0.5, 1) with its exponent, the largest
    // exponent taken out into the run's scale, entries below 2^-wideFloor
    // of the largest dropped.
    int top = emptyExponent;
    for (std::size_t i = 0; i < after; ++i) {
      if (!std::isfinite(s.next[i])) return std::nullopt;
      if (s.next[i] == 0.0) continue;
      int e = 0;
      s.next[i] = std::frexp(s.next[i], &e);
      nextExponent[i] += e;
      top = std::max(top, nextExponent[i]);
    }
    if (top == emptyExponent) return std::nullopt;  // every entry 0: the enumeration says so
    for (std::size_t i = 0; i < after; ++i) {
      if (s.next[i] == 0.0) continue;
      nextExponent[i] -= top;
      if (nextExponent[i] < -wideFloor) {
        s.next[i] = 0.0;
        nextExponent[i] = emptyExponent;
        clamped = true;
      }
    }
    const double before = run.scaled;
    run.scaled += top * ln2;
    if (clamped)
      worstClamp = std::max(worstClamp, std::max(before, run.scaled) +
                                            std::log(static_cast<double>(step.transitions) * bits));
    run.state.swap(s.next);
    exponent.swap(nextExponent);
  }
  // The complete state's entries (each times 1 - q_r for every replicate
  // without an unexplained peak) added around the largest.
  const Index complete = completeState(U) * bits;
  std::vector<double> logs;
  for (int b = 0; b < bits; ++b) {
    if (run.state[complete + b] == 0.0) continue;
    double value = std::log(run.state[complete + b]) + exponent[complete + b] * ln2;
    for (int r = 0; r < R; ++r)
      if (!(b >> r & 1)) value = value + t.replicates[r].logNoDropin;
    logs.push_back(value);
  }
  if (logs.empty()) return std::nullopt;
  const double largest = *std::max_element(logs.begin(), logs.end());
  if (!std::isfinite(largest)) return std::nullopt;
  double sum = 0.0;
  for (double x : logs) sum = sum + std::exp(x - largest);
  const double logTotal = largest + std::log(sum);
  if (!std::isfinite(logTotal)) return std::nullopt;
  if (worstClamp > -infinity && !lossNegligible(worstClamp, wideFloor, plan, w, run.scaled + logTotal))
    return std::nullopt;
  return logTotal + run.scaled + run.offset;
}

namespace {

// The context's sum over the unknowns of the steps, their draws made after
// `typedTotal` alleles: the plain run, and the wide one where underflow
// could matter in the plain.
std::optional<double> sumOverSteps(const PathContext& context, double typedTotal, bool wideOnly = false) {
  if (wideOnly) return wideLogSum(context, typedTotal);
  PathRun run;
  PathScratch scratch;
  if (!startPath(run, context.plan, *context.tables.work, typedTotal)) return std::nullopt;
  const std::optional<double> plain = completePath(run, context, scratch);
  if (plain || !run.underflow) return plain;
  return wideLogSum(context, typedTotal);
}

// The marker's log total over the path, the wide run's alone with wideOnly.
std::optional<double> logSumOverPath(const AlleleCountSumPlan& plan, const MarkerTables& t, const Workers& workers,
                                     DesignatedTable designated, bool wideOnly) {
  if (designated.recipe >= 0 && designated.offset < 0) return std::nullopt;
  const MarkerWorkSet& w = *t.work;
  if (!plan.relativeFirst)
    return sumOverSteps({plan, t, workers, designated, w.typedCounts.data(), -1}, w.typedTotal, wideOnly);
  // The first unknown's genotype g around the path.
  return sumAroundFirstUnknown(t, [&](const double* counts, int g, double typedTotal, double) {
    return sumOverSteps({plan, t, workers, designated, counts, g}, typedTotal, wideOnly);
  });
}

}  // namespace

std::optional<double> alleleCountLogSum(const AlleleCountSumPlan& plan, const MarkerTables& t,
                                        const Workers& workers, DesignatedTable designated) {
  return logSumOverPath(plan, t, workers, designated, false);
}

std::optional<double> wideAlleleCountLogSum(const AlleleCountSumPlan& plan, const MarkerTables& t,
                                            const Workers& workers) {
  return logSumOverPath(plan, t, workers, {}, true);
}

}  // namespace pellorin
