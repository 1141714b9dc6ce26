// The allele-count path with slopes (path_slopes.h): the forward pass kept
// step by step, the backward pass over the transposed transitions, each
// step's shares of the total per factor entry, and the cells' patterns
// weighted with their slopes.
#include "allele_count/path_slopes.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "allele_count/path.h"
#include "likelihood/gamma_distribution.h"
#include "parallel/gradient_sweep.h"
#include "parallel/interrupt.h"
#include "parallel/region.h"
#include "parallel/team.h"

namespace pellorin {

namespace {

// Patterns per chunk of the weighted slopes.
constexpr Index slopeChunkPatterns = 4096;

// What the backward pass needs of one step of the forward pass.
struct KeptStep {
  std::vector<double> state;  // the run's state before the step
  std::vector<double> factor, weight;
  std::vector<std::uint32_t> mask;
};

// A step's moves grouped by one of their fields (the source state or the
// contributor's local pattern): group g is moves[end[g-1] .. end[g]-1].
struct MoveGroups {
  std::vector<AlleleCountMove> moves;
  std::vector<int> end;
};

void groupMoves(const AlleleCountStep& step, int groups, int AlleleCountMove::*key, MoveGroups& out) {
  out.moves = step.moves;
  std::stable_sort(out.moves.begin(), out.moves.end(),
                   [key](const AlleleCountMove& a, const AlleleCountMove& b) { return a.*key < b.*key; });
  out.end.assign(groups, 0);
  for (const AlleleCountMove& m : out.moves) ++out.end[m.*key];
  for (int g = 1; g < groups; ++g) out.end[g] += out.end[g - 1];
}

// Scales the state so that its largest entry lies in [0.5, 1); false when
// it has none that is positive and finite.
bool rescale(std::vector<double>& state) {
  const double largest = *std::max_element(state.begin(), state.end());
  if (!(largest > 0.0) || !std::isfinite(largest)) return false;
  int exponent = 0;
  std::frexp(largest, &exponent);
  scaleByPowerOfTwo(state.data(), state.size(), -exponent);
  return true;
}

// One run of the path over its steps, kept, then the backward pass: the
// log of its sum (finishPath's), with every factor entry's share of it,
// times scale, added to shares. Nothing where the run leaves the path's
// range. The scale is applied to this run's shares after the fact when
// `scaleOf` returns it from the run's log sum.
template <class ScaleOf>
std::optional<double> runWithShares(const PathContext& context, double typedTotal, PathShares& shares,
                                    ScaleOf&& scaleOf) {
  const AlleleCountSumPlan& plan = context.plan;
  const MarkerTables& t = context.tables;
  const int U = plan.pathUnknowns, R = plan.replicates, bits = 1 << R;
  const std::size_t steps = plan.steps.size();
  PathRun run;
  PathScratch scratch;
  if (!startPath(run, plan, *t.work, typedTotal)) return std::nullopt;
  std::vector<KeptStep> kept(steps);
  while (run.nextStep < steps) {
    KeptStep& k = kept[run.nextStep];
    k.state = run.state;
    if (!takeStep(run, context, scratch)) return std::nullopt;
    k.factor.swap(scratch.factor);
    k.mask.swap(scratch.mask);
    k.weight = scratch.weight;
  }
  const std::optional<double> logSum = finishPath(run, plan, t);
  if (!logSum) return std::nullopt;
  const double scale = scaleOf(*logSum);

  // The adjoint of the final state: every contributor with both alleles
  // placed, times 1 - q_r for every replicate without an unexplained peak.
  std::vector<double> after(run.state.size(), 0.0), before, share;
  Index complete = 0;
  for (int k = U - 1; k >= 0; --k) complete = complete * 3 + 2;
  for (int b = 0; b < bits; ++b) {
    double value = 1.0;
    for (int r = 0; r < R; ++r)
      if (!(b >> r & 1)) value = value * std::exp(t.replicates[r].logNoDropin);
    after[complete * bits + b] = value;
  }
  MoveGroups bySource, byLocal;
  StepCells cells;
  for (std::size_t i = steps; i-- > 0;) {
    const AlleleCountStep& step = plan.steps[i];
    const KeptStep& k = kept[i];
    const double* factor = k.factor.data();
    const std::uint32_t* mask = k.mask.data();
    const double* weight = k.weight.data();
    const double* forward = k.state.data();
    const double* adjoint = after.data();
    const double work = double(step.transitions) * bits * unitCost::pathMove;
    // Each entry's share: its transitions' forward times prior weight
    // times adjoint, split by the outer contributors' local patterns.
    const Index entries = static_cast<Index>(k.factor.size());
    share.assign(entries, 0.0);
    groupMoves(step, step.localStates, &AlleleCountMove::local, byLocal);
    const JointMoves byEntry(step, byLocal.moves, byLocal.end, U);
    shareWork(powerWithin(step.localStates, byEntry.outer, INT64_MAX), work, context.workers, [&](Index slice) {
      const int key[2] = {static_cast<int>(slice % step.localStates), static_cast<int>(slice / step.localStates)};
      byEntry.run(key, U - 1, 0, 0, 0, 0,
                  [&](const AlleleCountMove* m, const AlleleCountMove* end, Index s, Index d, Index p, int w) {
                    for (; m != end; ++m) {
                      const Index e = p + m->local;
                      const std::uint32_t set = mask[e];
                      const double* from = forward + (s + m->from) * bits;
                      const double* to = adjoint + (d + m->to) * bits;
                      double sum = 0.0;
                      for (int b = 0; b < bits; ++b) sum += from[b] * to[b | set];
                      share[e] += weight[w + m->weight] * sum;
                    }
                  });
    }, RegionKind::pathShares);
    double total = 0.0;
    for (Index e = 0; e < entries; ++e) {
      share[e] = share[e] * factor[e];
      total = total + share[e];
    }
    if (!(total > 0.0) || !std::isfinite(total)) return std::nullopt;
    // The shares to the patterns of the step's cells, each cell's by one
    // thread.
    mapStepCells(step, t, U, context.fixedGenotype, cells);
    const int stepCells = static_cast<int>(step.cells.size());
    const double unit = scale / total;
    const int L = step.localStates;
    shareWork(stepCells, double(entries) * U * stepCells * unitCost::lookup, context.workers, [&](Index ci) {
      double* term = shares.term.data() + cells.base[ci];
      const int* project = cells.project.data() + ci * L;
      const Index* stride = cells.stride.data() + ci * U;
      // The entry's digits counted up with it (digit k: contributor k's
      // local state).
      std::array<int, maxUnknowns> digit{};
      for (Index e = 0; e < entries; ++e) {
        if (share[e] != 0.0) {
          Index pattern = 0;
          for (int c = 0; c < U; ++c) pattern += project[digit[c]] * stride[c];
          term[pattern] += share[e] * unit;
        }
        for (int c = 0; c < U && ++digit[c] == L; ++c) digit[c] = 0;
      }
    }, RegionKind::pathCellShares);
    if (i == 0) break;
    // The adjoint of the state before the step: its transposed
    // transitions, split by the outer contributors' sources.
    before.assign(static_cast<std::size_t>(powerWithin(step.statesBefore, U, INT64_MAX)) * bits, 0.0);
    groupMoves(step, step.statesBefore, &AlleleCountMove::from, bySource);
    const JointMoves bySourceState(step, bySource.moves, bySource.end, U);
    shareWork(powerWithin(step.statesBefore, bySourceState.outer, INT64_MAX), work, context.workers,
                [&](Index slice) {
                  const int key[2] = {static_cast<int>(slice % step.statesBefore),
                                      static_cast<int>(slice / step.statesBefore)};
                  bySourceState.run(
                      key, U - 1, 0, 0, 0, 0,
                      [&](const AlleleCountMove* m, const AlleleCountMove* end, Index s, Index d, Index p, int w) {
                        for (; m != end; ++m) {
                          const Index e = p + m->local;
                          const double x = factor[e] * weight[w + m->weight];
                          const std::uint32_t set = mask[e];
                          const double* from = adjoint + (d + m->to) * bits;
                          double* to = before.data() + (s + m->from) * bits;
                          for (int b = 0; b < bits; ++b) to[b] += x * from[b | set];
                        }
                      });
                }, RegionKind::pathBackward);
    if (!rescale(before)) return std::nullopt;
    after.swap(before);
  }
  return logSum;
}

// A marker's cells whose patterns are weighted with their slopes: a
// drop-out cell with an earlier one's slopes has given its shares to that
// one, and an observed cell with an earlier one's shape is weighted with
// it, a pattern's shape, its slopes in the fit's parameters and its
// digamma formed once for the two (the slopes are linear in the term's).
struct SlopeCells {
  std::vector<int> modelOf;  // per recipe: its slope model, -1: none (weighted with an earlier cell)
  std::vector<CellSlopeModel> models;
  std::vector<std::vector<int>> alike;  // per recipe with a model: the later observed cells of its shape
};

void slopeCells(const MarkerTables& t, PathShares& shares, SlopeCells& cells) {
  cells.modelOf.assign(t.recipes.size(), -1);
  cells.alike.assign(t.recipes.size(), {});
  cells.models.clear();
  for (std::size_t c = 0; c < t.recipes.size(); ++c) {
    const CellTable& table = t.cells[c];
    if (!table.active || table.offset < 0 || t.recipes[c].positions.empty()) continue;
    cells.models.emplace_back();
    buildCellSlopeModel(*t.work, *t.model, *t.constants, t.recipes[c], cells.models.back());
    const bool observed = t.recipes[c].kind == CellKind::observedAllele;
    std::size_t earlier = 0;
    for (; earlier < c; ++earlier) {
      if (cells.modelOf[earlier] < 0) continue;
      const CellSlopeModel& model = cells.models[cells.modelOf[earlier]];
      const int a = static_cast<int>(earlier), b = static_cast<int>(c);
      if (observed ? t.recipes[earlier].kind == CellKind::observedAllele &&
                         sameCellShape(t, a, b, model, cells.models.back())
                   : sameCellSlopes(t, a, b, model, cells.models.back()))
        break;
    }
    if (earlier < c) {
      if (observed) {
        cells.alike[earlier].push_back(static_cast<int>(c));
      } else {
        double* into = shares.term.data() + t.cells[earlier].offset;
        const double* from = shares.term.data() + table.offset;
        for (Index p = 0; p < table.size; ++p) into[p] = into[p] + from[p];
      }
      cells.models.pop_back();
      continue;
    }
    cells.modelOf[c] = static_cast<int>(cells.models.size()) - 1;
  }
}

}  // namespace

void addWeightedSlopes(const std::vector<SharesTask>& tasks, const SlopeLayout& layout, const Workers& workers) {
  const int width = layout.width();
  struct Chunk {
    std::size_t task;
    int recipe;
    Index first, last;
  };
  std::vector<SlopeCells> cells(tasks.size());
  std::vector<Chunk> chunks;
  std::size_t widest = 1;
  double patterns = 0.0;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const MarkerTables& t = *tasks[i].tables;
    slopeCells(t, *tasks[i].shares, cells[i]);
    for (std::size_t c = 0; c < t.recipes.size(); ++c) {
      if (cells[i].modelOf[c] < 0) continue;
      const Index size = t.cells[c].size;
      widest = std::max(widest, t.recipes[c].positions.size());
      patterns += static_cast<double>(size);
      for (Index first = 0; first < size; first += slopeChunkPatterns)
        chunks.push_back({i, static_cast<int>(c), first, std::min(size, first + slopeChunkPatterns)});
    }
  }
  const Index count = static_cast<Index>(chunks.size());
  std::vector<double> partial(static_cast<std::size_t>(count) * width, 0.0);
  shareWork(count, patterns * unitCost::fillPattern, workers, [&](Index i) {
    const Chunk& chunk = chunks[i];
    const MarkerTables& t = *tasks[chunk.task].tables;
    const double* share = tasks[chunk.task].shares->term.data();
    const CellRecipe& recipe = t.recipes[chunk.recipe];
    const CellTable& table = t.cells[chunk.recipe];
    const CellSlopeModel& model = cells[chunk.task].models[cells[chunk.task].modelOf[chunk.recipe]];
    const std::size_t d = recipe.positions.size();
    const int U = t.work->unknownCount;
    const Index L = table.stateCount;
    const int* copies = t.stateCopies.data() + t.stateCopiesOffset[chunk.recipe];
    CellSlopeScratch scratch;
    scratch.pre.resize(widest);
    scratch.coefficient.resize(widest);
    std::array<int, maxUnknowns + 1> states{};
    std::vector<double> slope(width);
    double* sum = partial.data() + i * width;
    // The pattern's states (digit k: unknown k's), counted up with it.
    Index rest = chunk.first;
    for (int k = 0; k < U; ++k, rest /= L) states[k] = static_cast<int>(rest % L);
    auto copiesOf = [&](int k, std::size_t q) { return copies[static_cast<std::size_t>(states[k]) * d + q]; };
    const std::vector<int>& alike = cells[chunk.task].alike[chunk.recipe];
    for (Index pattern = chunk.first; pattern < chunk.last; ++pattern) {
      const double weight = share[table.offset + pattern];
      if (alike.empty()) {
        if (weight != 0.0) {
          cellSlope(recipe, model, layout, copiesOf, t.terms[table.offset + pattern], scratch, slope.data());
          for (int j = 0; j < width; ++j) sum[j] = sum[j] + weight * slope[j];
        }
      } else {
        // The observed cells of this shape, each with its own peak and
        // weight: their weighted slopes in k and s.
        cellSlopeWith(recipe, model, layout, copiesOf, scratch, slope.data(), [&](double k) {
          TermSlope weighted;
          if (!(k > shapeFloor)) return weighted;
          const double digammaK = digammaOf(k);
          auto add = [&](const CellRecipe& cell, double w) {
            if (w == 0.0) return;
            const TermSlope one = densitySlopeAt(k, digammaK, cell.height, cell.logHeight, model.scale, model.logScale);
            weighted.shape = weighted.shape + w * one.shape;
            weighted.scale = weighted.scale + w * one.scale;
          };
          add(recipe, weight);
          for (int other : alike) add(t.recipes[other], share[t.cells[other].offset + pattern]);
          return weighted;
        });
        for (int j = 0; j < width; ++j) sum[j] = sum[j] + slope[j];
      }
      for (int k = 0; k < U && ++states[k] == L; ++k) states[k] = 0;
    }
  }, RegionKind::pathSlopes);
  for (Index i = 0; i < count; ++i) {
    const SharesTask& task = tasks[chunks[i].task];
    double* g = task.gradient + task.tables->recipes[chunks[i].recipe].parameterSet * width;
    const double* sum = partial.data() + i * width;
    for (int j = 0; j < width; ++j) g[j] = g[j] + sum[j] / task.shares->total;
  }
}

