// Registration of the library's three entry points with the R runtime.
//
// Two ways in:
// - .Call routines (allcomb1, allcomb2, cumprob; C_allcomb1 etc. in R) that take a
//   pellorinModel, a list of the model's vectors in the entry points'
//   order, and hand R's own vectors to the entry point without copying them.
//   The routine checks each field's name, type and length (against the
//   lengths the R side computed when it checked the model) before the call:
//   a vector that is too short would otherwise be read past its end.
// - .C routines under the entry points' own names, for hosts that call the
//   library's flat-array interface directly.
//
// Around every call, on R's thread:
// - every C++ exception becomes an R error with the same message, raised
//   after the entry point has returned and every parallel region has ended
//   (an exception that crossed into R's C frames would end the session);
// - the call can be interrupted: the library polls an interrupt check
//   between chunks of work on this thread only (parallel/interrupt.h); the
//   check asks R inside R_ToplevelExec, so that R's jump never crosses the
//   library's frames; the entry point then releases everything and R's
//   interrupt condition is raised here;
// - the OpenMP default thread count that the worker-count rule sets is put
//   back to what it was, so that other OpenMP code in the session keeps its
//   setting;
// - in a process forked from this one (parallel::mclapply, future's
//   multicore) every call runs on one thread: GNU OpenMP's worker threads do
//   not survive a fork, and a region of more than one thread would wait for
//   them for ever.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/GraphicsEngine.h>  // Rf_onintr
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>
#include <omp.h>
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <type_traits>

#include "base/model_fields.h"
#include "interface/allcomb.h"
#include "interface/gradient.h"
#include "parallel/interrupt.h"
#include "parallel/processor_load.h"
#include "pellorin.h"

