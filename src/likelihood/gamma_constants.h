// Per-call constants of the gamma peak-height model, one entry per
// parameter set s: heights are gamma distributed with scale
// peakMean[s] * peakCv[s]^2, so the shape of a cell is its expected signal
// times 1 / peakCv[s]^2 (and degradation).
#pragma once

#include <vector>

namespace pellorin {

struct GammaConstants {
  // Declared in creation order; released in reverse.
  std::vector<double> inverseCvSquared;   // 1 / cv^2, read only by the shape factors
  std::vector<double> gammaScale;         // cv^2 * mean
  std::vector<double> inverseGammaScale;  // 1 / gammaScale
  std::vector<double> logGammaScale;      // log(gammaScale)
  // The logarithms a cell's shape factor is formed from.
  std::vector<double> logDegradationBase;  // log(degradationBase)
  std::vector<double> logInverseCvSquared;  // log(inverseCvSquared)
};

// Nothing is guarded: a cv of 0 gives infinities that flow into the
// likelihood. A negative parameterSetCount raises the length error.
GammaConstants buildGammaConstants(const double* peakMean, const double* peakCv,
                                   const double* degradationBase, int parameterSetCount);

}  // namespace pellorin
