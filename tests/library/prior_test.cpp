// The genotype prior: Balding-Nichols draws and the typed-relative mixture,
// on closed-form values. Alleles a, b, e have frequencies 0.1, 0.2, 0.3.
#include <gtest/gtest.h>

#include <vector>

#include "genotype/prior.h"
#include "pellorin.h"

namespace {

// Genotype indices over alleles a = 0, b = 1, e = 2.
enum { AA, AB, AE, BB, BE, EE };
// Two entries per genotype, in enum order: genotype g holds the alleles at 2g and 2g + 1, so BE =
// 4 reads entries 8 and 9, alleles 1 and 2.
int table[] = {0, 0, 0, 1, 0, 2, 1, 1, 1, 2, 2, 2};
double freq[] = {0.1, 0.2, 0.3};

struct PriorCase {
  const char* what;
  int g, relative;
  // ibd holds the weights k0, k1, k2 of the relative mixture; counts is indexed by allele, with n
  // the typed total that goes with it. A relative of -1 means that there is none.
  std::vector<double> ibd, counts;
  double theta, n, expected;
};

TEST(GenotypePrior, ClosedFormValues) {
  // The sib rows mix all three weights. For the heterozygote, 0.25 * 0.04 + 0.25 + 0.5 * (0.1 +
  // 0.2) / 2 = 0.335.
  const std::vector<PriorCase> cases = {
      {"HW homozygote whatever the counts", AA, -1, {1, 0, 0}, {3, 1, 0}, 0.0, 7, 0.01},
      {"HW heterozygote whatever the counts", AB, -1, {1, 0, 0}, {3, 1, 0}, 0.0, 7, 0.04},
      {"theta, nothing typed, homozygote", AA, -1, {1, 0, 0}, {0, 0, 0}, 0.1, 0, 0.019},
      {"theta, nothing typed, heterozygote", AB, -1, {1, 0, 0}, {0, 0, 0}, 0.1, 0, 0.036},
      {"theta, two a typed, homozygote", AA, -1, {1, 0, 0}, {2, 0, 0}, 0.1, 2, 0.26363636363636 * 0.325},
      {"theta, two a typed, heterozygote", AB, -1, {1, 0, 0}, {2, 0, 0}, 0.1, 2, 0.0790909090909091},
      {"no IBD sharing equals no relative", AB, BE, {1, 0, 0}, {2, 0, 0}, 0.1, 2, 0.0790909090909091},
      {"k2 = 1, the relative's own genotype", BE, BE, {0, 0, 1}, {0, 0, 0}, 0.0, 0, 1.0},
      {"k2 = 1, another genotype", AB, BE, {0, 0, 1}, {0, 0, 0}, 0.0, 0, 0.0},
      {"k1 = 1, relative same index", AB, AB, {0, 1, 0}, {0, 0, 0}, 0.0, 0, 0.15},
      {"k1 = 1, relative (a,a)", AB, AA, {0, 1, 0}, {0, 0, 0}, 0.0, 0, 0.2},
      {"k1 = 1, relative (a,e)", AB, AE, {0, 1, 0}, {0, 0, 0}, 0.0, 0, 0.1},
      {"k1 = 1, relative (e,e)", AB, EE, {0, 1, 0}, {0, 0, 0}, 0.0, 0, 0.0},
      {"k1 = 1, unknown (a,a), relative (a,e)", AA, AE, {0, 1, 0}, {0, 0, 0}, 0.0, 0, 0.05},
      {"full sibs, own heterozygote", AB, AB, {0.25, 0.5, 0.25}, {0, 0, 0}, 0.0, 0, 0.335},
      {"full sibs, own homozygote", AA, AA, {0.25, 0.5, 0.25}, {0, 0, 0}, 0.0, 0, 0.3025},
  };
  for (const PriorCase& c : cases) {
    // The case is const, so its own data() would give a pointer to const; the copy gives a mutable
    // one.
    std::vector<double> ibd = c.ibd;
    EXPECT_NEAR(prob_relUnknown(table, freq, c.g, c.relative, ibd.data(), c.theta, c.counts, c.n),
                c.expected, 1e-12)
        << c.what;
    // The in-place form the evaluation uses gives the same bits.
    EXPECT_EQ(pellorin::genotypePrior(table, freq, c.g, c.relative, ibd.data(), c.theta,
                                      c.counts.data(), c.n),
              prob_relUnknown(table, freq, c.g, c.relative, ibd.data(), c.theta, c.counts, c.n))
        << c.what;
  }
}

TEST(GenotypePrior, SingleDraw) {
  EXPECT_NEAR(prob_a(0.1, 2, 2, 0.1), 0.263636363636364, 1e-12);
  EXPECT_NEAR(prob_a(0.1, 3, 3, 0.1), 0.325, 1e-12);
  for (double x : {0.0, 1.0, 5.5})
    for (double n : {0.0, 3.0, 10.0}) EXPECT_EQ(prob_a(0.37, x, n, 0.0), 0.37);
}

}  // namespace
