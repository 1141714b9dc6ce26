// Genotype prior of one unknown contributor at one marker.
//
// Alleles are drawn one after another from a sub-population with
// co-ancestry coefficient theta (Balding-Nichols): the next draw is allele x
// with probability ((1 - theta) p_x + y theta) / ((n - 1) theta + 1) when y
// copies of x are among the n alleles drawn before. A typed relative mixes
// in the probabilities k1 and k2 of sharing one or two alleles identical by
// descent.
//
// genotypePrior is the form the library evaluates: it reads the typed counts
// in place. The exported prob_relUnknown takes them by value and forwards
// here, so both give the same bits.
#pragma once

namespace pellorin {

inline double alleleDraw(double frequency, double copies, double drawn, double theta) {
  return ((1.0 - theta) * frequency + copies * theta) / ((drawn - 1.0) * theta + 1.0);
}

// genotypeTable: two allele positions per genotype; frequencies and
// typedCounts indexed by allele position; relative -1 for none; ibd points
// to k0, k1, k2.
double genotypePrior(const int* genotypeTable, const double* frequencies, int g, int relative,
                     const double* ibd, double theta, const double* typedCounts, double drawn);

}  // namespace pellorin
