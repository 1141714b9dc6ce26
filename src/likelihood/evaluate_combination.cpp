#include "likelihood/evaluate_combination.h"

#include <algorithm>

namespace pellorin {

SweepPlan buildSweepPlan(const MarkerTables& tables, int designatedRecipe, Index designatedOffset,
                         DesignatedCell designated) {
  const MarkerWorkSet& w = *tables.work;
  SweepPlan plan;
  plan.tables = &tables;
  plan.unknownCount = w.unknownCount;
  plan.genotypeCount = w.genotypeCount;
  plan.replicateCount = w.replicateCount;
  plan.alleleCount = w.alleleCount;
  plan.designated = designated;
  for (std::size_t c = 0; c < tables.recipes.size(); ++c) {
    const bool isDesignated = static_cast<int>(c) == designatedRecipe;
    if (!isDesignated && !tables.cells[c].active) continue;
    if (isDesignated) plan.designatedSlot = static_cast<int>(plan.slotRecipe.size());
    plan.slotRecipe.push_back(static_cast<int>(c));
    plan.slotReplicate.push_back(tables.recipes[c].replicate);
    const Index offset = isDesignated ? designatedOffset : tables.cells[c].offset;
    plan.slotOffset.push_back(offset);
    plan.anyDirect = plan.anyDirect || offset < 0;
    plan.maxPositions = std::max(plan.maxPositions, tables.recipes[c].positions.size());
  }
  // With no unknown contributor there is one digit-free combination; a
  // single zero row stands for its first digit.
  const int U = std::max(plan.unknownCount, 1);
  const int G = std::max(plan.genotypeCount, 1);
  const std::size_t slots = plan.slotRecipe.size();
  plan.scaledState.assign(static_cast<std::size_t>(U) * G * slots, 0);
  for (std::size_t s = 0; s < slots; ++s) {
    const int c = plan.slotRecipe[s];
    const Index L = tables.cells[c].stateCount;
    if (plan.slotOffset[s] < 0) continue;
    Index power = 1;
    for (int k = 0; k < plan.unknownCount; ++k, power *= L)
      for (int g = 0; g < plan.genotypeCount; ++g)
        plan.scaledState[(static_cast<std::size_t>(k) * G + g) * slots + s] =
            static_cast<std::uint32_t>(tables.localState[c * plan.genotypeCount + g] * power);
  }
  return plan;
}

CombinationCursor::CombinationCursor(const SweepPlan& p)
    : plan(p),
      genotypes(std::max(p.unknownCount, 1), 0),
      slotBase(p.slotRecipe.size()),
      drawBaseFirst(p.unknownCount, 0),
      drawBaseSecond(p.unknownCount, 0),
      priorRow(p.unknownCount, nullptr),
      dropinCount(p.replicateCount, 0),
      copies(p.maxPositions * p.unknownCount),
      pre(p.maxPositions) {
  updateOuter();
}

void decodeCombination(int i, int w, int U, int* digits) {
  std::fill(digits, digits + U, 0);
  int v = i;
  for (int k = 0; k < U; ++k) {
    if (k > 0) v = (v - digits[k - 1]) / w;
    digits[k] = v % w;
    if (v < w) break;
  }
}

void CombinationCursor::seek(int i) {
  decodeCombination(i, plan.genotypeCount, plan.unknownCount, genotypes.data());
  updateOuter();
}

void CombinationCursor::advance() {
  const int U = plan.unknownCount, w = plan.genotypeCount;
  if (U == 0) return;
  if (++genotypes[0] < w) return;
  genotypes[0] = 0;
  for (int k = 1; k < U; ++k) {
    if (++genotypes[k] < w) break;
    genotypes[k] = 0;
  }
  updateOuter();
}

void CombinationCursor::updateOuter() {
  const MarkerTables& t = *plan.tables;
  const int U = plan.unknownCount, G = std::max(plan.genotypeCount, 1), A = plan.alleleCount;
  const std::size_t slots = plan.slotRecipe.size();
  for (std::size_t s = 0; s < slots; ++s) {
    Index base = plan.slotOffset[s];
    for (int k = 1; k < U; ++k)
      base += plan.scaledState[(static_cast<std::size_t>(k) * G + genotypes[k]) * slots + s];
    slotBase[s] = base;
  }
  for (int k = 0; k < U; ++k) {
    const int width = 2 * k + 1;
    const int g = genotypes[k];
    priorRow[k] = t.priors.data() + t.priorOffset[k] + Index(g) * width * width;
    int first = 0, second = 0;
    for (int j = 1; j < k; ++j) {
      first += t.alleleDraws[Index(genotypes[j]) * A + t.firstAllele[g]];
      second += t.alleleDraws[Index(genotypes[j]) * A + t.secondAllele[g]];
    }
    drawBaseFirst[k] = first;
    drawBaseSecond[k] = second;
  }
}

template <bool Direct>
double CombinationCursor::logLikelihood() {
  const MarkerTables& t = *plan.tables;
  const std::size_t slots = plan.slotRecipe.size();
  const std::uint32_t* first = plan.scaledState.data() + static_cast<std::size_t>(genotypes[0]) * slots;
  const double* terms = t.terms.data();
  const std::uint8_t* dropins = t.dropins.data();
  std::fill(dropinCount.begin(), dropinCount.end(), 0);
  double logLik = 0.0;
  for (std::size_t s = 0; s < slots; ++s) {
    if (Direct && plan.slotOffset[s] < 0) {
      const bool designated = static_cast<int>(s) == plan.designatedSlot;
      const CellTerm term = directTerm(t, plan.slotRecipe[s], genotypes.data(),
                                       designated ? &plan.designated : nullptr, copies, pre);
      logLik = logLik + term.value;
      dropinCount[plan.slotReplicate[s]] += term.dropin;
      continue;
    }
    const Index e = slotBase[s] + first[s];
    logLik = logLik + terms[e];
    dropinCount[plan.slotReplicate[s]] += dropins[e];
  }
  for (int r = 0; r < plan.replicateCount; ++r) {
    const ReplicateModel& rep = t.replicates[r];
    if (dropinCount[r] != 0)
      logLik = logLik + static_cast<double>(dropinCount[r]) * rep.logDropin;
    else
      logLik = logLik + rep.logNoDropin;
  }
  return logLik;
}

CombinationValue CombinationCursor::evaluate() {
  const MarkerTables& t = *plan.tables;
  const int U = plan.unknownCount, A = plan.alleleCount;
  double prior = 1.0;
  if (U > 0) {
    const int g0 = genotypes[0];
    prior = t.priors[g0];  // contributor 0's table starts the prior tables
    const std::uint8_t* draws0 = t.alleleDraws.data() + Index(g0) * A;
    for (int k = 1; k < U; ++k) {
      const int g = genotypes[k];
      const int width = 2 * k + 1;
      const int ca = drawBaseFirst[k] + draws0[t.firstAllele[g]];
      const int cb = drawBaseSecond[k] + draws0[t.secondAllele[g]];
      prior = prior * priorRow[k][ca * width + cb];
    }
  }
  if (plan.replicateCount == 0) return {prior, 0.0};
  const double logLik = plan.anyDirect ? logLikelihood<true>() : logLikelihood<false>();
  return {prior, logLik};
}

}  // namespace pellorin
