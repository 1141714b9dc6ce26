// Tables of a marker's cell terms and genotype priors, by pattern.
//
// The term a cell adds to the log-likelihood depends on the unknown
// genotypes only through the allele copies each genotype puts on the cell's
// positions (its own and its stutter parents'). The distinct copy vectors of
// the marker's genotypes are the cell's local states; a combination's
// pattern for the cell is the local state of every unknown contributor,
// pattern index sum_k state_k * L^k. Each pattern's term is evaluated once,
// by the same arithmetic a direct evaluation would do, so a lookup gives the
// same bits as evaluating the combination from scratch. A cell whose table
// would be too large is evaluated directly for every combination instead.
//
// The prior of unknown contributor k depends on its genotype and on how many
// copies of its two alleles the earlier unknown genotypes drew (each draw
// adds 1.0 to the working count in turn, so the working count after j draws
// is the same double whatever the order); it is tabulated over those counts.
#pragma once

#include <cstdint>
#include <vector>

#include "base/model.h"
#include "likelihood/cell_model.h"
#include "likelihood/gamma_constants.h"
#include "likelihood/marker_structure.h"
#include "likelihood/marker_work_set.h"
#include "base/cache_line_allocator.h"

namespace pellorin {

struct CellTable {
  int stateCount = 0;  // L: distinct local states among the marker's genotypes
  Index offset = -1;   // first entry in MarkerTables::terms; -1: evaluated directly
  Index size = 0;      // L^U entries
  bool active = true;  // false: the cell reads no allele position and adds nothing
};

// Shape classes: cells whose expected shape is the same function of the
// pattern: the same positions and stutter steps, and bit for bit the same
// known contributions, shape factors and mixture proportions (replicates on
// one parameter set without differing degradation). Each pattern's shape,
// its lgamma and its drop-out probability per threshold and scale are
// evaluated once for all members. Held flat: class i's members are
// classMembers[classMemberEnd[i-1] .. classMemberEnd[i]-1], the
// representative first, and its drop-out keys (a member recipe per distinct
// threshold and scale) dropoutKeys[classKeyEnd[i-1] .. classKeyEnd[i]-1].
struct MarkerTables {
  const MarkerWorkSet* work = nullptr;
  const ModelView* model = nullptr;
  const GammaConstants* constants = nullptr;

  std::vector<ReplicateModel> replicates;
  std::vector<CellRecipe> recipes;  // every cell, in the order its term is added
  std::vector<CellTable> cells;     // parallel to recipes
  std::vector<int> classRepresentative;  // per class
  std::vector<std::uint8_t> classAnyObserved;
  std::vector<int> classMemberEnd, classKeyEnd;
  std::vector<int> classMembers;
  std::vector<int> memberDropoutGroup;  // per member: index among its class's keys, -1 if observed
  std::vector<int> dropoutKeys;
  std::vector<Index> classItemEnd;  // fill items of classes 0 .. i, for fillItem
  // Scratch of the preparation.
  std::vector<int> recipeClass, hashSlots;
  std::vector<std::uint64_t> classHash, stateKeys;
  std::vector<int> tuple, codeState;
  std::vector<double> priorCounts;
  Index widestItem = 1;             // most patterns of one fill item
  // Built from the marker's structure alone (see marker_structure.h): kept
  // from one preparation to the next while the structure is the same.
  std::vector<int> localState;      // [recipe * G + g]
  std::vector<int> stateCopies;     // per recipe, L * positions copies, state-major
  std::vector<Index> stateCopiesOffset;
  std::vector<int> recipeStates;    // per recipe, L

  std::vector<double> terms;
  std::vector<std::uint8_t> dropins;
  Index designatedOffset = 0;  // spare entries for a designated cell's table
  Index designatedCapacity = 0;

  // Priors: contributor k's table holds G * (2k+1)^2 values, [g][ca][cb].
  std::vector<double> priors;
  std::vector<Index> priorOffset;
  std::vector<std::uint8_t> alleleDraws;  // [g * A + q]: copies of q in genotype g's allele pair
  std::vector<int> firstAllele, secondAllele;

