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

namespace {

constexpr Index fillChunk = 4096;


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
  // Per contributor k: states^k before and after, local states^k.
  std::array<Index, maxUnknowns> srcStride{}, dstStride{}, localStride{};

  void run(const int* sliceTo, int k, Index s, Index d, Index p, int w) const {
    const AlleleCountMove* moves = step->moves.data();
    int first = 0, end = static_cast<int>(step->moves.size());
    if (k >= U - outer) {
      const int to = sliceTo[U - 1 - k];
      first = to == 0 ? 0 : step->movesEnd[to - 1];
      end = step->movesEnd[to];
    }
    if (k > 0) {
      for (int i = first; i < end; ++i) {
        const AlleleCountMove& m = moves[i];
        run(sliceTo, k - 1, s + m.from * srcStride[k], d + m.to * dstStride[k], p + m.local * localStride[k],
            w + m.weight);
      }
      return;
    }
    if (bits == 2) {
      innermost<2>(moves + first, moves + end, s, d, p, w);
    } else if (bits == 1) {
      innermost<1>(moves + first, moves + end, s, d, p, w);
    } else {
      for (int i = first; i < end; ++i) {
        const AlleleCountMove& m = moves[i];
        const Index e = p + m.local;
        const double x = factor[e] * weight[w + m.weight];
        const std::uint32_t set = mask[e];
        const double* from = src + (s + m.from) * bits;
        double* to = dst + (d + m.to) * bits;
        for (int b = 0; b < bits; ++b) to[b | set] += from[b] * x;
      }
    }
  }

  template <int Bits>
  void innermost(const AlleleCountMove* m, const AlleleCountMove* end, Index s, Index d, Index p, int w) const {
    for (; m != end; ++m) {
      const Index e = p + m->local;
      const double x = factor[e] * weight[w + m->weight];
      const std::uint32_t set = mask[e];
      const double* from = src + (s + m->from) * Bits;
      double* to = dst + (d + m->to) * Bits;
      for (int b = 0; b < Bits; ++b) to[b | set] += from[b] * x;
    }
  }
};

// A step's combined factor of every joint local pattern (digit k the local
// state of contributor k): exp(sum of its cells' terms, log q_r per
// unexplained peak, minus the largest such sum), and the replicates with
// an unexplained peak. Returns the largest sum, or NaN when a sum is NaN or
// +infinity or every sum is -infinity.
// With a fixed first contributor (fixedGenotype >= 0) the digits are those
// of contributors 1 .. U, and the first one's local state is fixed.

