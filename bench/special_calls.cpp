// The special functions the library calls (log, exp, lgamma_r from libm,
// pgamma from libRmath), defined in the executable so that the library's
// objects linked into it call these, which record their arguments while
// recording is on and forward to the real ones. libRmath's own calls to
// libm go to libm directly and are part of the pgamma they serve.
//
// No <cmath> here: these definitions stand in for its declarations. They
// are hidden, so that the shared libraries (libRmath's own calls of log and
// exp) still call the real ones.
#include <dlfcn.h>

#include <cstdlib>
#include <string_view>

#include "special_calls.h"

namespace pellorin::bench {

namespace {

// From the libraries themselves: the executable defines these names, so
// the linker may not have kept its dependence on them.
void* open(const char* name, const char* alternative) {
  void* h = dlopen(name, RTLD_NOW);
  return h ? h : dlopen(alternative, RTLD_NOW);
}

template <class F>
F real(const char* name) {
  static void* const libm = open("libm.so.6", "libm.so");
  static void* const rmath = open("libRmath.so.1", "libRmath.so");
  void* f = std::string_view(name) == "pgamma" ? (rmath ? dlsym(rmath, name) : nullptr)
                                                : (libm ? dlsym(libm, name) : nullptr);
  if (!f) std::abort();
  return reinterpret_cast<F>(f);
}

struct Real {
  double (*log)(double) = real<double (*)(double)>("log");
  double (*exp)(double) = real<double (*)(double)>("exp");
  double (*lgamma)(double, int*) = real<double (*)(double, int*)>("lgamma_r");
  double (*pgamma)(double, double, double, int, int) = real<double (*)(double, double, double, int, int)>("pgamma");
};

const Real& reals() {
  static const Real r;
  return r;
}

}  // namespace

double callReal(const SpecialCall& f) {
  const Real& r = reals();
  int sign;
  switch (f.function) {
    case SpecialCall::log: return r.log(f.a);
    case SpecialCall::exp: return r.exp(f.a);
    case SpecialCall::lgamma: return r.lgamma(f.a, &sign);
    case SpecialCall::pgamma: return r.pgamma(f.a, f.b, f.c, f.flags >> 1, f.flags & 1);
  }
  return 0.0;
}

SpecialCallLog& specialCallLog() {
  static SpecialCallLog log;
  return log;
}

}  // namespace pellorin::bench

using pellorin::bench::SpecialCall;
using pellorin::bench::specialCallLog;

namespace {

void record(SpecialCall::Function f, double a, double b = 0.0, double c = 0.0, int flags = 0) {
  auto& log = specialCallLog();
  if (log.recording) log.calls.push_back({f, a, b, c, flags});
}

}  // namespace

#define PELLORIN_HIDDEN __attribute__((visibility("hidden")))

extern "C" {

PELLORIN_HIDDEN double log(double x) {
  record(SpecialCall::log, x);
  return pellorin::bench::reals().log(x);
}

PELLORIN_HIDDEN double exp(double x) {
  record(SpecialCall::exp, x);
  return pellorin::bench::reals().exp(x);
}

PELLORIN_HIDDEN double lgamma_r(double x, int* sign) {
  record(SpecialCall::lgamma, x);
  return pellorin::bench::reals().lgamma(x, sign);
}

PELLORIN_HIDDEN double pgamma(double x, double shape, double scale, int lowerTail, int logP) {
  record(SpecialCall::pgamma, x, shape, scale, lowerTail * 2 + logP);
  // libRmath's own calls of log and exp, which may reach the definitions
  // above, are part of this one.
  auto& log = specialCallLog();
  const bool recording = log.recording;
  log.recording = false;
  const double value = pellorin::bench::reals().pgamma(x, shape, scale, lowerTail, logP);
  log.recording = recording;
  return value;
}

}  // extern "C"
