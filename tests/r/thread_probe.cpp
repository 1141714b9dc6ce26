// Two routines for the R package's thread tests, built into their own shared
// object by thread_probe.R (never part of the package): the OpenMP default
// thread count of the calling thread, and a region started directly on a
// given number of threads, whatever the library's rules would grant.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <omp.h>

extern "C" {

// The calling thread's OpenMP default thread count, set to n first when n > 0.
SEXP probe_ompThreads(SEXP n) {
  const int before = omp_get_max_threads();
  if (Rf_asInteger(n) > 0) omp_set_num_threads(Rf_asInteger(n));
  return Rf_ScalarInteger(before);
}

// The width of a region started on `requested` threads. Its workers stay in
// GNU OpenMP's pool afterwards, so the process then has more than one task.
SEXP probe_teamWidth(SEXP requested) {
  int width = 0;
#pragma omp parallel num_threads(Rf_asInteger(requested))
  {
#pragma omp single
    width = omp_get_num_threads();
  }
  return Rf_ScalarInteger(width);
}

}  // extern "C"
