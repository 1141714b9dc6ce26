#include "likelihood/marker_tables.h"

#include <algorithm>
#include <atomic>

#include "genotype/prior.h"
#include "parallel/region.h"

namespace pellorin {

namespace {

// A cell gets a table when its pattern count stays within these bounds;
// beyond them it is evaluated directly, combination by combination.
constexpr Index maxCellEntries = Index(1) << 20;
constexpr Index maxMarkerEntries = Index(1) << 23;
// Entries a thread takes at a time while the tables are filled.
constexpr Index fillBatch = 64;

// L^U, or -1 beyond limit.
Index patternCount(Index states, int unknowns, Index limit) {
  Index size = 1;
  for (int k = 0; k < unknowns; ++k) {
    if (states != 0 && size > limit / states) return -1;
    size *= states;
  }
  return size;
}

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

// Pre-stutter shapes of the recipe's positions from copies[i * U + k], then
// the cell's term.
CellTerm termFromCopies(const MarkerTables& t, int recipe, const int* copies, double* pre,
                        const DesignatedCell* designated) {
  const MarkerWorkSet& w = *t.work;
  const CellRecipe& cell = t.recipes[recipe];
  const ReplicateModel& rep = t.replicates[cell.replicate];
  const std::size_t d = cell.positions.size();
  for (std::size_t i = 0; i < d; ++i)
    pre[i] = preStutterShape(w, rep, cell.positions[i], cell.replicate, copies + i * w.unknownCount);
  const double k = expectedShape(cell, pre);
  return designated ? designatedTerm(cell, k, *t.constants, *designated)
                    : cellTerm(cell, k, *t.constants, *t.model);
}

CellTerm patternTerm(const MarkerTables& t, int recipe, Index pattern, const DesignatedCell* designated,
                     std::vector<int>& copies, std::vector<double>& pre) {
  const CellRecipe& cell = t.recipes[recipe];
  const int U = t.work->unknownCount;
  const std::size_t d = cell.positions.size();
  const Index L = t.cells[recipe].stateCount;
  copies.resize(d * U);
  pre.resize(d);
  const int* stateCopies = t.stateCopies.data() + t.stateCopiesOffset[recipe];
  for (int k = 0; k < U; ++k) {
    const Index state = pattern % L;
    pattern /= L;
    for (std::size_t i = 0; i < d; ++i) copies[i * U + k] = stateCopies[state * Index(d) + Index(i)];
  }
  return termFromCopies(t, recipe, copies.data(), pre.data(), designated);
}

// Fills entries [first, first + count) of the terms with the patterns of
// the given cells, on up to `threads` threads.
struct FillJob {
  int recipe;
  Index offset, size;
};

void fillTables(MarkerTables& t, const std::vector<FillJob>& jobs, const DesignatedCell* designated,
                int threads) {
  Index total = 0;
  for (const FillJob& job : jobs) total += job.size;
  if (total == 0) return;
  std::vector<Index> jobEnd(jobs.size());
  Index end = 0;
  for (std::size_t j = 0; j < jobs.size(); ++j) jobEnd[j] = end += jobs[j].size;
  const Index batches = (total + fillBatch - 1) / fillBatch;
  std::atomic<Index> next{0};
  parallelRegion(static_cast<int>(std::min<Index>(threads, (total + 511) / 512)), [&](int, int) {
    std::vector<int> copies;
    std::vector<double> pre;
    for (Index b = next.fetch_add(1, std::memory_order_relaxed); b < batches;
         b = next.fetch_add(1, std::memory_order_relaxed)) {
      const Index last = std::min(total, (b + 1) * fillBatch);
      std::size_t j = std::upper_bound(jobEnd.begin(), jobEnd.end(), b * fillBatch) - jobEnd.begin();
      for (Index e = b * fillBatch; e < last; ++e) {
        while (e >= jobEnd[j]) ++j;
        const FillJob& job = jobs[j];
        const Index pattern = e - (jobEnd[j] - job.size);
        const CellTerm term = patternTerm(t, job.recipe, pattern, designated, copies, pre);
        t.terms[job.offset + pattern] = term.value;
        t.dropins[job.offset + pattern] = term.dropin;
      }
    }
  });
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

MarkerTables buildMarkerTables(const MarkerWorkSet& w, const ModelView& model,
                               const GammaConstants& constants, int threads) {
  MarkerTables t;
  t.work = &w;
  t.model = &model;
  t.constants = &constants;
  t.replicates = buildReplicateModels(w, model);
  t.recipes = buildCellRecipes(w, model);
  findLocalStates(t);
  buildPriorTables(t);

  const Index combinations = std::max(model.combinationCount[w.marker], 1);
  const Index cellLimit = std::min(maxCellEntries, combinations);
  Index total = 0, designatedCapacity = 0;
  std::vector<FillJob> jobs;
  for (std::size_t c = 0; c < t.recipes.size(); ++c) {
    CellTable& cell = t.cells[c];
    const Index size = patternCount(cell.stateCount, w.unknownCount, cellLimit);
    if (size < 0 || total + size > maxMarkerEntries) continue;  // evaluated directly
    cell.offset = total;
    cell.size = size;
    total += size;
    jobs.push_back({static_cast<int>(c), cell.offset, size});
    const CellRecipe& recipe = t.recipes[c];
    if (recipe.ownShape && !(recipe.threshold > recipe.height))
      designatedCapacity = std::max(designatedCapacity, size);
  }
  t.designatedOffset = total;
  t.designatedCapacity = designatedCapacity;
  t.terms.resize(total + designatedCapacity);
  t.dropins.resize(total + designatedCapacity);
  fillTables(t, jobs, nullptr, threads);

  // A cell that adds exactly zero for every pattern and never counts a
  // drop-in leaves the log-likelihood unchanged, whatever precedes it.
  for (CellTable& cell : t.cells) {
    if (cell.offset < 0) continue;
    bool active = false;
    for (Index e = cell.offset; e < cell.offset + cell.size && !active; ++e)
      active = t.terms[e] != 0.0 || t.dropins[e] != 0;
    cell.active = active;
  }
  return t;
}

Index buildDesignatedTable(MarkerTables& tables, int recipe, const DesignatedCell& designated,
                           int threads) {
  const CellTable& cell = tables.cells[recipe];
  if (cell.offset < 0 || cell.size > tables.designatedCapacity) return -1;
  fillTables(tables, {{recipe, tables.designatedOffset, cell.size}}, &designated, threads);
  return tables.designatedOffset;
}

CellTerm directTerm(const MarkerTables& t, int recipe, const int* genotypes,
                    const DesignatedCell* designated, std::vector<int>& copies,
                    std::vector<double>& pre) {
  const CellRecipe& cell = t.recipes[recipe];
  const int U = t.work->unknownCount;
  const std::size_t d = cell.positions.size();
  for (std::size_t i = 0; i < d; ++i)
    for (int k = 0; k < U; ++k)
      copies[i * U + k] = t.model->alleleCopies(t.work->marker, genotypes[k], cell.positions[i]);
  return termFromCopies(t, recipe, copies.data(), pre.data(), designated);
}

}  // namespace pellorin
