// Evaluation of one genotype combination of a marker: the combination prior
// P and the evidence log-likelihood L.
//
// P is the product, over the unknown contributors in ascending order, of
// each one's genotype prior given the typed alleles and the alleles of the
// earlier unknown contributors. L adds, in this order: the term of every
// allele cell (replicate outer, position inner: gamma log density of an
// explained peak, drop-in density of an unexplained one, drop-out of an
// expected allele without a peak), the drop-out term of every stutter-only
// cell that receives stutter, and per replicate count * log(q) for its
// unexplained peaks or log(1 - q) when there are none.
//
// The two places where the entry points differ are explicit: a
// DesignatedSet gives the cells whose terms are the cumulative entry
// point's own (the interval probability), each in a log-likelihood of its
// own, and what is done with P and L is the sweep's result mode.
#pragma once

#include <cstdint>
#include <vector>

#include "likelihood/marker_tables.h"
#include "base/cache_line_allocator.h"

namespace pellorin {

// Everything one sweep over a marker's combinations reads; built on the
// calling thread, read-only inside the parallel region.
struct SweepPlan {
  const MarkerTables* tables = nullptr;
  int unknownCount = 0;
  int genotypeCount = 0;
  int replicateCount = 0;  // 0: the combination has no L, its value is P
  int alleleCount = 0;
  // The cells whose terms the sweep adds, in order: the allele cells of
  // replicate r are slots replicateSlotEnd[r-1] .. replicateSlotEnd[r]-1,
  // the stutter-only cells follow from replicateSlotEnd[R-1] on.
  std::vector<int> slotRecipe;
  std::vector<int> slotReplicate;
  std::vector<Index> slotOffset;  // first entry in the terms, -1: evaluated directly
  std::vector<int> replicateSlotEnd;
  bool anyDirect = false;
  // Per slot without a table: an earlier such slot whose cell has the same
  // expected shape in every combination (-1: none), so that its shape, its
  // lgamma and, with sameDropout, its term are reused; replicates on one
  // parameter set share them.
  std::vector<int> slotShapeOf;
  std::vector<std::uint8_t> slotSameTerm;
  std::vector<int> positionSlot;  // scratch of buildSweepPlan
  // [(k * G + g) * slots + slot]: local state of genotype g times L^k.
  std::vector<std::uint32_t> scaledState;
};

// The plan of prepared tables into plan, whose storage is reused.
void buildSweepPlan(SweepPlan& plan, const MarkerTables& tables);

// Digit k of combination number i in base w, least significant first, into
// digits[k] for k < U: the genotype index of unknown contributor k. Digits
// after the remaining quotient drops below w are 0, so numbers from w^U on
// decode like their remainder.
void decodeCombination(int i, int w, int U, int* digits);

// The cells of a marker designated together, each in its own sweep's
// place: the plan (built without a designated cell) evaluates each
// combination's cell terms once, and every designated cell's
// log-likelihood is formed from them with that cell's term replaced, in
// the same order of additions as its own sweep would use.
struct DesignatedSet {
  std::vector<int> slot;      // the plan's slot of each designated cell
  std::vector<Index> offset;  // its table area (designatedTableOffset), -1 if direct
  std::vector<int> replicate;
  DesignatedCell designated{};
  // The cells with table areas in groups filled together, each group's
  // cells with the same shape function, threshold and gamma scale (one
  // position in replicates on one parameter set): group g's recipes and
  // areas are groupRecipes and groupOffsets from groupEnd[g - 1] (0 for the
  // first) to groupEnd[g].
  std::vector<int> groupRecipes;
  std::vector<Index> groupOffsets;
  std::vector<int> groupEnd;
  std::vector<int> groupOf, groupLeader;  // scratch of the grouping
};

// The groups of the set's cells (recipes, offsets: count of them).
void groupDesignatedCells(DesignatedSet& set, const MarkerTables& tables, const int* recipes, const Index* offsets,
                          int count);

// The set for the designated recipes, their areas given (-1: direct).
void buildDesignatedSet(DesignatedSet& set, const SweepPlan& plan, const int* recipes, const Index* offsets,
                        int count, DesignatedCell designated);

struct CombinationValue {
  double prior;    // P
  double logLik;   // L; 0.0 when the marker has no replicates
};

// Per-thread state of a sweep: the current combination's genotype digits
// and the parts of its table indices that only change when a digit above
// the first one changes. Its scratch is allocated once, when it is made.
struct CombinationCursor {
  CombinationCursor() = default;
  explicit CombinationCursor(const SweepPlan& plan) { reset(plan); }
  // Sets the cursor to a plan, at combination 0 (seek moves it elsewhere).
  // The scratch keeps its storage from one plan to the next.
  void reset(const SweepPlan& plan);

