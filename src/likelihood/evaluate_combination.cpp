/*
 * Turns a marker's genotype combinations, numbered in base genotypeCount, into priors and evidence
 * log-likelihoods. The plan flattens the active cells into slots and stores, for each contributor
 * and genotype, the amount it adds to a slot's table index. A cursor keeps the part of each index
 * due to the digits above the first and adds the first digit's part when it evaluates, so a step
 * in the first digit alone recomputes nothing. Slots without a table are computed from the
 * genotypes, reusing results of earlier slots of the same combination. The designated evaluation
 * adds up the slots once, then rebuilds the sum for each designated cell from the stored partial
 * sums.
 */
#include "likelihood/evaluate_combination.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pellorin {

// The plan keeps a pointer to the tables, so they must outlive it and every cursor set to it.
// Slots follow recipe order, and the slot ranges formed below rely on that order.
void buildSweepPlan(SweepPlan& plan, const MarkerTables& tables) {
  const MarkerWorkSet& w = *tables.work;
  plan.slotRecipe.clear();
  plan.slotReplicate.clear();
  plan.slotOffset.clear();
  plan.anyDirect = false;
  plan.tables = &tables;
  plan.unknownCount = w.unknownCount;
  plan.genotypeCount = w.genotypeCount;
  plan.replicateCount = w.replicateCount;
  plan.alleleCount = w.alleleCount;
  for (std::size_t c = 0; c < tables.recipes.size(); ++c) {
    // An inactive cell gets no slot, so slot and recipe numbers can differ; slotRecipe maps a slot
    // back to its recipe.
    if (!tables.cells[c].active) continue;
    plan.slotRecipe.push_back(static_cast<int>(c));
    plan.slotReplicate.push_back(tables.recipes[c].replicate);
    const Index offset = tables.cells[c].offset;
    plan.slotOffset.push_back(offset);
    // One slot with a negative offset is enough to send evaluate() down the direct path and to
    // rule out evaluating pairs.
    plan.anyDirect = plan.anyDirect || offset < 0;
  }
  // Slots without a table that repeat an earlier one: the same position
  // in a later replicate with the same shape function.
  const std::size_t slotCount = plan.slotRecipe.size();
  plan.slotShapeOf.assign(plan.anyDirect ? slotCount : 0, -1);
  plan.slotSameTerm.assign(plan.anyDirect ? slotCount : 0, 0);
  // The candidate of a position: its first slot without a table.
  plan.positionSlot.assign(plan.anyDirect ? std::max(w.positionCount, 0) : 0, -1);
  for (std::size_t s = 0; s < plan.slotShapeOf.size(); ++s) {
    if (plan.slotOffset[s] >= 0) continue;
    // A reference, so the assignment below records the slot in positionSlot. Later slots are
    // compared with this first one only. A slot that refers to another therefore always refers to
    // one that refers to none, and which comes earlier in the sweep.
    int& candidate = plan.positionSlot[tables.recipes[plan.slotRecipe[s]].position];
    if (candidate < 0) {
      candidate = static_cast<int>(s);
      continue;
    }
    const int e = candidate;
    if (!sameShapeFunction(tables, plan.slotRecipe[e], plan.slotRecipe[s])) continue;
    plan.slotShapeOf[s] = e;
    plan.slotSameTerm[s] = sameDropout(tables, plan.slotRecipe[e], plan.slotRecipe[s]);
  }
  // Allele cells come first, replicate by replicate.
  plan.replicateSlotEnd.assign(plan.replicateCount, 0);
  for (std::size_t s = 0; s < plan.slotRecipe.size(); ++s)
    if (tables.recipes[plan.slotRecipe[s]].ownShape)
      plan.replicateSlotEnd[plan.slotReplicate[s]] = static_cast<int>(s) + 1;
  // A replicate without allele slots still has end 0 and takes its predecessor's, which makes its
  // range empty: ends 3, 0, 5 become 3, 3, 5.
  for (int r = 1; r < plan.replicateCount; ++r)
    plan.replicateSlotEnd[r] = std::max(plan.replicateSlotEnd[r], plan.replicateSlotEnd[r - 1]);
  // With no unknown contributor there is one digit-free combination; a
  // single zero row stands for its first digit.
  const int G = std::max(plan.genotypeCount, 1);
  const std::size_t rows = plan.unknownCount > 0 ? static_cast<std::size_t>(plan.unknownCount) * G : 1;
  const std::size_t slots = plan.slotRecipe.size();
  plan.scaledState.assign(rows * slots, 0);
  for (std::size_t s = 0; s < slots; ++s) {
    const int c = plan.slotRecipe[s];
    const Index L = tables.cells[c].stateCount;
    if (plan.slotOffset[s] < 0) continue;
    // A table index is a number in base L with contributor 0 as its least significant digit. With
    // L = 3 and local states 2 and 1 for contributors 0 and 1, the parts are 2 * 1 and 1 * 3, so
    // the entry is offset + 5.
    Index power = 1;
    for (int k = 0; k < plan.unknownCount; ++k, power *= L)
      for (int g = 0; g < plan.genotypeCount; ++g)
        plan.scaledState[(static_cast<std::size_t>(k) * G + g) * slots + s] =
            static_cast<std::uint32_t>(tables.localState[c * plan.genotypeCount + g] * power);
  }
}

