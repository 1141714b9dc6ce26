// Differential tests: the library's entry points against the literal
// reference on a few thousand seeded random models.
//
//   allcomb2  every slot bit for bit (a NaN where the reference has a NaN),
//             untouched slots keep the sentinel the host put there;
//   allcomb1  within 1e-12 relative (the library may sum in another order);
//             a marker whose linear sum underflows (to 0 or below the
//             smallest normal double) while some combination has P > 0 and a
//             finite L contributes the shifted sum log(sum exp(v - max)) + max
//             of its per-combination values v = log(P) + L instead of log(0);
//   cumprob   every written cell within 1e-12 relative, unwritten cells
//             keep the sentinel;
//   all three bit-identical for thread counts 1, 2, 3 and 0.
//
// A failure names the seed; generateModel(seed) rebuilds the model and
// dumpModel prints it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "reference/reference.h"
#include "support/examples.h"
#include "support/generator.h"
#include "support/host_model.h"

namespace pellorin::test {
namespace {

constexpr int shardCount = 12;
constexpr int modelsPerShard = 250;
constexpr int threadCounts[] = {1, 2, 3, 0};
constexpr double relativeTolerance = 1e-12;
constexpr int maxReports = 8;

const double sentinel = std::bit_cast<double>(std::uint64_t{0x7ff8dead0000beefULL});

std::uint64_t bitsOf(double x) { return std::bit_cast<std::uint64_t>(x); }

std::string show(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g [%016llx]", x, static_cast<unsigned long long>(bitsOf(x)));
  return buf;
}

// An allcomb2 slot agrees with the reference when its bits are the same, or
// when both are NaN: the sign and payload of a NaN depend on which operand
// of a commutative addition the compiler puts first, so two correct
// evaluations of one expression can differ there. The sentinel of an
// unwritten slot must survive exactly.
bool sameSlot(double expected, double got) {
  if (bitsOf(expected) == bitsOf(sentinel)) return bitsOf(got) == bitsOf(sentinel);
  if (std::isnan(expected)) return std::isnan(got) && bitsOf(got) != bitsOf(sentinel);
  return bitsOf(expected) == bitsOf(got);
}

// Both NaN, equal (infinities included), or within the tolerance.
bool agree(double expected, double got, double tolerance) {
  if (std::isnan(expected) || std::isnan(got)) return std::isnan(expected) && std::isnan(got);
  if (expected == got) return true;
  return std::fabs(expected - got) <= tolerance;
}

// Reordering a sum of N terms changes it by a few rounding errors relative
// to the sum, plus, once the terms are subnormal, a few multiples of the
// smallest subnormal per addition.
double sumTolerance(double expected, double got, long long terms) {
  return relativeTolerance * std::max(std::fabs(expected), std::fabs(got)) +
         4.0 * static_cast<double>(terms) * std::numeric_limits<double>::denorm_min();
}

std::uint64_t seedOf(int shard, int k) { return 1000003ULL * static_cast<std::uint64_t>(shard) + k + 1; }

// Marker and combination number of an allcomb2 slot (the last marker whose
// block covers it, since later markers overwrite overlaps).
std::string describeSlot(const HostModel& h, std::size_t slot) {
  for (int m = h.markerCount - 1; m >= 0; --m) {
    const long long start = h.combinationOffset[m];
    if (static_cast<long long>(slot) >= start && static_cast<long long>(slot) < start + h.combinationCount[m])
      return "marker " + std::to_string(m) + " combination " + std::to_string(slot - start);
  }
  return "outside every block";
}

std::string describeCell(const HostModel& h, std::size_t slot) {
  for (int m = 0; m < h.markerCount; ++m) {
    const long long start = h.cellOffset[m];
    const int R = h.replicateCount[m];
    if (R > 0 && static_cast<long long>(slot) >= start &&
        static_cast<long long>(slot) < start + static_cast<long long>(h.positionCount[m]) * R) {
      const int cell = static_cast<int>(slot - start);
      return "marker " + std::to_string(m) + " position " + std::to_string(cell / R) + " replicate " +
             std::to_string(cell % R);
    }
  }
  return "outside every marker";
}

struct Report {
  int count = 0;
  std::ostringstream text;
  template <class F>
  void add(F&& write) {
    if (++count <= maxReports) {
      write(text);
      text << '\n';
    }
  }
  void flush() {
    if (count > 0) ADD_FAILURE() << count << " mismatches, the first ones:\n" << text.str();
  }
};

// The library's per-marker log-likelihood: the logarithm of the reference's
// linear sum, except for an underflowed sum, whose logarithm comes from the
// reference's per-combination values shifted by the largest one.
std::vector<double> expectedMarkerLogs(const HostModel& h) {
  const std::vector<double> sums = reference::markerSums(h);
  std::vector<double> logs(sums.size());
  for (int m = 0; m < h.markerCount; ++m) {
    logs[m] = std::log(sums[m]);
    if (!(sums[m] >= 0.0 && sums[m] < std::numeric_limits<double>::min())) continue;
    std::vector<double> values;
    bool negative = false;
    for (int i = 0; i < h.combinationCount[m]; ++i) {
      const reference::CombinationValue v = reference::evaluateCombination(h, m, i);
      const double value = std::log(v.prior) + (v.hasLogLik ? v.logLik : 0.0);
      negative = negative || std::isnan(value);
      if (std::isfinite(value)) values.push_back(value);
    }
    if (negative || values.empty()) continue;
    const double shift = *std::max_element(values.begin(), values.end());
    double scaled = 0.0;
    for (double v : values) scaled += std::exp(v - shift);
    logs[m] = shift + std::log(scaled);
  }
  return logs;
}

// The expected total, and the tolerance of its comparison: the error of
// log(S) is the relative error of S, so the markers' scales add up; a sum
// just above the subnormal range can lose up to one smallest subnormal per
// subnormal term, whatever the order.
double expectedAllcomb1(const HostModel& h, double initial, double* tolerance) {
  const std::vector<double> sums = reference::markerSums(h);
  const std::vector<double> logs = expectedMarkerLogs(h);
  double total = initial, scale = std::max(1.0, std::fabs(initial)), subnormalSlack = 0.0;
  for (int m = 0; m < h.markerCount; ++m) {
    total = logs[m] + total;
    if (std::isfinite(logs[m])) scale += std::fabs(logs[m]);
    if (sums[m] >= std::numeric_limits<double>::min() && std::isfinite(sums[m]))
      subnormalSlack += 4.0 * h.combinationCount[m] * std::numeric_limits<double>::denorm_min() / sums[m];
  }
  *tolerance = relativeTolerance * scale + subnormalSlack;
  return total;
}

class Differential : public ::testing::TestWithParam<int> {};

TEST_P(Differential, PerCombinationSlotsBitIdentical) {
  Report report;
  for (int k = 0; k < modelsPerShard; ++k) {
    const std::uint64_t seed = seedOf(GetParam(), k);
    HostModel h = generateModel(seed);
    std::vector<double> expected(combinationSlotCount(h), sentinel);
    reference::allcomb2(h, expected);
    std::vector<double> first;
    for (int threads : threadCounts) {
      std::vector<double> got(expected.size(), sentinel);
      callAllcomb2(h, got, threads);
      for (std::size_t s = 0; s < got.size(); ++s) {
        if (!sameSlot(expected[s], got[s]))
          report.add([&](std::ostream& os) {
            os << "seed " << seed << " allcomb2 threads " << threads << " slot " << s << " ("
               << describeSlot(h, s) << "): expected " << show(expected[s]) << " got " << show(got[s]);
          });
      }
      if (first.empty()) first = got;
      else if (std::memcmp(first.data(), got.data(), got.size() * sizeof(double)) != 0)
        report.add([&](std::ostream& os) { os << "seed " << seed << " allcomb2 threads " << threads
                                              << " differs from threads 1"; });
    }
  }
  report.flush();
}

TEST_P(Differential, TotalLogLikelihoodAgrees) {
  Report report;
  for (int k = 0; k < modelsPerShard; ++k) {
    const std::uint64_t seed = seedOf(GetParam(), k);
    HostModel h = generateModel(seed);
    const double initial = (seed % 3 == 0) ? -1.25 : 0.0;
    double tolerance = 0.0;
    const double expected = expectedAllcomb1(h, initial, &tolerance);
    double first = 0.0;
    for (int threads : threadCounts) {
      double got = initial;
      callAllcomb1(h, got, threads);
      if (!agree(expected, got, tolerance))
        report.add([&](std::ostream& os) {
          os << "seed " << seed << " allcomb1 threads " << threads << ": expected " << show(expected) << " got "
             << show(got);
        });
      if (threads == threadCounts[0]) first = got;
      else if (bitsOf(first) != bitsOf(got))
        report.add([&](std::ostream& os) {
          os << "seed " << seed << " allcomb1 threads " << threads << " gives " << show(got) << ", threads 1 gave "
             << show(first);
        });
    }
  }
  report.flush();
}

TEST_P(Differential, CumulativeProbabilityAgrees) {
  // Own heights (0 and values not above 1e-30), a common upper end above
  // every threshold, one at or below threshold - 1 (zero or negative
  // differences), a negative and a NaN bound.
  const double bounds[] = {2000.0, 1e-30, 1e-31, 10.0, 49.0, -5.0, std::numeric_limits<double>::quiet_NaN()};
  Report report;
  for (int k = 0; k < modelsPerShard; ++k) {
    const std::uint64_t seed = seedOf(GetParam(), k);
    HostModel h = generateModel(seed);
    long long maxTerms = 0;
    for (int m = 0; m < h.markerCount; ++m) maxTerms = std::max<long long>(maxTerms, h.combinationCount[m]);
    for (double bound : {0.0, bounds[seed % std::size(bounds)]}) {
      std::vector<double> expected(cellSlotCount(h), sentinel);
      reference::cumprob(h, expected, bound);
      std::vector<double> first;
      for (int threads : threadCounts) {
        std::vector<double> got(expected.size(), sentinel);
        callCumprob(h, got, bound, threads);
        for (std::size_t s = 0; s < got.size(); ++s) {
          const bool untouched = bitsOf(expected[s]) == bitsOf(sentinel);
          const bool ok = untouched ? bitsOf(got[s]) == bitsOf(sentinel)
                                    : bitsOf(got[s]) != bitsOf(sentinel) &&
                                          agree(expected[s], got[s], sumTolerance(expected[s], got[s], maxTerms));
          if (!ok)
            report.add([&](std::ostream& os) {
              os << "seed " << seed << " cumprob bound " << bound << " threads " << threads << " slot " << s << " ("
                 << describeCell(h, s) << "): expected " << (untouched ? "untouched " : "") << show(expected[s])
                 << " got " << show(got[s]);
            });
        }
        if (first.empty()) first = got;
        else if (std::memcmp(first.data(), got.data(), got.size() * sizeof(double)) != 0)
          report.add([&](std::ostream& os) {
            os << "seed " << seed << " cumprob bound " << bound << " threads " << threads << " differs from threads 1";
          });
      }
    }
  }
  report.flush();
}

INSTANTIATE_TEST_SUITE_P(Shards, Differential, ::testing::Range(0, shardCount));

// Typed counts that are not whole numbers: every prior draw must still agree
// to the bit.
TEST(DifferentialFractional, PerCombinationSlotsBitIdentical) {
  GeneratorOptions options;
  options.fractionalTypedCounts = true;
  Report report;
  for (int k = 0; k < 300; ++k) {
    const std::uint64_t seed = 777000 + k;
    HostModel h = generateModel(seed, options);
    std::vector<double> expected(combinationSlotCount(h), sentinel), got(combinationSlotCount(h), sentinel);
    reference::allcomb2(h, expected);
    callAllcomb2(h, got, 2);
    for (std::size_t s = 0; s < got.size(); ++s)
      if (!sameSlot(expected[s], got[s]))
        report.add([&](std::ostream& os) {
          os << "fractional seed " << seed << " allcomb2 slot " << s << " (" << describeSlot(h, s) << "): expected "
             << show(expected[s]) << " got " << show(got[s]);
        });
  }
  report.flush();
}

// Markers with thousands of combinations, so that a sweep is cut into many
// blocks and the sums are formed from many partial sums: still the
// reference's values, and still the same bits for every thread count.
TEST(DifferentialLarge, AllEntryPointsOnLargeMarkers) {
  GeneratorOptions options;
  options.largeMarkers = true;
  options.maxCombinations = 20000;
  Report report;
  for (int k = 0; k < 16; ++k) {
    const std::uint64_t seed = 555000 + k;
    HostModel h = generateModel(seed, options);
    std::vector<double> expectedSlots(combinationSlotCount(h), sentinel);
    reference::allcomb2(h, expectedSlots);
    double totalTolerance = 0.0;
    const double expectedTotal = expectedAllcomb1(h, 0.0, &totalTolerance);
    long long maxTerms = 0;
    for (int m = 0; m < h.markerCount; ++m) maxTerms = std::max<long long>(maxTerms, h.combinationCount[m]);
    // The cell sweeps cost cells times combinations: only on every fourth model.
    const bool withCells = k % 4 == 0;
    std::vector<double> expectedCells(cellSlotCount(h), sentinel);
    if (withCells) reference::cumprob(h, expectedCells, 0.0);

    std::vector<double> firstSlots, firstCells;
    double firstTotal = 0.0;
    for (int threads : threadCounts) {
      std::vector<double> slots(expectedSlots.size(), sentinel);
      callAllcomb2(h, slots, threads);
      for (std::size_t s = 0; s < slots.size(); ++s)
        if (!sameSlot(expectedSlots[s], slots[s]))
          report.add([&](std::ostream& os) {
            os << "large seed " << seed << " allcomb2 threads " << threads << " slot " << s << " ("
               << describeSlot(h, s) << "): expected " << show(expectedSlots[s]) << " got " << show(slots[s]);
          });
      const double total = allcomb1(h, threads);
      if (!agree(expectedTotal, total, totalTolerance))
        report.add([&](std::ostream& os) {
          os << "large seed " << seed << " allcomb1 threads " << threads << ": expected " << show(expectedTotal)
             << " got " << show(total);
        });
      std::vector<double> cells(expectedCells.size(), sentinel);
      if (withCells) {
        callCumprob(h, cells, 0.0, threads);
        for (std::size_t s = 0; s < cells.size(); ++s) {
          const bool untouched = bitsOf(expectedCells[s]) == bitsOf(sentinel);
          const bool ok = untouched ? bitsOf(cells[s]) == bitsOf(sentinel)
                                    : agree(expectedCells[s], cells[s], sumTolerance(expectedCells[s], cells[s], maxTerms));
          if (!ok)
            report.add([&](std::ostream& os) {
              os << "large seed " << seed << " cumprob threads " << threads << " slot " << s << " ("
                 << describeCell(h, s) << "): expected " << show(expectedCells[s]) << " got " << show(cells[s]);
            });
        }
      }
      if (threads == threadCounts[0]) {
        firstSlots = slots, firstCells = cells, firstTotal = total;
        continue;
      }
      if (std::memcmp(firstSlots.data(), slots.data(), slots.size() * sizeof(double)) != 0 ||
          std::memcmp(firstCells.data(), cells.data(), cells.size() * sizeof(double)) != 0 ||
          bitsOf(firstTotal) != bitsOf(total))
        report.add([&](std::ostream& os) {
          os << "large seed " << seed << " threads " << threads << " differs from threads 1 (allcomb1 "
             << show(total) << " vs " << show(firstTotal) << ")";
        });
    }
  }
  report.flush();
}

// The exported prior and allele draw against the reference's, to the bit,
// on random tables, indices, counts, totals, theta and IBD triples.
TEST(DifferentialPrior, ExportedFunctionsBitIdentical) {
  std::mt19937_64 engine(2024);
  auto uniform = [&](double lo, double hi) {
    return lo + (hi - lo) * static_cast<double>(engine() >> 11) * 0x1.0p-53;
  };
  auto intIn = [&](int lo, int hi) { return lo + static_cast<int>(engine() % static_cast<std::uint64_t>(hi - lo + 1)); };
  Report report;
  for (int k = 0; k < 20000; ++k) {
    const int A = intIn(1, 6), G = intIn(1, 12);
    std::vector<int> table(2 * G);
    for (auto& a : table) a = intIn(0, A - 1);
    std::vector<double> freq(A), counts(A);
    for (auto& f : freq) f = uniform(0.0, 0.6);
    const bool whole = k % 2 == 0;
    for (auto& c : counts) c = whole ? intIn(0, 4) : uniform(0.0, 4.0);
    const double n = whole ? intIn(0, 12) : uniform(0.0, 12.0);
    const double theta = (k % 5 == 0) ? 0.0 : uniform(0.0, 0.3);
    double ibd[3] = {uniform(0, 1), uniform(0, 1), uniform(0, 1)};
    const int g = intIn(0, G - 1);
    const int r = (k % 3 == 0) ? -1 : (k % 3 == 1 ? g : intIn(0, G - 1));
    const double expected = reference::probRelUnknown(table.data(), freq.data(), g, r, ibd, theta, counts, n);
    const double got = prob_relUnknown(table.data(), freq.data(), g, r, ibd, theta, counts, n);
    if (bitsOf(expected) != bitsOf(got))
      report.add([&](std::ostream& os) {
        os << "prob_relUnknown case " << k << " g " << g << " r " << r << " theta " << theta << " n " << n
           << ": expected " << show(expected) << " got " << show(got);
      });
    const double p = freq[0], x = counts[0];
    if (bitsOf(reference::probA(p, x, n, theta)) != bitsOf(prob_a(p, x, n, theta)))
      report.add([&](std::ostream& os) {
        os << "prob_a(" << p << ", " << x << ", " << n << ", " << theta << "): expected "
           << show(reference::probA(p, x, n, theta)) << " got " << show(prob_a(p, x, n, theta));
      });
  }
  report.flush();
}

}  // namespace
}  // namespace pellorin::test