namespace {

// Set in a child process by the fork handler; never cleared there.
bool forkedChild = false;
extern "C" void markForkedChild() { forkedChild = true; }

int threadsFor(int requested) { return forkedChild ? 1 : requested; }

void checkInterrupt(void*) { R_CheckUserInterrupt(); }

// R's interrupt flag, checked inside R_ToplevelExec: a pending interrupt
// jumps to the end of R_ToplevelExec instead of out of the library.
bool interruptPending(void*) { return R_ToplevelExec(checkInterrupt, nullptr) == FALSE; }

enum class Outcome { done, failed, interrupted };

struct Failure {
  Outcome outcome = Outcome::done;
  char message[1024] = "";
};

// Runs call() with the interrupt check installed on this thread and the
// OpenMP default restored afterwards; keeps what went wrong in `failure`.
// No R API call happens in here besides the interrupt check.
template <class Call>
void guarded(Failure& failure, Call&& call) {
  const int before = omp_get_max_threads();
  try {
    pellorin::InterruptScope scope(&interruptPending, nullptr);
    call();
  } catch (const pellorin::Interrupted&) {
    failure.outcome = Outcome::interrupted;
  } catch (const std::exception& e) {
    failure.outcome = Outcome::failed;
    std::strncpy(failure.message, e.what(), sizeof failure.message - 1);
    failure.message[sizeof failure.message - 1] = '\0';
  } catch (...) {
    failure.outcome = Outcome::failed;
    std::strcpy(failure.message, "unknown C++ exception in pellorin");
  }
  omp_set_num_threads(before);
}

// Raises the R condition of a failure; returns when there was none. R's
// raise does not return (it jumps back into R), so it happens outside every
// C++ scope.
void raise(const Failure& failure) {
  if (failure.outcome == Outcome::interrupted) Rf_onintr();
  if (failure.outcome == Outcome::failed) Rf_error("%s", failure.message);
}

// --- .Call ------------------------------------------------------------------

// The fields of a pellorinModel, in order (modelFields in R, written from
// the same list, base/model_fields.h): the fields every entry point takes,
// then dropinLogCumulative.
struct Field {
  const char* name;
  SEXPTYPE type;
};
#define PELLORIN_SEXP_int INTSXP
#define PELLORIN_SEXP_double REALSXP
#define PELLORIN_R_FIELD(name, type, shape, use, index) {#name, PELLORIN_SEXP_##type},
constexpr Field fields[] = {
#define PELLORIN_R_SHARED(name, type, shape, use, index) PELLORIN_WHEN(shared, use)(PELLORIN_R_FIELD(name, type, shape, use, index))
#define PELLORIN_R_LAST(name, type, shape, use, index) PELLORIN_WHEN(last, use)(PELLORIN_R_FIELD(name, type, shape, use, index))
    PELLORIN_MODEL_FIELDS(PELLORIN_R_SHARED) PELLORIN_MODEL_FIELDS(PELLORIN_R_LAST)
};
constexpr int fieldCount = sizeof fields / sizeof fields[0];
static_assert(fieldCount == pellorin::modelFieldCount);
using pellorin::ModelField;

enum class Entry { allcomb1, allcomb2, cumprob };

bool reads(Entry entry, int field) {
  if (field == pellorin::combinationOffsetField) return entry == Entry::allcomb2;
  if (field == pellorin::dropinLogCumulativeField) return entry == Entry::cumprob;
  return true;
}

// The model's arrays, in field order, after the checks above.
struct Arrays {
  void* at[fieldCount];
  template <class T>
  T* get(ModelField i) const { return static_cast<T*>(at[i]); }
  int* integers(ModelField i) const { return get<int>(i); }
};

// Fills `arrays` from the model; raises an R error for a field that is
// missing, of the wrong type or too short. Runs before any C++ object of
// the call exists.
void modelArrays(SEXP model, SEXP needs, Entry entry, Arrays& arrays) {
  if (TYPEOF(model) != VECSXP || XLENGTH(model) != fieldCount)
    Rf_error("the model must be a pellorinModel (see ?pellorinModel)");
  if (TYPEOF(needs) != REALSXP || XLENGTH(needs) != fieldCount)
    Rf_error("the model's field lengths are missing: make it with pellorinModel()");
  SEXP names = Rf_getAttrib(model, R_NamesSymbol);
  if (TYPEOF(names) != STRSXP || XLENGTH(names) != fieldCount)
    Rf_error("the model must be a pellorinModel (see ?pellorinModel)");
  const double* need = REAL(needs);
  for (int i = 0; i < fieldCount; ++i) {
    if (std::strcmp(CHAR(STRING_ELT(names, i)), fields[i].name) != 0)
      Rf_error("the model's field %d is %s, not %s: make it with pellorinModel()", i + 1,
               CHAR(STRING_ELT(names, i)), fields[i].name);
    SEXP x = VECTOR_ELT(model, i);
    if (TYPEOF(x) != fields[i].type)
      Rf_error("model$%s must be %s", fields[i].name,
               fields[i].type == INTSXP ? "an integer vector" : "a double vector");
    if (reads(entry, i) && static_cast<double>(XLENGTH(x)) < need[i])
      Rf_error("model$%s has %.0f elements but needs %.0f", fields[i].name,
               static_cast<double>(XLENGTH(x)), need[i]);
    arrays.at[i] = fields[i].type == INTSXP ? static_cast<void*>(INTEGER(x))
                                             : static_cast<void*>(REAL(x));
  }
}

// The arguments of the allcomb and the cumulative entry points after their
// first ones, from the arrays `a` and the thread count pointer `t`.
#define PELLORIN_R_ARGUMENT_model(type, name) a.get<type>(pellorin::name##Field)
#define PELLORIN_R_ARGUMENT_cumprob(type, name) a.get<type>(pellorin::name##Field)
#define PELLORIN_R_ARGUMENT_call(type, name) t
#define PELLORIN_R_ALLCOMB_ARGUMENT(name, type, shape, use, index) \
  PELLORIN_WHEN(allcomb, use)(, PELLORIN_R_ARGUMENT_##use(type, name))
#define PELLORIN_R_CUMPROB_ARGUMENT(name, type, shape, use, index) \
  PELLORIN_WHEN(cumprob, use)(, PELLORIN_R_ARGUMENT_##use(type, name))
#define PELLORIN_R_ALLCOMB_ARGUMENTS_AFTER(...) __VA_ARGS__ PELLORIN_MODEL_FIELDS(PELLORIN_R_ALLCOMB_ARGUMENT)
#define PELLORIN_R_CUMPROB_ARGUMENTS_AFTER(...) __VA_ARGS__ PELLORIN_MODEL_FIELDS(PELLORIN_R_CUMPROB_ARGUMENT)

int threadCountOf(SEXP threads) {
  if (TYPEOF(threads) != INTSXP || XLENGTH(threads) != 1 || INTEGER(threads)[0] == NA_INTEGER)
    Rf_error("threads must be one whole number");
  return threadsFor(INTEGER(threads)[0]);
}

// The length of a result that holds extent(m) elements of every marker m
// from offset[m] on: the end of the last non-empty slice. Computed here,
// from the arrays the entry point reads, so that the library never writes
// past the vector.
template <class Extent>
R_xlen_t resultLength(const Arrays& a, const int* offset, Extent&& extent) {
  const int markers = a.integers(pellorin::markerCountField)[0];
  long long end = 0;
  for (int m = 0; m < markers; ++m) {
    const long long n = extent(m);
    if (n > 0) end = std::max(end, static_cast<long long>(offset[m]) + n);
  }
  return static_cast<R_xlen_t>(end);
}

// Runs call(result) on a fresh double vector of n NA values and
// returns the vector (or raises the call's failure).
template <class Call>
SEXP vectorResult(R_xlen_t n, Call&& call) {
  SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
  double* result = REAL(out);
  for (R_xlen_t i = 0; i < n; ++i) result[i] = NA_REAL;
  // An empty vector's data pointer need not be writable: the entry point
  // then writes nothing, into a slot of its own.
  double spare = NA_REAL;
  Failure failure;
  guarded(failure, [&] { call(n > 0 ? result : &spare); });
  UNPROTECT(1);
  raise(failure);
  return out;
}

SEXP call_allcomb1(SEXP model, SEXP needs, SEXP threads, SEXP logLik) {
  Arrays a;
  modelArrays(model, needs, Entry::allcomb1, a);
  int threadCount = threadCountOf(threads);
  SEXP out = PROTECT(Rf_ScalarReal(Rf_asReal(logLik)));
  double* result = REAL(out);
  Failure failure;
  guarded(failure, [&] {
    int* t = &threadCount;
    loglikGamma_allcomb1(PELLORIN_R_ALLCOMB_ARGUMENTS_AFTER(result));
  });
  UNPROTECT(1);
  raise(failure);
  return out;
}

SEXP call_allcomb2(SEXP model, SEXP needs, SEXP threads) {
  Arrays a;
  modelArrays(model, needs, Entry::allcomb2, a);
  int threadCount = threadCountOf(threads);
  const int* combinations = a.integers(pellorin::combinationCountField);
  const R_xlen_t slots = resultLength(a, a.integers(pellorin::combinationOffsetField),
                                      [&](int m) { return combinations[m]; });
  return vectorResult(slots, [&](double* result) {
    int* t = &threadCount;
    loglikGamma_allcomb2(PELLORIN_R_ALLCOMB_ARGUMENTS_AFTER(result));
  });
}

SEXP call_cumprob(SEXP model, SEXP needs, SEXP threads, SEXP bound) {
  Arrays a;
  modelArrays(model, needs, Entry::cumprob, a);
  int threadCount = threadCountOf(threads);
  double upper = Rf_asReal(bound);
  const int *alleles = a.integers(pellorin::alleleCountField), *replicates = a.integers(pellorin::replicateCountField);
  const R_xlen_t cells = resultLength(a, a.integers(pellorin::cellOffsetField), [&](int m) {
    return static_cast<long long>(alleles[m]) * replicates[m];
  });
  return vectorResult(cells, [&](double* result) {
    int* t = &threadCount;
    loglikGamma_cumprob(PELLORIN_R_CUMPROB_ARGUMENTS_AFTER(result, &upper));
  });
}

// The total log-likelihood and its gradient in the fit's parameters
// (interface/gradient.h): a double vector of the value followed by the
// gradient, parameterSetCount * (contributorCount + 5) slopes.
SEXP call_gradient(SEXP model, SEXP needs, SEXP threads) {
  Arrays a;
  modelArrays(model, needs, Entry::allcomb1, a);
  int threadCount = threadCountOf(threads);
  const R_xlen_t n = 1 + static_cast<R_xlen_t>(a.integers(pellorin::parameterSetCountField)[0]) *
                                  (a.integers(pellorin::contributorCountField)[0] + 5);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
  double* result = REAL(out);
  for (R_xlen_t i = 0; i < n; ++i) result[i] = 0.0;
  Failure failure;
  guarded(failure, [&] {
    int* t = &threadCount;
    pellorin::loglikGradient(PELLORIN_R_ALLCOMB_ARGUMENTS_AFTER(result, result + 1));
  });
  UNPROTECT(1);
  raise(failure);
  return out;
}

// Each marker's log-likelihood (interface/allcomb.h), in one call.
SEXP call_markerLogLiks(SEXP model, SEXP needs, SEXP threads) {
  Arrays a;
  modelArrays(model, needs, Entry::allcomb1, a);
  int threadCount = threadCountOf(threads);
  const R_xlen_t markers = std::max(a.integers(pellorin::markerCountField)[0], 0);
  return vectorResult(markers, [&](double* result) {
    int* t = &threadCount;
    pellorin::markerLogLikelihoods(PELLORIN_R_ALLCOMB_ARGUMENTS_AFTER(result));
  });
}

// Per marker, the genotype combinations that one gradient of the model
// enumerates (interface/gradient.h): 0 where the allele-count path takes
// the marker's gradient.
SEXP call_gradientEnumerations(SEXP model, SEXP needs) {
  Arrays a;
  modelArrays(model, needs, Entry::allcomb1, a);
  int threadCount = 1;
  const R_xlen_t markers = std::max(a.integers(pellorin::markerCountField)[0], 0);
  return vectorResult(markers, [&](double* result) {
    int* t = &threadCount;
    pellorin::gradientEnumerations(PELLORIN_R_ALLCOMB_ARGUMENTS_AFTER(result));
  });
}

// For pellorinThreads(verbose = TRUE): what the library makes of a call
// on `threads` threads from this thread now: the processors of the
// affinity mask, the quota's processors (0: none), the processors busy with
// other work, the default and the widest team, and the team of a sweep of
// each of `combinations` combinations reading `cells` cells each.
SEXP call_threadFigures(SEXP threads, SEXP combinations, SEXP cells) {
  const int threadCount = threadCountOf(threads);
  const pellorin::ProcessorLoad load = pellorin::sampleProcessorLoad();
  const pellorin::Workers workers = pellorin::workersFor(threadCount, load);
  const R_xlen_t n = XLENGTH(combinations);
  SEXP teams = PROTECT(Rf_allocVector(INTSXP, n));
  const double perCombination = Rf_asReal(cells);
  for (R_xlen_t i = 0; i < n; ++i)
    INTEGER(teams)[i] = pellorin::teamFor(pellorin::sweepWork(REAL(combinations)[i], perCombination), workers,
                                          pellorin::markerWorkPerThread);
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 7));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 7));
  const char* fields[] = {"processors", "quota", "busy", "threads", "widest", "teams", "forked"};
  for (int i = 0; i < 7; ++i) SET_STRING_ELT(names, i, Rf_mkChar(fields[i]));
  SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(load.processors));
  SET_VECTOR_ELT(out, 1, Rf_ScalarInteger(load.quota));
  SET_VECTOR_ELT(out, 2, Rf_ScalarReal(load.busy));
  SET_VECTOR_ELT(out, 3, Rf_ScalarInteger(workers.threads));
  SET_VECTOR_ELT(out, 4, Rf_ScalarInteger(workers.widest));
  SET_VECTOR_ELT(out, 5, teams);
  SET_VECTOR_ELT(out, 6, Rf_ScalarLogical(forkedChild));
  Rf_setAttrib(out, R_NamesSymbol, names);
  UNPROTECT(3);
  return out;
}