void CombinationCursor::reset(const SweepPlan& p) {
  plan = &p;
  // At least one digit, because evaluation reads genotypes[0] even without unknown contributors;
  // it then selects the plan's single zero row.
  genotypes.assign(std::max(p.unknownCount, 1), 0);
  slotBase.resize(p.slotRecipe.size());
  drawBaseFirst.assign(p.unknownCount, 0);
  drawBaseSecond.assign(p.unknownCount, 0);
  priorRow.assign(p.unknownCount, nullptr);
  firstOfOuter.assign(p.unknownCount, 0);
  secondOfOuter.assign(p.unknownCount, 0);
  dropinCount.assign(p.replicateCount, 0);
  nextDropinCount.assign(p.replicateCount, 0);
  std::size_t widest = 1;
  if (p.anyDirect)
    for (int recipe : p.slotRecipe) widest = std::max(widest, p.tables->recipes[recipe].positions.size());
  directShapes.resize(widest);
  directShape.resize(p.anyDirect ? p.slotRecipe.size() : 0);
  directLogGamma.resize(p.anyDirect ? p.slotRecipe.size() : 0);
  directTerm.resize(p.anyDirect ? p.slotRecipe.size() : 0);
  slotTerm.resize(p.slotRecipe.size());
  slotPrefix.resize(p.slotRecipe.size());
  slotDropin.resize(p.slotRecipe.size());
  replicateDropins.resize(p.replicateCount);
  // Last, since it fills the arrays sized above.
  updateOuter();
}

// With w = 5 and U = 3, i = 14 gives digit 4, then (14 - 4) / 5 = 2 gives digit 2, and the loop
// stops with digits 4, 2, 0.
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
  decodeCombination(i, plan->genotypeCount, plan->unknownCount, genotypes.data());
  updateOuter();
}

// Called by advance() once the first digit has reached w. With w = 3, digits 3, 2, 0 become 0, 0,
// 1; after the last combination all digits return to 0.
void CombinationCursor::carry() {
  const int U = plan->unknownCount, w = plan->genotypeCount;
  genotypes[0] = 0;
  for (int k = 1; k < U; ++k) {
    if (++genotypes[k] < w) break;
    genotypes[k] = 0;
  }
  updateOuter();
}

// Must run after any change to a digit above the first, or the table indices and prior rows would
// still belong to the previous combination.
void CombinationCursor::updateOuter() {
  const MarkerTables& t = *plan->tables;
  const int U = plan->unknownCount, G = std::max(plan->genotypeCount, 1), A = plan->alleleCount;
  const std::size_t slots = plan->slotRecipe.size();
  for (std::size_t s = 0; s < slots; ++s) {
    // A slot without a table stays at -1 here, as its scaled states are all 0.
    Index base = plan->slotOffset[s];
    for (int k = 1; k < U; ++k)
      base += plan->scaledState[(static_cast<std::size_t>(k) * G + genotypes[k]) * slots + s];
    slotBase[s] = base;
  }
  // Contributor 0's prior is read by its own digit, which changes at every
  // step; the others' rows and earlier draws only change with the outer digits.
  for (int k = 1; k < U; ++k) {
    // The k earlier contributors carry 2k alleles, so a count of draws runs from 0 to 2k. For k =
    // 2 the width is 5, and each genotype has a block of 25 priors indexed by its two alleles'
    // counts.
    const int width = 2 * k + 1;
    const int g = genotypes[k];
    priorRow[k] = t.priors.data() + t.priorOffset[k] + Index(g) * width * width;
    int first = 0, second = 0;
    // Starts at 1: prior() adds contributor 0's draws from its current digit.
    for (int j = 1; j < k; ++j) {
      first += t.alleleDraws[Index(genotypes[j]) * A + t.firstAllele[g]];
      second += t.alleleDraws[Index(genotypes[j]) * A + t.secondAllele[g]];
    }
    drawBaseFirst[k] = first;
    drawBaseSecond[k] = second;
    firstOfOuter[k] = t.firstAllele[g];
    secondOfOuter[k] = t.secondAllele[g];
  }
}

