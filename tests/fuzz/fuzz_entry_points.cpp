// libFuzzer target: bytes decoded into a small host model, passed to all
// three entry points.
//
// The decoder picks small dimensions (negative ones included), offsets,
// indices and counts that are mostly consistent but often not (indices out
// of range, counts that disagree, arbitrary ints), and doubles that range
// over plausible values, NaN, infinities, zeros, denormals and raw bit
// patterns. Every array is then allocated exactly as long as the index
// formulas reach for the decoded dimensions and offsets (an offset that is
// negative is one the library must refuse), so an access that the
// sanitizers find outside an array is a fault of the library.
//
// Every input must either compute or raise one of the documented errors
// (std::length_error, std::bad_alloc, std::invalid_argument naming a
// marker). Besides the sanitizers the target checks that no input array is
// written, that the per-combination and per-cell outputs are written only
// inside the slots their index formulas name, and that nothing is printed
// on standard output (which is redirected to a file for the run).
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "pellorin.h"

namespace {

// Fills every int slot before decode stores the decoded values, so a gap between two markers'
// slices holds an extreme negative number rather than a plausible count or index.
constexpr int poisonInt = INT_MIN + 7;
// NaN spreads through most arithmetic, so a gap value that enters a sum or product tends to show
// in the result. It carries a payload, which is one reason input arrays are compared as bytes and
// not as doubles.
const double poisonDouble = std::nan("0x7e57");
// Prefilled into the output arrays and later compared bit for bit. A slot that still has this
// pattern counts as untouched.
const double sentinel = -8.5e-77;

// An exactly sized heap array; a zero-length one is still a distinct
// allocation, so any access to it is outside.
template <class T>
struct Exact {
  // Owns the elements, which makes the struct move-only. Snapshots therefore have to be asked for
  // through copy().
  std::unique_ptr<T[]> data;
  std::size_t size = 0;
  Exact() = default;
  // new T[n] leaves the elements uninitialised, so the fill is what makes a later bytewise
  // comparison or read well defined.
  Exact(std::size_t n, T fill) : data(new T[n]), size(n) { std::fill_n(data.get(), n, fill); }
  T* get() const { return data.get(); }
  T& operator[](std::size_t i) { return data[i]; }
  // Compares bytes, not values: a NaN equals its own copy, and a change from 0.0 to -0.0 is
  // noticed. A value comparison would fail on every array that holds a NaN.
  bool operator==(const Exact& o) const {
    return size == o.size && std::memcmp(data.get(), o.data.get(), size * sizeof(T)) == 0;
  }
  Exact copy() const {
    Exact c(size, T{});
    std::memcpy(c.data.get(), data.get(), size * sizeof(T));
    return c;
  }
};

using Ints = Exact<int>;
using Doubles = Exact<double>;

// Every input array of the three entry points.
struct Model {
  Ints combinationCount, contributorCount, knownCount, parameterSetCount, markerCount;
  Ints replicateCount, alleleCount, positionCount, alleleOffset, cellOffset;
  Ints replicateParameterSet, replicateOffset, genotypeCount, genotypeAlleles;
  Ints genotypeAlleleCounts, genotypeOffset, genotypeCountOffset, combinationOffset;
  Ints stutterRelationCount, stutterFrom, stutterTo, stutterType, stutterOffset;
  Ints knownGenotype, threadCount, relativeGenotype;
  Doubles mixtureProportions, peakMean, peakCv, degradationBase, stutterProportions;
  Doubles detectionThreshold, fst, dropinProbability, dropinLogDensity, dropinLogCumulative;
  Doubles peakHeights, alleleFrequencies, typedAlleleTotal, typedAlleleCounts, fragmentSize;
  Doubles ibdProbabilities, heightUpperBound;

