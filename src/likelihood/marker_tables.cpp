/*
 * Turns a marker's cells into lookup tables of log-likelihood terms, and its genotypes into tables
 * of priors. prepareMarkerTables comes first: it numbers the local states, tabulates the priors,
 * chooses between a table and direct evaluation, assigns offsets and groups the tabled cells into
 * shape classes. After that fillItem can run, each item writing its own entries of the shared term
 * arrays from the shapes a ShapeWalker supplies. Cells left at offset -1 belong to no class, and
 * directShape gives their shape. Designated cells are filled separately, into spare areas behind
 * the ordinary tables.
 */
#include "likelihood/marker_tables.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "base/bits.h"
#include "genotype/prior.h"
#include "likelihood/gamma_distribution.h"
#include "base/unit_costs.h"

namespace pellorin {

namespace {


// A hash step, cheap and weak: equal hashes are always followed by a full
// comparison, and a table slot is taken from slotOf's mixed bits. The test
// build with PELLORIN_CONSTANT_HASH gives every key the same hash, so that
// every lookup collides and only the full comparisons tell keys apart.
std::uint64_t mixHash(std::uint64_t h, std::uint64_t x) {
#ifdef PELLORIN_CONSTANT_HASH
  (void)h;
  (void)x;
  return 0;
#else
  // The product carries bits upwards only, so a difference in the high bits of x, as between many
  // doubles, never reaches the low bits of the hash.
  return (h ^ x) * 0x100000001b3ULL;
#endif
}
// Each shift folds high bits into low ones before the mask keeps the lowest. width must be a power
// of two, or the mask would leave some slots unreachable.
std::size_t slotOf(std::uint64_t h, std::size_t width) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return static_cast<std::size_t>(h) & (width - 1);
}

constexpr std::size_t exactMaxPositions = 6;
// Entry d is 3^d, the number of codes d positions can form, so d must not exceed
// exactMaxPositions.
constexpr int exactCodes[exactMaxPositions + 1] = {1, 3, 9, 27, 81, 243, 729};

// For each recipe, numbers the distinct copy vectors in the order the genotypes first show them.
// Recipes that read the same positions therefore get the same numbering, which lets the members of
// a shape class share one pattern index.
void findLocalStates(MarkerTables& t) {
  const MarkerWorkSet& w = *t.work;
  const ModelView& model = *t.model;
  const int G = w.genotypeCount;
  const std::size_t n = t.recipes.size();
  t.recipeStates.assign(n, 0);
  t.stateCopiesOffset.resize(n);
  t.stateCopies.clear();
  t.localState.clear();
  std::vector<int>& tuple = t.tuple;
  std::vector<std::uint64_t>& keys = t.stateKeys;
  // Without unknown contributors every cell has one pattern, whatever the
  // genotypes.
  if (w.unknownCount <= 0) {
    std::fill(t.stateCopiesOffset.begin(), t.stateCopiesOffset.end(), 0);
    return;
  }
  t.localState.resize(n * static_cast<std::size_t>(std::max(G, 0)));
  const int A = w.alleleCount;
  const std::size_t R = static_cast<std::size_t>(w.replicateCount);
  for (std::size_t c = 0; c < n; ++c) {
    const std::vector<int>& positions = t.recipes[c].positions;
    const std::size_t d = positions.size();
    // The same position in another replicate reads the same positions (the
    // stutter relations are the marker's): its states are replicate 0's.
    const int r = t.recipes[c].replicate;
    if (r > 0) {
      const int p = t.recipes[c].position;
      // Index of this position's recipe in replicate 0, given that the allele cells of all
      // replicates precede the other positions. With A = 4 and R = 2, position 2 gives 2 and
      // position 5 gives 8 + 1 = 9. That recipe must come before c, since its finished results are
      // copied.
      const std::size_t first = p < A ? static_cast<std::size_t>(p) : R * A + (p - A);
      if (t.recipes[first].positions == positions) {
        // The copies are shared and not stored again, so several recipes may point at the same
        // stretch of stateCopies.
        t.stateCopiesOffset[c] = t.stateCopiesOffset[first];
        std::copy_n(t.localState.begin() + first * G, G, t.localState.begin() + c * G);
        t.recipeStates[c] = t.recipeStates[first];
        continue;
      }
    }
    t.stateCopiesOffset[c] = static_cast<Index>(t.stateCopies.size());
    tuple.resize(d);
    keys.clear();
    int states = 0;
    // A tuple of copies 0 .. 2 on at most exactMaxPositions positions has an
    // exact code, sum copies_i * 3^i, that indexes its state directly; any
    // other tuple is found by its hash and a full comparison.
    const bool coded = d <= exactMaxPositions;
    // The codes are per recipe, so the previous recipe's entries must be wiped. A recipe without
    // positions has the single code 0, and all genotypes fall into one state.
    if (coded) t.codeState.assign(exactCodes[d], -1);
    for (int g = 0; g < G; ++g) {
      const int* copiesOf = model.genotypeCopies(w.marker, g);
      std::uint64_t key = 0;
      int code = 0;
      bool inRange = coded;
      // Runs downwards so that position 0 ends as the lowest base-3 digit: copies (2, 0, 1) give
      // 1, then 3, then 11 = 2 + 0 * 3 + 1 * 9. Once a count leaves 0 .. 2 the code is abandoned,
      // but the tuple is still completed for the hash path.
      for (std::size_t i = d; i-- > 0;) {
        tuple[i] = copiesOf[positions[i]];
        inRange = inRange && tuple[i] >= 0 && tuple[i] <= 2;
        if (inRange) code = code * 3 + tuple[i];
      }
      int found = -1;
      if (inRange) {
        found = t.codeState[code];
      } else {
        for (std::size_t i = 0; i < d; ++i) key = mixHash(key, static_cast<std::uint32_t>(tuple[i]));
        // A linear scan over the states found so far; the hash spares most of the element
        // comparisons, and the full comparison decides.
        for (int s = 0; s < states && found < 0; ++s) {
          if (keys[s] != key) continue;
          const int* copies = t.stateCopies.data() + t.stateCopiesOffset[c] + Index(s) * Index(d);
          bool same = true;
          for (std::size_t i = 0; i < d; ++i) same = same && copies[i] == tuple[i];
          if (same) found = s;
        }
      }
      if (found < 0) {
        // The new state takes the next number, and keys and stateCopies both grow by one state, so
        // that index s means the same state in each.
        found = states++;
        // A coded tuple never equals an uncoded one: its key is never compared.
        keys.push_back(key);
        if (inRange) t.codeState[code] = found;
        t.stateCopies.insert(t.stateCopies.end(), tuple.begin(), tuple.end());
      }
      t.localState[c * G + g] = found;
    }
    t.recipeStates[c] = states;
  }
}

// What the expected shape of recipe c depends on, hashed.
std::uint64_t shapeFunctionHash(const MarkerTables& t, int c) {
  const MarkerWorkSet& w = *t.work;
  const CellRecipe& x = t.recipes[c];
  // Whatever is hashed here must also be compared by sameShapeFunction. A value hashed but not
  // compared would split cells that the comparison calls equal into separate classes.
  std::uint64_t h = mixHash(x.ownShape ? 1 : 2, x.positions.size());
  const int R = w.replicateCount;
  for (int q : x.positions) {
    const Index cell = ModelView::markerCell(q, x.replicate, R);
    h = mixHash(h, static_cast<std::uint32_t>(q));
    h = mixHash(h, bitsOf(w.knownContribution[cell]));
    h = mixHash(h, bitsOf(w.shapeFactor[cell]));
  }
  for (const StutterStep& step : x.steps) h = mixHash(mixHash(h, static_cast<std::uint32_t>(step.parent)), bitsOf(step.proportion));
  for (double mixture : t.replicates[x.replicate].unknownMixture) h = mixHash(h, bitsOf(mixture));
  return h;
}

// Classes by a hash of the shape function, with a full comparison on every
// equal hash; then the members of each class, in recipe order, and the
// drop-out keys among them.
void findShapeClasses(MarkerTables& t) {
  const std::size_t n = t.recipes.size();
  std::size_t width = 16;
  while (width < 2 * n) width *= 2;
  // At least twice as many slots as recipes keeps half of them empty, so a probe always meets an
  // empty slot and ends. For n = 20 the width goes 16, 32, 64.
  t.hashSlots.assign(width, -1);
  t.recipeClass.assign(n, -1);
  t.classRepresentative.clear();
  t.classHash.clear();
  for (std::size_t c = 0; c < n; ++c) {
    // A cell without a table has nothing to fill, so it keeps class -1 and is passed over by the
    // counting below.
    if (t.cells[c].offset < 0) continue;
    const int recipe = static_cast<int>(c);
    const std::uint64_t h = shapeFunctionHash(t, recipe);
    std::size_t slot = slotOf(h, width);
    int found = -1;
    // Linear probing with wrap-around. If no class matches, slot is left at the first empty place,
    // which is where the new class is entered.
    for (; t.hashSlots[slot] >= 0; slot = (slot + 1) & (width - 1)) {
      const int candidate = t.hashSlots[slot];
      if (t.classHash[candidate] == h && sameShapeFunction(t, t.classRepresentative[candidate], recipe)) {
        found = candidate;
        break;
      }
    }
    if (found < 0) {
      found = static_cast<int>(t.classRepresentative.size());
      // The first recipe met represents the class. The fill walks its patterns on behalf of all
      // members.
      t.classRepresentative.push_back(recipe);
      t.classHash.push_back(h);
      t.hashSlots[slot] = found;
    }
    t.recipeClass[c] = found;
  }
  const std::size_t classes = t.classRepresentative.size();
  // Members by counting: classMemberEnd first counts, then ends.
  t.classMemberEnd.assign(classes, 0);
  for (std::size_t c = 0; c < n; ++c)
    if (t.recipeClass[c] >= 0) ++t.classMemberEnd[t.recipeClass[c]];
  // Two classes of 2 and 3 members have counts {2, 3}, which become ends {2, 5}. Placing the
  // members moves them down to the begins {0, 2}, and the later shift restores {2, 5}.
  for (std::size_t i = 1; i < classes; ++i) t.classMemberEnd[i] += t.classMemberEnd[i - 1];
  const int members = classes == 0 ? 0 : t.classMemberEnd.back();
  t.classMembers.resize(members);
  t.memberDropoutGroup.resize(members);
  // Goes backwards because each member is placed just before the previous one of its class; this
  // leaves the members in ascending recipe order with the representative first.
  for (std::size_t c = n; c-- > 0;)
    if (t.recipeClass[c] >= 0) t.classMembers[--t.classMemberEnd[t.recipeClass[c]]] = static_cast<int>(c);
  // Each class ends where the next begins. i must ascend, since entry i + 1 has to be read before
  // it is overwritten.
  for (std::size_t i = 0; i < classes; ++i) t.classMemberEnd[i] = i + 1 < classes ? t.classMemberEnd[i + 1] : members;
  t.classAnyObserved.assign(classes, 0);
  t.classKeyEnd.resize(classes);
  t.dropoutKeys.clear();
  for (std::size_t i = 0; i < classes; ++i) {
    const int begin = i > 0 ? t.classMemberEnd[i - 1] : 0;
    const std::size_t firstKey = t.dropoutKeys.size();
    for (int j = begin; j < t.classMemberEnd[i]; ++j) {
      const CellRecipe& cell = t.recipes[t.classMembers[j]];
      if (cell.kind == CellKind::observedAllele) {
        t.classAnyObserved[i] = 1;
        t.memberDropoutGroup[j] = -1;
        continue;
      }
      int group = -1;
      // Only this class's keys are searched, as sameDropout presumes equal shapes. The group is
      // counted from firstKey and so indexes the class's own drop-out values in fillItem.
      for (std::size_t k = firstKey; k < t.dropoutKeys.size() && group < 0; ++k) {
        if (sameDropout(t, t.dropoutKeys[k], t.classMembers[j])) group = static_cast<int>(k - firstKey);
      }
      if (group < 0) {
        group = static_cast<int>(t.dropoutKeys.size() - firstKey);
        t.dropoutKeys.push_back(t.classMembers[j]);
      }
      t.memberDropoutGroup[j] = group;
    }
    t.classKeyEnd[i] = static_cast<int>(t.dropoutKeys.size());
  }
}

// Tabulates each unknown contributor's prior for every genotype and every pair of counts ca, cb
// that the earlier unknowns may have drawn of its two alleles. priorCounts holds the typed counts
// except at the pair being tabulated.
void buildPriorTables(MarkerTables& t) {
  const MarkerWorkSet& w = *t.work;
  const ModelView& model = *t.model;
  const int m = w.marker, G = w.genotypeCount, A = w.alleleCount, U = w.unknownCount;
  t.priorOffset.clear();
  t.priors.clear();
  // Without unknown contributors the combination's prior is 1.
  if (U <= 0) return;
  t.firstAllele.resize(G);
  t.secondAllele.resize(G);
  t.alleleDraws.assign(static_cast<std::size_t>(G) * A, 0);
  for (int g = 0; g < G; ++g) {
    t.firstAllele[g] = model.genotypeAllele(m, g, 0);
    t.secondAllele[g] = model.genotypeAllele(m, g, 1);
    // A homozygote is incremented twice at the same place and ends with 2, a heterozygote with 1
    // at each of its alleles.
    ++t.alleleDraws[Index(g) * A + t.firstAllele[g]];
    ++t.alleleDraws[Index(g) * A + t.secondAllele[g]];
  }
  t.priorOffset.resize(U);
  Index size = 0;
  for (int k = 0; k < U; ++k) {
    t.priorOffset[k] = size;
    // The k earlier unknowns drew 2k alleles, so each count runs over 0 .. 2k. The tables hold G,
    // 9G and 25G values for k = 0, 1, 2, starting at 0, G and 10G.
    size += Index(G) * (2 * k + 1) * (2 * k + 1);
  }
  t.priors.resize(size);
  const int* table = model.genotypeTable(m);
  const double* freq = model.frequencies(m);
  std::vector<double>& counts = t.priorCounts;
  counts.assign(w.typedCounts.begin(), w.typedCounts.end());
  double drawn = w.typedTotal;
  for (int k = 0; k < U; ++k) {
    const int width = 2 * k + 1;
    const int c = w.unknownContributors[k];
    for (int g = 0; g < G; ++g) {
      const int a = t.firstAllele[g], b = t.secondAllele[g];
      double xa = w.typedCounts[a];
      // Counts grow by repeated additions of 1.0, as the draws themselves do. Adding ca in one
      // step could round differently when the typed count is not whole.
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
      // Puts the typed counts back, so that the next genotype does not start from this pair's last
      // values.
      counts[a] = w.typedCounts[a];
      counts[b] = w.typedCounts[b];
    }
    // The next contributor comes after one more genotype, which is two more alleles.
    drawn = drawn + 2.0;
  }
}

}  // namespace

