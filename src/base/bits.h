// Doubles compared by their bits: what the library's exactness rests on
// where it reuses a value computed from the same arguments.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace pellorin {

inline std::uint64_t bitsOf(double x) { return std::bit_cast<std::uint64_t>(x); }
inline bool sameBits(double a, double b) { return bitsOf(a) == bitsOf(b); }

// x[i] = std::ldexp(x[i], e) for i < n, with the same bits: where 2^e is a
// double itself (e from -1074 to 1023) by one multiplication with it, whose
// correctly rounded product is ldexp's result, and by ldexp otherwise.
inline void scaleByPowerOfTwo(double* x, std::size_t n, int e) {
  if (e >= -1074 && e <= 1023) {
    const double power = std::ldexp(1.0, e);
    for (std::size_t i = 0; i < n; ++i) x[i] = x[i] * power;
  } else {
    for (std::size_t i = 0; i < n; ++i) x[i] = std::ldexp(x[i], e);
  }
}

}  // namespace pellorin
