#include "parallel/gradient_sweep.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "parallel/interrupt.h"
#include "parallel/region.h"

namespace pellorin {

namespace {

// A running sum of weights exp(logWeight - shift) and of their weighted
// slopes, around the largest log weight seen.
struct WeightedSum {
  double shift = -std::numeric_limits<double>::infinity();
  double sum = 0.0;
  double* gradient = nullptr;  // `entries` of them
  int entries = 0;

  // The sums, and `count` further weights kept around the same shift,
  // moved to the larger shift `to`.
  void moveShift(double to, double* further = nullptr, std::size_t count = 0) {
    const double scale = std::exp(shift - to);
    sum = sum * scale;
    for (int j = 0; j < entries; ++j) gradient[j] = gradient[j] * scale;
    for (std::size_t e = 0; e < count; ++e) further[e] = further[e] * scale;
    shift = to;
  }

  // The weight of a term with log weight logWeight, after the sums have
  // been moved to a larger shift if it needs one; 0 for a term that adds
  // nothing.
  double weightOf(double logWeight) {
    if (std::isnan(logWeight)) {
      sum = std::numeric_limits<double>::quiet_NaN();
      return 0.0;
    }
    if (logWeight == -std::numeric_limits<double>::infinity()) return 0.0;
    if (logWeight > shift) moveShift(logWeight);
    return std::exp(logWeight - shift);
  }
};

struct ThreadScratch {
  CombinationCursor cursor;
  CellSlopeScratch cell;
  std::vector<double> slope;
  // Per pattern of every slot with a slope table: the chunk's weight of
  // the combinations that read it, so that a combination adds one weight
  // per slot and the slopes are weighted once per pattern at the chunk's
  // end.
  std::vector<double> patternWeight;
};

// A chunk's weights stay within e^lazyShift of its shift before they are
// rescaled: no sum of a chunk's weights comes near overflow, and rescaling
// every pattern's weight is rare.
constexpr double lazyShift = 30.0;

void sizeCellScratch(CellSlopeScratch& s, const SweepPlan& plan) {
  std::size_t widest = 1;
  for (int recipe : plan.slotRecipe) widest = std::max(widest, plan.tables->recipes[recipe].positions.size());
  s.pre.resize(widest);
  s.coefficient.resize(widest);
}

void sizeScratch(ThreadScratch& s, const SweepPlan& plan, const MarkerSlopes& slopes) {
  sizeCellScratch(s.cell, plan);
  s.slope.resize(static_cast<std::size_t>(slopes.layout.width()));
  s.patternWeight.assign(slopes.slopes.size() / static_cast<std::size_t>(slopes.layout.width()), 0.0);
}

// One chunk's combinations first .. last-1 into sum.
void sweepChunk(const SweepPlan& plan, const MarkerSlopes& slopes, int first, int last, ThreadScratch& s,
                WeightedSum& sum) {
  const MarkerTables& t = *plan.tables;
  const ModelView& model = *t.model;
  const int m = t.work->marker;
  const int width = slopes.layout.width();
  const std::size_t slots = plan.slotRecipe.size();
  CombinationCursor& cursor = s.cursor;
  double* weights = s.patternWeight.data();
  const std::size_t patterns = s.patternWeight.size();
  // The weight P exp(L - shift) of a combination whose first digit's
  // states are firstState, added to the sums; 0 for one that adds nothing.
  // A prior is at most 1, so L bounds the log weight and the shift follows
  // L.
  auto add = [&](const CombinationValue& v, const std::uint32_t* firstState) {
    if (std::isnan(v.logLik) || !(v.prior >= 0.0)) {
      sum.sum = std::numeric_limits<double>::quiet_NaN();
      return 0.0;
    }
    if (v.logLik == -std::numeric_limits<double>::infinity() || v.prior == 0.0) return 0.0;
    if (!(v.logLik <= sum.shift + lazyShift)) sum.moveShift(v.logLik, weights, patterns);
    const double w = v.prior * std::exp(v.logLik - sum.shift);
    if (w == 0.0) return 0.0;
    sum.sum = sum.sum + w;
    const Index* base = cursor.slotBase.data();
    for (const int slot : slopes.weightSlots) {
      double& weight = weights[slopes.weightOffset[slot] + base[slot] + firstState[slot]];
      weight = weight + slopes.multiplicity[slot] * w;
    }
    return w;
  };
  cursor.seek(first);
  for (int i = first; i < last;) {
    const std::uint32_t* firstState =
        plan.scaledState.data() + static_cast<std::size_t>(cursor.genotypes[0]) * slots;
    // Two combinations that differ in the first digit alone, evaluated
    // together as the value's sweep does (the same bits as one at a time).
    if (!slopes.anyPerCombination && i + 1 < last && cursor.pairable()) {
      CombinationValue current, next;
      cursor.evaluatePair(current, next);
      add(current, firstState);
      add(next, firstState + slots);
      cursor.advance();
      cursor.advance();
      i += 2;
      continue;
    }
    const double w = add(cursor.evaluate(), firstState);
    if (w != 0.0 && slopes.anyPerCombination) {
      const int* genotypes = cursor.genotypes.data();
      const Index* base = cursor.slotBase.data();
      for (std::size_t slot = 0; slot < slots; ++slot) {
        if (slopes.offset[slot] >= 0) continue;
        const Index valueOffset = plan.slotOffset[slot];
        const CellRecipe& recipe = t.recipes[plan.slotRecipe[slot]];
        const double term =
            valueOffset >= 0 ? t.terms[base[slot] + firstState[slot]] : cursor.directTerm[slot].value;
        cellSlope(
            recipe, slopes.models[slot], slopes.layout,
            [&](int k, std::size_t p) {
              return model.genotypeAlleleCounts[model.genotypeCountEntry(m, genotypes[k], recipe.positions[p])];
            },
            term, s.cell, s.slope.data());
        double* g = sum.gradient + slopes.block[slot];
        for (int j = 0; j < width; ++j) g[j] = g[j] + w * s.slope[j];
      }
    }
    cursor.advance();
    ++i;
  }
  // Every pattern's slopes times its weight, in slot and pattern order.
  for (const int slot : slopes.weightSlots) {
    double* g = sum.gradient + slopes.block[slot];
    const Index base = slopes.offset[slot] / width;
    const Index count = t.cells[plan.slotRecipe[slot]].size;
    for (Index p = 0; p < count; ++p) {
      const double weight = weights[base + p];
      if (weight == 0.0) continue;
      weights[base + p] = 0.0;
      const double* slope = slopes.slopes.data() + slopes.offset[slot] + p * width;
      for (int j = 0; j < width; ++j) g[j] = g[j] + weight * slope[j];
    }
  }
}

}  // namespace

bool sameCellShape(const MarkerTables& t, int a, int b, const CellSlopeModel& ma, const CellSlopeModel& mb) {
  const CellRecipe &x = t.recipes[a], &y = t.recipes[b];
  if (x.position != y.position || x.parameterSet != y.parameterSet ||
      t.cells[a].stateCount != t.cells[b].stateCount || !sameShapeFunction(t, a, b) || ma.fragment != mb.fragment)
    return false;
  const int G = t.work->genotypeCount;
  for (int g = 0; g < G && t.work->unknownCount > 0; ++g)
    if (t.localState[Index(a) * G + g] != t.localState[Index(b) * G + g]) return false;
  return true;
}

bool sameCellSlopes(const MarkerTables& t, int a, int b, const CellSlopeModel& ma, const CellSlopeModel& mb) {
  return t.recipes[a].kind != CellKind::observedAllele && sameDropout(t, a, b) && sameCellShape(t, a, b, ma, mb);
}

void buildMarkerSlopes(MarkerSlopes& slopes, const SweepPlan& plan, const Workers& workers) {
  const MarkerTables& t = *plan.tables;
  const MarkerWorkSet& w = *t.work;
  const ModelView& model = *t.model;
  slopes.layout.contributors = model.contributors();
  const Index width = slopes.layout.width();
  const std::size_t slots = plan.slotRecipe.size();
  slopes.models.resize(slots);
  slopes.offset.assign(slots, -1);
  slopes.block.resize(slots);
  slopes.weightOffset.assign(slots, 0);
  slopes.anyPerCombination = false;
  slopes.multiplicity.assign(slots, 1.0);
  Index entries = 0, patterns = 0;
  // A drop-out cell of a later replicate with the same slopes as an earlier
  // one in every pattern: its weights go to the earlier one's patterns,
  // counted twice.
  auto sameSlopes = [&](std::size_t a, std::size_t b) {
    return sameCellSlopes(t, plan.slotRecipe[a], plan.slotRecipe[b], slopes.models[a], slopes.models[b]);
  };
  for (std::size_t slot = 0; slot < slots; ++slot) {
    const int recipe = plan.slotRecipe[slot];
    buildCellSlopeModel(w, model, *t.constants, t.recipes[recipe], slopes.models[slot]);
    slopes.block[slot] = t.recipes[recipe].parameterSet * slopes.layout.width();
    const Index size = t.cells[recipe].size;
    if (plan.slotOffset[slot] >= 0 && entries + size * width <= slopeTableLimit) {
      std::size_t earlier = 0;
      while (earlier < slot && !(slopes.offset[earlier] >= 0 && slopes.multiplicity[earlier] > 0.0 &&
                                 sameSlopes(earlier, slot)))
        ++earlier;
      if (earlier < slot) {
        slopes.multiplicity[earlier] += 1.0;
        slopes.multiplicity[slot] = 0.0;
        slopes.offset[slot] = slopes.offset[earlier];
        continue;
      }
      slopes.offset[slot] = entries;
      slopes.weightOffset[slot] = entries / width - plan.slotOffset[slot];
      entries += size * width;
      patterns += size;
    } else {
      slopes.anyPerCombination = true;
    }
  }
  slopes.weightSlots.clear();
  for (std::size_t slot = 0; slot < slots; ++slot)
    if (slopes.offset[slot] >= 0 && slopes.multiplicity[slot] > 0.0) slopes.weightSlots.push_back(static_cast<int>(slot));
  slopes.slopes.resize(static_cast<std::size_t>(entries));
  // Each slot's patterns: unknown contributor k's local state is digit k of
  // the pattern in base L, and its copies on the recipe's positions are
  // that state's.
  const int U = w.unknownCount;
  // Teams as the markers' joint region sizes them (markerWorkPerThread): a
  // fit calls the gradient of every marker once per point, each region
  // well under a millisecond on the casework shapes.
  const int team = teamFor(static_cast<double>(patterns) * unitCost::fillPattern, workers, markerWorkPerThread);
  RegionErrors errors(team);
#pragma omp parallel num_threads(team)
  {
    reportRegionTeam(workers, RegionKind::slopeTables);
    CellSlopeScratch scratch;
    sizeCellScratch(scratch, plan);
    std::vector<int> states(static_cast<std::size_t>(std::max(U, 1)));
    shareIterations(static_cast<long long>(slots), errors, [&](long long slot) {
      if (slopes.offset[slot] < 0 || slopes.multiplicity[slot] == 0.0) return;
      const int recipe = plan.slotRecipe[slot];
      const CellRecipe& cell = t.recipes[recipe];
      const std::size_t d = cell.positions.size();
      const Index L = t.cells[recipe].stateCount, size = t.cells[recipe].size;
      const int* copies = t.stateCopies.data() + t.stateCopiesOffset[recipe];
      for (Index pattern = 0; pattern < size; ++pattern) {
        Index rest = pattern;
        for (int k = 0; k < U; ++k, rest /= L) states[k] = static_cast<int>(rest % L);
        cellSlope(
            cell, slopes.models[slot], slopes.layout,
            [&](int k, std::size_t i) { return copies[static_cast<std::size_t>(states[k]) * d + i]; },
            t.terms[plan.slotOffset[slot] + pattern], scratch,
            slopes.slopes.data() + slopes.offset[slot] + pattern * width);
      }
    });
  }
  errors.rethrow();
}

double slopeSweep(const SweepPlan& plan, const MarkerSlopes& slopes, int combinations, const Workers& workers,
                  int parameterSets, double* gradient) {
  const int entries = parameterSets * slopes.layout.width();
  const long long chunks = combinations > 0 ? (static_cast<long long>(combinations) + slopeChunk - 1) / slopeChunk : 0;
  std::vector<double> chunkShift(static_cast<std::size_t>(chunks)), chunkSum(static_cast<std::size_t>(chunks));
  std::vector<double> chunkGradient(static_cast<std::size_t>(chunks) * static_cast<std::size_t>(entries), 0.0);
  const double cells = static_cast<double>(plan.slotRecipe.size());
  const double work = sweepWork(combinations, cells * (1.0 + slopes.layout.width())) +
                      (slopes.anyPerCombination ? combinations * cells * 3.0 * unitCost::term : 0.0);
  const int width =
      static_cast<int>(std::min<long long>(teamFor(work, workers, markerWorkPerThread), std::max(chunks, 1LL)));
  RegionErrors errors(width);
#pragma omp parallel num_threads(width)
  {
    reportRegionTeam(workers, RegionKind::slopeSweep);
    ThreadScratch scratch;
    scratch.cursor.reset(plan);
    sizeScratch(scratch, plan, slopes);
    shareIterations(chunks, errors, [&](long long c) {
      WeightedSum sum;
      sum.gradient = chunkGradient.data() + c * entries;
      sum.entries = entries;
      const int first = static_cast<int>(c * slopeChunk);
      const int last = static_cast<int>(std::min<long long>(combinations, (c + 1) * slopeChunk));
      sweepChunk(plan, slopes, first, last, scratch, sum);
      chunkShift[c] = sum.shift;
      chunkSum[c] = sum.sum;
    });
  }
  errors.rethrow();
  // The chunks in chunk order.
  std::vector<double> total(static_cast<std::size_t>(entries), 0.0);
  WeightedSum sum;
  sum.gradient = total.data();
  sum.entries = entries;
  for (long long c = 0; c < chunks; ++c) {
    if (std::isnan(chunkSum[c])) {
      sum.sum = chunkSum[c];
      continue;
    }
    if (!(chunkSum[c] > 0.0)) continue;
    const double w = sum.weightOf(chunkShift[c]);
    sum.sum = sum.sum + w * chunkSum[c];
    const double* g = chunkGradient.data() + c * entries;
    for (int j = 0; j < entries; ++j) total[j] = total[j] + w * g[j];
  }
  if (std::isnan(sum.sum)) return sum.sum;
  if (!(sum.sum > 0.0)) return -std::numeric_limits<double>::infinity();
  for (int j = 0; j < entries; ++j) gradient[j] = gradient[j] + total[j] / sum.sum;
  return sum.shift + std::log(sum.sum);
}

}  // namespace pellorin
