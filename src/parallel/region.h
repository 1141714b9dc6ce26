// What a parallel region's threads caught.
//
// No exception may leave a parallel region: the runtime would end the
// process, and with it the host's session. Each iteration of a region's
// loops catches what it throws and keeps it here; the iterations after a
// failure do nothing, so the loops and their barriers still complete on
// every thread. After the region the first kept exception, in thread order,
// is rethrown on the calling thread.
#pragma once

#include <omp.h>

#include <atomic>
#include <exception>
#include <vector>

#include "parallel/interrupt.h"

namespace pellorin {

struct RegionErrors {
  explicit RegionErrors(int threads) : caught(threads) {}

  bool failed() const { return anyCaught.load(std::memory_order_relaxed); }
  // Called from a catch handler of thread t.
  void keep(int t) {
    if (!caught[t]) caught[t] = std::current_exception();
    anyCaught.store(true, std::memory_order_relaxed);
  }
  void rethrow() const {
    for (const std::exception_ptr& e : caught)
      if (e) std::rethrow_exception(e);
  }

  std::vector<std::exception_ptr> caught;
  std::atomic<bool> anyCaught{false};
};

// Called by every thread of a region: body(i) for i = 0 .. count-1, shared
// out one at a time (OpenMP's dynamic schedule), each failure kept in
// errors; an interrupt of the host's thread (see interrupt.h) is one. Ends
// with the team's barrier.
template <class Body>
void shareIterations(long long count, RegionErrors& errors, Body&& body) {
#pragma omp for schedule(dynamic, 1)
  for (long long i = 0; i < count; ++i) {
    if (errors.failed()) continue;
    try {
      pollInterrupt();
      body(i);
    } catch (...) {
      errors.keep(omp_get_thread_num());
    }
  }
}

}  // namespace pellorin
