// Validation of a host model, one marker at a time.
//
// No lengths travel with the host arrays, so an array that is too short
// cannot be detected. What can be detected is every host value that the
// library would use as an index into its own vectors or into a host array,
// or as a divisor: a count that contradicts the contributor entries, a
// genotype, allele position, stutter relation or parameter set out of
// range, a negative count or offset, a marker whose combinations would
// divide by a genotype count of zero, and a NaN or infinite parameter of a
// replicate (a mixture proportion, peak mean, cv, degradation base, stutter
// proportion or drop-in probability), which would turn the replicate's
// expected shapes into NaN and so, silently, into drop-ins. Such a value is refused with
// std::invalid_argument, whose message names the argument, its index, the
// marker and the bound, for example
//   "genotypeAlleles[17] = 9 at marker 2 is not below alleleCount 6",
//   "peakCv[1] = NaN at marker 0 is not a finite number".
//
// Call order. validateMarker(model, m) belongs right before the marker's
// work set is built, since filling the work set already reads through
// these values. A size that the preparation itself refuses with the length
// error (a negative knownCount, unknown count, contributorCount or
// alleleCount, or a cell count R * P outside 0 .. INT_MAX) is left to the
// preparation: validateMarker then checks nothing and returns, so that the
// length error keeps its precedence. The checks read only the marker's
// scalars and the entries its index formulas name, and cost work in
// proportion to the marker's contributors, genotypes, replicates and stutter
// relations, nothing per combination.
#pragma once

#include "base/model.h"

namespace pellorin {

// Refuses a malformed marker m with std::invalid_argument (see above).
void validateMarker(const ModelView& model, int m);

// For loglikGamma_allcomb2 only, which writes marker m's block of
// combinationCount[m] slots from combinationOffset[m] on: refuses a
// negative offset, or a block that reaches past the int range, when the
// marker has combinations. Call it with validateMarker.
void validateCombinationBlock(const ModelView& model, int m);

}  // namespace pellorin