bool pathSlopesFit(const AlleleCountSumPlan& plan) {
  if (!plan.applies()) return false;
  const Index bits = Index(1) << plan.replicates;
  Index kept = plan.termEntries;
  for (const AlleleCountStep& step : plan.steps) {
    const Index states = powerWithin(step.statesBefore, plan.pathUnknowns, pathSlopeEntries);
    const Index entries = powerWithin(step.localStates, plan.pathUnknowns, pathSlopeEntries);
    if (states < 0 || entries < 0) return false;
    kept += states * bits + 2 * entries;
    if (kept > pathSlopeEntries) return false;
  }
  return true;
}

std::optional<double> alleleCountShares(const AlleleCountSumPlan& plan, const MarkerTables& t,
                                        const Workers& workers, PathShares& shares) {
  const MarkerWorkSet& w = *t.work;
  shares.term.assign(t.terms.size(), 0.0);
  shares.total = 1.0;
  if (!plan.relativeFirst)
    return runWithShares({plan, t, workers, {}, w.typedCounts.data(), -1}, w.typedTotal, shares,
                         [](double) { return 1.0; });
  // The first unknown's genotype g around the path, as the value sums it:
  // each g's shares count with its prior times its sum, kept around the
  // largest log term so far (the shares rescaled when it grows).
  double shift = -std::numeric_limits<double>::infinity(), weights = 0.0;
  const std::optional<double> logSum =
      sumAroundFirstUnknown(t, [&](const double* counts, int g, double typedTotal, double logPrior) {
        return runWithShares({plan, t, workers, {}, counts, g}, typedTotal, shares, [&](double logSum) {
          const double x = logPrior + logSum;
          if (x > shift) {
            const double down = std::exp(shift - x);
            for (double& s : shares.term) s = s * down;
            weights = weights * down;
            shift = x;
          }
          const double scale = std::exp(x - shift);
          weights = weights + scale;
          return scale;
        });
      });
  shares.total = weights;
  return logSum;
}

}  // namespace pellorin
