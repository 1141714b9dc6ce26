// Random valid models and the benchmark workloads. See generator.h for what
// the random models reach. Everything is drawn from one seeded
// std::mt19937_64 with hand-written conversions, so a seed names the same
// model on every standard library.
#include "support/generator.h"

#include "support/examples.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <numeric>
#include <ostream>
#include <random>
#include <stdexcept>

namespace pellorin::test {
namespace {

// Fills cells and gaps that no evaluation may use: once read into a sum or product it turns the
// result NaN, so a stray read shows.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Every draw goes through bits(), so the state is just the engine's position. Adding, dropping or
// reordering a single draw changes everything generated after it for the same seed.
class Rng {
 public:
  // The xor is one-to-one, so different seeds stay different engine seeds.
  explicit Rng(std::uint64_t seed) : engine_(seed ^ 0x9E3779B97F4A7C15ULL) {}
  std::uint64_t bits() { return engine_(); }
  // Keeps the top 53 bits and scales by 2^-53, which a double holds exactly. The result lies in
  // [0, 1), with 1 - 2^-53 as its largest value.
  double uniform() { return static_cast<double>(bits() >> 11) * 0x1.0p-53; }
  double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  // Both ends are included: intIn(1, 3) takes bits % 3, which is 0 to 2, and adds 1. hi must not
  // be below lo, because hi = lo - 1 would make the divisor zero; callers guard empty ranges
  // themselves.
  int intIn(int lo, int hi) { return lo + static_cast<int>(bits() % static_cast<std::uint64_t>(hi - lo + 1)); }
  // Uses one draw whatever p is. As uniform() stays below 1, p = 1 is always true and p = 0 never.
  bool chance(double p) { return uniform() < p; }
  // The list must not be empty, since its size bounds the index draw.
  template <class T>
  T pick(std::initializer_list<T> values) {
    return *(values.begin() + intIn(0, static_cast<int>(values.size()) - 1));
  }
  // Gamma variate with the given shape and scale (Marsaglia and Tsang).
  double gamma(double shape, double scale) {
    // A shape below 1 is drawn at shape + 1 and scaled down by U^(1/shape); shape 0.4 draws at 1.4
    // and multiplies by U^2.5. The shape must be positive. The lower bound 1e-300 keeps the
    // uniform above zero.
    if (shape < 1.0) return gamma(shape + 1.0, scale) * std::pow(uniform(1e-300, 1.0), 1.0 / shape);
    // The shape is at least 1 here, so d is at least 2/3 and the square root is defined. Shape 4
    // gives d = 3.667 and c = 1/sqrt(33) = 0.174.
    const double d = shape - 1.0 / 3.0, c = 1.0 / std::sqrt(9.0 * d);
    // Rejection sampling: the number of draws used varies from call to call, so a changed shape
    // can also shift all later draws.
    for (;;) {
      double x, v;
      // Only positive v may go on, because the acceptance test takes its logarithm.
      do {
        x = normal();
        v = 1.0 + c * x;
      } while (v <= 0.0);
      v = v * v * v;
      const double u = uniform(1e-300, 1.0);
      // At x = 0, v is 1 and the right side is 0, so any u below 1 is accepted. An accepted d * v
      // has scale 1 and is stretched to the requested scale on return.
      if (std::log(u) < 0.5 * x * x + d - d * v + d * std::log(v)) return d * v * scale;
    }
  }
  // Box-Muller with only the cosine half used. The sine partner is not kept, so each call takes
  // exactly two draws and leaves no state outside the engine.
  double normal() {
    const double u1 = uniform(1e-300, 1.0), u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
  }
  template <class T>
  void shuffle(std::vector<T>& v) {
    // Fisher-Yates from the back: n elements take n - 1 draws, and a vector of zero or one element
    // takes none.
    for (int i = static_cast<int>(v.size()) - 1; i > 0; --i) std::swap(v[i], v[intIn(0, i)]);
  }

