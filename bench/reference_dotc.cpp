// The literal reference as a routine R's .C() can call, for timing it the
// way the host calls the library. R passes bare pointers, so the caller
// adds one argument after logLik: the lengths of the 41 model arrays that
// follow, in their order. The arrays are copied into the reference's own
// model (a few microseconds on the demonstration's models) and evaluated.
#include <vector>

#include "reference/reference.h"
#include "support/host_model.h"

namespace {

// Copies one of R's arrays into a vector of the model. T is deduced from both arguments, so the
// vector's element type must match the pointer's exactly, and assign drops whatever the vector
// held before.
template <class T>
void take(std::vector<T>& to, const T* from, int length) {
  // A zero or negative length gives the empty range from..from, so the pointer is not read and the
  // vector ends up empty.
  to.assign(from, from + (length > 0 ? length : 0));
}

}  // namespace

// C linkage keeps the symbol unmangled so that .C() finds it by name, and default visibility
// exports it even from a build that hides symbols. The result goes back through logLik, since .C()
// takes no return value.
extern "C" __attribute__((visibility("default"))) void reference_allcomb1(
    double* logLik, int* lengths, int* combinationCount, int* contributorCount, int* knownCount,
    double* mixtureProportions, double* peakMean, double* peakCv, double* degradationBase,
    double* stutterProportions, double* detectionThreshold, double* fst, double* dropinProbability,
    double* dropinLogDensity, int* parameterSetCount, int* markerCount, int* replicateCount, int* alleleCount,
    int* positionCount, int* alleleOffset, int* cellOffset, double* peakHeights, double* alleleFrequencies,
    double* typedAlleleTotal, double* typedAlleleCounts, double* fragmentSize, int* replicateParameterSet,
    int* replicateOffset, int* genotypeCount, int* genotypeAlleles, int* genotypeAlleleCounts,
    int* genotypeOffset, int* genotypeCountOffset, int* combinationOffset, int* stutterRelationCount,
    int* stutterFrom, int* stutterTo, int* stutterType, int* stutterOffset, int* knownGenotype, int*,
    int* relativeGenotype, double* ibdProbabilities) {
  // Built anew on each call, so nothing carries over from one call to the next.
  pellorin::test::HostModel h;
  // n[i] is the length of the i-th argument after lengths, counted from 0: combinationCount is 0,
  // ibdProbabilities 40. Adding or moving a parameter shifts every later index.
  const int* n = lengths;
  take(h.combinationCount, combinationCount, n[0]);
  // A scalar, read from its first element whatever its length; its slot n[1] is still counted, so
  // knownCount takes n[2].
  h.contributorCount = contributorCount[0];
  take(h.knownCount, knownCount, n[2]);
  take(h.mixtureProportions, mixtureProportions, n[3]);
  take(h.peakMean, peakMean, n[4]);
  take(h.peakCv, peakCv, n[5]);
  take(h.degradationBase, degradationBase, n[6]);
  take(h.stutterProportions, stutterProportions, n[7]);
  take(h.detectionThreshold, detectionThreshold, n[8]);
  take(h.fst, fst, n[9]);
  take(h.dropinProbability, dropinProbability, n[10]);
  take(h.dropinLogDensity, dropinLogDensity, n[11]);
  // Slots 12 and 13 are these two scalars, hence the jump from n[11] to n[14].
  h.parameterSetCount = parameterSetCount[0];
  h.markerCount = markerCount[0];
  take(h.replicateCount, replicateCount, n[14]);
  take(h.alleleCount, alleleCount, n[15]);
  take(h.positionCount, positionCount, n[16]);
  take(h.alleleOffset, alleleOffset, n[17]);
  take(h.cellOffset, cellOffset, n[18]);
  take(h.peakHeights, peakHeights, n[19]);
  take(h.alleleFrequencies, alleleFrequencies, n[20]);
  take(h.typedAlleleTotal, typedAlleleTotal, n[21]);
  take(h.typedAlleleCounts, typedAlleleCounts, n[22]);
  take(h.fragmentSize, fragmentSize, n[23]);
  take(h.replicateParameterSet, replicateParameterSet, n[24]);
  take(h.replicateOffset, replicateOffset, n[25]);
  take(h.genotypeCount, genotypeCount, n[26]);
  take(h.genotypeAlleles, genotypeAlleles, n[27]);
  take(h.genotypeAlleleCounts, genotypeAlleleCounts, n[28]);
  take(h.genotypeOffset, genotypeOffset, n[29]);
  take(h.genotypeCountOffset, genotypeCountOffset, n[30]);
  take(h.combinationOffset, combinationOffset, n[31]);
  take(h.stutterRelationCount, stutterRelationCount, n[32]);
  take(h.stutterFrom, stutterFrom, n[33]);
  take(h.stutterTo, stutterTo, n[34]);
  take(h.stutterType, stutterType, n[35]);
  take(h.stutterOffset, stutterOffset, n[36]);
  take(h.knownGenotype, knownGenotype, n[37]);
  // Slot 38 belongs to the unnamed int* parameter, which is not copied but must still be passed to
  // keep the positions.
  take(h.relativeGenotype, relativeGenotype, n[39]);
  take(h.ibdProbabilities, ibdProbabilities, n[40]);
  // logLik is both input and output: its incoming value is handed to the reference, then
  // overwritten with the result.
  logLik[0] = pellorin::reference::allcomb1(h, logLik[0]);
}