namespace pellorin::test {
namespace {

// Thirteen unknown contributors over 45 genotypes with only the first few
// combination numbers: no cell can have a table (45^13 patterns), so every
// cell is evaluated directly, and nothing may be sized or indexed by the
// pattern count.
TEST(DifferentialDirect, ManyUnknownsFewCombinations) {
  HostModel h = workedExample();
  setAlleles(h, std::vector<double>(9, 1.0 / 9));
  std::vector<double> mixture(13, 1.0 / 13);
  setUnknowns(h, mixture);
  h.combinationCount = {3};
  setCells(h, {900, 0, 300, 1200, 0, 0, 80, 0, 450}, std::vector<double>(9, -7.0));
  std::vector<double> expected(3, sentinel), got(3, sentinel);
  reference::allcomb2(h, expected);
  callAllcomb2(h, got, 2);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(sameSlot(expected[i], got[i])) << i << ": " << show(got[i]);
  double tolerance = 0.0;
  const double total = expectedAllcomb1(h, 0.0, &tolerance);
  EXPECT_TRUE(agree(total, allcomb1(h, 2), tolerance));
}

}  // namespace
}  // namespace pellorin::test

namespace pellorin::test {
namespace {

// The first cumprob slot where got disagrees with expected (a written cell
// beyond the tolerance of a sum of up to 1000 terms, or an unwritten one
// touched), -1 if none.
long disagreeingCell(const std::vector<double>& expected, const std::vector<double>& got) {
  for (std::size_t s = 0; s < got.size(); ++s) {
    const bool untouched = bitsOf(expected[s]) == bitsOf(sentinel);
    if (untouched ? bitsOf(got[s]) != bitsOf(sentinel)
                  : !agree(expected[s], got[s], sumTolerance(expected[s], got[s], 1000)))
      return static_cast<long>(s);
  }
  return -1;
}

// The casework shapes through the entry points: both contributors known
// (every marker cheaper evaluated directly) and one known with one unknown
// (every marker cheaper with tables), on realistic values.
TEST(DifferentialCasework, DirectAndTabulatedMarkers) {
  for (const char* name : {"known2", "unknown1"}) {
    HostModel h = benchmarkWorkload(name);
    std::vector<double> expected(combinationSlotCount(h), sentinel);
    reference::allcomb2(h, expected);
    double tolerance = 0.0;
    const double total = expectedAllcomb1(h, 0.0, &tolerance);
    std::vector<double> expectedCells(cellSlotCount(h), sentinel);
    reference::cumprob(h, expectedCells, 0.0);
    for (int threads : {1, 2}) {
      std::vector<double> got(expected.size(), sentinel);
      callAllcomb2(h, got, threads);
      for (std::size_t s = 0; s < got.size(); ++s)
        ASSERT_TRUE(sameSlot(expected[s], got[s])) << name << " slot " << s << ": " << show(got[s]);
      EXPECT_TRUE(agree(total, allcomb1(h, threads), tolerance)) << name;
      std::vector<double> cells(expectedCells.size(), sentinel);
      callCumprob(h, cells, 0.0, threads);
      ASSERT_EQ(disagreeingCell(expectedCells, cells), -1) << name;
    }
  }
}

}  // namespace
}  // namespace pellorin::test