  // Moves to combination number i: digit k of i in base genotypeCount, least
  // significant first, is the genotype of unknown contributor k. Numbers
  // from genotypeCount^U on decode like their remainder.
  void seek(int i);
  // Moves to the next combination number.
  void advance() {
    if (plan->unknownCount == 0) return;
    if (++genotypes[0] < plan->genotypeCount) return;
    carry();
  }
  CombinationValue evaluate();
  // The prior of this combination, and its log-likelihood with each cell of
  // the set designated in turn, into logLik[j].
  double evaluateDesignated(const DesignatedSet& set, double* logLik);

  // Whether the next combination differs from this one in the first digit
  // only, so that evaluatePair can evaluate both at once.
  bool pairable() const {
    return plan->unknownCount > 0 && !plan->anyDirect && genotypes[0] + 1 < plan->genotypeCount;
  }
  // This combination and the next, with the same arithmetic as evaluate():
  // two independent chains of additions that the processor overlaps.
  void evaluatePair(CombinationValue& current, CombinationValue& next);

  const SweepPlan* plan = nullptr;
  // Written as the cursor moves: each on cache lines of its own.
  ThreadVector<int> genotypes;       // the genotype indices of the current combination
  ThreadVector<Index> slotBase;      // slot offset plus the digits above the first
  ThreadVector<int> drawBaseFirst, drawBaseSecond;  // earlier draws of contributor k's alleles, digits 1..k-1
  ThreadVector<const double*> priorRow;
  ThreadVector<int> firstOfOuter, secondOfOuter;     // alleles of contributor k's genotype
  ThreadVector<int> dropinCount, nextDropinCount;  // per replicate
  ThreadVector<double> directShapes;  // pre-stutter shapes of a cell without a table
  // Per slot without a table, for the current combination: its expected
  // shape, its lgamma (NaN until computed) and its term.
  ThreadVector<double> directShape, directLogGamma;
  ThreadVector<CellTerm> directTerm;
  // evaluateDesignated: each slot's term and drop-in, the sum before it,
  // and the drop-in count of each replicate.
  ThreadVector<double> slotTerm, slotPrefix;
  ThreadVector<std::uint8_t> slotDropin;
  ThreadVector<int> replicateDropins;
  ThreadVector<double> designatedLogLik;  // filled for the sweep by evaluateDesignated