// Slots must be evaluated in ascending order within a combination, because a reused shape, lgamma
// or term is read from the earlier slot's entry. The cell's drop-in is added to dropins, not
// assigned.
double CombinationCursor::directSlot(std::size_t slot, int& dropins) {
  const MarkerTables& t = *plan->tables;
  const int recipe = plan->slotRecipe[slot];
  const CellRecipe& cell = t.recipes[recipe];
  const int same = plan->slotShapeOf[slot];
  CellTerm term;
  if (same >= 0 && plan->slotSameTerm[slot]) {
    // Copied even though the term is reused, since evaluateDesignated reads the shape of a
    // designated slot from here.
    directShape[slot] = directShape[same];
    term = directTerm[same];
  } else {
    const double k = same >= 0 ? directShape[same] : pellorin::directShape(t, recipe, genotypes.data(), directShapes.data());
    directShape[slot] = k;
    // The earlier slot's entry is itself NaN if its cell needed no lgamma; this slot then computes
    // its own.
    directLogGamma[slot] = same >= 0 ? directLogGamma[same] : std::numeric_limits<double>::quiet_NaN();
    double logGammaK = 0.0;
    if (cell.kind == CellKind::observedAllele && k > shapeFloor) {
      // lgamma of a present shape is never NaN: NaN marks one not computed.
      if (std::isnan(directLogGamma[slot])) directLogGamma[slot] = logGamma(k);
      logGammaK = directLogGamma[slot];
    }
    term = cellTerm(cell, k, logGammaK, *t.constants, *t.model);
  }
  directTerm[slot] = term;
  dropins += term.dropin;
  return term.value;
}

// Every designated recipe must be active in the plan, as its slot is looked up there.
void buildDesignatedSet(DesignatedSet& set, const SweepPlan& plan, const int* recipes, const Index* offsets,
                        int count, DesignatedCell designated) {
  set.slot.clear();
  set.offset.clear();
  set.replicate.clear();
  set.designated = designated;
  for (int j = 0; j < count; ++j) {
    const auto it = std::find(plan.slotRecipe.begin(), plan.slotRecipe.end(), recipes[j]);
    set.slot.push_back(static_cast<int>(it - plan.slotRecipe.begin()));
    set.offset.push_back(offsets[j]);
    set.replicate.push_back(plan.tables->recipes[recipes[j]].replicate);
  }
  groupDesignatedCells(set, *plan.tables, recipes, offsets, count);
}

void groupDesignatedCells(DesignatedSet& set, const MarkerTables& t, const int* recipes, const Index* offsets,
                          int count) {
  set.groupRecipes.clear();
  set.groupOffsets.clear();
  set.groupEnd.clear();
  // A cell joins the first group whose cells it has the same designated
  // terms as (the groups' first cells are compared); the groups are few.
  std::vector<int>& leader = set.groupLeader;
  std::vector<int>& groupOf = set.groupOf;
  leader.clear();
  groupOf.assign(static_cast<std::size_t>(count), -1);
  for (int j = 0; j < count; ++j) {
    // Cells evaluated directly have no area to fill and stay outside the groups.
    if (offsets[j] < 0) continue;
    const CellRecipe& x = t.recipes[recipes[j]];
    for (std::size_t g = 0; g < leader.size() && groupOf[j] < 0; ++g) {
      const CellRecipe& y = t.recipes[leader[g]];
      if (t.cells[recipes[j]].size == t.cells[leader[g]].size && sameBits(x.threshold, y.threshold) &&
          sameBits(t.constants->gammaScale[x.parameterSet], t.constants->gammaScale[y.parameterSet]) &&
          sameShapeFunction(t, recipes[j], leader[g]))
        groupOf[j] = static_cast<int>(g);
    }
    if (groupOf[j] < 0) {
      groupOf[j] = static_cast<int>(leader.size());
      leader.push_back(recipes[j]);
    }
  }
  // Cells keep their input order within a group. If cells 0 to 3 have groups 0, 1, 0, -1, the
  // lists hold cells 0, 2, 1 and the ends are 2, 3.
  for (std::size_t g = 0; g < leader.size(); ++g) {
    for (int j = 0; j < count; ++j)
      if (groupOf[j] == static_cast<int>(g)) {
        set.groupRecipes.push_back(recipes[j]);
        set.groupOffsets.push_back(offsets[j]);
      }
    set.groupEnd.push_back(static_cast<int>(set.groupRecipes.size()));
  }
}