// Divides before multiplying, so the product cannot overflow. With 10 states, 3 unknowns and limit
// 500, size goes 1, 10, 100, and then 100 > 50 returns -1. Zero states give 0 patterns when there
// are unknowns; no unknowns give 1 whatever the limit.
Index patternCount(Index states, int unknowns, Index limit) {
  Index size = 1;
  for (int k = 0; k < unknowns; ++k) {
    if (states != 0 && size > limit / states) return -1;
    size *= states;
  }
  return size;
}

bool sameShapeFunction(const MarkerTables& t, int a, int b) {
  const MarkerWorkSet& w = *t.work;
  const CellRecipe& x = t.recipes[a];
  const CellRecipe& y = t.recipes[b];
  if (x.ownShape != y.ownShape || x.positions.size() != y.positions.size() || x.steps.size() != y.steps.size())
    return false;
  for (std::size_t i = 0; i < x.positions.size(); ++i)
    if (x.positions[i] != y.positions[i]) return false;
  for (std::size_t i = 0; i < x.steps.size(); ++i)
    if (x.steps[i].parent != y.steps[i].parent ||
        !sameBits(x.steps[i].proportion, y.steps[i].proportion))
      return false;
  const std::vector<double>& mx = t.replicates[x.replicate].unknownMixture;
  const std::vector<double>& my = t.replicates[y.replicate].unknownMixture;
  // Walks by mx's length alone, so both replicates must hold a proportion for the same unknown
  // contributors.
  for (std::size_t k = 0; k < mx.size(); ++k)
    if (!sameBits(mx[k], my[k])) return false;
  const int R = w.replicateCount;
  // x's positions serve both cells, as they were found equal above; only the replicate differs in
  // the index.
  for (int q : x.positions) {
    const Index cx = ModelView::markerCell(q, x.replicate, R), cy = ModelView::markerCell(q, y.replicate, R);
    if (!sameBits(w.knownContribution[cx], w.knownContribution[cy]) ||
        !sameBits(w.shapeFactor[cx], w.shapeFactor[cy]))
      return false;
  }
  return true;
}

