// Literal reference of the gamma peak-height likelihood: one genotype
// combination evaluated exactly as the model is written down, with fresh
// scratch vectors per combination, a by-value copy of the typed counts for
// every prior call and every special function called where the model calls
// it. Sequential: combinations in increasing order, one linear-scale sum per
// marker. It is the oracle of the differential tests and the baseline of the
// benchmarks, and is never linked into the library.
#pragma once

#include <vector>

#include "support/host_model.h"

namespace pellorin::reference {

// Single allele draw: ((1 - theta) p + x theta) / ((n - 1) theta + 1).
double probA(double p, double x, double n, double theta);

// Genotype prior of genotype g with an optional typed relative (-1: none).
double probRelUnknown(const int* genotypeTable, const double* frequencies, int g, int relative,
                      const double* ibd, double theta, std::vector<double> typedCounts, double n);

// Genotype indices of combination number i in radix w with u digits, least
// significant first, by the early-stopping decoding of the sweep.
std::vector<int> decodeCombination(int i, int w, int u);

// Prior and evidence log-likelihood of one combination of one marker.
struct CombinationValue {
  double prior = 1.0;
  double logLik = 0.0;
  bool hasLogLik = false;  // false when the marker has no replicates
};

// Evaluates combination i of marker m. designatedCell < 0: none; otherwise
// the marker-relative cell p*R + r whose term is the interval probability up
// to heightUpperBound (or the cell's own height).
CombinationValue evaluateCombination(const test::HostModel& h, int m, int i, int designatedCell = -1,
                                     double heightUpperBound = 0.0);

// Per-marker linear-scale sum of prior * exp(logLik) (prior alone without
// replicates) over combinations 0 .. combinationCount-1, in increasing order.
std::vector<double> markerSums(const test::HostModel& h);

// logLik after the total entry point, starting from initialLogLik.
double allcomb1(const test::HostModel& h, double initialLogLik = 0.0);

// Writes log(prior) + logLik of every combination into out at the model's
// combinationOffset blocks, markers in order; other slots are left alone.
void allcomb2(const test::HostModel& h, std::vector<double>& out);

// Writes, per observed allele cell, the marker's sum with that cell as the
// designated cell into out at the cell's host index; other slots are left alone.
void cumprob(const test::HostModel& h, std::vector<double>& out, double heightUpperBound);

}  // namespace pellorin::reference
