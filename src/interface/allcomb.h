// The work of the two allcomb entry points, with the machine's load given
// where a test stands in for it, and for loglikGamma_allcomb1 the caller's
// choice of the allele-count path (allele_count/allele_count_sum.h): the
// exported entry points let the model's structure decide per marker; the
// library's tests and benchmarks force the path on or off. The cumulative
// entry point's work is in cumulative.h.
#pragma once

#include "base/model.h"
#include "allele_count/allele_count_sum.h"
#include "parallel/processor_load.h"

namespace pellorin {

// Adds every marker's log-likelihood to logLik[0], in marker order.
// preparationTeam, if given, records the largest team of threads that
// prepared markers (1: one after another on the calling thread). load, if
// given, stands for the machine's processors and their load
// (parallel/processor_load.h).
void addTotalLogLikelihood(const ModelView& model, double* logLik, AlleleCountSumUse use,
                           int* preparationTeam = nullptr, const ProcessorLoad* load = nullptr);

// log(prior) + log-likelihood of every combination, as
// loglikGamma_allcomb2 writes them.
void combinationLogLikelihoods(const ModelView& model, double* combinationLogLik, const ProcessorLoad* load = nullptr);

}  // namespace pellorin