 private:
  // Helpers take Rng by reference; a copy would replay the same draws instead of advancing this
  // engine.
  std::mt19937_64 engine_;
};

// An exponent of 0 gives 1 even for base 0, which the combination counts rely on when nobody is
// unknown. Overflow is not checked, so callers keep the arguments small.
long long ipow(long long base, int exponent) {
  long long r = 1;
  for (int i = 0; i < exponent; ++i) r *= base;
  return r;
}

// One marker before it is laid out into the flat arrays.
struct MarkerSpec {
  // Positions 0 .. A-1 are the alleles and A .. P-1 can only receive or pass on stutter. N is G to
  // the power of the unknown contributors.
  int R = 0, A = 0, P = 0, G = 0, K = 0, N = 0;
  int cellPositions = 0;  // positions covered by the per-cell block: A or P
  // typedTotal may exceed the sum of typedCounts, as if some typed alleles lay outside the table.
  double fst = 0.0, typedTotal = 0.0;
  std::vector<double> frequencies, typedCounts;      // A
  std::vector<int> genotypeAlleles;                  // 2G
  std::vector<int> genotypeAlleleCounts;             // G*A
  // Allele-major: position p in replicate r is element p * R + r.
  std::vector<double> heights, dropinLogDensity, dropinLogCumulative, fragmentSize;  // cellPositions*R
  std::vector<double> threshold, dropinProbability;  // R
  std::vector<int> parameterSet;                     // R
  // Parallel arrays, one entry per relation. type is 0 or 1 and selects one of the two stutter
  // proportions of a parameter set.
  std::vector<int> from, to, type;                   // S
  // In known, any negative value marks an unknown contributor; in relative, -1 means no typed
  // relative.
  std::vector<int> known, relative;                  // contributorCount
};

// Full genotype table over A alleles in the host's usual order.
void fullGenotypeTable(int A, std::vector<int>& alleles) {
  // Yields A(A+1)/2 pairs with the first allele never above the second; A = 3 gives 00 01 02 11 12
  // 22. genotypeIndexOf inverts exactly this order, so the two must change together.
  alleles.clear();
  for (int a = 0; a < A; ++a)
    for (int b = a; b < A; ++b) {
      alleles.push_back(a);
      alleles.push_back(b);
    }
}

// Derives the row count from the table, so it has to run after the last change to the rows. The
// order of the two alleles in a row makes no difference.
void countMatrix(int A, const std::vector<int>& alleles, std::vector<int>& counts) {
  const int G = static_cast<int>(alleles.size() / 2);
  counts.assign(static_cast<std::size_t>(G) * A, 0);
  for (int g = 0; g < G; ++g) {
    // Two separate increments let a homozygote reach 2: with A = 3, row (0,1) becomes 1 1 0 and
    // row (2,2) becomes 0 0 2.
    counts[g * A + alleles[2 * g]] += 1;
    counts[g * A + alleles[2 * g + 1]] += 1;
  }
}

// Valid only for an unmodified table from fullGenotypeTable. With A = 3, the pair (2,1) is swapped
// to (1,2) and gives 1*3 - 0 + 1 = 4. The halved product a(a-1) is even, so the division loses
// nothing.
int genotypeIndexOf(int A, int a, int b) {
  if (a > b) std::swap(a, b);
  // Rows a' < a contribute A - a' genotypes each.
  return a * A - a * (a - 1) / 2 + (b - a);
}

// Marker slices are laid out in identity, reverse or shuffled marker order.
std::vector<int> layoutOrder(Rng& rng, int markers) {
  std::vector<int> order(markers);
  std::iota(order.begin(), order.end(), 0);
  // About 15% reversed, 15% shuffled and 70% in marker order. Each family of slices asks for its
  // own order, so the offsets of one family tell nothing about those of another.
  const double u = rng.uniform();
  if (u < 0.15) std::reverse(order.begin(), order.end());
  else if (u < 0.3) rng.shuffle(order);
  return order;
}

int gapLength(Rng& rng) { return rng.chance(0.5) ? 0 : rng.intIn(1, 3); }
// Mixes NaN with ordinary-looking numbers, so both a poisoned and a merely wrong value can sit
// beside a slice.
double doubleGarbage(Rng& rng) { return rng.pick<double>({nan, 1e6, -3.0, 0.4321, 2.0}); }
int intGarbage(Rng& rng) { return rng.intIn(0, 1); }

// Draws one marker on its own, before any offset exists. peakMean must already hold every
// parameter set, since visible heights are drawn up to twice the mean of the replicate's set.
MarkerSpec generateMarker(Rng& rng, const GeneratorOptions& options, int contributorCount, int parameterSetCount,
                          const std::vector<double>& peakMean) {
  MarkerSpec mk;
  const int nC = contributorCount;

  // Contributor split: 0 to 2 known, 0 to 4 unknown.
  int K = rng.intIn(std::max(0, nC - 4), std::min(2, nC));
  // K is at least nC - 4, so at most four contributors are unknown when the allele limit is looked
  // up.
  const int U0 = nC - K;
  // Indexed by the number of unknowns, to hold G^U down: four unknowns over 3 alleles have 6
  // genotypes and 6^4 = 1296 combinations.
  static const int maxAlleles[] = {6, 6, 4, 3, 3, 3, 3};
  // With four unknowns, 5 alleles give 15 genotypes and 15^4 = 50625 combinations before any
  // trimming.
  static const int maxAllelesLarge[] = {8, 8, 8, 6, 5, 5, 5};
  const int* limits = options.largeMarkers ? maxAllelesLarge : maxAlleles;
  int A = rng.chance(0.04) ? 0 : rng.intIn(1, limits[std::min(U0, 6)]);

  // Genotype table: usually the full enumeration, sometimes with swapped
  // allele order, shuffled rows, a duplicate row or a subset.
  fullGenotypeTable(A, mk.genotypeAlleles);
  // G is kept in step by hand with each row added or removed below.
  int G = static_cast<int>(mk.genotypeAlleles.size() / 2);
  // Turns rows such as (0,1) into (1,0). The copy counts stay the same, but a reader can no longer
  // assume that the first allele is the smaller.
  if (G > 0 && rng.chance(0.15)) {
    for (int g = 0; g < G; ++g)
      if (rng.chance(0.5)) std::swap(mk.genotypeAlleles[2 * g], mk.genotypeAlleles[2 * g + 1]);
  }
  // After this a genotype's index no longer follows from its alleles. Known and relative genotypes
  // are drawn later as plain row numbers, so they remain valid.
  if (G > 1 && rng.chance(0.15)) {
    std::vector<int> rows(G);
    std::iota(rows.begin(), rows.end(), 0);
    rng.shuffle(rows);
    std::vector<int> shuffled;
    for (int g : rows) {
      shuffled.push_back(mk.genotypeAlleles[2 * g]);
      shuffled.push_back(mk.genotypeAlleles[2 * g + 1]);
    }
    mk.genotypeAlleles = shuffled;
  }
  // The repeated row counts as a genotype of its own and adds combinations. push_back accepts a
  // reference into its own vector, even when it reallocates.
  if (G > 0 && rng.chance(0.1)) {
    const int g = rng.intIn(0, G - 1);
    mk.genotypeAlleles.push_back(mk.genotypeAlleles[2 * g]);
    mk.genotypeAlleles.push_back(mk.genotypeAlleles[2 * g + 1]);
    ++G;
  }
  // Without genotypes nobody can be known, and drawing a known genotype from 0 .. G-1 would have
  // an empty range. All contributors then count as unknown.
  if (G == 0) K = 0;
  const int U = nC - K;
  // Drops random rows until G^U fits the limit; with a limit of 100 and two unknowns, 15 genotypes
  // shrink to 10. It stops at one row, which has one combination for any U, so the table never
  // becomes empty here.
  while (U > 0 && G > 1 && ipow(G, U) > options.maxCombinations) {
    const int g = rng.intIn(0, G - 1);
    mk.genotypeAlleles.erase(mk.genotypeAlleles.begin() + 2 * g, mk.genotypeAlleles.begin() + 2 * g + 2);
    --G;
  }
  // Must follow every edit of the table above, or its rows would not match the genotype numbers.
  countMatrix(A, mk.genotypeAlleles, mk.genotypeAlleleCounts);
  mk.A = A;
  mk.G = G;
  mk.K = K;
  // No genotypes but some contributors gives 0 combinations. No contributors gives 1, the empty
  // combination, even without alleles.
  mk.N = static_cast<int>(ipow(G, U));
  mk.P = A + (rng.chance(0.3) ? 0 : rng.intIn(1, 3));
  mk.R = rng.chance(0.12) ? 0 : rng.intIn(1, 3);
  const int R = mk.R, P = mk.P;

  // Which contributors are known here, and their genotypes.
  std::vector<int> contributors(nC);
  std::iota(contributors.begin(), contributors.end(), 0);
  // The first K entries of the shuffled list become known, which picks K distinct contributors at
  // random positions.
  rng.shuffle(contributors);
  mk.known.assign(nC, -1);
  for (int c = 0; c < nC; ++c) {
    // Unknowns thus carry values from -5 to -1, so -1 alone does not identify them. The real
    // indices are written afterwards and overwrite these marks.
    if (rng.chance(0.2)) mk.known[c] = rng.intIn(-5, -2);
  }
  for (int j = 0; j < K; ++j) mk.known[contributors[j]] = rng.intIn(0, G - 1);
  mk.relative.assign(nC, -1);
  for (int c = 0; c < nC; ++c) {
    // Known contributors can receive a relative as well; the draw does not look at mk.known.
    if (G > 0 && rng.chance(0.35)) mk.relative[c] = rng.intIn(0, G - 1);
  }

  // Population data.
  for (int p = 0; p < A; ++p) mk.frequencies.push_back(rng.uniform(0.02, 0.5));
  mk.fst = rng.chance(0.5) ? 0.0 : rng.uniform(0.001, 0.1);
  mk.typedCounts.assign(A, 0.0);
  mk.typedTotal = 0.0;
  if (rng.chance(0.5)) {
    for (int p = 0; p < A; ++p)
      mk.typedCounts[p] = options.fractionalTypedCounts ? rng.uniform(0.0, 3.0) : rng.intIn(0, 3);
    // The extra amount is never negative, so the total is at least the sum of the counts.
    mk.typedTotal = std::accumulate(mk.typedCounts.begin(), mk.typedCounts.end(), 0.0) +
                    (options.fractionalTypedCounts ? rng.uniform(0.0, 2.0) : rng.intIn(0, 3));
  }

  // Replicates.
  for (int r = 0; r < R; ++r) {
    mk.parameterSet.push_back(rng.intIn(0, parameterSetCount - 1));
    mk.threshold.push_back(rng.chance(0.5) ? 50.0 : rng.uniform(20.0, 120.0));
    // One replicate in ten has drop-in probability exactly 0, whose logarithm is minus infinity.
    mk.dropinProbability.push_back(rng.chance(0.1) ? 0.0 : rng.uniform(0.001, 0.2));
  }

  // Cells, laid out over the alleles only or over every position.
  mk.cellPositions = rng.chance(0.3) ? P : A;
  const int cells = mk.cellPositions * R;
  // Heights start at 0 and the other three at NaN. Rows past the alleles keep those NaN, while the
  // rows of alleles are filled in completely below.
  mk.heights.assign(cells, 0.0);
  mk.dropinLogDensity.assign(cells, nan);
  mk.dropinLogCumulative.assign(cells, nan);
  mk.fragmentSize.assign(cells, nan);
  for (int p = 0; p < mk.cellPositions; ++p) {
    for (int r = 0; r < R; ++r) {
      const int cell = p * R + r;
      const double T = mk.threshold[r];
      if (p >= A) {
        // Never read: a visible peak that must not become a result.
        mk.heights[cell] = rng.uniform(T, 3000.0);
        continue;
      }
      // Roughly 15% zero, 15% below the threshold, 10% exactly at it, 2% NaN and 58% above. The
      // exact hits tell >= from >, and NaN fails both comparisons. The upper bound is at least 600
      // and the threshold at most 120, so the last range is never reversed.
      const double u = rng.uniform();
      if (u < 0.15) mk.heights[cell] = 0.0;
      else if (u < 0.3) mk.heights[cell] = T * rng.uniform(0.0, 0.999);
      else if (u < 0.4) mk.heights[cell] = T;
      else if (u < 0.42) mk.heights[cell] = nan;
      else mk.heights[cell] = rng.uniform(T, 2.0 * peakMean[mk.parameterSet[r]]);
      // Size 0 makes the degradation factor base^0 = 1.
      mk.fragmentSize[cell] = rng.chance(0.2) ? 0.0 : rng.uniform(0.0, 3.5);
      mk.dropinLogDensity[cell] = rng.uniform(-12.0, -3.0);
      mk.dropinLogCumulative[cell] = rng.uniform(-6.0, -0.01);
    }
  }

  // Stutter relations: mostly neighbours of alleles, sometimes anything,
  // sometimes a second relation of the previous parent.
  const int S = (P == 0 || rng.chance(0.25)) ? 0 : rng.intIn(1, 6);
  for (int s = 0; s < S; ++s) {
    // Reusing the previous parent gives consecutive relations with one source. The last branch can
    // also choose a stutter-only position as parent.
    int f;
    if (s > 0 && rng.chance(0.3)) f = mk.from.back();
    else if (A > 0 && rng.chance(0.8)) f = rng.intIn(0, A - 1);
    else f = rng.intIn(0, P - 1);
    int t;
    // Aims at the position below, the one above, the parent itself, a stutter-only position or any
    // position. A choice that does not exist falls through: with f = 0 and u = 0.2 the target is
    // position 1 if there is one, otherwise a later branch decides.
    const double u = rng.uniform();
    if (u < 0.35 && f > 0) t = f - 1;
    else if (u < 0.6 && f + 1 < P) t = f + 1;
    else if (u < 0.65) t = f;
    else if (P > A && u < 0.85) t = rng.intIn(A, P - 1);
    else t = rng.intIn(0, P - 1);
    mk.from.push_back(f);
    mk.to.push_back(t);
    mk.type.push_back(rng.intIn(0, 1));
  }
  return mk;
}

// Extreme values whose infinities and NaN must flow through identically.
void makeWild(Rng& rng, HostModel& h) {
  // Several changes may hit the same field, the later one winning. Runs on the finished flat
  // arrays, so loops over whole vectors also alter the garbage in the gaps.
  const int changes = rng.intIn(1, 3);
  for (int i = 0; i < changes; ++i) {
    // Drawn for every change, including cases that do not use it.
    const int s = rng.intIn(0, h.parameterSetCount - 1);
    switch (rng.intIn(0, 9)) {
      // The gamma scale cv * cv * mean becomes 0 and the shape factor 1 / cv^2 infinite.
      case 0: h.peakCv[s] = 0.0; break;
      // Base 0 gives factor 0 for a positive fragment size but 1 for size 0; a negative base with
      // a fractional exponent gives NaN.
      case 1: h.degradationBase[s] = rng.pick<double>({0.0, -0.5}); break;
      case 2: h.peakMean[s] = rng.pick<double>({0.0, -100.0}); break;
      // A proportion of 1 takes everything from the parent, 1.5 leaves it negative and -0.2 adds
      // to it.
      case 3: h.stutterProportions[2 * s + rng.intIn(0, 1)] = rng.pick<double>({1.0, 1.5, -0.2}); break;
      case 4:
        // A model without contributors has no proportions to choose from.
        if (!h.mixtureProportions.empty())
          h.mixtureProportions[rng.intIn(0, static_cast<int>(h.mixtureProportions.size()) - 1)] =
              rng.pick<double>({-0.3, 0.0, 1e300});
        break;
      case 5:
        for (auto& q : h.dropinProbability) q = rng.pick<double>({0.0, 1.0, q});
        break;
      case 6:
        // No height compares as below, at or above a NaN threshold.
        for (auto& t : h.detectionThreshold) t = rng.chance(0.3) ? nan : t;
        break;
      case 7:
        for (auto& f : h.alleleFrequencies) f = rng.chance(0.3) ? 0.0 : f;
        break;
      case 8:
        // With theta 1 and total 0 the first allele draw divides by (0 - 1) * 1 + 1 = 0. Its
        // numerator is the typed count, so the result is NaN for count 0 and infinite for a
        // positive one.
        for (int m = 0; m < h.markerCount; ++m) {
          h.fst[m] = 1.0;
          h.typedAlleleTotal[m] = 0.0;
        }
        break;
      default:
        for (auto& y : h.peakHeights) y = rng.chance(0.2) ? rng.pick<double>({1e308, 1e-300, -1.0}) : y;
        break;
    }
  }
}

}  // namespace

// Parameter sets and contributors come first, then each marker as a MarkerSpec, and last the flat
// arrays. Content is thus fixed before the layout is drawn, and only offsets connect the two.
HostModel generateModel(std::uint64_t seed, const GeneratorOptions& options) {
  Rng rng(seed);
  HostModel h;
  // Zero to six contributors, mostly two or three. With five or six, generateMarker makes at least
  // one or two known whenever the marker has genotypes.
  const int nC = [&] {
    const double u = rng.uniform();
    if (u < 0.05) return 0;
    if (u < 0.25) return 1;
    if (u < 0.5) return 2;
    if (u < 0.75) return 3;
    if (u < 0.9) return 4;
    if (u < 0.96) return 5;
    return 6;
  }();
  h.contributorCount = nC;
  h.parameterSetCount = rng.intIn(1, 3);
  h.markerCount = rng.chance(0.02) ? 0 : rng.intIn(1, 4);
  const int M = h.markerCount;

  for (int s = 0; s < h.parameterSetCount; ++s) {
    h.peakMean.push_back(rng.uniform(300.0, 3000.0));
    h.peakCv.push_back(rng.uniform(0.1, 0.6));
    h.degradationBase.push_back(rng.chance(0.3) ? 1.0 : rng.uniform(0.6, 1.0));
    const double u = rng.uniform();
    if (u < 0.05) {
      // Together they move the whole of a parent that has one relation of each type, leaving it
      // zero.
      h.stutterProportions.insert(h.stutterProportions.end(), {0.5, 0.5});
    } else if (u < 0.1) {
      h.stutterProportions.insert(h.stutterProportions.end(), {0.0, 0.0});
    } else {
      h.stutterProportions.push_back(rng.uniform(0.0, 0.2));
      h.stutterProportions.push_back(rng.uniform(0.0, 0.2));
    }
    // Weights start at 0.05 or more, so the total is positive whenever there is a contributor.
    std::vector<double> weights(nC);
    for (auto& w : weights) w = rng.uniform(0.05, 1.0);
    const double total = std::accumulate(weights.begin(), weights.end(), 0.0);
    for (auto& w : weights) w /= total;
    // Applied after normalising, so the proportions of such a set no longer sum to one.
    if (nC > 0 && rng.chance(0.05)) weights[rng.intIn(0, nC - 1)] = 0.0;
    // Tiny but not zero, so a test for exactly zero does not catch it.
    if (nC > 0 && rng.chance(0.02)) weights[rng.intIn(0, nC - 1)] = 1e-31;
    h.mixtureProportions.insert(h.mixtureProportions.end(), weights.begin(), weights.end());
  }
  for (int c = 0; c < nC; ++c) {
    // Five equally likely kinds, each a row of three sharing probabilities that sum to one; the
    // last is a random triple divided by its sum.
    const int kind = rng.intIn(0, 4);
    if (kind == 0) h.ibdProbabilities.insert(h.ibdProbabilities.end(), {1.0, 0.0, 0.0});
    else if (kind == 1) h.ibdProbabilities.insert(h.ibdProbabilities.end(), {0.0, 1.0, 0.0});
    else if (kind == 2) h.ibdProbabilities.insert(h.ibdProbabilities.end(), {0.0, 0.0, 1.0});
    else if (kind == 3) h.ibdProbabilities.insert(h.ibdProbabilities.end(), {0.25, 0.5, 0.25});
    else {
      const double a = rng.uniform(), b = rng.uniform(), d = rng.uniform();
      h.ibdProbabilities.insert(h.ibdProbabilities.end(), {a / (a + b + d), b / (a + b + d), d / (a + b + d)});
    }
  }

  std::vector<MarkerSpec> markers;
  for (int m = 0; m < M; ++m) markers.push_back(generateMarker(rng, options, nC, h.parameterSetCount, h.peakMean));

  // Per-marker scalars.
  for (const auto& mk : markers) {
    h.combinationCount.push_back(mk.N);
    h.knownCount.push_back(mk.K);
    h.replicateCount.push_back(mk.R);
    h.alleleCount.push_back(mk.A);
    h.positionCount.push_back(mk.P);
    h.genotypeCount.push_back(mk.G);
    h.stutterRelationCount.push_back(static_cast<int>(mk.from.size()));
    h.fst.push_back(mk.fst);
    h.typedAlleleTotal.push_back(mk.typedTotal);
    // These two hold nC entries per marker in marker order, so contributor c of marker m is at m *
    // nC + c. They have no offset and must not have gaps.
    h.knownGenotype.insert(h.knownGenotype.end(), mk.known.begin(), mk.known.end());
    h.relativeGenotype.insert(h.relativeGenotype.end(), mk.relative.begin(), mk.relative.end());
  }
  // Sized up front because the loops below fill entry m in layout order, not in marker order.
  h.alleleOffset.assign(M, 0);
  h.cellOffset.assign(M, 0);
  h.replicateOffset.assign(M, 0);
  h.genotypeOffset.assign(M, 0);
  h.genotypeCountOffset.assign(M, 0);
  h.stutterOffset.assign(M, 0);
  h.combinationOffset.assign(M, 0);

  // Lay out every family of per-marker slices, with garbage in the gaps.
  for (int m : layoutOrder(rng, M)) {
    const auto& mk = markers[m];
    for (int g = gapLength(rng); g > 0; --g) {
      h.alleleFrequencies.push_back(doubleGarbage(rng));
      h.typedAlleleCounts.push_back(doubleGarbage(rng));
    }
    // Taken after the gap and before the insert, so it points at the first real element. Both
    // arrays share this offset and therefore have to grow by equal amounts, gaps included.
    h.alleleOffset[m] = static_cast<int>(h.alleleFrequencies.size());
    h.alleleFrequencies.insert(h.alleleFrequencies.end(), mk.frequencies.begin(), mk.frequencies.end());
    h.typedAlleleCounts.insert(h.typedAlleleCounts.end(), mk.typedCounts.begin(), mk.typedCounts.end());
  }
  for (int m : layoutOrder(rng, M)) {
    const auto& mk = markers[m];
    for (int g = gapLength(rng); g > 0; --g) {
      h.peakHeights.push_back(doubleGarbage(rng));
      h.dropinLogDensity.push_back(doubleGarbage(rng));
      h.dropinLogCumulative.push_back(doubleGarbage(rng));
      h.fragmentSize.push_back(doubleGarbage(rng));
    }
    // Four arrays share this offset. The slice is cellPositions * R long, and without replicates
    // it is empty and may coincide with the next one.
    h.cellOffset[m] = static_cast<int>(h.peakHeights.size());
    h.peakHeights.insert(h.peakHeights.end(), mk.heights.begin(), mk.heights.end());
    h.dropinLogDensity.insert(h.dropinLogDensity.end(), mk.dropinLogDensity.begin(), mk.dropinLogDensity.end());
    h.dropinLogCumulative.insert(h.dropinLogCumulative.end(), mk.dropinLogCumulative.begin(),
                                 mk.dropinLogCumulative.end());
    h.fragmentSize.insert(h.fragmentSize.end(), mk.fragmentSize.begin(), mk.fragmentSize.end());
  }
  for (int m : layoutOrder(rng, M)) {
    const auto& mk = markers[m];
    for (int g = gapLength(rng); g > 0; --g) {
      h.detectionThreshold.push_back(doubleGarbage(rng));
      h.dropinProbability.push_back(doubleGarbage(rng));
      // The remainder keeps even the garbage a valid parameter set; with a single set it is 0.
      h.replicateParameterSet.push_back(intGarbage(rng) % h.parameterSetCount);
    }
    h.replicateOffset[m] = static_cast<int>(h.detectionThreshold.size());
    h.detectionThreshold.insert(h.detectionThreshold.end(), mk.threshold.begin(), mk.threshold.end());
    h.dropinProbability.insert(h.dropinProbability.end(), mk.dropinProbability.begin(), mk.dropinProbability.end());
    h.replicateParameterSet.insert(h.replicateParameterSet.end(), mk.parameterSet.begin(), mk.parameterSet.end());
  }
  for (int m : layoutOrder(rng, M)) {
    const auto& mk = markers[m];
    for (int g = gapLength(rng); g > 0; --g) h.genotypeAlleles.push_back(intGarbage(rng));
    // Counts integers, not rows: genotype g starts at this offset plus 2 * g.
    h.genotypeOffset[m] = static_cast<int>(h.genotypeAlleles.size());
    h.genotypeAlleles.insert(h.genotypeAlleles.end(), mk.genotypeAlleles.begin(), mk.genotypeAlleles.end());
  }
  for (int m : layoutOrder(rng, M)) {
    const auto& mk = markers[m];
    for (int g = gapLength(rng); g > 0; --g) h.genotypeAlleleCounts.push_back(intGarbage(rng));
    // The copy matrix has its own order and gaps; genotype g starts at this offset plus g * A.
    h.genotypeCountOffset[m] = static_cast<int>(h.genotypeAlleleCounts.size());
    h.genotypeAlleleCounts.insert(h.genotypeAlleleCounts.end(), mk.genotypeAlleleCounts.begin(),
                                  mk.genotypeAlleleCounts.end());
  }
  for (int m : layoutOrder(rng, M)) {
    const auto& mk = markers[m];
    // The chance is drawn only for a marker without relations, because of the short-circuit.
    if (mk.from.empty() && rng.chance(0.5)) {
      // No relations: the offset is never used, whatever it holds.
      h.stutterOffset[m] = rng.pick<int>({-7, 100000, 0});
      continue;
    }
    for (int g = gapLength(rng); g > 0; --g) {
      h.stutterFrom.push_back(0);
      h.stutterTo.push_back(0);
      h.stutterType.push_back(intGarbage(rng));
    }
    h.stutterOffset[m] = static_cast<int>(h.stutterFrom.size());
    h.stutterFrom.insert(h.stutterFrom.end(), mk.from.begin(), mk.from.end());
    h.stutterTo.insert(h.stutterTo.end(), mk.to.begin(), mk.to.end());
    h.stutterType.insert(h.stutterType.end(), mk.type.begin(), mk.type.end());
  }
  {
    // next is the end of the furthest block so far; the other two describe the block placed last.
    int next = 0, previousStart = 0, previousCount = 0;
    for (int m : layoutOrder(rng, M)) {
      const int N = markers[m].N;
      // Needs a previous block of at least two slots, or the range 1 .. previousCount - 1 would be
      // empty. A block at 10 with 6 slots lets the next one start at 11 to 15.
      if (previousCount > 1 && rng.chance(0.05)) {
        h.combinationOffset[m] = previousStart + rng.intIn(1, previousCount - 1);  // overlapping blocks
      } else {
        h.combinationOffset[m] = next + gapLength(rng);
      }
      previousStart = h.combinationOffset[m];
      previousCount = N;
      // An overlapping block can end before the one it overlaps: after slots 10 to 15, a block at
      // 11 with 2 slots ends at 13, and next has to stay 16.
      next = std::max(next, h.combinationOffset[m] + N);
    }
  }

  // Comes last because it edits the laid-out arrays, and needs a marker because some of its cases
  // change per-marker values.
  if (M > 0 && rng.chance(0.04)) makeWild(rng, h);
  return h;
}

HostModel workedExampleModel() { return workedExample(); }

// Takes the largest block end, since the last marker need not have the last block: offsets {7, 0}
// with counts {3, 5} end at 10 and give 12. The two additional slots belong to no combination.
// Widening first keeps the sum from overflowing int.
std::size_t combinationSlotCount(const HostModel& h) {
  long long end = 0;
  for (int m = 0; m < h.markerCount; ++m)
    end = std::max<long long>(end, static_cast<long long>(h.combinationOffset[m]) + h.combinationCount[m]);
  return static_cast<std::size_t>(end) + 2;
}

// One slot per element of the height array, gaps included, so a cell's host index is directly its
// output index.
std::size_t cellSlotCount(const HostModel& h) { return h.peakHeights.size(); }

// Counts work, not slots: overlapping blocks are counted in full for each marker.
long long totalCombinations(const HostModel& h) {
  long long total = 0;
  for (int m = 0; m < h.markerCount; ++m) total += h.combinationCount[m];
  return total;
}

// ---------------------------------------------------------------------------
// Benchmark workloads.

namespace {

// Filled by position from the brace lists in shapeOf, so the order of the fields must match them.
struct WorkloadShape {
  int markers, unknowns, knowns, replicates, minAlleles, maxAlleles;
  bool relative;
  double theta;
  std::uint64_t seed;
};

WorkloadShape shapeOf(const std::string& name) {
  if (name == "small") return {15, 2, 0, 1, 3, 6, false, 0.0, 101};
  if (name == "medium") return {20, 3, 0, 2, 5, 8, false, 0.0, 202};
  if (name == "large") return {10, 4, 0, 1, 6, 9, false, 0.0, 303};
  if (name == "related") return {20, 2, 1, 1, 5, 8, true, 0.01, 404};
  // Casework shapes: contributor 0 known, the others unknown.
  if (name == "known2") return {20, 0, 2, 2, 4, 7, false, 0.01, 505};
  if (name == "unknown1") return {20, 1, 1, 2, 4, 7, false, 0.01, 606};
  if (name == "unknown2") return {21, 2, 1, 1, 5, 9, false, 0.01, 707};
  if (name == "unknown3") return {16, 3, 1, 2, 6, 8, false, 0.01, 808};
  // The shape of "large" with fewer alleles drawn: 3.85 million combinations.
  if (name == "large4") return {10, 4, 0, 1, 6, 9, false, 0.0, 2847};
  // This and the next two can be requested by name but are not listed by benchmarkWorkloadNames,
  // so a loop over that list skips them.
  if (name == "many4") return {12, 4, 1, 1, 9, 11, false, 0.0, 505};
  if (name == "many5") return {8, 5, 1, 1, 6, 7, false, 0.0, 606};
  if (name == "many6") return {10, 6, 1, 1, 6, 7, false, 0.0, 707};
  throw std::invalid_argument("unknown workload " + name);
}

int drawAllele(Rng& rng, const std::vector<double>& frequencies) {
  // Scaled by the sum, so the frequencies need not add up to one. The return after the loop
  // catches a u that rounding leaves at or above the last partial sum.
  const double u = rng.uniform() * std::accumulate(frequencies.begin(), frequencies.end(), 0.0);
  double acc = 0.0;
  for (int p = 0; p < static_cast<int>(frequencies.size()); ++p) {
    acc += frequencies[p];
    if (u < acc) return p;
  }
  return static_cast<int>(frequencies.size()) - 1;
}

}  // namespace

const std::vector<std::string>& benchmarkWorkloadNames() {
  static const std::vector<std::string> names = {"small",  "medium",   "large",    "related", "known2",
                                                  "unknown1", "unknown2", "unknown3", "large4"};
  return names;
}

// Simulates a mixture from true genotypes and stores it without gaps, markers in order. The seed
// belongs to the name, so a name stands for one fixed model, and an unknown name throws before
// anything is built.
HostModel benchmarkWorkload(const std::string& name) {
  const WorkloadShape w = shapeOf(name);
  Rng rng(w.seed);
  HostModel h;
  // Contributor 0 is the known one when there is one; the first unknown
  // after it carries the typed relative.
  const int nC = w.knowns + w.unknowns;
  h.contributorCount = nC;
  h.parameterSetCount = 1;
  h.markerCount = w.markers;
  h.peakMean = {rng.uniform(500.0, 3000.0)};
  h.peakCv = {rng.uniform(0.1, 0.4)};
  h.degradationBase = {rng.uniform(0.75, 0.95)};
  h.stutterProportions = {rng.uniform(0.08, 0.15), rng.uniform(0.05, 0.08)};  // back, forward
  {
    std::vector<double> weights(nC);
    for (auto& x : weights) x = rng.uniform(0.1, 1.0);
    // Reverse iterators sort in descending order, so contributor 0, the known one if there is one,
    // has the largest share.
    std::sort(weights.rbegin(), weights.rend());
    const double total = std::accumulate(weights.begin(), weights.end(), 0.0);
    for (auto& x : weights) h.mixtureProportions.push_back(x / total);
  }
  for (int c = 0; c < nC; ++c) {
    if (w.relative && c == w.knowns) h.ibdProbabilities.insert(h.ibdProbabilities.end(), {0.25, 0.5, 0.25});
    else h.ibdProbabilities.insert(h.ibdProbabilities.end(), {1.0, 0.0, 0.0});
  }
  // A height of expected value E has shape E / scale. With mean 1000 and cv 0.2 the scale is 40,
  // and E = 1000 gives shape 25 and standard deviation 5 * 40 = 200.
  const double scale = h.peakCv[0] * h.peakCv[0] * h.peakMean[0];
  const double threshold = 50.0, dropin = 0.05, dropinRate = 1.0 / 500.0;

  for (int m = 0; m < w.markers; ++m) {
    const int A = rng.intIn(w.minAlleles, w.maxAlleles);
    const int R = w.replicates;
    std::vector<double> frequencies(A);
    for (auto& f : frequencies) f = rng.uniform(0.05, 1.0);
    const double fsum = std::accumulate(frequencies.begin(), frequencies.end(), 0.0);
    for (auto& f : frequencies) f /= fsum;

    // Repeat numbers with an occasional gap; back stutter to one repeat
    // less (type 0), forward stutter to one more (type 1). A target that is
    // not an allele becomes a stutter-only position.
    std::vector<int> repeats(A);
    repeats[0] = 10;
    for (int p = 1; p < A; ++p) repeats[p] = repeats[p - 1] + (rng.chance(0.3) ? 2 : 1);
    std::vector<int> stutterOnlyRepeats;
    // Adds a position on first request and finds it again later, so neighbours can share one.
    // Repeats 10, 11, 13 create 9, 12 and 14: allele 11 reaches 12 forward and allele 13 reaches
    // it backward, giving 6 positions.
    auto positionOf = [&](int repeat) {
      for (int p = 0; p < A; ++p)
        if (repeats[p] == repeat) return p;
      for (int q = 0; q < static_cast<int>(stutterOnlyRepeats.size()); ++q)
        if (stutterOnlyRepeats[q] == repeat) return A + q;
      stutterOnlyRepeats.push_back(repeat);
      return A + static_cast<int>(stutterOnlyRepeats.size()) - 1;
    };
    std::vector<int> from, to, type;
    for (int p = 0; p < A; ++p) {
      from.push_back(p), to.push_back(positionOf(repeats[p] - 1)), type.push_back(0);
      from.push_back(p), to.push_back(positionOf(repeats[p] + 1)), type.push_back(1);
    }
    // Only final once every relation has been resolved, as positionOf adds positions on the way.
    const int P = A + static_cast<int>(stutterOnlyRepeats.size());

    std::vector<int> table, counts;
    fullGenotypeTable(A, table);
    countMatrix(A, table, counts);
    const int G = static_cast<int>(table.size() / 2);

    // True genotypes; the related unknown is a full sibling of its typed relative.
    std::vector<std::pair<int, int>> truth(nC);
    for (auto& g : truth) g = {drawAllele(rng, frequencies), drawAllele(rng, frequencies)};
    std::pair<int, int> relative{-1, -1};
    if (w.relative) {
      const std::pair<int, int> mother{drawAllele(rng, frequencies), drawAllele(rng, frequencies)};
      const std::pair<int, int> father{drawAllele(rng, frequencies), drawAllele(rng, frequencies)};
      // One allele from each parent. Relative and contributor come from the same parents, which
      // fits the sharing probabilities 0.25, 0.5, 0.25 set above.
      auto child = [&] {
        return std::pair<int, int>{rng.chance(0.5) ? mother.first : mother.second,
                                   rng.chance(0.5) ? father.first : father.second};
      };
      relative = child();
      truth[w.knowns] = child();
    }

    // Must come before this marker's count is pushed: both back() calls refer to the previous
    // marker, whose end is where this block starts.
    h.combinationOffset.push_back(m == 0 ? 0 : h.combinationOffset.back() + h.combinationCount.back());
    h.combinationCount.push_back(static_cast<int>(ipow(G, w.unknowns)));
    h.knownCount.push_back(w.knowns);
    h.replicateCount.push_back(R);
    h.alleleCount.push_back(A);
    h.positionCount.push_back(P);
    h.genotypeCount.push_back(G);
    h.stutterRelationCount.push_back(static_cast<int>(from.size()));
    h.fst.push_back(w.theta);
    // This and the following offsets are the array sizes before this marker's data is appended.
    h.alleleOffset.push_back(static_cast<int>(h.alleleFrequencies.size()));
    h.cellOffset.push_back(static_cast<int>(h.peakHeights.size()));
    h.replicateOffset.push_back(static_cast<int>(h.detectionThreshold.size()));
    h.genotypeOffset.push_back(static_cast<int>(h.genotypeAlleles.size()));
    h.genotypeCountOffset.push_back(static_cast<int>(h.genotypeAlleleCounts.size()));
    h.stutterOffset.push_back(static_cast<int>(h.stutterFrom.size()));
    h.alleleFrequencies.insert(h.alleleFrequencies.end(), frequencies.begin(), frequencies.end());
    h.genotypeAlleles.insert(h.genotypeAlleles.end(), table.begin(), table.end());
    h.genotypeAlleleCounts.insert(h.genotypeAlleleCounts.end(), counts.begin(), counts.end());
    h.stutterFrom.insert(h.stutterFrom.end(), from.begin(), from.end());
    h.stutterTo.insert(h.stutterTo.end(), to.begin(), to.end());
    h.stutterType.insert(h.stutterType.end(), type.begin(), type.end());

    // The typed alleles: the known contributors' and the relative's.
    std::vector<double> typed(A, 0.0);
    double typedTotal = 0.0;
    // With theta 0 an allele draw is just its frequency, whatever the counts, so they stay zero.
    if (w.theta > 0.0) {
      for (int c = 0; c < w.knowns; ++c) {
        typed[truth[c].first] += 1.0, typed[truth[c].second] += 1.0, typedTotal += 2.0;
      }
      if (w.relative) typed[relative.first] += 1.0, typed[relative.second] += 1.0, typedTotal += 2.0;
    }
    h.typedAlleleCounts.insert(h.typedAlleleCounts.end(), typed.begin(), typed.end());
    h.typedAlleleTotal.push_back(typedTotal);

    for (int c = 0; c < nC; ++c) {
      // Works because the table above is the unmodified full enumeration; the pair may be in
      // either order.
      h.knownGenotype.push_back(c < w.knowns ? genotypeIndexOf(A, truth[c].first, truth[c].second) : -1);
      h.relativeGenotype.push_back(w.relative && c == w.knowns ? genotypeIndexOf(A, relative.first, relative.second)
                                                               : -1);
    }

    for (int r = 0; r < R; ++r) {
      h.detectionThreshold.push_back(threshold);
      h.dropinProbability.push_back(dropin);
      h.replicateParameterSet.push_back(0);
    }

    // Expected heights from the true genotypes, stutter from the
    // pre-stutter heights, then gamma noise and the threshold.
    std::vector<double> fragment(A);
    // The step of 0.3 exceeds the jitter of at most 0.2, so sizes strictly increase with the
    // allele.
    for (int p = 0; p < A; ++p) fragment[p] = 1.0 + 0.3 * p + rng.uniform(0.0, 0.2);
    for (int p = 0; p < A; ++p)
      for (int r = 0; r < R; ++r) h.fragmentSize.push_back(fragment[p]);
    for (int r = 0; r < R; ++r) {
      std::vector<double> pre(P, 0.0);
      for (int c = 0; c < nC; ++c) {
        // A homozygote adds its proportion twice to the same allele.
        pre[truth[c].first] += h.mixtureProportions[c];
        pre[truth[c].second] += h.mixtureProportions[c];
      }
      for (int p = 0; p < A; ++p) pre[p] *= h.peakMean[0] * std::pow(h.degradationBase[0], fragment[p]);
      // Stutter is computed from pre and applied to this copy, so the order of relations does not
      // matter and moved stutter does not stutter again. A height of 1000 with proportions 0.1 and
      // 0.06 sends out 100 and 60 and keeps 840 before receiving any.
      std::vector<double> expected = pre;
      for (std::size_t j = 0; j < from.size(); ++j) {
        const double moved = pre[from[j]] * h.stutterProportions[type[j]];
        expected[to[j]] += moved;
        expected[from[j]] -= moved;
      }
      std::vector<double> heights(A);
      for (int p = 0; p < A; ++p) {
        // A zero expectation would give the gamma draw shape 0, so it is skipped.
        double y = expected[p] > 0.0 ? rng.gamma(expected[p] / scale, scale) : 0.0;
        // Replaces the drawn height instead of adding to it. Shape 1 makes the excess over the
        // threshold exponential with mean 500.
        if (rng.chance(0.02)) y = threshold + rng.gamma(1.0, 1.0 / dropinRate);  // a drop-in peak
        heights[p] = y < threshold ? 0.0 : y;
      }
      // Cells are allele-major: place this replicate's heights at p*R + r.
      const int base = h.cellOffset.back();
      // Grows the arrays for the first replicate only; for later ones the size is already right
      // and the stored cells are kept.
      h.peakHeights.resize(base + A * R, 0.0);
      h.dropinLogDensity.resize(base + A * R, 0.0);
      h.dropinLogCumulative.resize(base + A * R, 0.0);
      for (int p = 0; p < A; ++p) {
        const double y = heights[p];
        h.peakHeights[base + p * R + r] = y;
        // Log density of an exponential excess: a height of 550 gives log(0.002) - 1 = -7.21.
        // Heights recorded as 0 are clamped to excess 0 and give -6.21.
        h.dropinLogDensity[base + p * R + r] = std::log(dropinRate) - dropinRate * std::max(0.0, y - threshold);
        // The excess is shifted by 1 and held at 1 or more, so the exponential stays below 1 and
        // the logarithm finite: height 0 gives log(1 - exp(-0.002)) = -6.22.
        h.dropinLogCumulative[base + p * R + r] = std::log1p(-std::exp(-dropinRate * std::max(1.0, y - threshold + 1.0)));
      }
    }
  }
  return h;
}

void dumpModel(std::ostream& os, const HostModel& h) {
  // 17 significant digits let each finite double be read back exactly. The setting remains on the
  // caller's stream afterwards.
  os << std::setprecision(17);
  // Generic, so it prints integer and double vectors alike; the size in brackets makes empty or
  // mismatched arrays visible.
  auto line = [&](const char* name, const auto& v) {
    os << name << " (" << v.size() << "):";
    for (const auto& x : v) os << ' ' << x;
    os << '\n';
  };
  os << "contributorCount " << h.contributorCount << "\nparameterSetCount " << h.parameterSetCount
     << "\nmarkerCount " << h.markerCount << '\n';
  line("mixtureProportions", h.mixtureProportions);
  line("peakMean", h.peakMean);
  line("peakCv", h.peakCv);
  line("degradationBase", h.degradationBase);
  line("stutterProportions", h.stutterProportions);
  line("ibdProbabilities", h.ibdProbabilities);
  line("combinationCount", h.combinationCount);
  line("knownCount", h.knownCount);
  line("replicateCount", h.replicateCount);
  line("alleleCount", h.alleleCount);
  line("positionCount", h.positionCount);
  line("genotypeCount", h.genotypeCount);
  line("stutterRelationCount", h.stutterRelationCount);
  line("fst", h.fst);
  line("typedAlleleTotal", h.typedAlleleTotal);
  line("alleleOffset", h.alleleOffset);
  line("cellOffset", h.cellOffset);
  line("replicateOffset", h.replicateOffset);
  line("genotypeOffset", h.genotypeOffset);
  line("genotypeCountOffset", h.genotypeCountOffset);
  line("stutterOffset", h.stutterOffset);
  line("combinationOffset", h.combinationOffset);
  line("detectionThreshold", h.detectionThreshold);
  line("dropinProbability", h.dropinProbability);
  line("replicateParameterSet", h.replicateParameterSet);
  line("peakHeights", h.peakHeights);
  line("dropinLogDensity", h.dropinLogDensity);
  line("dropinLogCumulative", h.dropinLogCumulative);
  line("fragmentSize", h.fragmentSize);
  line("alleleFrequencies", h.alleleFrequencies);
  line("typedAlleleCounts", h.typedAlleleCounts);
  line("genotypeAlleles", h.genotypeAlleles);
  line("genotypeAlleleCounts", h.genotypeAlleleCounts);
  line("stutterFrom", h.stutterFrom);
  line("stutterTo", h.stutterTo);
  line("stutterType", h.stutterType);
  line("knownGenotype", h.knownGenotype);
  line("relativeGenotype", h.relativeGenotype);
}

}  // namespace pellorin::test
