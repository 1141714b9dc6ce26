#include "likelihood/marker_tables.h"

#include <algorithm>
#include <cstring>

#include "genotype/prior.h"
#include "likelihood/gamma_distribution.h"
#include "parallel/region.h"

namespace pellorin {

namespace {

// The least number of patterns worth a thread of its own.
constexpr Index patternsPerThread = 8192;

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void findLocalStates(MarkerTables& t) {
  const MarkerWorkSet& w = *t.work;
  const ModelView& model = *t.model;
  const int G = w.genotypeCount;
  const std::size_t n = t.recipes.size();
  t.cells.resize(n);
  t.localState.assign(n * static_cast<std::size_t>(std::max(G, 0)), 0);
  t.stateCopiesOffset.resize(n);
  std::vector<int> tuple;
  for (std::size_t c = 0; c < n; ++c) {
    const std::vector<int>& positions = t.recipes[c].positions;
    const std::size_t d = positions.size();
    t.stateCopiesOffset[c] = static_cast<Index>(t.stateCopies.size());
    int states = 0;
    for (int g = 0; g < G; ++g) {
      tuple.resize(d);
      for (std::size_t i = 0; i < d; ++i) tuple[i] = model.alleleCopies(w.marker, g, positions[i]);
      int found = -1;
      for (int s = 0; s < states && found < 0; ++s) {
        const int* copies = t.stateCopies.data() + t.stateCopiesOffset[c] + Index(s) * Index(d);
        if (std::equal(tuple.begin(), tuple.end(), copies)) found = s;
      }
      if (found < 0) {
        found = states++;
        t.stateCopies.insert(t.stateCopies.end(), tuple.begin(), tuple.end());
      }
      t.localState[c * G + g] = found;
    }
    t.cells[c].stateCount = states;
  }
}

// Whether two cells' expected shapes are the same function of the pattern.
bool sameShapeFunction(const MarkerTables& t, int a, int b) {
  const MarkerWorkSet& w = *t.work;
  const CellRecipe& x = t.recipes[a];
  const CellRecipe& y = t.recipes[b];
  if (x.ownShape != y.ownShape || x.positions != y.positions || x.steps.size() != y.steps.size())
    return false;
  for (std::size_t i = 0; i < x.steps.size(); ++i)
    if (x.steps[i].parent != y.steps[i].parent ||
        !sameBits(x.steps[i].proportion, y.steps[i].proportion))
      return false;
  const std::vector<double>& mx = t.replicates[x.replicate].unknownMixture;
  const std::vector<double>& my = t.replicates[y.replicate].unknownMixture;
  for (std::size_t k = 0; k < mx.size(); ++k)
    if (!sameBits(mx[k], my[k])) return false;
  const int R = w.replicateCount;
  for (int q : x.positions) {
    const Index cx = ModelView::markerCell(q, x.replicate, R), cy = ModelView::markerCell(q, y.replicate, R);
    if (!sameBits(w.knownContribution[cx], w.knownContribution[cy]) ||
        !sameBits(w.shapeFactor[cx], w.shapeFactor[cy]))
      return false;
  }
  return true;
}

void findShapeClasses(MarkerTables& t) {
  const GammaConstants& constants = *t.constants;
  for (std::size_t c = 0; c < t.recipes.size(); ++c) {
    if (t.cells[c].offset < 0) continue;
    const int recipe = static_cast<int>(c);
    ShapeClass* shapeClass = nullptr;
    for (ShapeClass& candidate : t.classes)
      if (sameShapeFunction(t, candidate.representative, recipe)) shapeClass = &candidate;
    if (!shapeClass) {
      t.classes.emplace_back();
      shapeClass = &t.classes.back();
      shapeClass->representative = recipe;
    }
    const CellRecipe& cell = t.recipes[c];
    shapeClass->members.push_back(recipe);
    if (cell.kind == CellKind::observedAllele) {
      shapeClass->anyObserved = true;
      shapeClass->dropoutGroup.push_back(-1);
      continue;
    }
    int group = -1;
    for (std::size_t i = 0; i < shapeClass->dropoutKeys.size() && group < 0; ++i) {
      const CellRecipe& key = t.recipes[shapeClass->dropoutKeys[i]];
      if (sameBits(key.threshold, cell.threshold) &&
          sameBits(constants.gammaScale[key.parameterSet], constants.gammaScale[cell.parameterSet]))
        group = static_cast<int>(i);
    }
    if (group < 0) {
      group = static_cast<int>(shapeClass->dropoutKeys.size());
      shapeClass->dropoutKeys.push_back(recipe);
    }
    shapeClass->dropoutGroup.push_back(group);
  }
}

// Runs fill(item, scratch) for items 0 .. count-1 on up to `threads`
// threads, a batch of items at a time; each thread has its own scratch.
template <class Fill>
void fillInParallel(Index count, Index patternsPerItem, int threads, Fill&& fill) {
  if (count <= 0) return;
  const Index batches = (count + fillBatch - 1) / fillBatch;
  const Index patterns = count * std::max<Index>(patternsPerItem, 1);
  const int team = static_cast<int>(std::clamp<Index>(patterns / patternsPerThread, 1, std::max(threads, 1)));
  RegionErrors errors(team);
#pragma omp parallel num_threads(team)
  {
    FillScratch scratch;
    shareIterations(batches, errors, [&](Index b) {
      const Index last = std::min(count, (b + 1) * fillBatch);
      for (Index item = b * fillBatch; item < last; ++item) fill(item, scratch);
    });
  }
  errors.rethrow();
}

void buildPriorTables(MarkerTables& t) {
  const MarkerWorkSet& w = *t.work;
  const ModelView& model = *t.model;
  const int m = w.marker, G = w.genotypeCount, A = w.alleleCount, U = w.unknownCount;
  t.firstAllele.resize(G);
  t.secondAllele.resize(G);
  t.alleleDraws.assign(static_cast<std::size_t>(G) * A, 0);
  for (int g = 0; g < G; ++g) {
    t.firstAllele[g] = model.genotypeAllele(m, g, 0);
    t.secondAllele[g] = model.genotypeAllele(m, g, 1);
    ++t.alleleDraws[Index(g) * A + t.firstAllele[g]];
    ++t.alleleDraws[Index(g) * A + t.secondAllele[g]];
  }
  t.priorOffset.resize(U);
  Index size = 0;
  for (int k = 0; k < U; ++k) {
    t.priorOffset[k] = size;
    size += Index(G) * (2 * k + 1) * (2 * k + 1);
  }
  t.priors.resize(size);
  const int* table = model.genotypeTable(m);
  const double* freq = model.frequencies(m);
  std::vector<double> counts(w.typedCounts);
  double drawn = w.typedTotal;
  for (int k = 0; k < U; ++k) {
    const int width = 2 * k + 1;
    const int c = w.unknownContributors[k];
    for (int g = 0; g < G; ++g) {
      const int a = t.firstAllele[g], b = t.secondAllele[g];
      double xa = w.typedCounts[a];
      for (int ca = 0; ca < width; ++ca, xa = xa + 1.0) {
        double xb = w.typedCounts[b];
        for (int cb = 0; cb < width; ++cb, xb = xb + 1.0) {
          // A homozygote's two counts are one entry: only ca == cb occurs.
          counts[b] = xb;
          counts[a] = xa;
          t.priors[t.priorOffset[k] + (Index(g) * width + ca) * width + cb] = genotypePrior(
              table, freq, g, w.relativeGenotypes[c], model.ibdTriple(c), w.theta, counts.data(), drawn);
        }
      }
      counts[a] = w.typedCounts[a];
      counts[b] = w.typedCounts[b];
    }
    drawn = drawn + 2.0;
  }
}

}  // namespace

Index patternCount(Index states, int unknowns, Index limit) {
  Index size = 1;
  for (int k = 0; k < unknowns; ++k) {
    if (states != 0 && size > limit / states) return -1;
    size *= states;
  }
  return size;
}

MarkerTables prepareMarkerTables(const MarkerWorkSet& w, const ModelView& model,
                                 const GammaConstants& constants, TableLimits limits) {
  MarkerTables t;
  t.work = &w;
  t.model = &model;
  t.constants = &constants;
  t.replicates = buildReplicateModels(w, model);
  t.recipes = buildCellRecipes(w, model);
  findLocalStates(t);
  buildPriorTables(t);

  const Index combinations = std::max(model.combinationCount[w.marker], 1);
  // A table is never larger than the combinations it serves.
  const Index cellLimit = std::min(limits.cellEntries, combinations);
  Index total = 0, designatedCapacity = 0;
  for (std::size_t c = 0; c < t.recipes.size(); ++c) {
    CellTable& cell = t.cells[c];
    const CellRecipe& recipe = t.recipes[c];
    // A cell that reads no allele position (a stutter-only position that no
    // allele stutters into) has shape 0 in every combination: it adds
    // nothing and is left out of the sweep.
    cell.active = !recipe.positions.empty();
    const Index size = patternCount(cell.stateCount, w.unknownCount, cellLimit);
    if (size < 0 || total + size > limits.markerEntries) continue;  // evaluated directly
    cell.offset = total;
    cell.size = size;
    total += size;
    if (recipe.ownShape && !(recipe.threshold > recipe.height))
      designatedCapacity = std::max(designatedCapacity, size);
  }
  t.designatedOffset = total;
  t.designatedCapacity = designatedCapacity;
  t.terms.resize(total + designatedCapacity);
  t.dropins.resize(total + designatedCapacity);
  findShapeClasses(t);
  t.classItemEnd.resize(t.classes.size());
  Index items = 0;
  for (std::size_t i = 0; i < t.classes.size(); ++i) {
    ShapeWalker probe;
    probe.setRecipe(t, t.classes[i].representative);
    t.classItemEnd[i] = items += probe.items();
    t.widestItem = std::max<Index>(t.widestItem, probe.patternsPerItem());
  }
  return t;
}

Index fillItemCount(const MarkerTables& t) { return t.classItemEnd.empty() ? 0 : t.classItemEnd.back(); }

void fillItem(MarkerTables& t, Index e, FillScratch& scratch) {
  const std::size_t i = std::upper_bound(t.classItemEnd.begin(), t.classItemEnd.end(), e) - t.classItemEnd.begin();
  const ShapeClass& shapeClass = t.classes[i];
  ShapeWalker& walker = scratch.walker;
  if (walker.t != &t || walker.recipe != shapeClass.representative) walker.setRecipe(t, shapeClass.representative);
  const Index item = e - (t.classItemEnd[i] - walker.items());
  walker.setItem(item);
  ThreadVector<double>& dropout = scratch.dropout;
  dropout.resize(shapeClass.dropoutKeys.size());
  for (int last = 0; last < walker.patternsPerItem(); ++last) {
    const Index pattern = walker.pattern(item, last);
    const double k = walker.shape(last);
    const bool present = k > shapeFloor;
    const double logGammaK = (present && shapeClass.anyObserved) ? logGamma(k) : 0.0;
    for (std::size_t j = 0; j < shapeClass.dropoutKeys.size(); ++j)
      dropout[j] = present ? logDropout(t.recipes[shapeClass.dropoutKeys[j]], k, *t.constants) : 0.0;
    for (std::size_t j = 0; j < shapeClass.members.size(); ++j) {
      const int member = shapeClass.members[j];
      const int group = shapeClass.dropoutGroup[j];
      const CellTerm term = group < 0 ? cellTerm(t.recipes[member], k, logGammaK, *t.constants, *t.model)
                                      : CellTerm{dropout[group], 0};
      const Index entry = t.cells[member].offset + pattern;
      t.terms[entry] = term.value;
      t.dropins[entry] = term.dropin;
    }
  }
}

MarkerTables buildMarkerTables(const MarkerWorkSet& w, const ModelView& model,
                               const GammaConstants& constants, int threads, TableLimits limits) {
  MarkerTables t = prepareMarkerTables(w, model, constants, limits);
  fillInParallel(fillItemCount(t), t.widestItem, threads,
                 [&](Index item, FillScratch& scratch) { fillItem(t, item, scratch); });
  return t;
}

Index buildDesignatedTable(MarkerTables& tables, int recipe, const DesignatedCell& designated,
                           int threads) {
  const CellTable& cell = tables.cells[recipe];
  if (cell.offset < 0 || cell.size > tables.designatedCapacity) return -1;
  const CellRecipe& cellRecipe = tables.recipes[recipe];
  ShapeWalker probe;
  probe.setRecipe(tables, recipe);
  fillInParallel(probe.items(), probe.patternsPerItem(), threads,
            [&](Index item, FillScratch& scratch) {
              ShapeWalker& walker = scratch.walker;
              if (walker.cell != &cellRecipe) walker.setRecipe(tables, recipe);
              walker.setItem(item);
              for (int last = 0; last < walker.patternsPerItem(); ++last) {
                const Index entry = tables.designatedOffset + walker.pattern(item, last);
                const CellTerm term = designatedTerm(cellRecipe, walker.shape(last), *tables.constants, designated);
                tables.terms[entry] = term.value;
                tables.dropins[entry] = term.dropin;
              }
            });
  return tables.designatedOffset;
}

void ShapeWalker::setRecipe(const MarkerTables& tables, int r) {
  t = &tables;
  recipe = r;
  cell = &tables.recipes[r];
  unknowns = tables.work->unknownCount;
  states = tables.cells[r].stateCount;
  // L^(U-1), the step of the last contributor's state in a table; a cell
  // without a table (L^U beyond the limits) is only walked by shapeOf.
  const CellTable& table = tables.cells[r];
  stride = (unknowns > 0 && states > 0 && table.offset >= 0) ? table.size / states : 1;
  d = cell->positions.size();
  stateCopies = tables.stateCopies.data() + tables.stateCopiesOffset[r];
  mixture = tables.replicates[cell->replicate].unknownMixture.data();
  const int R = tables.work->replicateCount;
  known.resize(d);
  factor.resize(d);
  partial.resize(d);
  pre.resize(std::max<std::size_t>(d, 1));
  for (std::size_t i = 0; i < d; ++i) {
    const Index c = ModelView::markerCell(cell->positions[i], cell->replicate, R);
    known[i] = tables.work->knownContribution[c];
    factor[i] = tables.work->shapeFactor[c];
  }
}

void ShapeWalker::setItem(Index item) {
  for (std::size_t i = 0; i < d; ++i) partial[i] = known[i];
  for (int k = 0; k + 1 < unknowns; ++k) {
    const Index state = item % states;
    item /= states;
    addContributor(k, state, partial.data());
  }
}

double ShapeWalker::shape(int last) {
  for (std::size_t i = 0; i < d; ++i) pre[i] = partial[i];
  if (unknowns > 0) addContributor(unknowns - 1, last, pre.data());
  for (std::size_t i = 0; i < d; ++i) pre[i] = pre[i] * factor[i];
  return expectedShape(*cell, pre.data());
}

double ShapeWalker::shapeOf(const int* genotypes) {
  const int G = t->work->genotypeCount;
  const int* local = t->localState.data() + static_cast<std::size_t>(recipe) * G;
  for (std::size_t i = 0; i < d; ++i) partial[i] = known[i];
  for (int k = 0; k + 1 < unknowns; ++k) addContributor(k, local[genotypes[k]], partial.data());
  return shape(unknowns > 0 ? local[genotypes[unknowns - 1]] : 0);
}

void ShapeWalker::addContributor(int k, Index state, double* shapes) const {
  const int* copies = stateCopies + state * Index(d);
  for (std::size_t i = 0; i < d; ++i)
    if (copies[i] != 0) shapes[i] = mixture[k] * static_cast<double>(copies[i]) + shapes[i];
}

CellTerm directTerm(ShapeWalker& walker, const int* genotypes, const DesignatedCell* designated) {
  const double k = walker.shapeOf(genotypes);
  const CellRecipe& cell = *walker.cell;
  const MarkerTables& t = *walker.t;
  if (designated) return designatedTerm(cell, k, *t.constants, *designated);
  const bool needsLogGamma = cell.kind == CellKind::observedAllele && k > shapeFloor;
  return cellTerm(cell, k, needsLogGamma ? logGamma(k) : 0.0, *t.constants, *t.model);
}

}  // namespace pellorin