namespace pellorin::test {
namespace {

// Rows g and h of marker m's genotype table, or of its allele-count matrix.
void swapGenotypeRows(HostModel& model, int m, int g, int h, bool counts) {
  if (counts) {
    const int A = model.alleleCount[m];
    int* row = model.genotypeAlleleCounts.data() + model.genotypeCountOffset[m];
    std::swap_ranges(row + g * A, row + (g + 1) * A, row + h * A);
  } else {
    int* row = model.genotypeAlleles.data() + model.genotypeOffset[m];
    std::swap_ranges(row + 2 * g, row + 2 * g + 2, row + 2 * h);
  }
}

// The library keeps its working storage from one call to the next on the
// calling thread, and the local states and priors of a marker while the
// values they are built from stay the same, never a result: after any
// array of the model changes, the next call agrees with the reference on
// the changed model. Each change keeps the model's shape, so that the
// storage is reused in place; with one marker every call prepares and
// fills at the same addresses, and with one observed peak cumprob
// designates the same cell every time. The changes after the first
// sixteen are to what the local states and priors are built from, on
// marker `t` (1 of 20, whose storage the previous allcomb1 call left with
// the unchanged values; or the one marker), each one that alone changes
// them: a relative enters with IBD (1, 0, 0), which gives the same priors,
// before its triple and then its genotype change, and the two contributors
// swap roles with different relatives of the same triple.
TEST(DifferentialReuse, ChangedArraysBetweenCalls) {
  const std::vector<std::function<void(HostModel&, int)>> changes = {
      [](HostModel& m, int) { m.peakHeights[2] = m.peakHeights[2] > 0.0 ? 0.0 : 400.0; },
      [](HostModel& m, int) { std::swap(m.mixtureProportions[0], m.mixtureProportions[1]); },
      [](HostModel& m, int) { m.peakMean[0] *= 1.1; },
      [](HostModel& m, int) { m.peakCv[0] *= 0.9; },
      [](HostModel& m, int) { m.degradationBase[0] = 0.7; },
      [](HostModel& m, int) { m.stutterProportions[0] = 0.2; },
      [](HostModel& m, int) { m.detectionThreshold[1] = 120.0; },
      [](HostModel& m, int) { m.dropinProbability[0] = 0.2; },
      [](HostModel& m, int) { m.dropinLogDensity[5] = -3.0; },
      [](HostModel& m, int) { m.dropinLogCumulative[0] = -0.5; },
      [](HostModel& m, int) { m.fragmentSize[2] += 1.0; },
      [](HostModel& m, int) { std::swap(m.alleleFrequencies[0], m.alleleFrequencies[1]); },
      [](HostModel& m, int) { m.fst[0] = 0.05; },
      [](HostModel& m, int) { m.typedAlleleCounts[1] += 1.0, m.typedAlleleTotal[0] += 1.0; },
      [](HostModel& m, int) { m.knownGenotype[0] = (m.knownGenotype[0] + 1) % m.genotypeCount[0]; },
      [](HostModel& m, int) { m.stutterTo[0] = m.stutterFrom[0]; },
      // 16: what marker t's local states and priors are built from.
      [](HostModel& m, int t) { std::swap(m.alleleFrequencies[m.alleleOffset[t]], m.alleleFrequencies[m.alleleOffset[t] + 2]); },
      [](HostModel& m, int t) { m.fst[t] = 0.03; },
      [](HostModel& m, int t) { m.typedAlleleCounts[m.alleleOffset[t] + 2] += 2.0; },
      [](HostModel& m, int t) { m.typedAlleleTotal[t] += 1.0; },
      [](HostModel& m, int t) { m.relativeGenotype[2 * t + 1] = 0; },
      [](HostModel& m, int) { m.ibdProbabilities = {0.5, 0.3, 0.2, 0.5, 0.3, 0.2}; },
      [](HostModel& m, int t) { m.relativeGenotype[2 * t + 1] = 2; },
      [](HostModel& m, int t) { m.relativeGenotype[2 * t] = 1; },
      [](HostModel& m, int t) { std::swap(m.knownGenotype[2 * t], m.knownGenotype[2 * t + 1]); },
      [](HostModel& m, int t) { swapGenotypeRows(m, t, 0, m.genotypeCount[t] - 1, false); },
      [](HostModel& m, int t) { swapGenotypeRows(m, t, 0, m.genotypeCount[t] - 1, true); },
      [](HostModel& m, int t) { m.stutterFrom[m.stutterOffset[t]] = (m.stutterFrom[m.stutterOffset[t]] + 1) % m.alleleCount[t]; },
      [](HostModel& m, int t) { m.stutterTo[m.stutterOffset[t] + 1] = (m.stutterTo[m.stutterOffset[t] + 1] + 1) % m.alleleCount[t]; },
      [](HostModel& m, int t) { m.positionCount[t] += 1; },
      [](HostModel& m, int t) {
        // The last genotype leaves the table; a known one takes genotype 0.
        const int G = --m.genotypeCount[t];
        m.combinationCount[t] = std::min(m.combinationCount[t], G);
        for (int c = 0; c < 2; ++c)
          if (m.knownGenotype[2 * t + c] >= G || m.relativeGenotype[2 * t + c] >= G) {
            m.knownGenotype[2 * t + c] = m.knownGenotype[2 * t + c] >= 0 ? 0 : -1;
            m.relativeGenotype[2 * t + c] = -1;
          }
      },
  };
  struct Variant {
    int markers;
    bool onePeak;
  };
  for (const Variant v : {Variant{20, false}, Variant{1, false}, Variant{1, true}}) {
    HostModel h = benchmarkWorkload("unknown1");
    h.markerCount = v.markers;
    if (v.onePeak) {
      const int cells = h.alleleCount[0] * h.replicateCount[0];
      for (int s = 0; s < cells; ++s) h.peakHeights[s] = 0.0;
      h.peakHeights[0] = 900.0;
    }
    ASSERT_EQ(h.contributorCount, 2);
    ASSERT_EQ(h.ibdProbabilities, std::vector<double>({1.0, 0.0, 0.0, 1.0, 0.0, 0.0}));
    const int t = v.markers > 1 ? 1 : 0;
    ASSERT_GE(h.alleleCount[t], 3);
    ASSERT_GE(h.stutterRelationCount[t], 2);
    for (std::size_t c = 0; c < changes.size(); ++c) {
      changes[c](h, t);
      if (v.onePeak) h.peakHeights[2] = 0.0;
      const std::string where = std::to_string(v.markers) + (v.onePeak ? " marker, one peak" : " markers") +
                                ", change " + std::to_string(c);
      std::vector<double> expected(combinationSlotCount(h), sentinel), got(expected.size(), sentinel);
      reference::allcomb2(h, expected);
      callAllcomb2(h, got, 1);
      for (std::size_t s = 0; s < got.size(); ++s)
        ASSERT_TRUE(sameSlot(expected[s], got[s])) << where << " slot " << s << ": " << show(got[s]);
      double tolerance = 0.0;
      EXPECT_TRUE(agree(expectedAllcomb1(h, 0.0, &tolerance), allcomb1(h, 1), tolerance)) << where;
      std::vector<double> expectedCells(cellSlotCount(h), sentinel), cells(expectedCells.size(), sentinel);
      reference::cumprob(h, expectedCells, 0.0);
      callCumprob(h, cells, 0.0, 1);
      ASSERT_EQ(disagreeingCell(expectedCells, cells), -1) << where;
    }
  }
}

// Host threads that call at once, each keeping its own prepared markers:
// every thread takes turns between two models that differ in what a
// marker's local states and priors are built from (frequencies and theta),
// so that its kept tables are reused and replaced in turn, while the other
// threads do the same on other shapes; every result has the bits it has
// when computed alone on this thread.
TEST(DifferentialReuse, HostThreadsAtOnce) {
  struct Results {
    std::vector<double> slots, cells;
    double total = 0.0;
  };
  auto evaluate = [](HostModel& h) {
    Results r;
    r.slots.assign(combinationSlotCount(h), sentinel);
    r.cells.assign(cellSlotCount(h), sentinel);
    callAllcomb2(h, r.slots, 1);
    r.total = allcomb1(h, 1);
    callCumprob(h, r.cells, 0.0, 1);
    return r;
  };
  auto same = [](const Results& a, const Results& b) {
    auto sameAll = [](const std::vector<double>& x, const std::vector<double>& y) {
      return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), sameSlot);
    };
    return sameSlot(a.total, b.total) && sameAll(a.slots, b.slots) && sameAll(a.cells, b.cells);
  };
  const std::vector<std::string> shapes = {"unknown1", "known2", "unknown1", "small"};
  std::vector<std::array<HostModel, 2>> models;
  std::vector<std::array<Results, 2>> expected;
  for (std::size_t t = 0; t < shapes.size(); ++t) {
    HostModel a = benchmarkWorkload(shapes[t]);
    a.markerCount = std::min(a.markerCount, 6);
    HostModel b = a;
    for (int m = 0; m < b.markerCount; ++m) {
      std::swap(b.alleleFrequencies[b.alleleOffset[m]], b.alleleFrequencies[b.alleleOffset[m] + 1]);
      b.fst[m] = 0.02 + 0.01 * static_cast<double>(t);
    }
    models.push_back({a, b});
    expected.push_back({evaluate(models.back()[0]), evaluate(models.back()[1])});
  }
  std::vector<int> disagreements(shapes.size(), 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < shapes.size(); ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        const int which = round % 3 == 2 ? 0 : round % 2;  // a, b, a, b, a, a, ...
        disagreements[t] += !same(evaluate(models[t][which]), expected[t][which]);
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (std::size_t t = 0; t < shapes.size(); ++t)
    EXPECT_EQ(disagreements[t], 0) << "thread " << t << " (" << shapes[t] << ")";
}

// Shapes exactly at the floor (1e-30, absent) and one step above it
// (present), on an observed cell, an unobserved one and a stutter parent,
// brought by a known or by an unknown contributor, in cells with tables and
// in cells evaluated directly: all three entry points against the
// reference. With cv 1, no degradation and mixture proportion f
// a genotype (1,2) puts the shape f itself on alleles 1 and 2. The
// unobserved model has no other term (no drop-in, every other shape 0), so
// that its one drop-out term of about -1e-30 shows in the allcomb2 slot.
TEST(DifferentialFloor, ShapesAtAndJustAboveTheFloor) {
  enum class Role { observed, unobserved, stutterParent };
  const double floorShape = 1e-30;
  Report report;
  for (Role role : {Role::observed, Role::unobserved, Role::stutterParent})
    for (double f : {floorShape, std::nextafter(floorShape, 1.0)})
      for (int unknowns : {0, 1, 13}) {
        HostModel h = workedExample();
        setAlleles(h, {0.3, 0.3, 0.4});
        if (unknowns == 0) {
          setUnknowns(h, {f});
          h.knownCount = {1};
          h.knownGenotype = {genotypeIndex(3, 1, 2)};
          h.combinationCount = {1};
        } else {
          // One unknown, or thirteen, all but the first with proportion 0:
          // then no cell can have a table (3^13 patterns), and every cell is
          // evaluated directly; the first five combinations give the first
          // unknown every genotype up to (1,2). Each unknown is identical by
          // descent with a typed relative, of genotype (1,2) for the first
          // and (0,0) for the others, so that the combination (1,2), (0,0),
          // ... has prior exactly 1 and its slot is L itself.
          std::vector<double> mixture(unknowns, 0.0);
          mixture[0] = f;
          setUnknowns(h, mixture);
          h.ibdProbabilities.clear();
          for (int c = 0; c < unknowns; ++c) h.ibdProbabilities.insert(h.ibdProbabilities.end(), {0, 0, 1});
          h.relativeGenotype.assign(unknowns, 0);
          h.relativeGenotype[0] = genotypeIndex(3, 1, 2);
          if (unknowns > 1) h.combinationCount = {genotypeIndex(3, 1, 2) + 1};
        }
        h.peakCv = {1.0};
        h.peakMean = {1000.0};
        switch (role) {
          case Role::observed: setCells(h, {0, 500, 10}, {-7, -8, -9}); break;
          case Role::unobserved:
            setCells(h, {0, 10, 10}, {-7, -8, -9});
            h.dropinProbability = {0.0};
            break;
          case Role::stutterParent:
            // Allele 1 passes half its shape to allele 2, whose peak is
            // observed: only a present parent makes allele 2 present.
            setCells(h, {0, 10, 500}, {-7, -8, -9});
            h.stutterRelationCount = {1};
            h.stutterFrom = {1};
            h.stutterTo = {2};
            h.stutterType = {0};
            h.stutterProportions = {0.5, 0.0};
            break;
        }
        const std::string what = std::string(role == Role::observed     ? "observed"
                                             : role == Role::unobserved ? "unobserved"
                                                                        : "stutter parent") +
                                 (f == floorShape ? " at the floor" : " above the floor") +
                                 ", " + std::to_string(unknowns) + " unknowns";

        std::vector<double> expectedSlots(combinationSlotCount(h), sentinel), slots = expectedSlots;
        reference::allcomb2(h, expectedSlots);
        callAllcomb2(h, slots, 1);
        for (std::size_t s = 0; s < slots.size(); ++s)
          if (!sameSlot(expectedSlots[s], slots[s]))
            report.add([&](std::ostream& os) {
              os << what << ": allcomb2 slot " << s << " expected " << show(expectedSlots[s]) << " got "
                 << show(slots[s]);
            });
        double tolerance = 0.0;
        const double expectedTotal = expectedAllcomb1(h, 0.0, &tolerance), total = allcomb1(h, 1);
        if (!agree(expectedTotal, total, tolerance))
          report.add([&](std::ostream& os) {
            os << what << ": allcomb1 expected " << show(expectedTotal) << " got " << show(total);
          });
        for (double bound : {0.0, 2000.0}) {
          std::vector<double> expectedCells(cellSlotCount(h), sentinel), cells = expectedCells;
          reference::cumprob(h, expectedCells, bound);
          callCumprob(h, cells, bound, 1);
          for (std::size_t s = 0; s < cells.size(); ++s)
            if (bitsOf(expectedCells[s]) == bitsOf(sentinel)
                    ? bitsOf(cells[s]) != bitsOf(sentinel)
                    : !agree(expectedCells[s], cells[s], sumTolerance(expectedCells[s], cells[s], 6)))
              report.add([&](std::ostream& os) {
                os << what << ": cumprob bound " << bound << " cell " << s << " expected "
                   << show(expectedCells[s]) << " got " << show(cells[s]);
              });
        }
      }
  report.flush();
}

}  // namespace
}  // namespace pellorin::test
