/*
 * Derives, once for all cells, the gamma scale, the shape factor and their logarithms from each
 * parameter set's mean, cv and degradation base.
 */
#include "likelihood/gamma_constants.h"

#include <cmath>

#include "likelihood/length_error.h"

namespace pellorin {

GammaConstants buildGammaConstants(const double* peakMean, const double* peakCv,
                                   const double* degradationBase, int parameterSetCount) {
  const std::size_t n = vectorSize(parameterSetCount);
  GammaConstants g;
  g.inverseCvSquared.resize(n);
  g.gammaScale.resize(n);
  g.inverseGammaScale.resize(n);
  g.logGammaScale.resize(n);
  g.logDegradationBase.resize(n);
  g.logInverseCvSquared.resize(n);
  for (std::size_t s = 0; s < n; ++s) {
    // With cv 0.5 and mean 1000, v is 0.25, the inverse is 4 and the scale 250; their product
    // gives the mean back.
    const double v = peakCv[s] * peakCv[s];
    g.inverseCvSquared[s] = 1.0 / v;
    g.gammaScale[s] = v * peakMean[s];
    g.inverseGammaScale[s] = 1.0 / g.gammaScale[s];
    g.logGammaScale[s] = std::log(g.gammaScale[s]);
    g.logDegradationBase[s] = std::log(degradationBase[s]);
    g.logInverseCvSquared[s] = std::log(g.inverseCvSquared[s]);
  }
  return g;
}

}  // namespace pellorin