bool sameDropout(const MarkerTables& t, int a, int b) {
  const CellRecipe& x = t.recipes[a];
  const CellRecipe& y = t.recipes[b];
  // Compares the scales themselves and not the parameter set indices, so cells of different sets
  // can still share a key.
  return x.kind != CellKind::observedAllele && y.kind != CellKind::observedAllele &&
         sameBits(x.threshold, y.threshold) &&
         sameBits(t.constants->gammaScale[x.parameterSet], t.constants->gammaScale[y.parameterSet]);
}

bool directIsCheaper(Index combinations, Index activeCells, Index patterns) {
  // A cell term costs a special function directly or in a table, and a
  // table adds its layout, shape class and plan per cell and a lookup per
  // combination and cell.
  const double cells = static_cast<double>(activeCells), n = static_cast<double>(combinations);
  const double directCost = n * cells * unitCost::term;
  // The patterns carry the costly terms once each, while every combination still pays a lookup per
  // cell. Tables therefore pay off when the combinations far outnumber the patterns.
  const double tablesCost =
      static_cast<double>(patterns) * unitCost::term + cells * unitCost::tableCell + n * cells * unitCost::lookup;
  return directCost < tablesCost;
}

// The order matters: local states need the recipes, the layout needs the state counts, and the
// shape classes and fill items need the offsets. t keeps pointers to w, model and constants, so
// these must outlive its use.
void prepareMarkerTables(MarkerTables& t, const MarkerWorkSet& w, const ModelView& model,
                         const GammaConstants& constants, TableLimits limits, bool structureRead) {
  t.work = &w;
  t.model = &model;
  t.constants = &constants;
  t.widestItem = 1;
  buildReplicateModels(w, model, t.replicates);
  buildCellRecipes(w, model, t.recipes);
  // The local states and priors, unless t holds those of the same structure.
  const unsigned long long generation = structureRead ? t.structure.generation : t.structure.refresh(model, w.marker);
  if (t.builtGeneration != generation) {
    // Should an allocation throw midway, the 0 stays, and the next preparation rebuilds instead of
    // keeping half-built states or priors.
    t.builtGeneration = 0;  // until both are complete
    findLocalStates(t);
    buildPriorTables(t);
    t.builtGeneration = generation;
  }
  t.cells.assign(t.recipes.size(), CellTable{});
  for (std::size_t c = 0; c < t.recipes.size(); ++c) t.cells[c].stateCount = t.recipeStates[c];

  const Index combinations = std::max(model.combinationCount[w.marker], 1);
  // A table is never larger than the combinations it serves.
  const Index cellLimit = std::min(limits.cellEntries, combinations);
  Index activeCells = 0, patterns = 0;
  for (std::size_t c = 0; c < t.recipes.size(); ++c) {
    // A cell that reads no allele position (a stutter-only position that no
    // allele stutters into) has shape 0 in every combination: it adds
    // nothing and is left out of the sweep.
    t.cells[c].active = !t.recipes[c].positions.empty();
    if (!t.cells[c].active) continue;
    ++activeCells;
    const Index size = patternCount(t.cells[c].stateCount, w.unknownCount, cellLimit);
    // A cell beyond the limit counts one term per combination, the same as it costs when evaluated
    // directly.
    patterns += size < 0 ? combinations : size;
  }
  const bool direct = limits.choice == TableChoice::direct ||
                      (limits.choice == TableChoice::byCost && directIsCheaper(combinations, activeCells, patterns));
  Index total = 0, designatedCapacity = 0;
  // With direct evaluation chosen the loop does not run: all offsets stay -1, and no classes or
  // fill items arise.
  for (std::size_t c = 0; c < t.recipes.size() && !direct; ++c) {
    CellTable& cell = t.cells[c];
    const CellRecipe& recipe = t.recipes[c];
    const Index size = patternCount(cell.stateCount, w.unknownCount, cellLimit);
    // Space is given in recipe order, and a cell that does not fit does not stop later ones. With
    // markerEntries = 100 and sizes 64, 81, 27, the first gets offset 0, the second none, the
    // third offset 64.
    if (size < 0 || total + size > limits.markerEntries) continue;  // evaluated directly
    cell.offset = total;
    cell.size = size;
    total += size;
    // Sizes a spare area for the largest table among the cells with a shape of their own and a
    // height not below the threshold, so that each of these fits.
    if (recipe.ownShape && !(recipe.threshold > recipe.height))
      designatedCapacity = std::max(designatedCapacity, size);
  }
  t.designatedOffset = total;
  t.designatedCapacity = designatedCapacity;
  // Entries from an earlier use may survive the resize, so a table must not be read before all its
  // items are filled.
  t.terms.resize(total + designatedCapacity);
  t.dropins.resize(total + designatedCapacity);
  findShapeClasses(t);
  t.classItemEnd.resize(t.classRepresentative.size());
  Index items = 0;
  for (std::size_t i = 0; i < t.classRepresentative.size(); ++i) {
    const WalkerShape shape = walkerShape(t, t.classRepresentative[i]);
    // Running totals, so that class i owns the items from classItemEnd[i - 1] up to but excluding
    // classItemEnd[i].
    t.classItemEnd[i] = items += shape.items();
    t.widestItem = std::max<Index>(t.widestItem, shape.patternsPerItem());
  }
}