  // Visits the int arrays first and then the double arrays, in a fixed order. runEntry depends on
  // that order to match each array with its snapshot. An array added to Model must also be listed
  // here, or a write to it goes unchecked.
  template <class F>
  void forEachArray(F&& f) const {
    for (const Ints* a : {&combinationCount, &contributorCount, &knownCount, &parameterSetCount,
                          &markerCount, &replicateCount, &alleleCount, &positionCount,
                          &alleleOffset, &cellOffset, &replicateParameterSet, &replicateOffset,
                          &genotypeCount, &genotypeAlleles, &genotypeAlleleCounts,
                          &genotypeOffset, &genotypeCountOffset, &combinationOffset,
                          &stutterRelationCount, &stutterFrom, &stutterTo, &stutterType,
                          &stutterOffset, &knownGenotype, &threadCount, &relativeGenotype})
      f(*a);
    for (const Doubles* a : {&mixtureProportions, &peakMean, &peakCv, &degradationBase,
                             &stutterProportions, &detectionThreshold, &fst, &dropinProbability,
                             &dropinLogDensity, &dropinLogCumulative, &peakHeights,
                             &alleleFrequencies, &typedAlleleTotal, &typedAlleleCounts,
                             &fragmentSize, &ibdProbabilities, &heightUpperBound})
      f(*a);
  }
};

// Per-marker dimensions and offsets as decoded.
struct MarkerShape {
  // These are the raw decoded values, so counts may be -1 or -2 and offsets may be negative. Code
  // that allocates or loops with them must clamp or test them first.
  int R = 0, A = 0, P = 0, G = 0, K = 0, S = 0, N = 0;
  int alleleOffset = 0, cellOffset = 0, replicateOffset = 0, genotypeOffset = 0;
  int genotypeCountOffset = 0, stutterOffset = 0, combinationOffset = 0;
  // At most combinationCap + 1, which stands for any larger number. Zero when K exceeds the number
  // of contributors.
  long long possible = 0;  // G^(contributors - K), capped
};

// Turns input bytes into biased choices. Each draw consumes input, so adding, removing or
// reordering draws changes what an existing corpus file decodes to. Once the bytes run out the
// provider returns the low end of a range, so rarely() is false, index() gives its usual value and
// real() gives lo.
class Decoder {
 public:
  explicit Decoder(FuzzedDataProvider& in) : in_(in) {}

  int range(int lo, int hi) {
    // The provider aborts when the minimum exceeds the maximum, and callers can produce that: with
    // A = -1 and P = -3 the stutter indices are drawn from (-1, -3).
    if (hi < lo) std::swap(lo, hi);
    return in_.ConsumeIntegralInRange<int>(lo, hi);
  }
  bool rarely() { return range(0, 7) == 7; }

  // Mostly `usual`; sometimes a value near the range; rarely any int.
  int index(int usual, int lo, int hi) {
    // Thirteen of the sixteen outcomes keep the usual value, so most models stay consistent enough
    // to get past argument checks.
    switch (range(0, 15)) {
      case 13: return range(lo, hi);
      // Drawn as unsigned 32 bits and converted, so any int can come out, negative ones included.
      case 14: return static_cast<int>(in_.ConsumeIntegral<std::uint32_t>());
      case 15: {
        // Values at which adding one, negating or doubling an int overflows, plus small negatives
        // that a check for exactly -1 would treat differently.
        static const int edges[] = {-1, -2, INT_MIN, INT_MAX, INT_MAX - 1, 1 << 30};
        return edges[range(0, 5)];
      }
      default: return usual;
    }
  }

  // A small count, mostly in [lo, hi], sometimes -1.
  int count(int lo, int hi) { return rarely() ? -1 : range(lo, hi); }

  // A small offset at or after `packed` (its slice right after the previous
  // marker's), or anywhere near the start, a few negative.
  int offset(int packed) {
    // Five of eight outcomes are packed. Outcome 6 leaves a gap of 1 to 4 poisoned slots, and
    // outcome 7 steps back so that the slice can overlap an earlier one.
    switch (range(0, 7)) {
      case 5: return range(-3, 12);
      case 6: return packed + range(1, 4);
      case 7: return std::max(0, packed - range(1, 4));
      default: return packed;
    }
  }

  // A double in [lo, hi] mostly, else a special value or raw bits.
  double real(double lo, double hi) {
    static const double specials[] = {0.0,      -0.0,       1.0,    -1.0,     0.5,
                                      NAN,      -NAN,       INFINITY, -INFINITY, 1e-300,
                                      1e300,    DBL_MIN,    4.9e-324, DBL_MAX,  1e-30,
                                      1.0000000000000001e-30, 50.0,   49.0,     1e-16, 1e16};
    switch (range(0, 15)) {
      case 13: return specials[range(0, 19)];
      case 14: {
        // Any 64-bit pattern is a possible double, which reaches denormals and NaN payloads that
        // the table of specials does not list.
        const std::uint64_t bits = in_.ConsumeIntegral<std::uint64_t>();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
      }
      // The probability lies in [0, 1], so the result runs from lo to hi. For example, real(50.0,
      // 3000.0) with probability 0.5 gives 1525.
      default: return lo + (hi - lo) * in_.ConsumeProbability<double>();
    }
  }

