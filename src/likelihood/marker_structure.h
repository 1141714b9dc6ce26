// The structure of a marker: the host values that its local states and its
// prior tables are built from, and nothing else.
//
// An optimiser calls the same model over and over with only the parameters
// changed (mixture proportions, peak mean and cv, degradation, stutter
// proportions, thresholds, drop-in), while the genotype tables, the stutter
// relations, the frequencies, typed counts, theta and relatives stay the
// same. The tables a marker's structure gives can then be kept from one
// call to the next: they are reused only when every value they were built
// from is the same, compared in full (integers by value, doubles bit for
// bit), never on a hash or a sample.
#pragma once

#include <vector>

#include "base/model.h"

namespace pellorin {

struct MarkerStructure {
  std::vector<int> integers;
  std::vector<double> reals;  // compared bit for bit
};

// Marker m's structure, into s (its storage is reused): contributorCount,
// alleleCount, positionCount, replicateCount, genotypeCount,
// stutterRelationCount, the marker's knownGenotype and relativeGenotype
// entries, its genotype table and allele-count matrix, its stutter
// relations (from and to: their types only give proportions), then theta, the typed total, the allele
// frequencies, the typed counts and the IBD triple of every unknown
// contributor with a typed relative. The counts and entries come first
// and give the lengths of everything after them, so two structures are the
// same exactly when their vectors are. Reads only entries that validation
// has checked, so call it after validateMarker.
void readMarkerStructure(MarkerStructure& s, const ModelView& model, int m);

// Whether a and b hold the same values, doubles compared bit for bit.
bool sameStructure(const MarkerStructure& a, const MarkerStructure& b);

// The one cache of what a marker's structure gives, kept with the marker's
// storage from one call to the next: the structure last read, and a
// generation that changes whenever a structure read differs from it. What
// is built from the structure (the tables' local states and priors, the
// allele-count path's plan) records the generation it was built at and is
// kept while the generation is the same, that is while every structure read
// since was the same as the one it was built from, compared in full.
struct StructureCache {
  MarkerStructure kept, read;
  unsigned long long generation = 0;  // of `kept`; 0: nothing read yet

  // Reads marker m's structure; returns the generation of the structure
  // read.
  unsigned long long refresh(const ModelView& model, int m);
};

}  // namespace pellorin