Index fillItemCount(const MarkerTables& t) { return t.classItemEnd.empty() ? 0 : t.classItemEnd.back(); }

void fillItem(MarkerTables& t, Index e, FillScratch& scratch) {
  // The first class whose end lies beyond e. With ends {4, 4, 10}, item 3 belongs to class 0 and
  // item 4 to class 2; a class without items is never chosen.
  const std::size_t i = std::upper_bound(t.classItemEnd.begin(), t.classItemEnd.end(), e) - t.classItemEnd.begin();
  const int representative = t.classRepresentative[i];
  const int memberBegin = i > 0 ? t.classMemberEnd[i - 1] : 0, memberEnd = t.classMemberEnd[i];
  const int keyBegin = i > 0 ? t.classKeyEnd[i - 1] : 0, keyCount = t.classKeyEnd[i] - keyBegin;
  const bool anyObserved = t.classAnyObserved[i] != 0;
  ShapeWalker& walker = scratch.walker;
  // Consecutive items mostly stay within one class, and then the loaded contributions and factors
  // are reused.
  if (walker.t != &t || walker.recipe != representative) walker.setRecipe(t, representative);
  // Converts the marker-wide number to one within the class by subtracting the class's first item.
  const Index item = e - (t.classItemEnd[i] - walker.items());
  walker.setItem(item);
  ThreadVector<double>& dropout = scratch.dropout;
  dropout.resize(keyCount);
  for (int last = 0; last < walker.patternsPerItem(); ++last) {
    const Index pattern = walker.pattern(item, last);
    const double k = walker.shape(last);
    // At or below shapeFloor no special function is evaluated, and the members without an observed
    // peak get the term 0.
    const bool present = k > shapeFloor;
    const double logGammaK = (present && anyObserved) ? logGamma(k) : 0.0;
    for (int j = 0; j < keyCount; ++j)
      dropout[j] = present ? logDropout(t.recipes[t.dropoutKeys[keyBegin + j]], k, *t.constants) : 0.0;
    for (int j = memberBegin; j < memberEnd; ++j) {
      const int member = t.classMembers[j];
      const int group = t.memberDropoutGroup[j];
      const CellTerm term = group < 0 ? cellTerm(t.recipes[member], k, logGammaK, *t.constants, *t.model)
                                      : CellTerm{dropout[group], 0};
      // One pattern index serves all members: equal positions give them equal state numbers and
      // table sizes, so only the offsets differ.
      const Index entry = t.cells[member].offset + pattern;
      t.terms[entry] = term.value;
      t.dropins[entry] = term.dropin;
    }
  }
}