 private:
  FuzzedDataProvider& in_;
};

// Computes base^exponent, returning cap + 1 as soon as the product passes cap. With cap 512, 8^3
// gives 512 exactly, while 8^4 gives 513. A negative exponent gives 0, and exponent 0 gives 1 even
// for base 0.
long long powerCapped(long long base, long long exponent, long long cap) {
  if (exponent < 0) return 0;
  long long p = 1;
  for (long long k = 0; k < exponent; ++k) {
    // A negative base counts as 0, so a genotype count of -1 offers no combinations unless the
    // exponent is 0.
    p *= std::max(base, 0LL);
    // Stopping here also keeps the product far from overflowing, however large the exponent is.
    if (p > cap) return cap + 1;
  }
  return p;
}

// Length an array needs so that offset + [0, extent) lies inside, over all
// markers; a negative offset adds nothing (the library must refuse it).
struct Extent {
  std::size_t length = 0;
  void cover(long long offset, long long extent) {
    // Keeps the furthest end seen: offset 5 with extent 3 needs 8 elements. An empty slice adds
    // nothing whatever its offset, so an array that no marker uses has length 0.
    if (extent > 0 && offset >= 0) length = std::max<std::size_t>(length, offset + extent);
  }
};

// Equals 8^3, the most that 3 contributors and 8 genotypes can give while K is not negative. Only
// K = -1 can push the power past it, so for other K the field possible is exact. Raising the
// contributor or genotype limits in decode means raising this too, or the allcomb2 output could be
// allocated too short for a valid count.
constexpr long long combinationCap = 512;

struct Decoded {
  Model model;
  std::vector<MarkerShape> markers;
  int contributors = 0;
  // Lengths of the allcomb2 and cumprob outputs. They come from the same extents that size the
  // inputs.
  std::size_t combinationSlots = 0, cellSlots = 0;
};

// Works in three passes: draw every marker's shape while tracking how far each array must reach,
// allocate the arrays at those lengths, then fill in the values. The order matters because no
// length is known until the last marker's offsets are drawn. Empty input still decodes to one set
// and one marker without alleles, whose possible is 0^0 = 1 and whose N is 1.
Decoded decode(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Decoder d(in);
  Decoded out;
  Model& h = out.model;

  const int nC = d.count(0, 3);
  const int sets = d.count(1, 3);
  const int markers = d.count(1, 3);
  out.contributors = nC;
  // The raw counts go into the model unchanged, so the library sees a -1, while the clamped ones
  // serve for allocation and loops here.
  const int contributorsUsed = std::max(nC, 0), setsUsed = std::max(sets, 0);
  const int markersUsed = std::max(markers, 0);

  // Dimensions and offsets of every marker.
  Extent allele, cell, replicate, table, matrix, stutter, block;
  // Ends of the slices placed so far, one for each kind of array; offset() starts from them to
  // place the next marker.
  int packedAllele = 0, packedCell = 0, packedReplicate = 0, packedTable = 0, packedMatrix = 0;
  int packedStutter = 0, packedBlock = 0;
  out.markers.resize(markersUsed);
  // Held aside because K and possible depend on these values before the model's arrays can be
  // allocated.
  std::vector<std::vector<int>> known(markersUsed, std::vector<int>(contributorsUsed));
  for (int m = 0; m < markersUsed; ++m) {
    MarkerShape& s = out.markers[m];
    s.R = d.count(0, 3);
    s.A = d.count(0, 4);
    // P is normally A to A + 2. One time in eight it falls below A, an inconsistent shape.
    s.P = s.A + (d.rarely() ? d.range(-2, -1) : d.range(0, 2));
    // Number of unordered allele pairs, homozygotes included: A = 3 gives 6 and A = 4 gives 10,
    // which the next line limits to 8.
    const int natural = s.A > 0 ? s.A * (s.A + 1) / 2 : 0;
    s.G = d.rarely() ? d.range(-1, 8) : std::min(natural, 8);
    int found = 0;
    for (int c = 0; c < contributorsUsed; ++c) {
      const int usual = d.range(0, 2) == 0 && s.G > 0 ? d.range(0, s.G - 1) : -1;
      known[m][c] = d.index(usual, -3, s.G + 1);
      // Counts the value after index() may have distorted it, so even an out-of-range genotype
      // index counts as known and K still agrees with the array.
      if (known[m][c] >= 0) ++found;
    }
    s.K = d.rarely() ? d.range(-1, contributorsUsed + 1) : found;
    // Uses the raw nC, so nC = -1 with K = 0 gives exponent -1 and therefore 0 combinations.
    s.possible = powerCapped(s.G, static_cast<long long>(nC) - s.K, combinationCap);
    const int usualN = static_cast<int>(std::min(s.possible, combinationCap));
    // Seven of ten outcomes give the matching count. The others try small values, counts 1 to 3
    // too large, and index()'s odd values.
    switch (d.range(0, 9)) {
      case 7: s.N = d.range(-2, 3); break;
      case 8: s.N = usualN + d.range(1, 3); break;
      case 9: s.N = d.index(usualN, -2, usualN + 2); break;
      default: s.N = usualN;
    }
    s.S = d.count(0, 3);

    s.alleleOffset = d.offset(packedAllele);
    s.cellOffset = d.offset(packedCell);
    s.replicateOffset = d.offset(packedReplicate);
    s.genotypeOffset = d.offset(packedTable);
    s.genotypeCountOffset = d.offset(packedMatrix);
    s.stutterOffset = d.offset(packedStutter);
    s.combinationOffset = d.offset(packedBlock);

    // Negative dimensions count as empty here. Being long long, the products below cannot
    // overflow.
    const long long A = std::max(s.A, 0), R = std::max(s.R, 0), G = std::max(s.G, 0);
    const long long S = std::max(s.S, 0);
    allele.cover(s.alleleOffset, A);
    cell.cover(s.cellOffset, A * R);
    replicate.cover(s.replicateOffset, R);
    table.cover(s.genotypeOffset, 2 * G);
    matrix.cover(s.genotypeCountOffset, G * A);
    stutter.cover(s.stutterOffset, S);
    // Slots of allcomb2: up to the number of genotype combinations; a
    // larger count is invalid and must be refused.
    if (s.N > 0) block.cover(s.combinationOffset, std::min<long long>(s.N, s.possible));
    // The maximum keeps an overlapping or negative offset from moving the packed position
    // backwards.
    packedAllele = std::max(packedAllele, s.alleleOffset + static_cast<int>(A));
    packedCell = std::max(packedCell, s.cellOffset + static_cast<int>(A * R));
    packedReplicate = std::max(packedReplicate, s.replicateOffset + static_cast<int>(R));
    packedTable = std::max(packedTable, s.genotypeOffset + static_cast<int>(2 * G));
    packedMatrix = std::max(packedMatrix, s.genotypeCountOffset + static_cast<int>(G * A));
    packedStutter = std::max(packedStutter, s.stutterOffset + static_cast<int>(S));
    // The upper bound matters when N is a huge int such as INT_MAX, where adding N itself to the
    // offset could overflow. The range is valid because possible is at least 0.
    packedBlock = std::max(packedBlock, s.combinationOffset + static_cast<int>(std::clamp<long long>(s.N, 0, s.possible)));
  }
  out.combinationSlots = block.length;
  out.cellSlots = cell.length;

  // Arrays, exactly as long as the formulas reach, gaps poisoned.
  auto ints = [](std::size_t n) { return Ints(n, poisonInt); };
  auto doubles = [](std::size_t n) { return Doubles(n, poisonDouble); };
  h.contributorCount = ints(1);
  h.contributorCount[0] = nC;
  h.parameterSetCount = ints(1);
  h.parameterSetCount[0] = sets;
  h.markerCount = ints(1);
  h.markerCount[0] = markers;
  h.threadCount = ints(1);
  // One thread in about three of four inputs. The rest draw from -2 to 4, so zero and negative
  // requests occur too.
  h.threadCount[0] = d.range(0, 3) == 0 ? d.range(-2, 4) : 1;
  h.heightUpperBound = doubles(1);
  h.heightUpperBound[0] = d.range(0, 3) == 0 ? d.real(0.0, 3000.0) : 0.0;

  // One value per contributor and parameter set; either count being 0 or -1 leaves the array
  // empty.
  h.mixtureProportions = doubles(std::size_t(contributorsUsed) * setsUsed);
  for (std::size_t i = 0; i < h.mixtureProportions.size; ++i) h.mixtureProportions[i] = d.real(0.0, 1.0);
  h.peakMean = doubles(setsUsed);
  h.peakCv = doubles(setsUsed);
  h.degradationBase = doubles(setsUsed);
  h.stutterProportions = doubles(2 * std::size_t(setsUsed));
  for (int s = 0; s < setsUsed; ++s) {
    h.peakMean[s] = d.real(50.0, 3000.0);
    h.peakCv[s] = d.real(0.05, 1.5);
    h.degradationBase[s] = d.real(0.5, 1.0);
    h.stutterProportions[2 * s] = d.real(0.0, 0.2);
    h.stutterProportions[2 * s + 1] = d.real(0.0, 0.1);
  }
  h.ibdProbabilities = doubles(3 * std::size_t(contributorsUsed));
  for (std::size_t i = 0; i < h.ibdProbabilities.size; ++i) h.ibdProbabilities[i] = d.real(0.0, 1.0);

  const std::size_t perMarker = markersUsed;
  // Every entry is overwritten in the value loop below, so no poison remains in these arrays.
  for (Ints* a : {&h.combinationCount, &h.knownCount, &h.replicateCount, &h.alleleCount,
                  &h.positionCount, &h.genotypeCount, &h.stutterRelationCount, &h.alleleOffset,
                  &h.cellOffset, &h.replicateOffset, &h.genotypeOffset, &h.genotypeCountOffset,
                  &h.stutterOffset, &h.combinationOffset})
    *a = ints(perMarker);
  h.fst = doubles(perMarker);
  h.typedAlleleTotal = doubles(perMarker);
  h.knownGenotype = ints(perMarker * contributorsUsed);
  h.relativeGenotype = ints(perMarker * contributorsUsed);
  h.alleleFrequencies = doubles(allele.length);
  h.typedAlleleCounts = doubles(allele.length);
  // The four per-cell arrays share one length, as they are indexed with the same cell offset and
  // the same A * R cells.
  h.peakHeights = doubles(cell.length);
  h.dropinLogDensity = doubles(cell.length);
  h.dropinLogCumulative = doubles(cell.length);
  h.fragmentSize = doubles(cell.length);
  h.detectionThreshold = doubles(replicate.length);
  h.dropinProbability = doubles(replicate.length);
  h.replicateParameterSet = ints(replicate.length);
  h.genotypeAlleles = ints(table.length);
  h.genotypeAlleleCounts = ints(matrix.length);
  h.stutterFrom = ints(stutter.length);
  h.stutterTo = ints(stutter.length);
  h.stutterType = ints(stutter.length);

  // Values, marker by marker; overlapping slices take the later marker's.
  for (int m = 0; m < markersUsed; ++m) {
    // Slices with a negative offset were given no room by cover(), so each block below tests the
    // offset before it writes.
    const MarkerShape& s = out.markers[m];
    h.combinationCount[m] = s.N;
    h.knownCount[m] = s.K;
    h.replicateCount[m] = s.R;
    h.alleleCount[m] = s.A;
    h.positionCount[m] = s.P;
    h.genotypeCount[m] = s.G;
    h.stutterRelationCount[m] = s.S;
    h.alleleOffset[m] = s.alleleOffset;
    h.cellOffset[m] = s.cellOffset;
    h.replicateOffset[m] = s.replicateOffset;
    h.genotypeOffset[m] = s.genotypeOffset;
    h.genotypeCountOffset[m] = s.genotypeCountOffset;
    h.stutterOffset[m] = s.stutterOffset;
    h.combinationOffset[m] = s.combinationOffset;
    h.fst[m] = d.real(0.0, 0.1);
    h.typedAlleleTotal[m] = d.rarely() ? d.real(0.0, 10.0) : 0.0;
    for (int c = 0; c < contributorsUsed; ++c) {
      // The stride is the clamped contributor count, matching the allocation of perMarker *
      // contributorsUsed.
      h.knownGenotype[std::size_t(m) * contributorsUsed + c] = known[m][c];
      const int usual = d.range(0, 3) == 0 && s.G > 0 ? d.range(0, s.G - 1) : -1;
      h.relativeGenotype[std::size_t(m) * contributorsUsed + c] = d.index(usual, -3, s.G + 1);
    }
    const int A = std::max(s.A, 0), R = std::max(s.R, 0), G = std::max(s.G, 0);
    if (s.alleleOffset >= 0)
      for (int p = 0; p < A; ++p) {
        h.alleleFrequencies[s.alleleOffset + p] = d.real(0.01, 0.5);
        h.typedAlleleCounts[s.alleleOffset + p] = d.rarely() ? d.real(0.0, 3.0) : 0.0;
      }
    if (s.cellOffset >= 0)
      for (int i = 0; i < A * R; ++i) {
        const std::size_t e = std::size_t(s.cellOffset) + i;
        // About a third of the heights are drawn below 50, where many lie under the thresholds of
        // 20 to 100 drawn further down.
        h.peakHeights[e] = d.range(0, 2) == 0 ? d.real(0.0, 50.0) : d.real(50.0, 3000.0);
        h.dropinLogDensity[e] = d.real(-12.0, -5.0);
        h.dropinLogCumulative[e] = d.real(-5.0, 0.0);
        h.fragmentSize[e] = d.real(0.0, 3.0);
      }
    if (s.replicateOffset >= 0)
      for (int r = 0; r < R; ++r) {
        const std::size_t e = std::size_t(s.replicateOffset) + r;
        h.detectionThreshold[e] = d.real(20.0, 100.0);
        h.dropinProbability[e] = d.real(0.0, 0.2);
        // The usual index names an existing parameter set; with no sets it falls back to 0, which
        // is then out of range.
        h.replicateParameterSet[e] = d.index(sets > 0 ? d.range(0, sets - 1) : 0, -1, sets);
      }
    if (s.genotypeOffset >= 0) {
      // The natural table (0,0), (0,1), .., entries sometimes broken.
      int g = 0;
      // With A = 2 this yields (0,0), (0,1), (1,1), stopping early once G rows are written.
      // Treating A = 0 as 1 still gives a first row (0,0) for a marker that has genotypes but no
      // alleles.
      for (int a = 0; a < std::max(A, 1) && g < G; ++a)
        for (int b = a; b < std::max(A, 1) && g < G; ++b, ++g) {
          h.genotypeAlleles[s.genotypeOffset + 2 * g] = d.index(a, -1, A);
          h.genotypeAlleles[s.genotypeOffset + 2 * g + 1] = d.index(b, -1, A);
        }
      // Rows beyond the natural table, as when A = 2 and G = 5, get arbitrary pairs that may
      // repeat or have their alleles in descending order.
      for (; g < G; ++g) {
        h.genotypeAlleles[s.genotypeOffset + 2 * g] = d.index(A > 0 ? d.range(0, A - 1) : 0, -1, A);
        h.genotypeAlleles[s.genotypeOffset + 2 * g + 1] = d.index(A > 0 ? d.range(0, A - 1) : 0, -1, A);
      }
    }
    // Rows are derived from the table just written, so the table's offset must be valid as well.
    // If it is negative, the matrix slice keeps its poison.
    if (s.genotypeCountOffset >= 0 && s.genotypeOffset >= 0)
      for (int g = 0; g < G; ++g)
        for (int p = 0; p < A; ++p) {
          const int a = h.genotypeAlleles[s.genotypeOffset + 2 * g];
          const int b = h.genotypeAlleles[s.genotypeOffset + 2 * g + 1];
          // Counts copies of allele p in the genotype. With A = 3, genotype (0,1) gives the row 1
          // 1 0 and (1,1) gives 0 2 0. An overlapping later marker may still overwrite the table,
          // after which the two disagree.
          h.genotypeAlleleCounts[s.genotypeCountOffset + std::size_t(g) * A + p] =
              d.index((p == a) + (p == b), -1, 3);
        }
    if (s.stutterOffset >= 0)
      for (int j = 0; j < std::max(s.S, 0); ++j) {
        const std::size_t e = std::size_t(s.stutterOffset) + j;
        // Drawn from all P positions rather than the A alleles, so a relation can name a position
        // beyond the last allele.
        const int from = s.P > 0 ? d.range(0, s.P - 1) : 0;
        const int to = s.P > 0 ? d.range(0, s.P - 1) : 0;
        h.stutterFrom[e] = d.index(from, -1, s.P);
        h.stutterTo[e] = d.index(to, -1, s.P);
        h.stutterType[e] = d.index(d.range(0, 1), -1, 2);
      }
  }
  return out;
}

// Standard output goes to an unlinked temporary file; anything written
// there is a message from the library (or the math library below it).
int capturedStdout = -1;

void expectSilence() {
  // Text may still sit in the stdio buffer, where the file size would not show it.
  std::fflush(stdout);
  struct stat st {};
  if (fstat(capturedStdout, &st) == 0 && st.st_size != 0) {
    std::fprintf(stderr, "fuzz: the library printed %lld bytes on standard output:\n",
                 static_cast<long long>(st.st_size));
    char buffer[512] = {};
    // pread leaves the file offset alone, which the redirected standard output shares. At most 511
    // bytes are shown.
    const ssize_t n = pread(capturedStdout, buffer, sizeof buffer - 1, 0);
    if (n > 0) std::fwrite(buffer, 1, static_cast<std::size_t>(n), stderr);
    std::abort();
  }
}

[[noreturn]] void fail(const char* what, const std::string& detail) {
  // Reports go to standard error because standard output is the captured file. The abort is what
  // makes libFuzzer record the input as a crash.
  std::fprintf(stderr, "fuzz: %s: %s\n", what, detail.c_str());
  std::abort();
}

enum class Entry { allcomb1, allcomb2, cumprob };

// The 42 arguments of the two allcomb entry points, in order.
#define ALLCOMB_ARGUMENTS(out, h)                                                                  \
  out.get(), h.combinationCount.get(), h.contributorCount.get(), h.knownCount.get(),               \
      h.mixtureProportions.get(), h.peakMean.get(), h.peakCv.get(), h.degradationBase.get(),       \
      h.stutterProportions.get(), h.detectionThreshold.get(), h.fst.get(),                         \
      h.dropinProbability.get(), h.dropinLogDensity.get(), h.parameterSetCount.get(),              \
      h.markerCount.get(), h.replicateCount.get(), h.alleleCount.get(), h.positionCount.get(),     \
      h.alleleOffset.get(), h.cellOffset.get(), h.peakHeights.get(), h.alleleFrequencies.get(),    \
      h.typedAlleleTotal.get(), h.typedAlleleCounts.get(), h.fragmentSize.get(),                   \
      h.replicateParameterSet.get(), h.replicateOffset.get(), h.genotypeCount.get(),               \
      h.genotypeAlleles.get(), h.genotypeAlleleCounts.get(), h.genotypeOffset.get(),               \
      h.genotypeCountOffset.get(), h.combinationOffset.get(), h.stutterRelationCount.get(),        \
      h.stutterFrom.get(), h.stutterTo.get(), h.stutterType.get(), h.stutterOffset.get(),          \
      h.knownGenotype.get(), h.threadCount.get(), h.relativeGenotype.get(), h.ibdProbabilities.get()

// Exceptions pass through to runEntry, which decides whether they are acceptable. The long
// argument lists are positional and hold many neighbours of the same type, so the compiler will
// not catch two that are swapped.
void call(Entry e, Model& h, Doubles& out) {
  switch (e) {
    case Entry::allcomb1:
      loglikGamma_allcomb1(
          ALLCOMB_ARGUMENTS(out, h));
      break;
    case Entry::allcomb2:
      loglikGamma_allcomb2(
          ALLCOMB_ARGUMENTS(out, h));
      break;
    case Entry::cumprob:
      // Position 35 is never read: an empty array.
      Ints unused(0, 0);
      loglikGamma_cumprob(
          out.get(), h.heightUpperBound.get(), h.combinationCount.get(), h.contributorCount.get(),
          h.knownCount.get(), h.mixtureProportions.get(), h.peakMean.get(), h.peakCv.get(),
          h.degradationBase.get(), h.stutterProportions.get(), h.detectionThreshold.get(),
          h.fst.get(), h.dropinProbability.get(), h.dropinLogDensity.get(),
          h.dropinLogCumulative.get(), h.parameterSetCount.get(), h.markerCount.get(),
          h.replicateCount.get(), h.alleleCount.get(), h.positionCount.get(), h.alleleOffset.get(),
          h.cellOffset.get(), h.peakHeights.get(), h.alleleFrequencies.get(),
          h.typedAlleleTotal.get(), h.typedAlleleCounts.get(), h.fragmentSize.get(),
          h.replicateParameterSet.get(), h.replicateOffset.get(), h.genotypeCount.get(),
          h.genotypeAlleles.get(), h.genotypeAlleleCounts.get(), h.genotypeOffset.get(),
          h.genotypeCountOffset.get(), unused.get(), h.stutterRelationCount.get(),
          h.stutterFrom.get(), h.stutterTo.get(), h.stutterType.get(), h.stutterOffset.get(),
          h.knownGenotype.get(), h.threadCount.get(), h.relativeGenotype.get(),
          h.ibdProbabilities.get());
      break;
  }
}

// Slots of `out` that entry point e may write, by the index formulas.
std::vector<bool> writable(Entry e, const Decoded& decoded, std::size_t slots) {
  // The single total of allcomb1 is writable; for the other two the mask starts false and each
  // marker's block is opened below.
  std::vector<bool> mask(slots, e == Entry::allcomb1);
  if (e == Entry::allcomb1) return mask;
  for (const MarkerShape& s : decoded.markers) {
    long long first, count;
    if (e == Entry::allcomb2) {
      first = s.combinationOffset;
      // The raw N, not limited to possible: when N is 5 but only 3 slots exist, the clipping below
      // reduces the block to what was allocated.
      count = s.N;
    } else {
      first = s.cellOffset;
      count = static_cast<long long>(std::max(s.A, 0)) * std::max(s.R, 0);
    }
    // Clipping at both ends handles negative offsets and oversized counts. A negative count makes
    // end smaller than begin, so the loop does nothing. The sums are long long, so INT_MAX as a
    // count cannot overflow.
    const long long begin = std::max(first, 0LL);
    const long long end = std::min(first + count, static_cast<long long>(slots));
    for (long long i = begin; i < end; ++i) mask[i] = true;
  }
  return mask;
}

// Snapshots the inputs, makes the call, then checks inputs, output slots and standard output in
// that order. The checks also run after a documented exception, so a refused call must leave the
// inputs and the slots outside the blocks untouched too.
void runEntry(Entry e, Decoded& decoded) {
  Model& h = decoded.model;
  const std::size_t slots = e == Entry::allcomb1   ? 1
                            : e == Entry::allcomb2 ? decoded.combinationSlots
                                                   : decoded.cellSlots;
  Doubles out(slots, sentinel);
  // The total starts at zero instead of the sentinel. Its slot is in the mask, so it is not
  // compared afterwards.
  if (e == Entry::allcomb1) out[0] = 0.0;

  std::vector<Ints> intsBefore;
  std::vector<Doubles> doublesBefore;
  // The copies must be taken before the call, and they are stored by element type because the two
  // kinds of array cannot share a vector.
  h.forEachArray([&](const auto& a) {
    if constexpr (std::is_same_v<std::decay_t<decltype(a)>, Ints>)
      intsBefore.push_back(a.copy());
    else
      doublesBefore.push_back(a.copy());
  });

  try {
    call(e, h, out);
  } catch (const std::invalid_argument& x) {
    // An invalid_argument passes only if its message contains this text, so changing the library's
    // wording makes the target abort.
    if (std::string(x.what()).find(" at marker ") == std::string::npos)
      fail("invalid_argument without the marker", x.what());
  } catch (const std::length_error&) {
  } catch (const std::bad_alloc&) {
  } catch (const std::exception& x) {
    fail("undocumented exception", x.what());
  } catch (...) {
    fail("undocumented exception", "not a std::exception");
  }

  // Separate counters for the two element types; they stay in step with the snapshots because
  // forEachArray repeats its order.
  std::size_t ii = 0, di = 0;
  h.forEachArray([&](const auto& a) {
    bool same;
    if constexpr (std::is_same_v<std::decay_t<decltype(a)>, Ints>)
      same = a == intsBefore[ii++];
    else
      same = a == doublesBefore[di++];
    if (!same) fail("an input array was written", "");
  });

  const std::vector<bool> mask = writable(e, decoded, slots);
  for (std::size_t i = 0; i < slots; ++i) {
    std::uint64_t bits, expected;
    // Compared as bit patterns, so any changed bit counts as a write, whatever value it produces.
    std::memcpy(&bits, &out[i], sizeof bits);
    std::memcpy(&expected, &sentinel, sizeof expected);
    if (!mask[i] && bits != expected) fail("an output slot outside every block was written",
                                           "slot " + std::to_string(i));
  }
  expectSilence();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Text buffered before this point belongs to the real standard output. Left in the buffer, it
  // would reach the file later and be blamed on the library.
  std::fflush(stdout);
  // mkstemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char name[] = "/tmp/pellorin-fuzz-stdout-XXXXXX";
  capturedStdout = mkstemp(name);
  if (capturedStdout < 0 || dup2(capturedStdout, STDOUT_FILENO) < 0) {
    std::perror("fuzz: cannot redirect standard output");
    std::abort();
  }
  // Removes only the name; the file lives on through the open descriptors and disappears when the
  // process ends, even after an abort.
  unlink(name);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Decoded once and shared by the three calls. That works because runEntry aborts if an input
  // array changes, so each entry point sees the same model.
  Decoded decoded = decode(data, size);
  for (Entry e : {Entry::allcomb1, Entry::allcomb2, Entry::cumprob}) runEntry(e, decoded);
  return 0;
}
