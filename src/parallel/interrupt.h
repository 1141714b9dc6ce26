// A host's way to stop a long call: an interrupt check that the host
// installs on its calling thread for the duration of a call.
//
// The sweeps poll at every chunk of work (a fill batch, a chunk of
// combinations). On a thread without an installed check, which includes
// every worker thread of a region, a poll only reads one thread-local
// pointer. On the thread that installed the check, at most one poll in every
// `interruptInterval` calls it; when it reports an interrupt, the poll throws
// Interrupted. Inside a region that exception is kept like any other failure
// (see region.h): the other threads stop at their next chunk, the region
// ends, and the entry point leaves with everything released. The check runs
// on the host's own thread only, so a host may call its runtime there.
//
// Nothing here is exported: a host that links the library's sources (the R
// package) installs its check through InterruptScope; a host calling the
// exported entry points never installs one and is never interrupted.
#pragma once

#include <chrono>
#include <exception>

namespace pellorin {

// Thrown by pollInterrupt on the calling thread when the host's check
// reports an interrupt.
struct Interrupted : std::exception {
  const char* what() const noexcept override { return "the call was interrupted"; }
};

// True when the host asks the call to stop; called on the installing thread.
using InterruptCheck = bool (*)(void* data);

inline constexpr std::chrono::milliseconds interruptInterval{50};

namespace detail {
struct InterruptHook {
  InterruptCheck check = nullptr;
  void* data = nullptr;
  std::chrono::steady_clock::time_point next{};
};
inline InterruptHook& interruptHook() {
  thread_local InterruptHook hook;
  return hook;
}
}  // namespace detail

// Installs check on the calling thread while the scope lives; the first
// check runs one interval after the scope begins.
class InterruptScope {
 public:
  InterruptScope(InterruptCheck check, void* data) : saved_(detail::interruptHook()) {
    detail::interruptHook() = {check, data, std::chrono::steady_clock::now() + interruptInterval};
  }
  ~InterruptScope() { detail::interruptHook() = saved_; }
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  detail::InterruptHook saved_;
};

// Called between chunks of work, on any thread (see above).
inline void pollInterrupt() {
  detail::InterruptHook& hook = detail::interruptHook();
  if (!hook.check) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < hook.next) return;
  hook.next = now + interruptInterval;
  if (hook.check(hook.data)) throw Interrupted();
}

}  // namespace pellorin
