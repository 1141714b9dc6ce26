// Balding-Nichols genotype prior with an optional typed relative, and the
// two exported functions built on it.
#include "genotype/prior.h"

#include <vector>

#include "pellorin.h"

namespace pellorin {

double genotypePrior(const int* genotypeTable, const double* frequencies, int g, int relative,
                     const double* ibd, double theta, const double* typedCounts, double drawn) {
  const int a = genotypeTable[2 * g];
  const int b = genotypeTable[2 * g + 1];
  const double xa = typedCounts[a];
  const double xb = typedCounts[b];

  // First draw after the typed alleles, then the second draw conditioned on
  // it: one more allele drawn, and for a homozygote one more copy of a.
  const double ha = alleleDraw(frequencies[a], xa, drawn, theta);
  const double q = (a == b) ? ha * alleleDraw(frequencies[a], xa + 1.0, drawn + 1.0, theta)
                            : 2.0 * ha * alleleDraw(frequencies[b], xb, drawn + 1.0, theta);
  if (relative == -1) return q;

  const double k0 = ibd[0], k1 = ibd[1], k2 = ibd[2];
  // A single draw of b after the typed alleles: the allele not shared with
  // the relative when a is the shared one.
  const double hb = alleleDraw(frequencies[b], xb, drawn, theta);
  if (relative == g) {
    if (a == b) return (k0 * q + k2) + k1 * ha;
    return (k0 * q + k2) + ((ha + hb) * k1) * 0.5;
  }
  const int s = genotypeTable[2 * relative];
  const int t = genotypeTable[2 * relative + 1];
  // One allele comes from the relative: each allele of a heterozygous
  // relative with probability 1/2, the allele of a homozygous one surely.
  const double f = (s == t) ? 1.0 : 0.5;
  const bool aShared = (a == s || a == t);
  const bool bShared = (b == s || b == t);
  if (a == b) {
    if (aShared) return k0 * q + (ha * k1) * 0.5;
    return k0 * q;
  }
  if (aShared) return k0 * q + (hb * k1) * f;
  if (bShared) return k0 * q + (ha * k1) * f;
  return k0 * q;
}

}  // namespace pellorin

double prob_a(double p, double x, double n, double theta) {
  return pellorin::alleleDraw(p, x, n, theta);
}

double prob_relUnknown(int* genotypeTable, double* frequencies, int g, int relative, double* ibd,
                       double theta, std::vector<double> typedCounts, double n) {
  return pellorin::genotypePrior(genotypeTable, frequencies, g, relative, ibd, theta,
                                 typedCounts.data(), n);
}