void reserveDesignatedTables(MarkerTables& t, int areas) {
  // The tables of the ordinary cells lie before designatedOffset and keep their values. Growing
  // may move the arrays, so this has to be done before any thread fills or reads them.
  const Index size = t.designatedOffset + t.designatedCapacity * std::max(areas, 1);
  t.terms.resize(size);
  t.dropins.resize(size);
}

Index designatedTableOffset(const MarkerTables& t, int recipe, int area) {
  const CellTable& cell = t.cells[recipe];
  // Either the cell has no table whose patterns could be walked, or its table would run over into
  // the next area.
  if (cell.offset < 0 || cell.size > t.designatedCapacity) return -1;
  return t.designatedOffset + t.designatedCapacity * area;
}

void fillDesignatedItem(MarkerTables& t, const int* recipes, const Index* offsets, int count,
                        const DesignatedCell& designated, Index item, FillScratch& scratch) {
  ThreadVector<const CellRecipe*>& cells = scratch.designated;
  ThreadVector<CellTerm>& terms = scratch.designatedTerms;
  cells.resize(count);
  terms.resize(count);
  // count must be at least 1, since recipes[0] leads the walk, and the offsets must be real ones,
  // not the -1 of designatedTableOffset.
  for (int j = 0; j < count; ++j) cells[j] = &t.recipes[recipes[j]];
  ShapeWalker& walker = scratch.walker;
  if (walker.t != &t || walker.recipe != recipes[0]) walker.setRecipe(t, recipes[0]);
  walker.setItem(item);
  for (int last = 0; last < walker.patternsPerItem(); ++last) {
    const Index pattern = walker.pattern(item, last);
    designatedTerms(cells.data(), count, walker.shape(last), *t.constants, designated, terms.data());
    for (int j = 0; j < count; ++j) {
      t.terms[offsets[j] + pattern] = terms[j].value;
      t.dropins[offsets[j] + pattern] = terms[j].dropin;
    }
  }
}