double fillStepFactors(const AlleleCountStep& step, const PathContext& context, std::vector<double>& factor,
                       std::vector<std::uint32_t>& mask) {
  const MarkerTables& t = context.tables;
  const int U = context.plan.pathUnknowns, fixedGenotype = context.fixedGenotype;
  const DesignatedTable& designated = context.designated;
  const Index size = powerWithin(step.localStates, U, INT64_MAX);
  factor.resize(size);
  mask.resize(size);
  // Per cell: the cell's local state of every step-local state, and the
  // strides of its pattern.
  const int cells = static_cast<int>(step.cells.size());
  std::vector<int> localCodes;
  numberCodes(static_cast<int>(step.cellPositions.size()), false, localCodes);
  std::vector<int> project(static_cast<std::size_t>(cells) * step.localStates, -1);
  std::vector<Index> stride(static_cast<std::size_t>(cells) * U), offset(cells);
  const int G = t.work->genotypeCount;
  std::vector<double> logDropin(cells);
  std::vector<std::uint32_t> bit(cells);
  for (int ci = 0; ci < cells; ++ci) {
    const int c = step.cells[ci];
    const CellRecipe& recipe = t.recipes[c];
    const CellTable& table = t.cells[c];
    const int d = static_cast<int>(recipe.positions.size());
    const int fixed = fixedGenotype >= 0 ? 1 : 0;
    if (table.offset < 0 || powerWithin(table.stateCount, U + fixed, INT64_MAX) != table.size) return std::nan("");
    offset[ci] = c == designated.recipe ? designated.offset : table.offset;
    if (fixed) offset[ci] += t.localState[static_cast<std::size_t>(c) * G + fixedGenotype];
    logDropin[ci] = t.replicates[recipe.replicate].logDropin;
    bit[ci] = std::uint32_t{1} << recipe.replicate;
    for (int k = 0; k < U; ++k)
      stride[ci * U + k] = (k == 0 ? (fixed ? table.stateCount : 1) : stride[ci * U + k - 1] * table.stateCount);
    std::vector<int> stateOf(pow3(d), -1);
    const int* copies = t.stateCopies.data() + t.stateCopiesOffset[c];
    for (int s = 0; s < table.stateCount; ++s) {
      int code = 0;
      for (int i = d - 1; i >= 0; --i) code = code * 3 + copies[s * d + i];
      stateOf[code] = s;
    }
    for (int l = 0; l < step.localStates; ++l) {
      int code = 0;
      for (int i = d - 1; i >= 0; --i) {
        const int j = static_cast<int>(std::lower_bound(step.cellPositions.begin(), step.cellPositions.end(),
                                                        recipe.positions[i]) - step.cellPositions.begin());
        code = code * 3 + digitOf(localCodes[l], j);
      }
      project[ci * step.localStates + l] = stateOf[code];
    }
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
  shareWork(chunks, double(size) * 4 * unitCost::pathEntry, context.workers, [&](Index chunk) {
    const Index first = chunk * fillChunk, last = std::min(size, first + fillChunk);
    for (Index j = first; j < last; ++j) factor[j] = std::exp(factor[j] - largest);
  });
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

// Takes the run's next step of the context's sum. False when the values
// leave the path's safe range (see Numerics). The step's factors are
// `given` when they were formed before (the same step of the same marker
// with the same designated cell, or without one where the step does not
// read it), and copied into `keep` when given.
bool takeStep(PathRun& run, const PathContext& context, PathScratch& s, const StepFactors* given,
              StepFactors* keep) {
  const AlleleCountSumPlan& plan = context.plan;
  const MarkerTables& t = context.tables;
  const double* typedCounts = context.typedCounts;
  const MarkerWorkSet& w = *t.work;
  const int U = plan.pathUnknowns, bits = 1 << plan.replicates;
  const double theta = w.theta;
  constexpr double ln2 = std::numbers::ln2;
  const double* frequencies = t.model->frequencies(w.marker);
  const AlleleCountStep& step = plan.steps[run.nextStep++];
  pollInterrupt();
  // The position's prior factor F(N) over the unknowns' copies N, with
  // 2^h for h heterozygotes completed here.
  const int z = step.position;
  s.numerators.resize(2 * U + 1);
  s.weight.resize((2 * U + 1) * (U + 1));
  double copies = typedCounts[z], f = 1.0, largestF = 0.0;
  for (int n = 0; n <= 2 * U; ++n) {
    s.numerators[n] = f;
    largestF = std::max(largestF, f);
    if (n == 2 * U) break;
    const double numerator = (1.0 - theta) * frequencies[z] + copies * theta;
    if (!(numerator >= 0.0) || !std::isfinite(numerator)) return false;
    f = f * numerator;
    copies = copies + 1.0;
  }
  run.offset += std::log(largestF);
  for (int n = 0; n <= 2 * U; ++n)
    for (int h = 0; h <= U; ++h) s.weight[n * (U + 1) + h] = std::ldexp(s.numerators[n] / largestF, h);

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
  StepKernel kernel{&step, U, bits, std::min(U, 2), run.state.data(), s.next.data(), factor, mask, s.weight.data()};
  for (int k = 0; k < U; ++k) {
    kernel.srcStride[k] = k == 0 ? 1 : kernel.srcStride[k - 1] * step.statesBefore;
    kernel.dstStride[k] = k == 0 ? 1 : kernel.dstStride[k - 1] * step.statesAfter;
    kernel.localStride[k] = k == 0 ? 1 : kernel.localStride[k - 1] * step.localStates;
  }
  const Index slices = powerWithin(step.statesAfter, kernel.outer, INT64_MAX);
  shareWork(slices, double(step.transitions) * bits * unitCost::pathMove, context.workers, [&](Index slice) {
    const int sliceTo[2] = {static_cast<int>(slice % step.statesAfter), static_cast<int>(slice / step.statesAfter)};
    kernel.run(sliceTo, U - 1, 0, 0, 0, 0);
  });

  run.worstLoss = std::max(run.worstLoss, run.scaled + std::log(static_cast<double>(step.transitions) * bits));
  const double largestState = *std::max_element(s.next.begin(), s.next.end());
  if (!(largestState > 0.0) || !std::isfinite(largestState)) return false;
  int exponent = 0;
  std::frexp(largestState, &exponent);
  scaleByPowerOfTwo(s.next.data(), s.next.size(), -exponent);
  run.scaled += exponent * ln2;
  run.state.swap(s.next);
  return true;
}

// The logarithm of the total from a run past its last step; nothing when
// it leaves the path's safe range.
std::optional<double> finishPath(const PathRun& run, const AlleleCountSumPlan& plan, const MarkerTables& t) {
  const MarkerWorkSet& w = *t.work;
  const int U = plan.pathUnknowns, R = plan.replicates, bits = 1 << R;
  constexpr double ln2 = std::numbers::ln2;
  // Every contributor with both alleles placed (state 2 with nothing
  // open), times 1 - q_r for every replicate without an unexplained peak.
  Index complete = 0;
  for (int k = U - 1; k >= 0; --k) complete = complete * 3 + 2;
  double sum = 0.0;
  for (int b = 0; b < bits; ++b) {
    double value = run.state[complete * bits + b];
    for (int r = 0; r < R; ++r)
      if (!(b >> r & 1)) value = value * std::exp(t.replicates[r].logNoDropin);
    sum = sum + value;
  }
  if (!(sum > 0.0) || !std::isfinite(sum)) return std::nullopt;

  // Every joint move can lose at most a few subnormals' worth (products and
  // sums below the smallest normal double, table entries flushed there),
  // and a completion multiplies a state's value by at most
  // G^U * 2^U: give the marker back when that bound is not far below the
  // total.
  const double lossBound = run.worstLoss + (-1074 + U + 3) * ln2 + U * std::log(2.0 * w.genotypeCount) +
                           std::log(static_cast<double>(plan.steps.size()));
  if (lossBound > run.scaled + std::log(sum) - 50 * ln2) return std::nullopt;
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

namespace {

// The context's sum over the unknowns of the steps, their draws made after
// `typedTotal` alleles.
std::optional<double> sumOverSteps(const PathContext& context, double typedTotal) {
  PathRun run;
  PathScratch scratch;
  if (!startPath(run, context.plan, *context.tables.work, typedTotal)) return std::nullopt;
  return completePath(run, context, scratch);
}

}  // namespace

std::optional<double> alleleCountLogSum(const AlleleCountSumPlan& plan, const MarkerTables& t,
                                        const Workers& workers, DesignatedTable designated) {
  if (designated.recipe >= 0 && designated.offset < 0) return std::nullopt;
  const MarkerWorkSet& w = *t.work;
  if (!plan.relativeFirst)
    return sumOverSteps({plan, t, workers, designated, w.typedCounts.data(), -1}, w.typedTotal);
  // The first unknown's genotype g around the path: its prior with its
  // relative, then the others' draws after its two alleles; the terms are
  // added around the largest.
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
    const std::optional<double> rest =
        sumOverSteps({plan, t, workers, designated, counts.data(), g}, w.typedTotal + 2.0);
    counts[a] = w.typedCounts[a];
    counts[b] = w.typedCounts[b];
    if (!rest) return std::nullopt;
    logTerms.push_back(std::log(prior) + *rest);
  }
  if (logTerms.empty()) return std::nullopt;
  const double largest = *std::max_element(logTerms.begin(), logTerms.end());
  double sum = 0.0;
  for (double x : logTerms) sum = sum + std::exp(x - largest);
  return largest + std::log(sum);
}

}  // namespace pellorin
