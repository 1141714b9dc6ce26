// loglikGamma_allcomb1 called `times` times from C on the arrays R's .C()
// hands over, for bench/r_overhead.R: the entry point's own cost per call,
// with no R in between, to set against a call through the R package. The
// arguments are the entry point's, after two of this routine's own: the
// seconds per call (written) and the number of calls.
#include <chrono>

#include "interface/model_arguments.h"
#include "pellorin.h"

extern "C" __attribute__((visibility("default"))) void time_allcomb1(
    PELLORIN_ALLCOMB_PARAMETERS_AFTER(double* seconds, int* times, double* logLik)) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < times[0]; ++i) {
    logLik[0] = 0.0;
    loglikGamma_allcomb1(PELLORIN_ALLCOMB_ARGUMENTS_AFTER(logLik));
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  seconds[0] = times[0] > 0 ? elapsed.count() / times[0] : 0.0;
}