WalkerShape walkerShape(const MarkerTables& tables, int recipe) {
  WalkerShape shape;
  shape.unknowns = tables.work->unknownCount;
  const CellTable& table = tables.cells[recipe];
  // Depends on the table's offset and size, so the layout must be finished. With L = 3 and U = 3
  // the table has 27 entries and the stride is 9: 9 items of 3 patterns each.
  shape.states = table.stateCount;
  // L^(U-1), the step of the last contributor's state in a table; a cell
  // without a table (L^U beyond the limits) is evaluated directly (directShape).
  shape.stride = (shape.unknowns > 0 && shape.states > 0 && table.offset >= 0) ? table.size / shape.states : 1;
  return shape;
}

void ShapeWalker::setRecipe(const MarkerTables& tables, int r) {
  t = &tables;
  recipe = r;
  cell = &tables.recipes[r];
  const WalkerShape shape = walkerShape(tables, r);
  unknowns = shape.unknowns;
  states = shape.states;
  stride = shape.stride;
  d = cell->positions.size();
  stateCopies = tables.stateCopies.data() + tables.stateCopiesOffset[r];
  mixture = tables.replicates[cell->replicate].unknownMixture.data();
  const int R = tables.work->replicateCount;
  known.resize(d);
  factor.resize(d);
  partial.resize(d);
  // Keeps at least one element, so that expectedShape is handed a real address even for a recipe
  // without positions.
  pre.resize(std::max<std::size_t>(d, 1));
  for (std::size_t i = 0; i < d; ++i) {
    const Index c = ModelView::markerCell(cell->positions[i], cell->replicate, R);
    known[i] = tables.work->knownContribution[c];
    factor[i] = tables.work->shapeFactor[c];
  }
}

