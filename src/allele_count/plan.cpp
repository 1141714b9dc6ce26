// The allele-count path's plan: whether a marker's structure allows the
// path, and the order and steps of its positions (allele_count_sum.h).
#include "allele_count/allele_count_sum.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "allele_count/path.h"
#include "likelihood/cell_model.h"

namespace pellorin {

namespace {

// Per-contributor states with `width` open positions: a placed count t and
// copies on the open positions adding up to at most t <= 2. Numbered in
// increasing code t + 3 * sum_i c_i 3^i, so that t = 0 with nothing open is
// state 0, and with no open positions state t is t.
int stateCount(int width) { return 1 + (width + 1) + (width + 1) * (width + 2) / 2; }
// Copy vectors over `width` positions adding up to at most 2.
int localCount(int width) { return 1 + width + width * (width + 1) / 2; }

// What a step costs whatever its size (its tables and vectors set up), in
// the cost's units (one joint move, a few nanoseconds).
constexpr double stepOverhead = 2000.0;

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

}  // namespace pellorin
