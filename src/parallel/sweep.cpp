#include "parallel/sweep.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>
#include <vector>

#include "parallel/region.h"

namespace pellorin {

namespace {

// exp(x) is exactly +0 for every x at or below -746 (e^-746 is less than
// half the smallest subnormal double), so the combination's value P * exp(L)
// is P * 0 there without calling exp: the same bits, at a fraction of the
// cost for the many combinations that explain the evidence badly.
constexpr double expUnderflow = -746.0;

// The least work, in nanoseconds of one thread, that a sweep hands to each
// of its threads: about a millisecond.
constexpr long long workPerThread = 1000000;

inline double combinationWeight(double prior, double logLik) {
  return logLik <= expUnderflow ? prior * 0.0 : prior * std::exp(logLik);
}

// The binary exponent of a finite double, floor(log2 |x|) for a normal x,
// and -1023 for 0 and subnormals (which all lie below 2^-1022).
inline int binaryExponent(double x) {
  return static_cast<int>((std::bit_cast<std::uint64_t>(x) >> 52) & 0x7ff) - 1023;
}

// Whether adding P * exp(L) to the running sum s would leave s exactly as
// it is, so that the value need not be formed: with s a positive normal
// number, 0 <= P < 2^(eP + 1) and L < (eS - eP - 56) ln 2, the computed
// P * exp(L) stays below 2^(eS - 54), less than half a unit in the last
// place of s, and s + P * exp(L) rounds to s. The bound carries a spare
// factor of two for the rounding of exp, of the product and of the bound
// itself. Most combinations of a marker lie that far below the best ones.
inline bool leavesSumUnchanged(double prior, double logLik, double sum) {
  if (!(sum >= std::numeric_limits<double>::min() && sum <= std::numeric_limits<double>::max()))
    return false;
  if (!(prior >= 0.0 && prior <= std::numeric_limits<double>::max())) return false;
  const int bound = binaryExponent(sum) - binaryExponent(prior) - 56;
  return logLik < bound * 0.6931471805599453;
}

// Calls action(i, value) for combinations first .. last-1 in increasing
// order, evaluating neighbours that differ in the first digit only in pairs,
// and leaves the cursor at last.
template <class Action>
inline void forEachCombination(CombinationCursor& cursor, int first, int last, Action&& action) {
  for (int i = first; i < last;) {
    if (i + 1 < last && cursor.pairable()) {
      CombinationValue v, next;
      cursor.evaluatePair(v, next);
      action(i, v);
      action(i + 1, next);
      cursor.advance();
      cursor.advance();
      i += 2;
    } else {
      action(i, cursor.evaluate());
      cursor.advance();
      ++i;
    }
  }
}

// Runs chunkBody(cursor, chunk, first, last) for every chunk exactly once.
// Threads take the next unclaimed chunk from a shared counter, each with a
// cursor of its own, so a thread that the system holds back delays only the
// chunks it has taken; which thread evaluates a chunk never changes a value.
// A sweep too small to share runs on the calling thread alone.
template <class ChunkBody>
void sweepChunks(const SweepPlan& plan, int combinations, ChunkBody&& chunkBody) {
  if (combinations <= 0) return;
  const long long chunks = (static_cast<long long>(combinations) + sweepChunk - 1) / sweepChunk;
  // Waking a worker costs microseconds on a quiet machine and up to a few
  // hundred on a virtual one: a thread is worth waking only for a fair share
  // of work. The estimate is in nanoseconds of one thread, about two per
  // cell a combination adds.
  const long long work =
      static_cast<long long>(combinations) * (2 * static_cast<long long>(plan.slotRecipe.size()) + 10);
  const long long worthwhile = std::max<long long>(1, work / workPerThread);
  const int threads = static_cast<int>(
      std::min<long long>({static_cast<long long>(omp_get_max_threads()), chunks, worthwhile}));
  std::atomic<long long> nextChunk{0};
  parallelRegion(threads, [&](int, int) {
    CombinationCursor cursor(plan);
    long long expected = -1;  // the chunk the cursor stands at
    for (long long c = nextChunk.fetch_add(1, std::memory_order_relaxed); c < chunks;
         c = nextChunk.fetch_add(1, std::memory_order_relaxed)) {
      const int first = static_cast<int>(c * sweepChunk);
      const int last = static_cast<int>(std::min<long long>(combinations, (c + 1) * sweepChunk));
      if (c != expected) cursor.seek(first);
      chunkBody(cursor, c, first, last);
      expected = c + 1;
    }
  });
}

}  // namespace

double sweepSum(const SweepPlan& plan, int combinations) {
  if (combinations <= 0) return 0.0;
  std::vector<double> chunkSums((combinations + sweepChunk - 1) / sweepChunk, 0.0);
  const bool withEvidence = plan.replicateCount > 0;
  sweepChunks(plan, combinations, [&](CombinationCursor& cursor, long long c, int first, int last) {
    double partialSum = 0.0;
    forEachCombination(cursor, first, last, [&](int, const CombinationValue& v) {
      if (!withEvidence) {
        partialSum = v.prior + partialSum;
      } else if (!leavesSumUnchanged(v.prior, v.logLik, partialSum)) {
        partialSum = combinationWeight(v.prior, v.logLik) + partialSum;
      }
    });
    chunkSums[c] = partialSum;
  });
  double sum = 0.0;
  for (double s : chunkSums) sum = sum + s;
  return sum;
}

void sweepSlots(const SweepPlan& plan, int combinations, double* out) {
  sweepChunks(plan, combinations, [&](CombinationCursor& cursor, long long, int first, int last) {
    forEachCombination(cursor, first, last, [&](int i, const CombinationValue& v) {
      out[i] = std::log(v.prior) + v.logLik;
    });
  });
}

namespace {

// A sum of exponentials held as exp(shift) * scaled. A NaN value (the
// logarithm of a negative prior) makes the sum undefined: such a sum did not
// underflow, it cancelled, and is left to the linear one.
struct ShiftedSum {
  double shift = -std::numeric_limits<double>::infinity();
  double scaled = 0.0;
  bool undefined = false;

  void add(double logValue) {
    if (std::isnan(logValue)) undefined = true;
    if (!std::isfinite(logValue)) return;
    if (logValue > shift) {
      scaled = scaled * std::exp(shift - logValue) + 1.0;
      shift = logValue;
    } else {
      scaled += std::exp(logValue - shift);
    }
  }
  void merge(const ShiftedSum& other) {
    undefined = undefined || other.undefined;
    if (other.scaled == 0.0) return;
    if (other.shift > shift) {
      scaled = scaled * std::exp(shift - other.shift) + other.scaled;
      shift = other.shift;
    } else {
      scaled += other.scaled * std::exp(other.shift - shift);
    }
  }
  double log() const {
    return undefined ? std::numeric_limits<double>::quiet_NaN() : shift + std::log(scaled);
  }
};

}  // namespace

double sweepLogSum(const SweepPlan& plan, int combinations) {
  ShiftedSum total;
  if (combinations <= 0) return total.log();
  std::vector<ShiftedSum> chunkSums((combinations + sweepChunk - 1) / sweepChunk);
  sweepChunks(plan, combinations, [&](CombinationCursor& cursor, long long c, int first, int last) {
    ShiftedSum sum;
    forEachCombination(cursor, first, last, [&](int, const CombinationValue& v) {
      sum.add(std::log(v.prior) + v.logLik);
    });
    chunkSums[c] = sum;
  });
  for (const ShiftedSum& s : chunkSums) total.merge(s);
  return total.log();
}

}  // namespace pellorin