// Reads the item as a number in base L, contributor 0 being the lowest digit. With L = 3 and U =
// 3, item 5 sets contributor 0 to state 2 and contributor 1 to state 1, and the last state s makes
// pattern 5 + 9s.
void ShapeWalker::setItem(Index item) {
  for (std::size_t i = 0; i < d; ++i) partial[i] = known[i];
  for (int k = 0; k + 1 < unknowns; ++k) {
    const Index state = item % states;
    item /= states;
    addContributor(k, state, partial.data());
  }
}

// Leaves partial untouched, so after one setItem the last states can be asked for in any order.
double ShapeWalker::shape(int last) {
  // addContributor for the last contributor and the shape factor in one
  // pass, with the same operations.
  double* out = pre.data();
  const double* sums = partial.data();
  const double* factors = factor.data();
  if (unknowns > 0) {
    const int* copies = stateCopies + Index(last) * Index(d);
    const double m = mixture[unknowns - 1];
    for (std::size_t i = 0; i < d; ++i) out[i] = withUnknownCopies(sums[i], m, copies[i]) * factors[i];
  } else {
    for (std::size_t i = 0; i < d; ++i) out[i] = sums[i] * factors[i];
  }
  return expectedShape(*cell, out);
}

void ShapeWalker::addContributor(int k, Index state, double* shapes) const {
  const int* copies = stateCopies + state * Index(d);
  for (std::size_t i = 0; i < d; ++i) shapes[i] = withUnknownCopies(shapes[i], mixture[k], copies[i]);
}