  // The marker's structure, and the generation of it that the local states
  // and priors above were built at, when they are complete (0: none).
  StructureCache structure;
  unsigned long long builtGeneration = 0;
};

// Whether a marker's cells get tables: by the estimated cost of filling
// them against evaluating every combination's cells directly (a marker
// with few combinations is cheaper without), or always, or never. The bits
// of every result are the same either way.
enum class TableChoice : std::uint8_t { byCost, tables, direct };

// How large a cell's table, and all of a marker's tables together, may
// grow (entries); a cell beyond them is evaluated directly.
struct TableLimits {
  Index cellEntries = Index(1) << 20;
  Index markerEntries = Index(1) << 23;
  TableChoice choice = TableChoice::byCost;
};

// L^U, the patterns of a cell with L local states, or -1 beyond limit.
Index patternCount(Index states, int unknowns, Index limit);

// True when a marker's cells are cheaper evaluated directly for each of
// its `combinations`: `patterns` is the sum over its active cells of their
// patterns (L^U), `activeCells` their number.
bool directIsCheaper(Index combinations, Index activeCells, Index patterns);

// Everything of the marker's tables but their cell terms: recipes, local
// states, priors, shape classes and the layout of the terms; into t, whose
// storage is reused. The local states and priors that t holds are kept
// instead of rebuilt when they were built from the same structure as the
// marker's (t.structure: the same values, compared in full): the same
// values either way. structureRead: the caller has just refreshed
// t.structure for this preparation, so that it is not read again.
void prepareMarkerTables(MarkerTables& t, const MarkerWorkSet& w, const ModelView& model,
                         const GammaConstants& constants, TableLimits limits = {}, bool structureRead = false);

// The cell terms are filled item by item, items 0 .. fillItemCount - 1, on
// any threads in any order; an item writes a few patterns of one class.
// Items a thread takes at a time: an item's patterns lie a stride apart, so
// a batch writes runs of consecutive entries, long enough that threads
// seldom share a cache line.
inline constexpr Index fillBatch = 64;
struct FillScratch;
Index fillItemCount(const MarkerTables& tables);
void fillItem(MarkerTables& tables, Index item, FillScratch& scratch);

// A designated cell's table has its own area of spare entries, one area
// per cell designated at once: areas 0 .. areas-1 after reserveDesignatedTables.
void reserveDesignatedTables(MarkerTables& tables, int areas);
// The offset of area `area` for the cell, or -1 when the cell is evaluated
// directly.
Index designatedTableOffset(const MarkerTables& tables, int recipe, int area);
// Fills the designated cells' terms of one item (walkerShape(tables,
// recipes[0]).items() of them) into their areas at offsets: count cells
// with the same shape function, threshold and gamma scale, whose terms
// share their special functions (designatedTerms).
void fillDesignatedItem(MarkerTables& tables, const int* recipes, const Index* offsets, int count,
                        const DesignatedCell& designated, Index item, FillScratch& scratch);

// How a cell's patterns are walked: items() items of patternsPerItem()
// patterns each (see ShapeWalker).
struct WalkerShape {
  int unknowns = 0;
  Index states = 0, stride = 1;
  Index items() const { return unknowns == 0 ? 1 : (states == 0 ? 0 : stride); }
  int patternsPerItem() const { return unknowns == 0 ? 1 : static_cast<int>(states); }
};
struct MarkerTables;
WalkerShape walkerShape(const MarkerTables& tables, int recipe);

// Walks the expected shapes of one cell over its patterns, an item at a
// time: an item fixes the states of unknown contributors 0 .. U-2, and the
// last contributor's state runs over 0 .. L-1 (pattern item + s * L^(U-1)).
// The pre-stutter shapes are summed over the contributors in their order,
// so the sums over the fixed ones are formed once per item and the last
// contributor adds its own term, with the same operations, per pattern.
// directShape computes the same shape from a combination's genotypes.
struct ShapeWalker {
  const MarkerTables* t = nullptr;
  const CellRecipe* cell = nullptr;
  int recipe = -1;
  int unknowns = 0;
  Index states = 0, stride = 1;
  std::size_t d = 0;
  const int* stateCopies = nullptr;  // state-major, d copies per state
  const double* mixture = nullptr;   // per unknown contributor
  ThreadVector<double> known, factor, partial, pre;  // written per pattern by one thread

  void setRecipe(const MarkerTables& tables, int recipe);
  // Items of the recipe and patterns per item.
  Index items() const { return unknowns == 0 ? 1 : (states == 0 ? 0 : stride); }
  int patternsPerItem() const { return unknowns == 0 ? 1 : static_cast<int>(states); }
  Index pattern(Index item, int last) const { return item + last * stride; }
  void setItem(Index item);
  // Expected shape with the last contributor in state `last`.
  double shape(int last);

 private:
  void addContributor(int k, Index state, double* shapes) const;
};

// A thread's scratch while it fills tables.
struct FillScratch {
  ShapeWalker walker;
  ThreadVector<double> dropout;
  ThreadVector<const CellRecipe*> designated;
  ThreadVector<CellTerm> designatedTerms;
};

// The expected shape of a cell without a table for one combination, from
// the genotypes themselves, with the same operations as the walker: each
// position's pre-stutter shape sums the known contribution and the unknown
// contributors' in their order, times the shape factor. pre holds a value
// per position of the recipe.
double directShape(const MarkerTables& tables, int recipe, const int* genotypes, double* pre);

// Whether recipes a and b have the same expected shape in every
// combination: the same positions and stutter steps, and bit for bit the
// same known contributions, shape factors and mixture proportions.
bool sameShapeFunction(const MarkerTables& tables, int a, int b);
// Whether, given the same shape, a and b have the same drop-out term: both
// without an observed peak, with the same threshold and gamma scale.
bool sameDropout(const MarkerTables& tables, int a, int b);

}  // namespace pellorin
