/*
 * Decides whether what was built from a marker's structure can be kept. StructureCache::refresh
 * flattens the host values into an integer and a real vector, compares them with the kept pair,
 * and moves to a new generation only when they differ.
 */
#include "likelihood/marker_structure.h"

#include <utility>

#include <cstring>

namespace pellorin {

namespace {

// from[offset .. offset + count - 1], the entries of one host slice.
template <class T>
void append(std::vector<T>& to, const T* from, Index offset, Index count) {
  // With a count of 0 or less the source pointer is not touched.
  if (count > 0) to.insert(to.end(), from + offset, from + offset + count);
}

}  // namespace

void readMarkerStructure(MarkerStructure& s, const ModelView& model, int m) {
  const int nC = model.contributors(), A = model.alleleCount[m], G = model.genotypeCount[m];
  const int relations = model.stutterRelationCount[m];
  std::vector<int>& n = s.integers;
  std::vector<double>& x = s.reals;
  n.assign({nC, A, model.positionCount[m], model.replicateCount[m], G, relations});
  append(n, model.knownGenotype, model.contributorEntry(m, 0), nC);
  append(n, model.relativeGenotype, model.contributorEntry(m, 0), nC);
  append(n, model.genotypeAlleles, model.genotypeAlleleEntry(m, 0, 0), 2 * Index(G));
  append(n, model.genotypeAlleleCounts, model.genotypeCountEntry(m, 0, 0), Index(G) * A);
  append(n, model.stutterFrom, model.stutterEntry(m, 0), relations);
  append(n, model.stutterTo, model.stutterEntry(m, 0), relations);
  x.assign({model.fst[m], model.typedAlleleTotal[m]});
  append(x, model.alleleFrequencies, model.alleleEntry(m, 0), A);
  append(x, model.typedAlleleCounts, model.alleleEntry(m, 0), A);
  // The IBD triples the priors read: those of unknown contributors with a
  // typed relative (the rows above say which they are).
  for (int c = 0; c < nC; ++c) {
    const Index e = model.contributorEntry(m, c);
    if (model.knownGenotype[e] < 0 && model.relativeGenotype[e] != -1) append(x, model.ibdProbabilities, 3 * Index(c), 3);
  }
}

bool sameStructure(const MarkerStructure& a, const MarkerStructure& b) {
  // memcmp tells 0.0 from -0.0 and finds a NaN equal to the same NaN, which == on doubles would
  // not do. The empty test keeps a null data() away from memcmp.
  return a.integers == b.integers && a.reals.size() == b.reals.size() &&
         (a.reals.empty() || std::memcmp(a.reals.data(), b.reals.data(), a.reals.size() * sizeof(double)) == 0);
}

unsigned long long StructureCache::refresh(const ModelView& model, int m) {
  readMarkerStructure(read, model, m);
  // Generation 0 forces the first structure to be stored, even an empty one. The swap hands the
  // old vectors to read, whose contents the next refresh replaces.
  if (generation == 0 || !sameStructure(kept, read)) {
    std::swap(kept, read);
    ++generation;
  }
  return generation;
}

}  // namespace pellorin
