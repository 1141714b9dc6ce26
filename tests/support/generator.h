// Seeded models for the differential tests and the benchmarks.
//
// generateModel(seed) gives a random model that meets every precondition of
// the flat host interface and is small enough to evaluate exhaustively in
// well under a millisecond or so. Across seeds it reaches: several markers
// whose slices lie in every flat array with gaps of garbage between them
// (and sometimes in reverse marker order), 0 to 4 unknown and 0 to 2 known
// contributors per marker, 0 to 3 replicates, several parameter sets chosen
// per replicate, stutter of both types into allele and stutter-only
// positions (parents with several relations, stutter-only parents, a
// position stuttering into itself), theta with typed counts, typed
// relatives with IBD triples, degradation, peaks below, exactly at and
// above the threshold, NaN heights, drop-in, per-cell layouts over the
// alleles only or over every position, and combinationOffset blocks with
// gaps (sometimes overlapping). A few percent of the models carry extreme
// values (zero or negative parameters, zero denominators) whose NaN and
// infinite results must still agree.
//
// benchmarkWorkload(name) builds the workloads "small", "medium", "large",
// "related", the casework shapes "known2" (both contributors known),
// "unknown1" .. "unknown3" (one known and one to three unknowns) and "large4"
// (the shape of "large" with fewer alleles drawn), and, with one known and
// four to six unknown contributors, "many4", "many5" and "many6", with
// realistic values and peak heights simulated from the
// model itself (true genotypes drawn from the frequencies, expected heights,
// gamma noise, the detection threshold), from a fixed seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "support/host_model.h"

namespace pellorin::test {

struct GeneratorOptions {
  // Typed counts and totals that are not whole numbers (the host normally
  // passes whole numbers).
  bool fractionalTypedCounts = false;
  // Upper bound on combinationCount of a marker.
  int maxCombinations = 256;
  // More alleles per marker, for markers with thousands of combinations
  // (raise maxCombinations with it).
  bool largeMarkers = false;
};

HostModel generateModel(std::uint64_t seed, const GeneratorOptions& options = {});

// The one-marker, one-unknown, two-allele example with closed-form results:
// allcomb1 about -15.03457, allcomb2 slots about -19.72459, -15.05312,
// -19.72459, cumprob cells about 2.11953e-4 (dropinLogCumulative -1).
HostModel workedExampleModel();

// Number of slots the allcomb2 output array needs (every block plus slack).
std::size_t combinationSlotCount(const HostModel& h);
// Number of slots the cumprob output array needs (the per-cell arrays' length).
std::size_t cellSlotCount(const HostModel& h);
// Total number of combinations over all markers.
long long totalCombinations(const HostModel& h);

// The names above.
const std::vector<std::string>& benchmarkWorkloadNames();
HostModel benchmarkWorkload(const std::string& name);

// Human-readable dump of every array, for reproducing a failure.
void dumpModel(std::ostream& os, const HostModel& h);

}  // namespace pellorin::test
