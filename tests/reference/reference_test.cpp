// Checks of the literal reference itself: the worked examples with their
// closed-form values, the genotype prior's table of cases, the decoding of
// combination numbers, and the invariant that priors over a full genotype
// table sum to one.
#include "reference/reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <Rmath.h>

#include "support/generator.h"

namespace pellorin::reference {
namespace {

using test::HostModel;
using test::workedExampleModel;

constexpr double sentinel = -12345.0;

TEST(ReferenceWorkedExample, TotalLogLikelihood) {
  const HostModel h = workedExampleModel();
  EXPECT_NEAR(reference::allcomb1(h), -15.03457, 1e-5);
  // The total is added to the initial value.
  EXPECT_NEAR(reference::allcomb1(h, 2.0), 2.0 - 15.03457, 1e-5);
}

TEST(ReferenceWorkedExample, PerCombinationSlots) {
  const HostModel h = workedExampleModel();
  std::vector<double> out(5, sentinel);
  HostModel shifted = h;
  shifted.combinationOffset = {1};
  allcomb2(shifted, out);
  EXPECT_EQ(out[0], sentinel);
  EXPECT_NEAR(out[1], -19.72459, 1e-5);
  EXPECT_NEAR(out[2], -15.05312, 1e-5);
  EXPECT_NEAR(out[3], -19.72459, 1e-5);
  EXPECT_EQ(out[4], sentinel);
  // Every combination's terms, written out by hand.
  const double logDensity8 = dgamma(1000.0, 8.0, 250.0, 1), logDensity4 = dgamma(1000.0, 4.0, 250.0, 1);
  EXPECT_NEAR(out[1], std::log(0.25) + logDensity8 - 7.0 + std::log(0.05), 1e-12);
  EXPECT_NEAR(out[2], std::log(0.5) + 2.0 * logDensity4 + std::log(0.95), 1e-12);
}

TEST(ReferenceWorkedExample, CumulativeProbability) {
  const HostModel h = workedExampleModel();
  std::vector<double> out(2, sentinel);
  cumprob(h, out, 0.0);
  EXPECT_NEAR(out[0], 2.11953e-4, 1e-9);
  EXPECT_NEAR(out[1], 2.11953e-4, 1e-9);
  // The three combinations of the cell of allele 0, term by term.
  const double i8 = std::log(pgamma(1000.0, 8.0, 250.0, 1, 0) - pgamma(49.0, 8.0, 250.0, 1, 0));
  const double i4 = std::log(pgamma(1000.0, 4.0, 250.0, 1, 0) - pgamma(49.0, 4.0, 250.0, 1, 0));
  const double l0 = i8 - 7.0 + std::log(0.05);
  const double l1 = i4 + dgamma(1000.0, 4.0, 250.0, 1) + std::log(0.95);
  const double l2 = -1.0 + dgamma(1000.0, 8.0, 250.0, 1) + std::log(0.05);
  EXPECT_NEAR(l0, -12.96905, 1e-5);
  EXPECT_NEAR(l1, -7.77395, 1e-5);
  EXPECT_NEAR(l2, -12.33829, 1e-5);
  EXPECT_NEAR(out[0], 0.25 * std::exp(l0) + 0.5 * std::exp(l1) + 0.25 * std::exp(l2), 1e-15);

  // A cell below its threshold is not written; one exactly at it is.
  HostModel low = h;
  low.peakHeights = {49.0, 50.0};
  std::vector<double> lowOut(2, sentinel);
  cumprob(low, lowOut, 0.0);
  EXPECT_EQ(lowOut[0], sentinel);
  EXPECT_NE(lowOut[1], sentinel);
}

TEST(ReferenceWorkedExample, DropOutTermAndStutter) {
  HostModel h = workedExampleModel();
  // Allele 1's peak below the threshold: genotype 1 (shapes 4 and 4) drops
  // allele 1 out with log P(X <= 50), X ~ Gamma(4, 250).
  h.peakHeights = {1000.0, 10.0};
  const CombinationValue v = evaluateCombination(h, 0, 1);
  EXPECT_NEAR(v.logLik - dgamma(1000.0, 4.0, 250.0, 1) - std::log(0.95), -9.77527, 1e-5);
  EXPECT_DOUBLE_EQ(v.prior, 0.5);

  // One parent with two relations into a stutter-only position and into
  // allele 1: each moves its fraction of the full pre-stutter shape.
  HostModel s = workedExampleModel();
  s.positionCount = {3};
  s.stutterProportions = {0.1, 0.05};
  s.stutterRelationCount = {2};
  s.stutterFrom = {0, 0};
  s.stutterTo = {2, 1};
  s.stutterType = {0, 1};
  s.peakHeights = {1000.0, 10.0};
  // Genotype 0: shape 8 at allele 0 gives 0.8 to position 2 and 0.4 to allele 1.
  const CombinationValue w = evaluateCombination(s, 0, 0);
  const double expected = dgamma(1000.0, 8.0 - 0.8 - 0.4, 250.0, 1) + pgamma(50.0, 0.4, 250.0, 1, 1) +
                          pgamma(50.0, 0.8, 250.0, 1, 1) + std::log(0.95);
  EXPECT_NEAR(w.logLik, expected, 1e-12);
}

struct PriorCase {
  const char* name;
  int a1, a2;     // unknown genotype's alleles (0 = a, 1 = b, 2 = e)
  int r1, r2;     // relative's alleles, -1 for none
  bool sameIndex; // relative has the unknown's own genotype index
  double theta, n, xa;
  double k0, k1, k2;
  double expected;
};

// Genotype table over a, b, e in the host's order: aa ab ae bb be ee.
int indexOf(int x, int y) {
  if (x > y) std::swap(x, y);
  static const int rows[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};
  return rows[x][y];
}

TEST(ReferencePrior, TableOfCases) {
  const std::vector<int> table = {0, 0, 0, 1, 0, 2, 1, 1, 1, 2, 2, 2};
  const std::vector<double> freq = {0.1, 0.2, 0.3};
  const PriorCase cases[] = {
      {"HW homozygote", 0, 0, -1, -1, false, 0.0, 7.0, 3.0, 0, 0, 0, 0.01},
      {"HW heterozygote", 0, 1, -1, -1, false, 0.0, 7.0, 3.0, 0, 0, 0, 0.04},
      {"theta homozygote", 0, 0, -1, -1, false, 0.1, 0.0, 0.0, 0, 0, 0, 0.019},
      {"theta heterozygote", 0, 1, -1, -1, false, 0.1, 0.0, 0.0, 0, 0, 0, 0.036},
      {"typed homozygote", 0, 0, -1, -1, false, 0.1, 2.0, 2.0, 0, 0, 0, 0.26363636363636363 * 0.325},
      {"typed heterozygote", 0, 1, -1, -1, false, 0.1, 2.0, 2.0, 0, 0, 0, 0.07909090909090909},
      {"k0 only", 0, 1, 0, 2, false, 0.0, 0.0, 0.0, 1, 0, 0, 0.04},
      {"k2 own genotype", 0, 1, 0, 1, true, 0.0, 0.0, 0.0, 0, 0, 1, 1.0},
      {"k2 other genotype", 0, 1, 0, 2, false, 0.0, 0.0, 0.0, 0, 0, 1, 0.0},
      {"k1 same index", 0, 1, 0, 1, true, 0.0, 0.0, 0.0, 0, 1, 0, 0.15},
      {"k1 relative aa", 0, 1, 0, 0, false, 0.0, 0.0, 0.0, 0, 1, 0, 0.2},
      {"k1 relative ae", 0, 1, 0, 2, false, 0.0, 0.0, 0.0, 0, 1, 0, 0.1},
      {"k1 relative ee", 0, 1, 2, 2, false, 0.0, 0.0, 0.0, 0, 1, 0, 0.0},
      {"k1 aa relative ae", 0, 0, 0, 2, false, 0.0, 0.0, 0.0, 0, 1, 0, 0.05},
      {"siblings heterozygote", 0, 1, 0, 1, true, 0.0, 0.0, 0.0, 0.25, 0.5, 0.25, 0.335},
      {"siblings homozygote", 0, 0, 0, 0, true, 0.0, 0.0, 0.0, 0.25, 0.5, 0.25, 0.3025},
  };
  for (const PriorCase& c : cases) {
    std::vector<double> counts = {c.xa, 0.0, 0.0};
    const int g = indexOf(c.a1, c.a2);
    const int r = c.r1 < 0 ? -1 : (c.sameIndex ? g : indexOf(c.r1, c.r2));
    const double ibd[3] = {c.k0, c.k1, c.k2};
    EXPECT_NEAR(probRelUnknown(table.data(), freq.data(), g, r, ibd, c.theta, counts, c.n), c.expected, 1e-12)
        << c.name;
  }
  EXPECT_NEAR(probA(0.1, 2, 2, 0.1), 0.26363636363636363, 1e-15);
  EXPECT_DOUBLE_EQ(probA(0.1, 3, 3, 0.1), 0.325);
  EXPECT_EQ(probA(0.37, 5, 9, 0.0), 0.37);
}

TEST(ReferenceDecoding, DigitsLeastSignificantFirst) {
  EXPECT_EQ(decodeCombination(7, 3, 2), (std::vector<int>{1, 2}));
  EXPECT_EQ(decodeCombination(7, 10, 3), (std::vector<int>{7, 0, 0}));
  EXPECT_EQ(decodeCombination(5, 1, 3), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(decodeCombination(0, 4, 0), (std::vector<int>{}));
  for (int w = 1; w <= 5; ++w)
    for (int i = 0; i < w * w * w; ++i) {
      const std::vector<int> d = decodeCombination(i, w, 3);
      EXPECT_EQ(d[0] + w * d[1] + w * w * d[2], i) << "w " << w << " i " << i;
    }
}

// Over a full genotype table with frequencies summing to one and a typed
// total equal to the typed counts, the chained priors of every unknown sum
// to one, relatives included; a marker without replicates sums its priors.
TEST(ReferencePrior, ChainedPriorsSumToOne) {
  HostModel h = workedExampleModel();
  h.contributorCount = 3;
  h.mixtureProportions = {0.5, 0.3, 0.2};
  h.ibdProbabilities = {1, 0, 0, 0.25, 0.5, 0.25, 0.1, 0.7, 0.2};
  h.alleleCount = {3};
  h.positionCount = {3};
  h.genotypeCount = {6};
  h.genotypeAlleles = {0, 0, 0, 1, 0, 2, 1, 1, 1, 2, 2, 2};
  h.genotypeAlleleCounts = {2, 0, 0, 1, 1, 0, 1, 0, 1, 0, 2, 0, 0, 1, 1, 0, 0, 2};
  h.alleleFrequencies = {0.2, 0.3, 0.5};
  h.fst = {0.05};
  h.typedAlleleCounts = {1.0, 0.0, 2.0};
  h.typedAlleleTotal = {3.0};
  h.knownGenotype = {-1, -1, -1};
  h.knownCount = {0};
  h.relativeGenotype = {-1, 4, 0};
  h.combinationCount = {216};
  h.replicateCount = {0};
  const std::vector<double> sums = markerSums(h);
  ASSERT_EQ(sums.size(), 1u);
  EXPECT_NEAR(sums[0], 1.0, 1e-12);
  // allcomb2 of a marker without replicates holds log(prior) per slot.
  std::vector<double> out(216, sentinel);
  allcomb2(h, out);
  double total = 0.0;
  for (double v : out) total += std::exp(v);
  EXPECT_NEAR(total, 1.0, 1e-12);
}

TEST(ReferenceEdges, EmptyAndDegenerateMarkers) {
  HostModel h = workedExampleModel();
  h.markerCount = 0;
  EXPECT_EQ(reference::allcomb1(h, 1.5), 1.5);
  // No combination at all: log(0).
  HostModel none = workedExampleModel();
  none.combinationCount = {0};
  EXPECT_EQ(reference::allcomb1(none), -std::numeric_limits<double>::infinity());
  // Every contributor known: the single likelihood of the known genotype.
  HostModel known = workedExampleModel();
  known.knownGenotype = {1};
  known.knownCount = {1};
  known.combinationCount = {1};
  EXPECT_NEAR(reference::allcomb1(known), 2.0 * dgamma(1000.0, 4.0, 250.0, 1) + std::log(0.95), 1e-12);
}

}  // namespace
}  // namespace pellorin::reference
