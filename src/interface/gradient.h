// The total log-likelihood with its gradient in the fit's parameters, for
// hosts that fit the model (the R package's optimiser): not an entry point
// of the shared library, whose exports stay the five functions, but built
// into the package from the same sources.
//
// A marker that the allele-count path takes for the total entry point
// (automatic use) has its gradient from the path's backward pass
// (allele_count/path_slopes.h) where the pass's kept states fit its bound,
// and the same value; where the path's plain run underflows and the wide
// run gives the value, from central differences of the wide run's value
// (about 1e-7 relative); every other marker, and one whose path leaves its
// safe range otherwise, is enumerated (parallel/gradient_sweep.h), its value the same
// log-likelihood to rounding. gradient holds, per parameter set s,
// the block [s * (C + 5) .. s * (C + 5) + C + 4] (C contributors): the
// slopes in mixtureProportions[c + C * s] (c < C), peakMean[s], peakCv[s],
// degradationBase[s], stutterProportions[2s] and stutterProportions[2s + 1].
// The model is refused as the total entry point refuses it, marker by
// marker.
#pragma once

#include "allele_count/allele_count_sum.h"
#include "base/model.h"
#include "parallel/team.h"
#include "interface/model_arguments.h"

namespace pellorin {

// Adds the total log-likelihood to logLik[0] and its gradient to
// gradient[0 .. parameterSetCount * (contributorCount + 5) - 1].
// `use` chooses the markers the path takes (tests force it on or off); the
// regions run on the call's workers (worker_count.h).
void addLogLikelihoodGradient(const ModelView& model, double* logLik, double* gradient, AlleleCountSumUse use,
                              const Workers& workers);

// Per marker, the genotype combinations its gradient enumerates: 0 for a
// marker whose gradient the path takes (from the marker's structure alone),
// else its combination count. How a host tells what one gradient costs.
void gradientEnumerations(const ModelView& model, double* combinations);

// The same through the allcomb arguments.
void loglikGradient(PELLORIN_ALLCOMB_PARAMETERS_AFTER(double* logLik, double* gradient));
void gradientEnumerations(PELLORIN_ALLCOMB_PARAMETERS_AFTER(double* combinations));

}  // namespace pellorin