// --- .C ---------------------------------------------------------------------

// R's type code of each pointer argument, so that .C checks every argument
// before the call: an integer vector passed where doubles are expected is
// an R error, not a misread array.
template <class T>
constexpr R_NativePrimitiveArgType nativeType();
template <>
constexpr R_NativePrimitiveArgType nativeType<double*>() { return REALSXP; }
template <>
constexpr R_NativePrimitiveArgType nativeType<int*>() { return INTSXP; }

template <class Signature>
struct Guarded;

template <class... Args>
struct Guarded<void(Args...)> {
  static constexpr int argumentCount = sizeof...(Args);
  static inline R_NativePrimitiveArgType types[] = {nativeType<Args>()...};

  // threadCount is argument 40 of the allcomb entry points and 42 of the
  // cumulative one: the second to last but two.
  template <void (*entry)(Args...)>
  static void call(Args... args) {
    int* pointers[] = {reinterpret_cast<int*>(args)...};
    int* threadArgument = pointers[argumentCount - 3];
    int threadCount = threadsFor(threadArgument[0]);
    const int given = threadArgument[0];
    threadArgument[0] = threadCount;
    Failure failure;
    guarded(failure, [&] { entry(args...); });
    threadArgument[0] = given;
    raise(failure);
  }
};

template <auto entry>
R_CMethodDef method(const char* name) {
  using G = Guarded<std::remove_pointer_t<decltype(entry)>>;
  return {name, reinterpret_cast<DL_FUNC>(&G::template call<entry>), G::argumentCount, G::types};
}

}  // namespace