 private:
  void carry();
  void updateOuter();
  template <bool Direct>
  double logLikelihood();
  void logLikelihoodPair(double& current, double& next);
  double prior(int g0) const;
  double directSlot(std::size_t slot, int& dropins);
};

// The hot path, defined here so that the sweep's loops inline it.

template <bool Direct>
inline double CombinationCursor::logLikelihood() {
  const MarkerTables& t = *plan->tables;
  const std::size_t slots = plan->slotRecipe.size();
  const std::uint32_t* first = plan->scaledState.data() + static_cast<std::size_t>(genotypes[0]) * slots;
  const Index* base = slotBase.data();
  const double* terms = t.terms.data();
  const std::uint8_t* dropins = t.dropins.data();
  const Index* offsets = plan->slotOffset.data();
  double logLik = 0.0;
  std::size_t s = 0;
  // Allele cells, replicate by replicate: the drop-in count of a replicate
  // is kept in a register while its cells are added.
  for (int r = 0; r < plan->replicateCount; ++r) {
    int count = 0;
    for (const std::size_t end = plan->replicateSlotEnd[r]; s < end; ++s) {
      if (Direct && offsets[s] < 0) {
        logLik = logLik + directSlot(s, count);
        continue;
      }
      const Index e = base[s] + first[s];
      logLik = logLik + terms[e];
      count += dropins[e];
    }
    dropinCount[r] = count;
  }
  // Stutter-only cells: drop-out terms only.
  for (; s < slots; ++s) {
    if (Direct && offsets[s] < 0) {
      int unused = 0;
      logLik = logLik + directSlot(s, unused);
      continue;
    }
    logLik = logLik + terms[base[s] + first[s]];
  }
  for (int r = 0; r < plan->replicateCount; ++r) {
    const ReplicateModel& rep = t.replicates[r];
    if (dropinCount[r] != 0)
      logLik = logLik + static_cast<double>(dropinCount[r]) * rep.logDropin;
    else
      logLik = logLik + rep.logNoDropin;
  }
  return logLik;
}

inline void CombinationCursor::logLikelihoodPair(double& current, double& next) {
  const MarkerTables& t = *plan->tables;
  const std::size_t slots = plan->slotRecipe.size();
  const std::uint32_t* first0 = plan->scaledState.data() + static_cast<std::size_t>(genotypes[0]) * slots;
  const std::uint32_t* first1 = first0 + slots;
  const Index* base = slotBase.data();
  const double* terms = t.terms.data();
  const std::uint8_t* dropins = t.dropins.data();
  double l0 = 0.0, l1 = 0.0;
  std::size_t s = 0;
  for (int r = 0; r < plan->replicateCount; ++r) {
    int c0 = 0, c1 = 0;
    for (const std::size_t end = plan->replicateSlotEnd[r]; s < end; ++s) {
      const Index e0 = base[s] + first0[s], e1 = base[s] + first1[s];
      l0 = l0 + terms[e0];
      l1 = l1 + terms[e1];
      c0 += dropins[e0];
      c1 += dropins[e1];
    }
    dropinCount[r] = c0;
    nextDropinCount[r] = c1;
  }
  for (; s < slots; ++s) {
    l0 = l0 + terms[base[s] + first0[s]];
    l1 = l1 + terms[base[s] + first1[s]];
  }
  for (int r = 0; r < plan->replicateCount; ++r) {
    const ReplicateModel& rep = t.replicates[r];
    l0 = l0 + (dropinCount[r] != 0 ? static_cast<double>(dropinCount[r]) * rep.logDropin : rep.logNoDropin);
    l1 = l1 + (nextDropinCount[r] != 0 ? static_cast<double>(nextDropinCount[r]) * rep.logDropin
                                       : rep.logNoDropin);
  }
  current = l0;
  next = l1;
}

inline double CombinationCursor::prior(int g0) const {
  const MarkerTables& t = *plan->tables;
  const int U = plan->unknownCount;
  if (U == 0) return 1.0;
  double p = t.priors[g0];  // contributor 0's table starts the prior tables
  const std::uint8_t* draws0 = t.alleleDraws.data() + Index(g0) * plan->alleleCount;
  for (int k = 1; k < U; ++k) {
    const int width = 2 * k + 1;
    const int ca = drawBaseFirst[k] + draws0[firstOfOuter[k]];
    const int cb = drawBaseSecond[k] + draws0[secondOfOuter[k]];
    p = p * priorRow[k][ca * width + cb];
  }
  return p;
}

inline CombinationValue CombinationCursor::evaluate() {
  const double p = prior(genotypes[0]);
  if (plan->replicateCount == 0) return {p, 0.0};
  const double logLik = plan->anyDirect ? logLikelihood<true>() : logLikelihood<false>();
  return {p, logLik};
}

inline void CombinationCursor::evaluatePair(CombinationValue& current, CombinationValue& next) {
  current.prior = prior(genotypes[0]);
  next.prior = prior(genotypes[0] + 1);
  current.logLik = next.logLik = 0.0;
  if (plan->replicateCount > 0) logLikelihoodPair(current.logLik, next.logLik);
}

}  // namespace pellorin
