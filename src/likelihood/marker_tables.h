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

#include "interface/model.h"
#include "likelihood/cell_model.h"
#include "likelihood/gamma_constants.h"
#include "likelihood/marker_work_set.h"

namespace pellorin {

struct CellTable {
  int stateCount = 0;  // L: distinct local states among the marker's genotypes
  Index offset = -1;   // first entry in MarkerTables::terms; -1: evaluated directly
  Index size = 0;      // L^U entries
  bool active = true;  // some entry adds a non-zero term or counts a drop-in
};

// Cells whose expected shape is the same function of the pattern: the same
// positions and stutter steps, and bit for bit the same known contributions,
// shape factors and mixture proportions (replicates on one parameter set
// without differing degradation). Each pattern's shape, its lgamma and its
// drop-out probability per threshold and scale are evaluated once for all.
struct ShapeClass {
  int representative = 0;
  std::vector<int> members;        // recipes, the representative first
  std::vector<int> dropoutGroup;   // per member: index into dropoutKeys, -1 if observed
  std::vector<int> dropoutKeys;    // a member recipe per distinct threshold and scale
  bool anyObserved = false;
};

struct MarkerTables {
  const MarkerWorkSet* work = nullptr;
  const ModelView* model = nullptr;
  const GammaConstants* constants = nullptr;

  std::vector<ReplicateModel> replicates;
  std::vector<CellRecipe> recipes;  // every cell, in the order its term is added
  std::vector<CellTable> cells;     // parallel to recipes
  std::vector<ShapeClass> classes;
  std::vector<int> localState;      // [recipe * G + g]
  std::vector<int> stateCopies;     // per recipe, L * positions copies, state-major
  std::vector<Index> stateCopiesOffset;

  std::vector<double> terms;
  std::vector<std::uint8_t> dropins;
  Index designatedOffset = 0;  // spare entries for a designated cell's table
  Index designatedCapacity = 0;

  // Priors: contributor k's table holds G * (2k+1)^2 values, [g][ca][cb].
  std::vector<double> priors;
  std::vector<Index> priorOffset;
  std::vector<std::uint8_t> alleleDraws;  // [g * A + q]: copies of q in genotype g's allele pair
  std::vector<int> firstAllele, secondAllele;
};

// Builds every table of the marker; the cell terms are evaluated on up to
// `threads` threads.
MarkerTables buildMarkerTables(const MarkerWorkSet& w, const ModelView& model,
                               const GammaConstants& constants, int threads);

// Fills the spare entries with the designated cell's terms and returns
// their offset, or -1 when the cell is evaluated directly.
Index buildDesignatedTable(MarkerTables& tables, int recipe, const DesignatedCell& designated,
                           int threads);

// The shape-dependent term of a cell for one combination, evaluated from the
// genotypes themselves (cells without a table). scratch holds at least
// positions * (U + 1) doubles' worth of ints and doubles.
CellTerm directTerm(const MarkerTables& tables, int recipe, const int* genotypes,
                    const DesignatedCell* designated, std::vector<int>& copies,
                    std::vector<double>& pre);

}  // namespace pellorin
