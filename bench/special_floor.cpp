// What the special functions alone cost in a call of the casework shapes:
// the log, exp, lgamma and pgamma calls that one call of the library makes
// (recorded, after two calls that leave the calling thread's kept
// structures in place, as an optimiser's calls find them), timed again on
// their own, as made and with each distinct argument once. Every call of a
// bit-identical evaluation needs at least those distinct values, so the
// reference's time over their time bounds what any such evaluation can
// gain over the reference ("ceiling").
//
// The replay runs in a tight loop with warm caches: it is a floor of the
// in-call cost, and the ceiling an upper bound.
//
//   pellorin_special_floor
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "reference/reference.h"
#include "special_calls.h"
#include "support/generator.h"
#include "support/host_model.h"

namespace {

using pellorin::bench::SpecialCall;
using pellorin::test::HostModel;

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Seconds per run of f: the fastest of five batches of at least 50 ms.
template <class F>
double timePerRun(F&& f) {
  f();
  long n = 1;
  for (;;) {
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < n; ++i) f();
    if (seconds(std::chrono::steady_clock::now() - start) > 0.05) break;
    n *= 2;
  }
  double best = 1e300;
  for (int b = 0; b < 5; ++b) {
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < n; ++i) f();
    best = std::min(best, seconds(std::chrono::steady_clock::now() - start) / static_cast<double>(n));
  }
  return best;
}

double replay(const std::vector<SpecialCall>& calls) {
  volatile double sink = 0.0;
  return timePerRun([&] {
    double s = 0.0;
    for (const SpecialCall& c : calls) s += pellorin::bench::callReal(c);
    sink = s;
  });
}

std::vector<SpecialCall> distinct(const std::vector<SpecialCall>& calls) {
  std::set<std::tuple<int, std::uint64_t, std::uint64_t, std::uint64_t, int>> seen;
  std::vector<SpecialCall> out;
  for (const SpecialCall& c : calls)
    if (seen.insert({c.function, std::bit_cast<std::uint64_t>(c.a), std::bit_cast<std::uint64_t>(c.b),
                     std::bit_cast<std::uint64_t>(c.c), c.flags})
            .second)
      out.push_back(c);
  return out;
}

std::string us(double s) {
  char b[32];
  std::snprintf(b, sizeof b, s >= 1e-3 ? "%.2f ms" : "%.1f us", s >= 1e-3 ? s * 1e3 : s * 1e6);
  return b;
}

}  // namespace

int main() {
  std::printf("Special functions of one call (one thread), timed on their own; ceiling = reference / distinct\n\n");
  std::printf("| entry / workload | log | exp | lgamma | pgamma | distinct calls | special functions as called | "
              "distinct only | library | special share | reference | ref / lib | ceiling |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  struct Case {
    const char* entry;
    const char* workload;
  };
  for (const Case c : {Case{"allcomb1", "known2"}, Case{"allcomb1", "unknown1"}, Case{"allcomb1", "small"},
                       Case{"allcomb1", "unknown2"}, Case{"allcomb1", "related"}, Case{"cumprob", "unknown1"},
                       Case{"cumprob", "unknown2"}}) {
    HostModel h = pellorin::test::benchmarkWorkload(c.workload);
    const bool cumprob = std::string(c.entry) == "cumprob";
    std::vector<double> out(pellorin::test::cellSlotCount(h), 0.0);
    volatile double result = 0.0;
    auto library = [&] {
      if (cumprob)
        pellorin::test::callCumprob(h, out, 0.0, 1);
      else
        result = pellorin::test::allcomb1(h, 1);
    };
    auto reference = [&] {
      if (cumprob)
        pellorin::reference::cumprob(h, out, 0.0);
      else
        result = pellorin::reference::allcomb1(h);
    };
    library();
    library();
    auto& log = pellorin::bench::specialCallLog();
    log.calls.clear();
    log.recording = true;
    library();
    log.recording = false;
    const std::vector<SpecialCall> calls = log.calls, unique = distinct(calls);
    long counts[4] = {};
    for (const SpecialCall& s : calls) ++counts[s.function];
    const double asCalled = replay(calls), floor = replay(unique);
    const double lib = timePerRun(library), ref = timePerRun(reference);
    std::printf("| %s/%s | %ld | %ld | %ld | %ld | %zu | %s | %s | %s | %.0f %% | %s | %.1fx | %.1fx |\n", c.entry,
                c.workload, counts[0], counts[1], counts[2], counts[3], unique.size(), us(asCalled).c_str(),
                us(floor).c_str(), us(lib).c_str(), 100.0 * asCalled / lib, us(ref).c_str(), ref / lib, ref / floor);
  }
}
