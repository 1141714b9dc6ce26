// What a parallel region's threads caught.
//
// No exception may leave a parallel region: the runtime would end the
// process, and with it the host's session. Each iteration of a region's
// loops catches what it throws and keeps it here; the iterations after a
// failure do nothing, so the loops and their barriers still complete on
// every thread. After the region the first kept exception, in thread order,
// is rethrown on the calling thread.
#pragma once

#include <atomic>
#include <exception>
#include <vector>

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

}  // namespace pellorin
