// A marker's total, the sum over every genotype combination of the unknown
// contributors of prior times exp(log-likelihood), formed without visiting
// the combinations: a sum over the allele copies each unknown contributor
// puts on each allele position, one position at a time (variable
// elimination).
//
// Why it is the same sum. When the genotype table holds every unordered
// pair of the marker's alleles once, a contributor's genotype is exactly a
// vector of copies over the alleles that adds up to 2, so a combination is
// one such vector per unknown contributor. Both factors of a combination's
// value are then local in the positions:
// - Prior. Without typed relatives the chained Balding-Nichols prior is a
//   product over the 2U allele draws. Draw j has the denominator
//   (n0 + j - 1) theta + 1 whatever allele it draws, and the draws of
//   allele z get the numerators (1 - theta) p_z + (x_z + c) theta with
//   c = 0, 1, .., N_z - 1 in whatever order they come (N_z the unknowns'
//   copies of z together), and each heterozygote adds a factor 2. So the
//   prior is C * prod_z F_z(N_z) * 2^heterozygotes, fractional typed
//   counts included.
// - Evidence. A cell's term depends only on the copies that each unknown
//   contributor puts on the cell's positions (its own and its allele
//   stutter parents): the marker's term tables (marker_tables.h) already
//   hold it by that local pattern, filled by the enumeration's own cell
//   code, and this path reads the same tables. Drop-in: every unexplained
//   peak contributes log q_r to its cell's factor, and one bit per
//   replicate, "an unexplained peak was seen", carried in the state, lets
//   the end multiply 1 - q_r exactly where no peak was unexplained.
//
// The method. Allele positions are introduced in an order chosen from the
// stutter structure (ladder stutter in repeat order keeps at most two
// positions open). The state holds, per unknown contributor, how many of
// its two alleles are placed so far and its copies on the open positions
// (positions a later cell still reads), plus the replicates' drop-in bits;
// a state's value is the sum over every partial assignment that reaches
// it. A step introduces one position: every contributor places 0, 1 or 2
// more copies there, the position's prior factor F_z and the heterozygote
// factors are applied, every cell whose positions are now all placed
// multiplies in its factor, and positions no later cell reads are summed
// out. After the last position the states where every contributor holds
// two alleles carry the total. With ladder stutter a state has about 10^U
// entries per drop-in pattern, against (A(A+1)/2)^U combinations.
//
// A typed relative of the first unknown contributor: its prior sees only
// the typed alleles, so its genotype g is enumerated around the path, which
// sums over the others with g's alleles among the typed ones and its local
// state fixed in every term pattern; the marker's total is the sum over g
// of its prior times that. A relative of a later unknown is left to the
// enumeration: that prior depends on the earlier unknowns' draws of its
// alleles, which the path does not keep.
//
// Numerics. Every factor table is divided by its largest entry (a cell
// factor is exp(terms - their largest sum)), and after every step the state
// is scaled by a power of two (exact) so that its largest entry lies in
// [0.5, 1); the logarithms of all divisors are added back at the end. All
// values are non-negative, so rounding is relative and small; but a
// destination entry adds about 3^U sources in one running sum, and a plain
// sum drops every term below half an ulp of it, always downwards (up to
// 1e-12 of the total with six to eight unknowns). With six unknowns or
// more each sum therefore carries its rounding errors (Fast2Sum), added to
// it after the step: the total is then within about 1e-14 of a long-double
// sum of the enumeration's own combination values, as the enumeration is;
// with fewer, plain sums stay about 1e-13. The other loss is underflow of
// products that are negligible next to the state's largest entry. The path bounds that loss (every
// product can lose at most a subnormal's worth, and no completion can
// amplify an entry by more than the number of completions times 2^U).
// Where the bound is not below 2^-50 of the total, or a state underflows
// altogether, the states that lead to the total lie beyond the doubles'
// range below the state's largest entry: at a cv of 0.01 (or a mean of
// 10 or 10^5 with it) one step's cell factors lie thousands of e-folds
// apart, and the partial assignments that the first steps favour are the
// ones the later cells rule out. The path then takes the marker again in
// its wide run: every state and factor entry carries a binary exponent of
// its own (a factor table entry exp(r) below the normal doubles is
// 2^e exp(r - e ln 2)), a destination keeps the exponent of its largest
// term so far and adds every term at it (ldexp, exact or below its
// precision), and after every step each entry is brought into [0.5, 1)
// and the largest exponent taken out into the scale. Its only loss is an
// entry below 2^-(2^24) of its state's or table's largest, bounded as
// above; it costs about three plain runs, against the enumeration's tens.
// A factor that is negative, NaN or infinite (parameter values outside the
// model), or a total of 0, gives the marker back to the enumeration, whose
// own rules for infinities and NaN apply. Both evaluate the same sum, so
// the value agrees either way.
//
// Threads. The combined factor table of a step is filled in parallel, one
// entry per pattern. A step's transitions are split by the destination
// states of the two outermost unknown contributors: every destination
// entry is written by one thread only, always adding its sources in the
// same order, so the result is bit-identical for any thread count. Markers
// whose steps are too short to share run side by side instead, one per
// thread (runAlleleCountSums).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

