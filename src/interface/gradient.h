// The total log-likelihood with its gradient in the fit's parameters, for
// hosts that fit the model (the R package's optimiser): not an entry point
// of the shared library, whose exports stay the five functions, but built
// into the package from the same sources.
//
// Every marker is enumerated (parallel/gradient_sweep.h), whatever the
// allele-count path would do for the total entry point; the value is the
// same log-likelihood to rounding. gradient holds, per parameter set s,
// the block [s * (C + 5) .. s * (C + 5) + C + 4] (C contributors): the
// slopes in mixtureProportions[c + C * s] (c < C), peakMean[s], peakCv[s],
// degradationBase[s], stutterProportions[2s] and stutterProportions[2s + 1].
// The model is refused as the total entry point refuses it, marker by
// marker.
#pragma once

#include "base/model.h"
#include "interface/model_arguments.h"

namespace pellorin {

// Adds the total log-likelihood to logLik[0] and its gradient to
// gradient[0 .. parameterSetCount * (contributorCount + 5) - 1].
void addLogLikelihoodGradient(const ModelView& model, double* logLik, double* gradient);

// The same through the allcomb arguments.
void loglikGradient(double* logLik, double* gradient, PELLORIN_ALLCOMB_PARAMETERS);

}  // namespace pellorin
