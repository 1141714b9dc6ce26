// What a parallel region's items threw: one way for every region of the
// library.
//
// No exception may leave a parallel region: the runtime would end the
// process, and with it the host's session. Each item of a region (a marker,
// a fill batch, a chunk of combinations, a task) catches what it throws and
// keeps it here. An item runs only while no item before it, in item order,
// has failed, so every item before the first failure is done, whichever
// thread ran it, and the loops and their barriers still complete on every
// thread; after an interrupt of the host's thread no item runs. The first failure in item order is the region's; the rest are
// discarded. After the region the caller rethrows it on the calling thread,
// or reads which item failed.
#pragma once

#include <omp.h>

#include <atomic>
#include <climits>
#include <exception>
#include <vector>

#include "parallel/interrupt.h"

namespace pellorin {

class RegionErrors {
 public:
  explicit RegionErrors(int threads = 1) : kept_(static_cast<std::size_t>(threads > 1 ? threads : 1)) {}

  // Whether item `item` is to run: no item before it has failed, and the
  // host has not interrupted the call (an interrupt stops every item).
  bool runs(long long item) const {
    return item < first_.load(std::memory_order_relaxed) && !interrupted_.load(std::memory_order_relaxed);
  }
  bool failed() const { return first_.load(std::memory_order_relaxed) != none; }
  // Called from a catch handler of thread t for its item `item`.
  void keep(int t, long long item) {
    Kept& k = kept_[static_cast<std::size_t>(t)];
    if (item < k.item) k = {item, std::current_exception()};
    try {
      throw;
    } catch (const Interrupted&) {
      interrupted_.store(true, std::memory_order_relaxed);
    } catch (...) {
    }
    long long seen = first_.load(std::memory_order_relaxed);
    while (item < seen && !first_.compare_exchange_weak(seen, item, std::memory_order_relaxed)) {
    }
  }
  // After the region: the first failed item in item order (-1: none) and
  // what it threw.
  long long failedItem() const { return failed() ? first_.load(std::memory_order_relaxed) : -1; }
  std::exception_ptr error() const {
    for (const Kept& k : kept_)
      if (k.error && k.item == first_.load(std::memory_order_relaxed)) return k.error;
    return nullptr;
  }
  void rethrow() const {
    if (const std::exception_ptr e = error()) std::rethrow_exception(e);
  }

 private:
  static constexpr long long none = LLONG_MAX;
  struct Kept {
    long long item = none;
    std::exception_ptr error;
  };
  std::vector<Kept> kept_;  // per thread: its first failed item
  std::atomic<long long> first_{none};
  std::atomic<bool> interrupted_{false};
};

// body(item) for one item, its failure kept in errors (on thread t); an
// interrupt of the host's thread (see interrupt.h) is one. Skipped once an
// earlier item has failed.
template <class Body>
void runItem(long long item, RegionErrors& errors, int t, Body&& body) {
  if (!errors.runs(item)) return;
  try {
    pollInterrupt();
    body(item);
  } catch (...) {
    errors.keep(t, item);
  }
}

// Called by every thread of a region: body(i) for i = 0 .. count-1, items
// first .. first+count-1 of the region, shared out one at a time (OpenMP's
// dynamic schedule). Ends with the team's barrier.
template <class Body>
void shareIterations(long long count, RegionErrors& errors, Body&& body, long long first = 0) {
#pragma omp for schedule(dynamic, 1)
  for (long long i = 0; i < count; ++i)
    runItem(first + i, errors, omp_get_thread_num(), [&](long long) { body(i); });
}

}  // namespace pellorin
