// One OpenMP parallel region whose body may fail.
//
// No exception may leave a parallel region: the runtime would end the
// process (and with it the host's session). Each thread catches what its
// body throws and keeps it; after the region has ended on all threads the
// first kept exception, in thread order, is rethrown on the calling thread.
// Bodies take no barrier and no worksharing construct, so a thread that
// stops early never leaves the others waiting.
#pragma once

#include <omp.h>

#include <exception>
#include <vector>

namespace pellorin {

// Runs body(t, T) on a team of at most `threads` threads (at least one), t
// the thread number and T the team size actually granted.
template <class Body>
void parallelRegion(int threads, Body&& body) {
  if (threads < 1) threads = 1;
  std::vector<std::exception_ptr> errors(threads);
#pragma omp parallel num_threads(threads)
  {
    const int t = omp_get_thread_num();
    const int team = omp_get_num_threads();
    try {
      body(t, team);
    } catch (...) {
      errors[t] = std::current_exception();
    }
  }
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
}

}  // namespace pellorin
