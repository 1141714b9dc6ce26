// The work of loglikGamma_cumprob: for every observed allele cell of every
// marker (height not below its threshold, or either value NaN), the marker
// likelihood, the sum over the marker's combinations of prior times
// likelihood, with that cell's term replaced by its interval probability:
// P(T - 1 < X <= x) for the cell's expected shape, x the caller's upper
// bound when above 1e-30 and the cell's own height otherwise; a cell
// without a present shape is a drop-in with the caller's cumulative drop-in
// term (cell_model.h, designatedTerm). That cell is the sum's "designated
// cell"; every other cell keeps its ordinary term.
//
// How a designated cell is evaluated. Its term is a function of the same
// local state as its ordinary term (the copies on its position and its
// stutter parents), so it is tabulated like one:
// - tables: each designated cell has a table of its own in a spare area of
//   its marker's tables (marker_tables.h, reserveDesignatedTables), filled
//   by the walker that fills the ordinary tables, from the same shapes; the
//   cells of one position in replicates with the same shape function,
//   threshold and gamma scale are filled together, F(T - 1) formed once;
// - direct: a cell without a table of its own (its marker's cell is
//   evaluated directly, or its table is larger than the spare area) takes
//   its term from the combination's own shape (directShape), with the same
//   operations;
// - the allele-count path (allele_count/allele_count_sum.h): a marker the path
//   takes sums each designated cell through the path with the cell's table
//   in place of its ordinary one, starting from the marker's own run (without
//   a designated cell) and taking that run's factors at every step that does
//   not read the cell. A total that the path finds near or below the
//   smallest normal double, or that it gives back, is swept instead.
// The sweep (evaluate_combination.h, DesignatedSet) evaluates each
// combination's cell terms once for all designated cells of a marker and
// replaces one term per designated cell, so each cell's value is the sum
// that its own sweep would form: the same terms, the same chunks, added in
// the same order, whatever the thread count and whichever cells share the
// region.
#pragma once

#include "base/model.h"
#include "allele_count/allele_count_sum.h"
#include "parallel/team.h"

namespace pellorin {

// Writes the designated sum of every observed cell into cumulativeLik at
// the cell's host index, on the call's workers (the worker-count rule
// applied, parallel/worker_count.h); other cells keep their values. use
// chooses the allele-count path (the entry point lets the structure
// decide).
void cumulativeLikelihoods(const ModelView& model, double heightUpperBound, const double* dropinLogCumulative,
                           double* cumulativeLik, AlleleCountSumUse use, const Workers& workers);

}  // namespace pellorin
