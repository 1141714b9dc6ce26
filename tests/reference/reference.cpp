// The literal reference. Every step below is the model's own step in its own
// order; nothing is hoisted, cached or reordered, so that a faster
// implementation can be held to the bits of each combination's value.
#include "reference/reference.h"

#include <cmath>
#include <cstddef>

#include <Rmath.h>

namespace pellorin::reference {
namespace {

using test::HostModel;

// A shape at or below this counts as no expected peak: it sheds no stutter, cannot drop out, and a
// peak seen there is scored as drop-in.
constexpr double shapeFloor = 1e-30;

// Per call, one value per parameter set.
struct GammaConstants {
  std::vector<double> inverseCvSquared, gammaScale, inverseGammaScale, logGammaScale;
};

// Shape 1 / cv^2 and scale cv^2 * mean multiply back to the mean: cv 0.5 and mean 1000 give shape
// 4 and scale 250.
GammaConstants buildGammaConstants(const HostModel& h) {
  const int sets = h.parameterSetCount;
  GammaConstants g;
  g.inverseCvSquared.resize(sets);
  g.gammaScale.resize(sets);
  g.inverseGammaScale.resize(sets);
  g.logGammaScale.resize(sets);
  for (int s = 0; s < sets; ++s) {
    const double v = h.peakCv[s] * h.peakCv[s];
    g.inverseCvSquared[s] = 1.0 / v;
    g.gammaScale[s] = v * h.peakMean[s];
    g.inverseGammaScale[s] = 1.0 / g.gammaScale[s];
    g.logGammaScale[s] = std::log(g.gammaScale[s]);
  }
  return g;
}

// Per marker: everything that does not depend on the unknown genotypes.
struct MarkerWorkSet {
  int marker = 0;
  int unknownCount = 0;
  // The two lists are indexed differently: unknownContributors by the k-th unknown,
  // relativeGenotypes by contributor, known ones included.
  std::vector<int> unknownContributors, relativeGenotypes;
  double theta = 0.0, typedTotal = 0.0;
  // typedCounts has one entry per allele; the other two have one per cell, at position *
  // replicateCount + replicate.
  std::vector<double> typedCounts, knownContribution, shapeFactor;
  int replicateCount = 0, genotypeCount = 0, alleleCount = 0, positionCount = 0;
  int alleleOffset = 0, cellOffset = 0, replicateOffset = 0, stutterOffset = 0;
  int genotypeOffset = 0, genotypeCountOffset = 0;
};

// Splits the contributors by the sign of their known genotype, negative meaning unknown, and sums
// what the known ones add to each cell's shape.
MarkerWorkSet buildMarkerWorkSet(const HostModel& h, const GammaConstants& g, int m) {
  MarkerWorkSet w;
  const int nC = h.contributorCount;
  w.marker = m;
  w.theta = h.fst[m];
  w.typedTotal = h.typedAlleleTotal[m];
  w.replicateCount = h.replicateCount[m];
  w.alleleCount = h.alleleCount[m];
  w.positionCount = h.positionCount[m];
  w.genotypeCount = h.genotypeCount[m];
  const int known = h.knownCount[m];
  // This count comes from knownCount, while the list of unknowns is filled from the genotype signs
  // below. The two must agree, since evaluate reads that many list entries.
  w.unknownCount = nC - known;
  w.alleleOffset = h.alleleOffset[m];
  w.cellOffset = h.cellOffset[m];
  w.replicateOffset = h.replicateOffset[m];
  w.stutterOffset = h.stutterOffset[m];
  w.genotypeOffset = h.genotypeOffset[m];
  w.genotypeCountOffset = h.genotypeCountOffset[m];

  std::vector<int> knownGenotypes, knownContributors;
  for (int c = 0; c < nC; ++c) {
    w.relativeGenotypes.push_back(h.relativeGenotype[m * nC + c]);
    const int q = h.knownGenotype[m * nC + c];
    if (q < 0) {
      w.unknownContributors.push_back(c);
    } else {
      knownContributors.push_back(c);
      knownGenotypes.push_back(q);
    }
  }
  const int R = w.replicateCount, A = w.alleleCount, P = w.positionCount;
  w.typedCounts.resize(A);
  // Sized for all P positions but filled only for the first A. The stutter-only positions stay 0,
  // so their shape can come from stutter alone. P must be at least A.
  w.knownContribution.assign(static_cast<std::size_t>(R) * P, 0.0);
  w.shapeFactor.assign(static_cast<std::size_t>(R) * P, 0.0);
  for (int p = 0; p < A; ++p) {
    w.typedCounts[p] = h.typedAlleleCounts[w.alleleOffset + p];
    for (int r = 0; r < R; ++r) {
      const int s = h.replicateParameterSet[w.replicateOffset + r];
      const int cell = p * R + r;
      // This is base^size / cv^2, formed through logs: base 0.8, size 2 and cv 0.5 give 0.64 * 4 =
      // 2.56.
      w.shapeFactor[cell] = std::exp(h.fragmentSize[w.cellOffset + cell] * std::log(h.degradationBase[s]) +
                                     std::log(g.inverseCvSquared[s]));
      double sum = 0.0;
      for (std::size_t j = 0; j < knownContributors.size(); ++j) {
        const int copies = h.genotypeAlleleCounts[w.genotypeCountOffset + knownGenotypes[j] * A + p];
        sum = sum + static_cast<double>(copies) * h.mixtureProportions[knownContributors[j] + nC * s];
      }
      w.knownContribution[cell] = sum;
    }
  }
  return w;
}

// Builds the expected shapes and the prior of combination i, then scores every cell against them.
// A designatedCell of -1 scores all cells by their heights; otherwise that one cell contributes a
// cumulative probability.
CombinationValue evaluate(const HostModel& h, const GammaConstants& g, const MarkerWorkSet& w, int i,
                          int designatedCell, double heightUpperBound) {
  const int m = w.marker;
  const int nC = h.contributorCount;
  const int R = w.replicateCount, A = w.alleleCount, P = w.positionCount, U = w.unknownCount;
  const std::vector<int> genotypeIndices = decodeCombination(i, w.genotypeCount, U);
  auto set = [&](int r) { return h.replicateParameterSet[w.replicateOffset + r]; };

  // 1. Start.
  std::vector<double> cellShape = w.knownContribution;
  // A copy, because each unknown adds its alleles to the counts while the work set is reused for
  // the next combination.
  std::vector<double> workingTypedCounts = w.typedCounts;
  CombinationValue value;
  double prior = 1.0;
  double n = w.typedTotal;

  // 2. Unknown contributors in ascending contributor order.
  for (int k = 0; k < U; ++k) {
    const int c = w.unknownContributors[k];
    const int G = genotypeIndices[k];
    for (int p = 0; p < A; ++p) {
      const int a = h.genotypeAlleleCounts[w.genotypeCountOffset + G * A + p];
      if (a == 0) continue;
      for (int r = 0; r < R; ++r) {
        cellShape[p * R + r] = h.mixtureProportions[c + nC * set(r)] * static_cast<double>(a) + cellShape[p * R + r];
      }
    }
    // The prior must be taken before the counts and n are raised below, so each unknown is
    // conditioned on the typed alleles and on the unknowns before it, but not on itself.
    prior = prior * probRelUnknown(h.genotypeAlleles.data() + w.genotypeOffset,
                                   h.alleleFrequencies.data() + w.alleleOffset, G, w.relativeGenotypes[c],
                                   h.ibdProbabilities.data() + 3 * c, w.theta, workingTypedCounts, n);
    n = n + 2.0;
    const int a1 = h.genotypeAlleles[w.genotypeOffset + 2 * G];
    const int a2 = h.genotypeAlleles[w.genotypeOffset + 2 * G + 1];
    // A homozygote has a1 equal to a2 and so adds two to one count, in step with n.
    workingTypedCounts[a1] += 1.0;
    workingTypedCounts[a2] += 1.0;
  }

  // 3. Shape factors of the allele positions.
  for (int p = 0; p < A; ++p) {
    for (int r = 0; r < R; ++r) cellShape[p * R + r] = cellShape[p * R + r] * w.shapeFactor[p * R + r];
  }

  // 4. Stutter, always from the pre-stutter shape of the parent.
  std::vector<double> expectedShape = cellShape;
  const int S = h.stutterRelationCount[m];
  for (int r = 0; r < R; ++r) {
    for (int s = 0; s < S; ++s) {
      const int j = w.stutterOffset + s;
      const int f = h.stutterFrom[j], t = h.stutterTo[j];
      // Read from cellShape, which this loop leaves alone, so stutter received by a parent is not
      // passed on and the order of relations does not change what is shed. A parent shape of 10
      // with xi 0.1 moves 1 to the target.
      const double a = cellShape[f * R + r];
      if (a > shapeFloor) {
        const double xi = h.stutterProportions[2 * set(r) + h.stutterType[j]];
        expectedShape[t * R + r] = xi * a + expectedShape[t * R + r];
        expectedShape[f * R + r] = expectedShape[f * R + r] - a * xi;
      }
    }
  }

  // 5. No replicates: the prior alone.
  value.prior = prior;
  // hasLogLik is set only at the end of the full path; the callers use it to tell a bare prior
  // from a weighted one.
  if (R == 0) return value;

  // 6.
  std::vector<int> dropinCount(R, 0);
  double L = 0.0;

  // 7. Cell terms of the allele positions, replicate outer, position inner.
  for (int r = 0; r < R; ++r) {
    const int gs = set(r);
    const double T = h.detectionThreshold[w.replicateOffset + r];
    for (int p = 0; p < A; ++p) {
      const int cell = p * R + r;
      const int host = w.cellOffset + cell;
      const double y = h.peakHeights[host];
      const double k = expectedShape[cell];
      if (designatedCell >= 0 && cell == designatedCell) {
        if (k > shapeFloor) {
          // A bound above 1e-30 replaces the observed height as the upper limit; zero or less
          // keeps the cell's own height.
          const double x = (1e-30 < heightUpperBound) ? heightUpperBound : y;
          const double a = pgamma(x, k, g.gammaScale[gs], 1, 0);
          const double b = pgamma(T - 1.0, k, g.gammaScale[gs], 1, 0);
          // The log of the gamma probability between T - 1 and x, in place of the density at y.
          L = L + std::log(a - b);
        } else {
          dropinCount[r] = dropinCount[r] + 1;
          L = L + h.dropinLogCumulative[host];
        }
        continue;
      }
      if (y >= T) {
        if (k > shapeFloor) {
          // The gamma log density at y, added term by term: -lgamma(k) - k log(scale) + (k - 1)
          // log(y) - y / scale.
          double t = -std::lgamma(k);
          t = t - g.logGammaScale[gs] * k;
          t = t + (k - 1) * std::log(y);
          t = t - y * g.inverseGammaScale[gs];
          L = L + t;
        } else {
          L = L + h.dropinLogDensity[host];
          dropinCount[r] = dropinCount[r] + 1;
        }
      } else if (k > shapeFloor) {
        // Expected but below the threshold: the log probability of a height up to T. With no
        // expected shape either, the cell adds nothing.
        L = L + pgamma(T, k, g.gammaScale[gs], 1, 1);
      }
    }
  }

  // 8. Stutter-only positions: drop-out of expected stutter products.
  if (P - A > 0) {
    for (int r = 0; r < R; ++r) {
      const double T = h.detectionThreshold[w.replicateOffset + r];
      for (int p = A; p < P; ++p) {
        const double k = expectedShape[p * R + r];
        if (k > shapeFloor) L = L + pgamma(T, k, g.gammaScale[set(r)], 1, 1);
      }
    }
  }

  // 9. Drop-in probability per replicate.
  for (int r = 0; r < R; ++r) {
    const double q = h.dropinProbability[w.replicateOffset + r];
    // Two drop-ins add 2 log(q) and no log(1 - q); that term stands only for a replicate without
    // any drop-in.
    if (dropinCount[r] != 0) {
      L = L + static_cast<double>(dropinCount[r]) * std::log(q);
    } else {
      L = L + std::log(1 - q);
    }
  }

  value.logLik = L;
  value.hasLogLik = true;
  return value;
}

// Sequential sum over a marker's combinations of prior * exp(logLik).
double sweepSum(const HostModel& h, const GammaConstants& g, const MarkerWorkSet& w, int designatedCell,
                double heightUpperBound) {
  double partialSum = 0.0;
  const int N = h.combinationCount[w.marker];
  for (int i = 0; i < N; ++i) {
    const CombinationValue v = evaluate(h, g, w, i, designatedCell, heightUpperBound);
    // The new term is the left operand and the running sum the right, in increasing i. Regrouping
    // the terms could change the last bits.
    partialSum = v.hasLogLik ? (v.prior * std::exp(v.logLik)) + partialSum : v.prior + partialSum;
  }
  double markerSum = 0.0;
  markerSum = markerSum + partialSum;
  return markerSum;
}

}  // namespace

// One allele draw given x copies among n seen. With x = 0 and n = 0 the factor 1 - theta cancels
// and p is left, up to rounding; with theta 0 the result is p itself.
double probA(double p, double x, double n, double theta) {
  return ((1 - theta) * p + x * theta) / ((n - 1) * theta + 1);
}

// Without a relative the result is the two-draw probability Q; otherwise Q is weighted by k0 and
// the shared-allele terms are added.
double probRelUnknown(const int* table, const double* freq, int g, int r, const double* ibd, double theta,
                      std::vector<double> counts, double n) {
  const int a = table[2 * g];
  const int b = table[2 * g + 1];
  const double xa = counts[a];
  const double xb = counts[b];
  const double ha = probA(freq[a], xa, n, theta);
  double Q;
  if (a == b) {
    // The second draw sees the first: one more copy of a and one more allele in total.
    Q = ha * probA(freq[a], xa + 1, n + 1, theta);
  } else {
    // The factor 2 covers both orders of drawing a and b.
    Q = 2 * ha * probA(freq[b], xb, n + 1, theta);
  }
  if (r == -1) return Q;

  // b as a first draw, so with n rather than the n + 1 used inside Q.
  const double hb = probA(freq[b], xb, n, theta);
  const double k0 = ibd[0], k1 = ibd[1], k2 = ibd[2];
  // Only an identical genotype earns k2. For a homozygote with frequency 0.1, theta 0 and weights
  // 0.25, 0.5, 0.25 this gives 0.0025 + 0.25 + 0.05 = 0.3025.
  if (r == g) {
    if (a == b) return (k0 * Q + k2) + k1 * ha;
    return (k0 * Q + k2) + ((ha + hb) * k1) * 0.5;
  }
  const int s = table[2 * r];
  const int t = table[2 * r + 1];
  // A homozygous relative passes on its allele with certainty, a heterozygous one passes a given
  // allele half the time.
  const double f = (s == t) ? 1.0 : 0.5;
  if (a == b) {
    if (a == s || a == t) return k0 * Q + (ha * k1) * 0.5;
    return k0 * Q;
  }
  // The shared allele is a, so the other one, b, is the allele drawn from the population; the next
  // line is the mirror case.
  if (a == s || a == t) return k0 * Q + (hb * k1) * f;
  if (b == s || b == t) return k0 * Q + (ha * k1) * f;
  return k0 * Q;
}

// Digits of i in base w, first unknown least significant: 7 in base 3 gives 7 % 3 = 1, then (7 -
// 1) / 3 = 2. Once v is below w the remaining digits stay 0, and whatever exceeds u digits is
// dropped, so 9 with two digits gives 0, 0.
std::vector<int> decodeCombination(int i, int w, int u) {
  std::vector<int> digits(u, 0);
  int v = i;
  bool stop = false;
  for (int k = 0; k < u && !stop; ++k) {
    if (k > 0) v = (v - digits[k - 1]) / w;
    digits[k] = v % w;
    stop = (v < w);
  }
  return digits;
}

CombinationValue evaluateCombination(const HostModel& h, int m, int i, int designatedCell, double heightUpperBound) {
  const GammaConstants g = buildGammaConstants(h);
  const MarkerWorkSet w = buildMarkerWorkSet(h, g, m);
  return evaluate(h, g, w, i, designatedCell, heightUpperBound);
}

std::vector<double> markerSums(const HostModel& h) {
  const GammaConstants g = buildGammaConstants(h);
  std::vector<double> sums;
  for (int m = 0; m < h.markerCount; ++m) {
    const MarkerWorkSet w = buildMarkerWorkSet(h, g, m);
    sums.push_back(sweepSum(h, g, w, -1, 0.0));
  }
  return sums;
}

// Adds the log of each marker's sum to the starting value, in marker order. A marker whose sum is
// 0 makes the total minus infinity.
double allcomb1(const HostModel& h, double initialLogLik) {
  const GammaConstants g = buildGammaConstants(h);
  double logLik = initialLogLik;
  for (int m = 0; m < h.markerCount; ++m) {
    const MarkerWorkSet w = buildMarkerWorkSet(h, g, m);
    logLik = std::log(sweepSum(h, g, w, -1, 0.0)) + logLik;
  }
  return logLik;
}

// Writes one log value per combination from combinationOffset[m] on; out must already be large
// enough, as nothing here resizes it.
void allcomb2(const HostModel& h, std::vector<double>& out) {
  const GammaConstants g = buildGammaConstants(h);
  for (int m = 0; m < h.markerCount; ++m) {
    const MarkerWorkSet w = buildMarkerWorkSet(h, g, m);
    const int N = h.combinationCount[m];
    for (int i = 0; i < N; ++i) {
      const CombinationValue v = evaluate(h, g, w, i, -1, 0.0);
      out[h.combinationOffset[m] + i] = v.hasLogLik ? std::log(v.prior) + v.logLik : std::log(v.prior) + 0.0;
    }
  }
}

// Runs a full sweep over the combinations for each cell that has a peak, with that cell as the
// designated one, and stores the plain sum, not its log.
void cumprob(const HostModel& h, std::vector<double>& out, double heightUpperBound) {
  const GammaConstants g = buildGammaConstants(h);
  for (int m = 0; m < h.markerCount; ++m) {
    const MarkerWorkSet w = buildMarkerWorkSet(h, g, m);
    const int R = w.replicateCount, A = w.alleleCount;
    for (int r = 0; r < R; ++r) {
      const double T = h.detectionThreshold[w.replicateOffset + r];
      for (int p = 0; p < A; ++p) {
        const int cell = p * R + r;
        const double y = h.peakHeights[w.cellOffset + cell];
        // Cells below the threshold are skipped, so out keeps the value the caller put there.
        if (T > y) continue;
        out[w.cellOffset + cell] = sweepSum(h, g, w, cell, heightUpperBound);
      }
    }
  }
}

}  // namespace pellorin::reference