double CombinationCursor::evaluateDesignated(const DesignatedSet& set, double* logLik) {
  const double p = prior(genotypes[0]);
  const MarkerTables& t = *plan->tables;
  const std::size_t slots = plan->slotRecipe.size();
  const std::uint32_t* first = plan->scaledState.data() + static_cast<std::size_t>(genotypes[0]) * slots;
  const Index* offsets = plan->slotOffset.data();
  const Index* base = slotBase.data();
  const double* terms = t.terms.data();
  const std::uint8_t* dropins = t.dropins.data();
  // Held in locals: the byte stores below may alias any member, and the
  // compiler would read every vector's data pointer again after each one.
  double* prefixOf = slotPrefix.data();
  double* termOf = slotTerm.data();
  std::uint8_t* dropinOf = slotDropin.data();
  int* replicateDropinsOf = replicateDropins.data();
  const int replicates = plan->replicateCount;
  // Every slot's term once, and the sum before it in the order of the
  // ordinary evaluation.
  double sum = 0.0;
  std::size_t s = 0;
  for (int r = 0; r < replicates; ++r) {
    int count = 0;
    for (const std::size_t end = plan->replicateSlotEnd[r]; s < end; ++s) {
      // Starts at 0 for each slot, so that the slot's own drop-in can be stored and later taken
      // out of its replicate's count.
      int dropin = 0;
      double term;
      if (offsets[s] < 0) {
        term = directSlot(s, dropin);
      } else {
        const Index e = base[s] + first[s];
        term = terms[e];
        dropin = dropins[e];
      }
      prefixOf[s] = sum;
      termOf[s] = term;
      dropinOf[s] = static_cast<std::uint8_t>(dropin);
      sum = sum + term;
      count += dropin;
    }
    replicateDropinsOf[r] = count;
  }
  // Stutter-only slots count no drop-in; the stored 0 leaves the replicate's count unchanged when
  // such a cell is replaced.
  for (; s < slots; ++s) {
    int unused = 0;
    const double term = offsets[s] < 0 ? directSlot(s, unused) : terms[base[s] + first[s]];
    prefixOf[s] = sum;
    termOf[s] = term;
    dropinOf[s] = 0;
    sum = sum + term;
  }
  const std::size_t designatedCount = set.slot.size();
  const int* designatedSlot = set.slot.data();
  const Index* designatedOffset = set.offset.data();
  const int* designatedReplicate = set.replicate.data();
  const ReplicateModel* reps = t.replicates.data();
  for (std::size_t j = 0; j < designatedCount; ++j) {
    const int d = designatedSlot[j];
    CellTerm own;
    if (designatedOffset[j] >= 0) {
      // Taking the slot's offset off leaves the state number, which is then read in the designated
      // area; both areas must order their states alike. With offset 100, base 106, first 2 and
      // area 400, the entry is 408.
      const Index e = base[d] + first[d] - offsets[d] + designatedOffset[j];
      own = {terms[e], dropins[e]};
    } else {
      // The plan's direct evaluation of this slot left its shape.
      own = designatedTerm(t.recipes[plan->slotRecipe[d]], directShape[d], *t.constants, set.designated);
    }
    // Resumes from the sum before the slot and adds the later terms again. Subtracting the old
    // term from the full sum could round differently from a sweep of its own.
    double v = prefixOf[d] + own.value;
    for (std::size_t q = d + 1; q < slots; ++q) v = v + termOf[q];
    for (int r = 0; r < replicates; ++r) {
      int count = replicateDropinsOf[r];
      // Only the designated cell's replicate changes its count. If its single drop-in came from
      // this cell and the new term has none, the count falls from 1 to 0 and logNoDropin is added
      // instead.
      if (r == designatedReplicate[j]) count = count - dropinOf[d] + own.dropin;
      v = v + (count != 0 ? static_cast<double>(count) * reps[r].logDropin : reps[r].logNoDropin);
    }
    logLik[j] = v;
  }
  return p;
}

}  // namespace pellorin
