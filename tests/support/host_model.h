// An owning flat model for tests and benchmarks: every array a host passes
// to the entry points, as vectors, with helpers that make the calls exactly
// as the host does (pointers to element 0, in argument order).
#pragma once

#include <vector>

#include "base/model_fields.h"
#include "pellorin.h"

namespace pellorin::test {

// One member per field of the model (base/model_fields.h): an int for a
// scalar, a vector for an array.
struct HostModel {
#define PELLORIN_HOST_MEMBER(name, type, shape, use, index) \
  PELLORIN_WHEN(fields, use)(PELLORIN_SHAPE(shape, type name = 0;, std::vector<type> name;))
  PELLORIN_MODEL_FIELDS(PELLORIN_HOST_MEMBER)
#undef PELLORIN_HOST_MEMBER
};

// Pointer to element 0 that stays valid for an empty vector.
template <class T>
T* ptr(std::vector<T>& v) {
  static thread_local T dummy[4] = {};
  return v.empty() ? dummy : v.data();
}

// The arguments of host model h after the first ones, with the thread
// count `threads`, in the order of the allcomb and the cumulative entry
// points.
#define PELLORIN_HOST_ARGUMENT_model(shape, name) PELLORIN_SHAPE(shape, &h.name, ptr(h.name))
#define PELLORIN_HOST_ARGUMENT_cumprob(shape, name) PELLORIN_SHAPE(shape, &h.name, ptr(h.name))
#define PELLORIN_HOST_ARGUMENT_call(shape, name) &threads
#define PELLORIN_HOST_ALLCOMB_ARGUMENT(name, type, shape, use, index) \
  PELLORIN_WHEN(allcomb, use)(, PELLORIN_HOST_ARGUMENT_##use(shape, name))
#define PELLORIN_HOST_CUMPROB_ARGUMENT(name, type, shape, use, index) \
  PELLORIN_WHEN(cumprob, use)(, PELLORIN_HOST_ARGUMENT_##use(shape, name))
#define PELLORIN_HOST_ALLCOMB_ARGUMENTS_AFTER(...) __VA_ARGS__ PELLORIN_MODEL_FIELDS(PELLORIN_HOST_ALLCOMB_ARGUMENT)
#define PELLORIN_HOST_CUMPROB_ARGUMENTS_AFTER(...) __VA_ARGS__ PELLORIN_MODEL_FIELDS(PELLORIN_HOST_CUMPROB_ARGUMENT)

// Adds the total log-likelihood to logLik.
inline void callAllcomb1(HostModel& h, double& logLik, int threads) {
  loglikGamma_allcomb1(PELLORIN_HOST_ALLCOMB_ARGUMENTS_AFTER(&logLik));
}
inline double allcomb1(HostModel& h, int threads) {
  double logLik = 0.0;
  callAllcomb1(h, logLik, threads);
  return logLik;
}
// Writes into out at the model's combinationOffset blocks.
inline void callAllcomb2(HostModel& h, std::vector<double>& out, int threads) {
  loglikGamma_allcomb2(PELLORIN_HOST_ALLCOMB_ARGUMENTS_AFTER(ptr(out)));
}
// Writes into out at the observed cells' host indices.
inline void callCumprob(HostModel& h, std::vector<double>& out, double upperBound, int threads) {
  loglikGamma_cumprob(PELLORIN_HOST_CUMPROB_ARGUMENTS_AFTER(ptr(out), &upperBound));
}

}  // namespace pellorin::test
