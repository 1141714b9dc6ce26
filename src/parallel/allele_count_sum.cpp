#include "parallel/allele_count_sum.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "base/item_numbering.h"
#include "base/bits.h"
#include "genotype/prior.h"
#include "likelihood/cell_model.h"
#include "parallel/region.h"
#include "parallel/sweep.h"
#include "parallel/team.h"

namespace pellorin {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

constexpr Index fillChunk = 4096;

// A marker whose path costs at most this many operations (some tens of
// milliseconds of one thread) is summed on one thread beside other such
// markers: its steps share badly.
constexpr double lightPath = double(Index(1) << 25);

// What a step costs whatever its size (its tables and vectors set up), in
// the cost's units (one joint move, a few nanoseconds).
constexpr double stepOverhead = 2000.0;

// 3^U states already pass the memory bound beyond this.
constexpr int maxUnknowns = 16;

// base^exponent, or -1 when it passes limit.
Index powerWithin(Index base, int exponent, Index limit) { return patternCount(base, exponent, limit); }

int pow3(int e) {
  int r = 1;
  while (e-- > 0) r *= 3;
  return r;
}

// Per-contributor states with `width` open positions: a placed count t and
// copies on the open positions adding up to at most t <= 2. Numbered in
// increasing code t + 3 * sum_i c_i 3^i, so that t = 0 with nothing open is
// state 0, and with no open positions state t is t.
int stateCount(int width) { return 1 + (width + 1) + (width + 1) * (width + 2) / 2; }
// Copy vectors over `width` positions adding up to at most 2.
int localCount(int width) { return 1 + width + width * (width + 1) / 2; }

// Number of every code (digits base 3), -1 for a code that is no state:
// `placed` says whether digit 0 is the placed count bounding the others.
std::vector<int> numberCodes(int digits, bool placed, std::vector<int>& codes) {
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

int digitOf(int code, int i) {
  for (; i > 0; --i) code /= 3;
  return code % 3;
}

// The steps for one order of the allele positions, or false beyond the
// memory bound.
bool buildSteps(const std::vector<int>& order, const std::vector<CellRecipe>& recipes, int U, int R,
                const AlleleCountSumLimits& limits, std::vector<AlleleCountStep>& steps, double& cost) {
  const int A = static_cast<int>(order.size());
  const Index bits = Index(1) << R;
  std::vector<int> introduced(A), lastUse(A);
  for (int i = 0; i < A; ++i) introduced[order[i]] = i;
  for (int p = 0; p < A; ++p) lastUse[p] = introduced[p];
  std::vector<int> cellStep(recipes.size(), -1);
  for (std::size_t c = 0; c < recipes.size(); ++c) {
    if (recipes[c].positions.empty()) continue;  // reads no allele: adds nothing
    int step = 0;
    for (int q : recipes[c].positions) step = std::max(step, introduced[q]);
    cellStep[c] = step;
    for (int q : recipes[c].positions) lastUse[q] = std::max(lastUse[q], step);
  }
  steps.assign(A, {});
  cost = 0.0;
  std::vector<int> beforeCodes, afterCodes, localCodes;
  for (int i = 0; i < A; ++i) {
    AlleleCountStep& step = steps[i];
    const int z = order[i];
    step.position = z;
    std::vector<int> before, after;
    for (int j = 0; j < i; ++j)
      if (lastUse[order[j]] >= i) before.push_back(order[j]);
    for (int j = 0; j <= i; ++j)
      if (lastUse[order[j]] > i) after.push_back(order[j]);
    for (std::size_t c = 0; c < recipes.size(); ++c)
      if (cellStep[c] == i) {
        step.cells.push_back(static_cast<int>(c));
        for (int q : recipes[c].positions) step.cellPositions.push_back(q);
      }
    std::sort(step.cellPositions.begin(), step.cellPositions.end());
    step.cellPositions.erase(std::unique(step.cellPositions.begin(), step.cellPositions.end()),
                             step.cellPositions.end());
    const int wb = static_cast<int>(before.size()), wa = static_cast<int>(after.size());
    const int d = static_cast<int>(step.cellPositions.size());
    if (wb > 12 || wa > 12 || d > 12) return false;
    step.statesBefore = stateCount(wb);
    step.statesAfter = stateCount(wa);
    step.localStates = localCount(d);
    const Index stateLimit = limits.stateEntries / bits;
    const Index beforeSize = powerWithin(step.statesBefore, U, stateLimit);
    const Index afterSize = powerWithin(step.statesAfter, U, stateLimit);
    const Index tableSize = powerWithin(step.localStates, U, limits.stepEntries);
    if (beforeSize < 0 || afterSize < 0 || tableSize < 0) return false;

    const std::vector<int> afterNumber = numberCodes(wa + 1, true, afterCodes);
    const std::vector<int> localNumber = numberCodes(d, false, localCodes);
    numberCodes(wb + 1, true, beforeCodes);
    const bool last = i == A - 1;
    for (int from = 0; from < step.statesBefore; ++from) {
      const int code = beforeCodes[from];
      const int t = code % 3;
      for (int draws = 0; draws + t <= 2; ++draws) {
        if (last && t + draws != 2) continue;  // a contributor that can no longer hold two alleles
        auto copiesAt = [&](int q) {
          if (q == z) return draws;
          const int j = static_cast<int>(std::find(before.begin(), before.end(), q) - before.begin());
          return digitOf(code, j + 1);
        };
        int to = t + draws, power = 3;
        for (int q : after) to += copiesAt(q) * power, power *= 3;
        int local = 0;
        power = 1;
        for (int q : step.cellPositions) local += copiesAt(q) * power, power *= 3;
        const int heterozygote = (t == 1 && draws == 1) ? 1 : 0;
        step.moves.push_back({from, afterNumber[to], localNumber[local], draws * (U + 1) + heterozygote});
      }
    }
    std::stable_sort(step.moves.begin(), step.moves.end(),
                     [](const AlleleCountMove& a, const AlleleCountMove& b) { return a.to < b.to; });
    step.movesEnd.assign(step.statesAfter, 0);
    for (const AlleleCountMove& m : step.moves) ++step.movesEnd[m.to];
    for (int s = 1; s < step.statesAfter; ++s) step.movesEnd[s] += step.movesEnd[s - 1];
    step.transitions = powerWithin(static_cast<Index>(step.moves.size()), U, INT64_MAX / bits);
    if (step.transitions < 0) return false;
    cost += static_cast<double>(step.transitions) * static_cast<double>(bits) +
            static_cast<double>(tableSize) * static_cast<double>(step.cells.size() + U) + stepOverhead;
  }
  return true;
}

// An order that keeps few positions open: repeatedly the position after
// which the fewest are open, ties to the lowest index.
std::vector<int> narrowOrder(const std::vector<CellRecipe>& recipes, int A) {
  std::vector<char> placed(A, 0);
  std::vector<int> order;
  for (int i = 0; i < A; ++i) {
    int best = -1, bestOpen = INT_MAX;
    for (int z = 0; z < A; ++z) {
      if (placed[z]) continue;
      placed[z] = 1;
      // Open after placing z: placed positions read by a cell with an
      // unplaced position.
      std::vector<char> open(A, 0);
      for (const CellRecipe& c : recipes) {
        bool pending = false;
        for (int q : c.positions) pending = pending || !placed[q];
        if (pending)
          for (int q : c.positions)
            if (placed[q]) open[q] = 1;
      }
      const int count = static_cast<int>(std::count(open.begin(), open.end(), 1));
      placed[z] = 0;
      if (count < bestOpen) best = z, bestOpen = count;
    }
    placed[best] = 1;
    order.push_back(best);
  }
  return order;
}

AlleleCountSumFallback checkStructure(const MarkerWorkSet& w, const ModelView& model) {
  const int m = w.marker, U = w.unknownCount, G = w.genotypeCount, A = w.alleleCount;
  if (powerWithin(G, U, INT64_MAX) != model.combinationCount[m]) return AlleleCountSumFallback::combinationCount;
  if (static_cast<long long>(G) != static_cast<long long>(A) * (A + 1) / 2) return AlleleCountSumFallback::genotypeTable;
  std::vector<char> seen(static_cast<std::size_t>(A) * A, 0);
  for (int g = 0; g < G; ++g) {
    const int a = model.genotypeAllele(m, g, 0), b = model.genotypeAllele(m, g, 1);
    if (a < 0 || b < 0 || a >= A || b >= A) return AlleleCountSumFallback::genotypeTable;
    char& pair = seen[static_cast<std::size_t>(std::min(a, b)) * A + std::max(a, b)];
    if (pair) return AlleleCountSumFallback::genotypeTable;
    pair = 1;
    for (int p = 0; p < A; ++p)
      if (model.alleleCopies(m, g, p) != (a == p) + (b == p)) return AlleleCountSumFallback::genotypeTable;
  }
  // The first unknown's prior sees only the typed alleles, so a relative of
  // its own leaves the others' prior a product over positions once its
  // genotype is fixed; a later one's prior depends on the earlier draws of
  // its alleles.
  for (int k = 0; k < U; ++k)
    if (w.relativeGenotypes[w.unknownContributors[k]] != -1 && (k > 0 || U < 2))
      return AlleleCountSumFallback::relative;
  return AlleleCountSumFallback::none;
}

}  // namespace

AlleleCountSumFallback screenAlleleCountSum(const MarkerWorkSet& w, const ModelView& model, AlleleCountSumUse use) {
  if (use == AlleleCountSumUse::never) return AlleleCountSumFallback::disabled;
  const int U = w.unknownCount;
  if (U < 1) return AlleleCountSumFallback::noUnknown;
  // A marker whose every cell and prior the enumeration evaluates in less
  // than the path's fixed cost per step is left to it before anything is
  // planned: small calls pay nothing for the path.
  const bool relativeFirst = w.relativeGenotypes[w.unknownContributors[0]] != -1;
  const double combinations = model.combinationCount[w.marker];
  const double cellsAtMost = static_cast<double>(w.replicateCount) * w.positionCount + U;
  if (use == AlleleCountSumUse::automatic &&
      combinations * cellsAtMost <= w.alleleCount * stepOverhead * (relativeFirst ? w.genotypeCount : 1))
    return AlleleCountSumFallback::costlier;
  return AlleleCountSumFallback::none;
}

AlleleCountSumPlan planAlleleCountSum(const MarkerWorkSet& w, const ModelView& model, AlleleCountSumUse use,
                                      AlleleCountSumLimits limits) {
  AlleleCountSumPlan plan;
  plan.fallback = screenAlleleCountSum(w, model, use);
  if (!plan.applies()) return plan;
  plan.fallback = checkStructure(w, model);
  if (!plan.applies()) return plan;
  const int U = w.unknownCount, A = w.alleleCount, R = w.replicateCount;
  plan.unknowns = U;
  plan.replicates = R;
  plan.relativeFirst = w.relativeGenotypes[w.unknownContributors[0]] != -1;
  plan.pathUnknowns = plan.relativeFirst ? U - 1 : U;
  plan.fallback = AlleleCountSumFallback::memory;
  if (R > 16 || U > maxUnknowns) return plan;
  std::vector<CellRecipe> recipes;
  buildCellRecipes(w, model, recipes);

  // Every cell gets a table of L^U terms, L its local states: with every
  // allele pair in the genotype table, the copy vectors over its d
  // positions adding up to 2, and up to 1 or 0 as well when an allele lies
  // outside them.
  Index terms = 0, widest = 0;
  int active = 0;
  for (const CellRecipe& c : recipes) {
    const int d = static_cast<int>(c.positions.size());
    active += d > 0;
    const Index states = d * (d + 1) / 2 + (A > d ? d + 1 : 0);
    const Index size = powerWithin(states, U, limits.termEntries);
    if (size < 0 || terms + size > limits.termEntries) return plan;
    terms += size;
    widest = std::max(widest, size);
  }
  plan.termEntries = terms;
  const TableLimits defaults;
  plan.tableLimits.cellEntries = std::max(defaults.cellEntries, widest);
  plan.tableLimits.markerEntries = std::max(defaults.markerEntries, terms);
  plan.tableLimits.choice = TableChoice::tables;  // the path reads every cell's table

  std::vector<int> natural(A);
  for (int p = 0; p < A; ++p) natural[p] = p;
  // Allele order first (ladder stutter keeps at most two positions open
  // then); an order picked for few open positions where it keeps more.
  bool found = false;
  auto tryOrder = [&](const std::vector<int>& order) {
    std::vector<AlleleCountStep> steps;
    double cost = 0.0;
    if (!buildSteps(order, recipes, plan.pathUnknowns, R, limits, steps, cost)) return;
    if (plan.relativeFirst) cost *= w.genotypeCount;
    if (!found || cost < plan.pathCost) {
      plan.steps = std::move(steps);
      plan.pathCost = cost;
      found = true;
    }
  };
  tryOrder(natural);
  const bool narrow = found && std::all_of(plan.steps.begin(), plan.steps.end(), [](const AlleleCountStep& s) {
    return s.statesBefore <= stateCount(2) && s.statesAfter <= stateCount(2);
  });
  if (!narrow) tryOrder(narrowOrder(recipes, A));
  if (!found) return plan;
  plan.enumerationCost = static_cast<double>(model.combinationCount[w.marker]) * (active + U);
  plan.fallback = (use == AlleleCountSumUse::automatic && plan.pathCost >= plan.enumerationCost)
                      ? AlleleCountSumFallback::costlier
                      : AlleleCountSumFallback::none;
  return plan;
}

namespace {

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

// body(i) for i = 0 .. count-1 on a team sized by `work` (team.h); the
// calling thread alone when one is enough.
// widestTeam, if given, records the largest team that ran.
template <class Body>
void shareWork(Index count, double work, int threads, int* widestTeam, Body&& body) {
  const int team = teamFor(work, threads);
  if (team <= 1 || count <= 1) {
    for (Index i = 0; i < count; ++i) {
      pollInterrupt();
      body(i);
    }
    return;
  }
  RegionErrors errors(team);
#pragma omp parallel num_threads(team)
  {
    if (widestTeam && omp_get_thread_num() == 0) *widestTeam = std::max(*widestTeam, omp_get_num_threads());
    shareIterations(count, errors, body);
  }
  errors.rethrow();
}

// A step's combined factor of every joint local pattern (digit k the local
// state of contributor k): exp(sum of its cells' terms, log q_r per
// unexplained peak, minus the largest such sum), and the replicates with
// an unexplained peak. Returns the largest sum, or NaN when a sum is NaN or
// +infinity or every sum is -infinity.
// With a fixed first contributor (fixedGenotype >= 0) the digits are those
// of contributors 1 .. U, and the first one's local state is fixed.
// What every step of one sum over the path reads: the plan, the marker's
// tables, the threads its regions may use, the designated cell (if any),
// the copies of each allele among the draws before the unknowns', and the
// first unknown's genotype when it is enumerated around the path (-1: not).
// widestTeam, if given, records the largest team of a step's regions.
struct PathContext {
  const AlleleCountSumPlan& plan;
  const MarkerTables& tables;
  int threads = 1;
  DesignatedTable designated = {};
  const double* typedCounts = nullptr;
  int fixedGenotype = -1;
  int* widestTeam = nullptr;
};

double fillStepFactors(const AlleleCountStep& step, const PathContext& context, std::vector<double>& factor,
                       std::vector<std::uint32_t>& mask) {
  const MarkerTables& t = context.tables;
  const int U = context.plan.pathUnknowns, fixedGenotype = context.fixedGenotype, threads = context.threads;
  int* widestTeam = context.widestTeam;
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
  shareWork(chunks, double(size) * std::max(cells, 1) * unitCost::pathEntry, threads, widestTeam, [&](Index chunk) {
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
  shareWork(chunks, double(size) * 4 * unitCost::pathEntry, threads, widestTeam, [&](Index chunk) {
    const Index first = chunk * fillChunk, last = std::min(size, first + fillChunk);
    for (Index j = first; j < last; ++j) factor[j] = std::exp(factor[j] - largest);
  });
  return largest;
}

}  // namespace

namespace {

// The path's sum over the unknowns part of the way: the state after the
// steps taken so far and the logarithms taken out of it. A copy continues
// from where the run stood.
struct PathRun {
  std::size_t nextStep = 0;
  std::vector<double> state;
  double offset = 0.0;           // log of every divisor taken out of the tables
  double scaled = 0.0;           // log of the powers of two taken out of the state
  double worstLoss = -infinity;  // log bound of a step's underflow, before the tables' divisors
};

// What a step writes besides the run.
struct PathScratch {
  std::vector<double> next, factor, weight, numerators;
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
bool takeStep(PathRun& run, const PathContext& context, PathScratch& s, const StepFactors* given = nullptr,
              StepFactors* keep = nullptr) {
  const AlleleCountSumPlan& plan = context.plan;
  const MarkerTables& t = context.tables;
  const int threads = context.threads;
  int* widestTeam = context.widestTeam;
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
  shareWork(slices, double(step.transitions) * bits * unitCost::pathMove, threads, widestTeam, [&](Index slice) {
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
                                   const std::vector<StepFactors>* kept = nullptr) {
  const std::vector<AlleleCountStep>& steps = context.plan.steps;
  while (run.nextStep < steps.size()) {
    const std::size_t step = run.nextStep;
    const StepFactors* given =
        kept && step < kept->size() && !readsCell(steps[step], context.designated.recipe) ? &(*kept)[step] : nullptr;
    if (!takeStep(run, context, scratch, given)) return std::nullopt;
  }
  return finishPath(run, context.plan, context.tables);
}

// The context's sum over the unknowns of the steps, their draws made after
// `typedTotal` alleles.
std::optional<double> sumOverSteps(const PathContext& context, double typedTotal) {
  PathRun run;
  PathScratch scratch;
  if (!startPath(run, context.plan, *context.tables.work, typedTotal)) return std::nullopt;
  return completePath(run, context, scratch);
}

}  // namespace

std::optional<double> alleleCountLogSum(const AlleleCountSumPlan& plan, const MarkerTables& t, int threads,
                                        int* widestTeam, DesignatedTable designated) {
  if (designated.recipe >= 0 && designated.offset < 0) return std::nullopt;
  const MarkerWorkSet& w = *t.work;
  if (!plan.relativeFirst)
    return sumOverSteps({plan, t, threads, designated, w.typedCounts.data(), -1, widestTeam}, w.typedTotal);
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
        sumOverSteps({plan, t, threads, designated, counts.data(), g, widestTeam}, w.typedTotal + 2.0);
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

namespace {

// Calls body(i, inner) for the tasks i < isLight.size(), item i of errors
// (region.h): those with isLight[i] side by side, one per thread (inner 1),
// taken in the order of `order` (a permutation of the tasks) when it is
// given, else in task order; the
// others one after another, in task order, on all the threads (inner
// `threads`). errors needs room for `threads` threads.
template <class Body>
void lightSideBySide(const std::vector<char>& isLight, int threads, int* widestTeam, RegionErrors& errors,
                     Body&& body, const std::vector<long long>* order = nullptr) {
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
      if (widestTeam && omp_get_thread_num() == 0) *widestTeam = std::max(*widestTeam, omp_get_num_threads());
#pragma omp for schedule(dynamic, 1)
      for (long long j = 0; j < count; ++j)
        runItem(light[j], errors, omp_get_thread_num(), [&](long long i) { body(i, 1); });
    }
  } else {
    heavy.insert(heavy.begin(), light.begin(), light.end());
  }
  for (long long i : heavy) runItem(i, errors, 0, [&](long long item) { body(item, threads); });
}

// A marker's designated cells that start from the marker's own run: until
// a cell's table enters the path (its entry step), its run is the run
// without a designated cell, so that run is taken once and kept at every
// entry step; and every step but its entry step has the factors of that
// run, so those are kept too.
struct SharedStart {
  std::size_t first = 0;           // the marker's first cell among the tasks
  std::vector<std::size_t> entry;  // per cell: its entry step
  std::vector<std::size_t> steps;  // the distinct entry steps, ascending
  std::vector<PathRun> runs;       // the run at steps[j], for j < runs.size()
  // The cells entering at this step or later leave the path's range where
  // the run did, before their own tables enter.
  std::size_t unreachable = SIZE_MAX;
  std::vector<StepFactors> factors;  // per step, for steps below factors.size()
};

// The first step that reads the recipe's cell (the steps' count if none).
std::size_t entryStep(const AlleleCountSumPlan& plan, int recipe) {
  for (std::size_t i = 0; i < plan.steps.size(); ++i)
    if (readsCell(plan.steps[i], recipe)) return i;
  return plan.steps.size();
}

// Takes the marker's run without a designated cell through its steps,
// keeping it at its cells' entry steps and keeping its steps' factors,
// each within its bound (a run or factors beyond it are not kept: the
// cells they would serve form their own).
void startShared(SharedStart& shared, const AlleleCountSumPlan& plan, const MarkerTables& t, int threads,
                 const SharedStartLimits& limits) {
  const MarkerWorkSet& w = *t.work;
  PathRun run;
  PathScratch scratch;
  if (!startPath(run, plan, w, w.typedTotal)) {
    shared.unreachable = 0;
    return;
  }
  std::size_t held = 0, entries = 0, next = 0;  // next: the next entry step
  for (;;) {
    if (next < shared.steps.size() && shared.steps[next] == run.nextStep) {
      held += run.state.size();
      if (held <= limits.runDoubles && shared.runs.size() == next) shared.runs.push_back(run);
      ++next;
    }
    if (run.nextStep == plan.steps.size()) return;
    const AlleleCountStep& step = plan.steps[run.nextStep];
    const std::size_t size = static_cast<std::size_t>(powerWithin(step.localStates, plan.pathUnknowns, INT64_MAX));
    const bool keep = shared.factors.size() == run.nextStep && entries + size <= limits.factorEntries;
    if (keep) {
      entries += size;
      shared.factors.emplace_back();
    }
    if (!takeStep(run, {plan, t, threads, {}, w.typedCounts.data()}, scratch, nullptr,
                  keep ? &shared.factors.back() : nullptr)) {
      if (keep) shared.factors.pop_back();
      shared.unreachable = run.nextStep;  // the failed step's index plus one
      return;
    }
  }
}

}  // namespace

void alleleCountDesignatedSums(const std::vector<DesignatedSumTask>& cells, int threads,
                               std::vector<std::optional<double>>& logSums, int* widestTeam,
                               SharedStartLimits limits) {
  logSums.assign(cells.size(), std::nullopt);
  // The cells of one marker come together; of a marker whose path sums
  // over every unknown, two or more with tables start from its kept runs.
  // The runs are taken in a region of their own before the cells': for
  // light cells, side by side, that pays only when each thread has several
  // cells to take (the same bits either way).
  long long lightCells = 0;
  for (const DesignatedSumTask& c : cells) lightCells += c.plan->pathCost <= lightPath;
  const bool shareLight = threads <= 1 || lightCells >= 4LL * threads;
  std::vector<SharedStart> shared;
  std::vector<int> sharedOf(cells.size(), -1);
  for (std::size_t i = 0; i < cells.size();) {
    std::size_t end = i + 1;
    while (end < cells.size() && cells[end].plan == cells[i].plan && cells[end].tables == cells[i].tables) ++end;
    const AlleleCountSumPlan& plan = *cells[i].plan;
    if (end - i >= 2 && !plan.relativeFirst && (shareLight || plan.pathCost > lightPath)) {
      SharedStart s;
      s.first = i;
      for (std::size_t j = i; j < end; ++j) {
        s.entry.push_back(entryStep(plan, cells[j].cell.recipe));
        s.steps.push_back(s.entry.back());
        sharedOf[j] = static_cast<int>(shared.size());
      }
      std::sort(s.steps.begin(), s.steps.end());
      s.steps.erase(std::unique(s.steps.begin(), s.steps.end()), s.steps.end());
      shared.push_back(std::move(s));
    }
    i = end;
  }
  std::vector<char> isLight(shared.size());
  for (std::size_t g = 0; g < shared.size(); ++g) isLight[g] = cells[shared[g].first].plan->pathCost <= lightPath;
  RegionErrors starts(threads);
  lightSideBySide(isLight, threads, nullptr, starts, [&](long long g, int inner) {
    const DesignatedSumTask& c = cells[shared[g].first];
    startShared(shared[g], *c.plan, *c.tables, inner, limits);
  });
  starts.rethrow();

  isLight.resize(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) isLight[i] = cells[i].plan->pathCost <= lightPath;
  RegionErrors sums(threads);
  lightSideBySide(isLight, threads, widestTeam, sums, [&](long long i, int inner) {
    const DesignatedSumTask& c = cells[i];
    if (sharedOf[i] >= 0 && c.cell.offset >= 0) {
      const SharedStart& s = shared[sharedOf[i]];
      const std::size_t entry = s.entry[i - s.first];
      const std::size_t kept = std::lower_bound(s.steps.begin(), s.steps.end(), entry) - s.steps.begin();
      if (entry >= s.unreachable) return;
      if (kept < s.runs.size()) {
        PathRun run = s.runs[kept];
        PathScratch scratch;
        logSums[i] = completePath(run, {*c.plan, *c.tables, inner, c.cell, c.tables->work->typedCounts.data()},
                                  scratch, &s.factors);
        return;
      }
    }
    logSums[i] = alleleCountLogSum(*c.plan, *c.tables, inner, nullptr, c.cell);
  });
  sums.rethrow();
}

void alleleCountDesignatedSums(const AlleleCountSumPlan& plan, const MarkerTables& tables,
                               const std::vector<DesignatedTable>& cells, int threads,
                               std::vector<std::optional<double>>& logSums, int* widestTeam,
                               SharedStartLimits limits) {
  std::vector<DesignatedSumTask> tasks;
  for (const DesignatedTable& cell : cells) tasks.push_back({&plan, &tables, cell});
  alleleCountDesignatedSums(tasks, threads, logSums, widestTeam, limits);
}

void runAlleleCountSums(std::vector<AlleleCountSumTask>& tasks, int threads, int* widestTeam) {
  // Every marker's term tables first, their fill batches shared out over
  // the threads, numbered across the tasks in task order; then, if every
  // table is filled, the sums, one item per task. In both the first failure
  // in task order (an interrupt of the host's thread, an allocation) is kept
  // and the items after it are skipped (region.h); every task left without
  // its sum fails with it, the tasks before it are summed (but after a
  // failed fill or an interrupt).
  ItemNumbering fillBatches;
  Index terms = 0;
  for (AlleleCountSumTask& task : tasks) {
    fillBatches.add(task.error ? 0 : (fillItemCount(*task.tables) + fillBatch - 1) / fillBatch);
    if (!task.error) terms += task.plan->termEntries;
  }
  const long long batches = fillBatches.total();
  const int fillTeam = static_cast<int>(std::min<long long>(teamFor(double(terms) * unitCost::pathEntry, threads), batches));
  RegionErrors fills(fillTeam);
  auto fillBatchAt = [&](FillScratch& scratch, long long b) {
    const std::size_t i = fillBatches.owner(b);
    MarkerTables& tables = *tasks[i].tables;
    const Index first = (b - fillBatches.begin(i)) * fillBatch;
    const Index last = std::min(fillItemCount(tables), first + fillBatch);
    for (Index item = first; item < last; ++item) fillItem(tables, item, scratch);
  };
  if (fillTeam > 1) {
#pragma omp parallel num_threads(fillTeam)
    {
      FillScratch scratch;
      shareIterations(batches, fills, [&](long long b) { fillBatchAt(scratch, b); });
    }
  } else {
    FillScratch scratch;
    for (long long b = 0; b < batches && !fills.failed(); ++b)
      runItem(b, fills, 0, [&](long long item) { fillBatchAt(scratch, item); });
  }
  // Then the sums, unless a fill failed: light markers on one thread each,
  // side by side, the longest first; the others one after another, each on
  // all the threads.
  std::vector<char> isLight(tasks.size()), summed(tasks.size(), 0);
  std::vector<long long> order;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    isLight[i] = tasks[i].plan->pathCost <= lightPath;
    order.push_back(static_cast<long long>(i));
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](long long a, long long b) { return tasks[a].plan->pathCost > tasks[b].plan->pathCost; });
  RegionErrors sums(threads);
  if (!fills.failed())
    lightSideBySide(isLight, threads, widestTeam, sums, [&](long long i, int inner) {
      if (tasks[i].error) return;
      *tasks[i].logSum = alleleCountLogSum(*tasks[i].plan, *tasks[i].tables, inner);
      summed[i] = 1;
    }, &order);
  // The first failure in task order: a fill's, a sum's, or one a task came
  // with; every task left without its sum fails with it.
  std::size_t failedTask = tasks.size();
  std::exception_ptr failure;
  if (fills.failed()) {
    failedTask = fillBatches.owner(fills.failedItem());
    failure = fills.error();
  }
  if (sums.failed() && static_cast<std::size_t>(sums.failedItem()) < failedTask) {
    failedTask = static_cast<std::size_t>(sums.failedItem());
    failure = sums.error();
  }
  for (std::size_t i = 0; i < failedTask; ++i)
    if (tasks[i].error) {
      failure = tasks[i].error;
      break;
    }
  for (std::size_t i = 0; i < tasks.size(); ++i)
    if (!tasks[i].error && !summed[i]) tasks[i].error = failure;
}

}  // namespace pellorin