#include "base/model.h"
#include "likelihood/marker_tables.h"
#include "likelihood/marker_work_set.h"
#include "parallel/team.h"

namespace pellorin {

// Whether a marker may take this path: where it applies and is expected to
// be cheaper than the enumeration (automatic), wherever it applies (always,
// for tests and benchmarks), or never. A structural switch of the library's
// own callers, not a parameter of the host interface.
enum class AlleleCountSumUse : std::uint8_t { automatic, always, never };

// Why a marker is enumerated instead.
enum class AlleleCountSumFallback : std::uint8_t {
  none,              // the path applies
  disabled,          // AlleleCountSumUse::never
  noUnknown,         // no unknown contributor
  combinationCount,  // combinationCount is not genotypeCount^U
  genotypeTable,     // not every unordered allele pair exactly once, or a count row disagrees
  relative,          // an unknown contributor other than the first has a typed relative
                     // (or the only one has)
  memory,            // a state, a step table or the term tables beyond AlleleCountSumLimits
  costlier,          // automatic only: the enumeration is expected to be cheaper
};

// Memory bound of the path (entries; doubles for the states and step
// tables, a double and a byte per term).
struct AlleleCountSumLimits {
  Index stateEntries = Index(1) << 23;  // one state vector (two are held)
  Index stepEntries = Index(1) << 23;   // one step's combined factor table
  Index termEntries = Index(1) << 24;   // the cell-term tables of the marker
};

// One contributor's move in a step: from a state before it to a state after
// it, placing `draws` copies on the step's position.
struct AlleleCountMove {
  int from = 0, to = 0;
  int local = 0;   // the contributor's copies on the step's cell positions
  int weight = 0;  // draws * (U + 1) + heterozygote: index into the weight table
};

struct AlleleCountStep {
  int position = 0;                // allele introduced
  std::vector<int> cellPositions;  // positions the step's cells read, ascending
  std::vector<int> cells;          // recipes whose factors the step applies
  int statesBefore = 0, statesAfter = 0, localStates = 0;  // per contributor
  std::vector<AlleleCountMove> moves;  // by destination, then source, then draws
  std::vector<int> movesEnd;           // per destination: end of its moves
  Index transitions = 0;               // moves^U: joint moves of all contributors
};

struct AlleleCountSumPlan {
  AlleleCountSumFallback fallback = AlleleCountSumFallback::disabled;
  bool applies() const { return fallback == AlleleCountSumFallback::none; }
  int unknowns = 0, replicates = 0;
  // The first unknown contributor has a typed relative: its genotype is
  // enumerated around the path, which sums over the others.
  bool relativeFirst = false;
  int pathUnknowns = 0;  // the unknowns the steps sum over
  std::vector<AlleleCountStep> steps;
  TableLimits tableLimits;  // limits under which every cell of the marker has a table
  Index termEntries = 0;    // the entries of those tables
  double pathCost = 0.0, enumerationCost = 0.0;  // rough operation counts
};

// Whether the path is ruled out without the marker's structure (the path
// never used, no unknown contributor, or under automatic use a marker that
// the enumeration evaluates in less than the path's fixed cost): the
// fallback that says so, or none when only a plan can tell.
AlleleCountSumFallback screenAlleleCountSum(const MarkerWorkSet& w, const ModelView& model, AlleleCountSumUse use);

// Decides from the marker's structure alone (dimensions, genotype table,
// relatives, stutter relations, replicates) whether the path applies, and
// plans its steps.
AlleleCountSumPlan planAlleleCountSum(const MarkerWorkSet& w, const ModelView& model,
                                      AlleleCountSumUse use, AlleleCountSumLimits limits = {});

// The logarithm of the marker's total from its filled tables (built under
// plan.tableLimits), on teams of up to workers.widest threads; nothing
// when the values leave the path's safe range (see Numerics) and the
// enumeration must decide. A designated cell (the interval
// probability of loglikGamma_cumprob) reads its terms from its own table,
// filled for it (fillDesignatedItem).
struct DesignatedTable {
  int recipe = -1;     // -1: none
  Index offset = -1;   // its first entry in the terms
};
std::optional<double> alleleCountLogSum(const AlleleCountSumPlan& plan, const MarkerTables& tables,
                                        const Workers& workers, DesignatedTable designated = {});

// The same total from the wide run alone (path.h, wideLogSum), without a
// designated cell, the same as alleleCountLogSum's to rounding (its own
// where the plain run underflows throughout). Nothing where the wide run
// leaves the path's range.
std::optional<double> wideAlleleCountLogSum(const AlleleCountSumPlan& plan, const MarkerTables& tables,
                                            const Workers& workers);

// The totals of a marker's designated cells (loglikGamma_cumprob), each
// read from its own filled table: cells[i] gives logSums[i], as
// alleleCountLogSum gives it. A light marker's cells are summed side by
// side, one per thread, the others one after another on all the threads.
// The cells start from the marker's run without a designated cell, kept at
// their entry steps with its step factors, within these bounds (beyond
// them a cell takes its own steps).
struct SharedStartLimits {
  std::size_t runDoubles = std::size_t(1) << 23;     // the kept runs' states together
  std::size_t factorEntries = std::size_t(1) << 21;  // the kept steps' factor tables together
};
void alleleCountDesignatedSums(const AlleleCountSumPlan& plan, const MarkerTables& tables,
                               const std::vector<DesignatedTable>& cells, const Workers& workers,
                               std::vector<std::optional<double>>& logSums, SharedStartLimits limits = {});

// The same for the designated cells of several markers at once: cells[i]
// gives logSums[i]. Light cells, of any marker, side by side.
struct DesignatedSumTask {
  const AlleleCountSumPlan* plan = nullptr;
  const MarkerTables* tables = nullptr;
  DesignatedTable cell;
};
void alleleCountDesignatedSums(const std::vector<DesignatedSumTask>& cells, const Workers& workers,
                               std::vector<std::optional<double>>& logSums, SharedStartLimits limits = {});

// One marker for runAlleleCountSums: its plan, its tables (prepared under
// the plan's tableLimits), and where its total goes.
struct AlleleCountSumTask {
  const AlleleCountSumPlan* plan = nullptr;
  MarkerTables* tables = nullptr;  // filled here
  std::optional<double>* logSum = nullptr;
  std::exception_ptr error;        // what filling or summing the marker threw
};

// Fills the tables and sums every task's marker on up to workers.widest
// threads:
// first every marker's term tables, each thread taking the next batch of
// any marker's patterns; then the sums, markers whose path is light side
// by side, one per thread (their steps share badly), the others one after
// another, each on all the threads. Nothing thrown leaves: a task keeps its own
// failure.
void runAlleleCountSums(std::vector<AlleleCountSumTask>& tasks, const Workers& workers);

}  // namespace pellorin