// Follows each genotype to its local state and from there to the copies at position i, so it needs
// the local states but no table.
double directShape(const MarkerTables& t, int recipe, const int* genotypes, double* pre) {
  const CellRecipe& cell = t.recipes[recipe];
  const MarkerWorkSet& w = *t.work;
  const std::size_t d = cell.positions.size();
  const int U = w.unknownCount, R = w.replicateCount;
  // Without unknown contributors there are no local states to read.
  const int* local = U > 0 ? t.localState.data() + static_cast<std::size_t>(recipe) * w.genotypeCount : nullptr;
  const int* copies = U > 0 ? t.stateCopies.data() + t.stateCopiesOffset[recipe] : nullptr;
  const double* mixture = t.replicates[cell.replicate].unknownMixture.data();
  for (std::size_t i = 0; i < d; ++i) {
    const Index c = ModelView::markerCell(cell.positions[i], cell.replicate, R);
    double v = w.knownContribution[c];
    // Contributors are added in ascending order and the factor is applied after the sum. Another
    // order could round differently and break the bit-for-bit agreement with the tables.
    for (int k = 0; k < U; ++k)
      v = withUnknownCopies(v, mixture[k], copies[Index(local[genotypes[k]]) * Index(d) + Index(i)]);
    pre[i] = v * w.shapeFactor[c];
  }
  return expectedShape(cell, pre);
}

}  // namespace pellorin