extern "C" attribute_visible void R_init_pellorin(DllInfo* dll) {
  static const R_CMethodDef methods[] = {
      method<&loglikGamma_allcomb1>("loglikGamma_allcomb1"),
      method<&loglikGamma_allcomb2>("loglikGamma_allcomb2"),
      method<&loglikGamma_cumprob>("loglikGamma_cumprob"),
      {nullptr, nullptr, 0, nullptr},
  };
  static const R_CallMethodDef calls[] = {
      {"allcomb1", reinterpret_cast<DL_FUNC>(&call_allcomb1), 4},
      {"allcomb2", reinterpret_cast<DL_FUNC>(&call_allcomb2), 3},
      {"cumprob", reinterpret_cast<DL_FUNC>(&call_cumprob), 4},
      {"gradient", reinterpret_cast<DL_FUNC>(&call_gradient), 3},
      {"gradientEnumerations", reinterpret_cast<DL_FUNC>(&call_gradientEnumerations), 2},
      {"markerLogLiks", reinterpret_cast<DL_FUNC>(&call_markerLogLiks), 3},
      {"threadFigures", reinterpret_cast<DL_FUNC>(&call_threadFigures), 3},
      {nullptr, nullptr, 0},
  };
  R_registerRoutines(dll, methods, calls, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, TRUE);
  pthread_atfork(nullptr, nullptr, &markForkedChild);
}
