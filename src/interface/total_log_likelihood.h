// The work of loglikGamma_allcomb1 and loglikGamma_cumprob with the
// caller's choice of the allele-count path (parallel/allele_count_sum.h):
// the exported entry points let the model's structure decide per marker;
// the library's tests and benchmarks force the path on or off.
#pragma once

#include "base/model.h"
#include "parallel/allele_count_sum.h"

namespace pellorin {

// Adds every marker's log-likelihood to logLik[0], in marker order.
// preparationTeam, if given, records the largest team of threads that
// prepared markers (1: one after another on the calling thread).
void addTotalLogLikelihood(const ModelView& model, double* logLik, AlleleCountSumUse use,
                           int* preparationTeam = nullptr);

// The marker likelihood of loglikGamma_cumprob for every observed cell.
void cumulativeLikelihoods(const ModelView& model, double heightUpperBound, const double* dropinLogCumulative,
                           double* cumulativeLik, AlleleCountSumUse use, int* preparationTeam = nullptr);

}  // namespace pellorin
