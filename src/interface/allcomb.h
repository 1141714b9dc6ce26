// The work of the two allcomb entry points, on the call's workers (the
// worker-count rule applied, parallel/worker_count.h), and for
// loglikGamma_allcomb1 the caller's choice of the allele-count path (allele_count/allele_count_sum.h): the
// exported entry points let the model's structure decide per marker; the
// library's tests and benchmarks force the path on or off. The cumulative
// entry point's work is in cumulative.h.
#pragma once

#include "base/model.h"
#include "allele_count/allele_count_sum.h"
#include "interface/model_arguments.h"
#include "parallel/team.h"

namespace pellorin {

// Adds every marker's log-likelihood to logLik[0], in marker order.
void addTotalLogLikelihood(const ModelView& model, double* logLik, AlleleCountSumUse use, const Workers& workers);

// Each marker's log-likelihood into markerLogLik[m], the value that
// addTotalLogLikelihood adds for it (automatic use of the path); for hosts
// that report them (the R package), not an entry point of the shared
// library. The model is refused as the total entry point refuses it.
void markerLogLikelihoods(const ModelView& model, double* markerLogLik, const Workers& workers);
void markerLogLikelihoods(PELLORIN_ALLCOMB_PARAMETERS_AFTER(double* markerLogLik));

// log(prior) + log-likelihood of every combination, as
// loglikGamma_allcomb2 writes them.
void combinationLogLikelihoods(const ModelView& model, double* combinationLogLik, const Workers& workers);

}  // namespace pellorin
