// Estimated nanoseconds of one thread per unit of work, roughly, as
// measured on the casework shapes (bench/special_floor.cpp records one
// call's special functions and times them on their own). Read by the
// tables' choice between tables and direct evaluation
// (likelihood/marker_tables.cpp), the estimates of the sweeps, the
// preparation and the allele-count path's run and schedule, and through
// them the team rule (parallel/team.h). Here, in the lowest layer, so that
// every layer reads them from below; they change no result, only how work
// is done and shared.
#pragma once

namespace pellorin {

// Estimated nanoseconds of one thread per unit of work.
namespace unitCost {
// A cell term evaluated directly: one special function (exp, lgamma or
// pgamma; 54 to 84 ns each on the casework shapes).
inline constexpr double term = 60.0;
// A table's layout, shape class and plan, per cell.
inline constexpr double tableCell = 40.0;
// A table lookup, per combination and cell.
inline constexpr double lookup = 2.0;
// A combination's fixed part in a sweep (decoding, prior, result).
inline constexpr double combination = 10.0;
// A filled pattern of a term table: its special functions and the walk to
// it.
inline constexpr double fillPattern = 200.0;
// An entry of the allele-count path's factor or term tables.
inline constexpr double pathEntry = 120.0;
// A joint move of the allele-count path.
inline constexpr double pathMove = 15.0;
// A cell's preparation: a fixed part, and per genotype where the marker
// has unknowns (its local states).
inline constexpr double preparedCell = 500.0;
inline constexpr double preparedGenotype = 20.0;
}  // namespace unitCost

}  // namespace pellorin
