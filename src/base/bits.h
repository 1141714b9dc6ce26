// Doubles compared by their bits: what the library's exactness rests on
// where it reuses a value computed from the same arguments.
#pragma once

#include <bit>
#include <cstdint>

namespace pellorin {

inline std::uint64_t bitsOf(double x) { return std::bit_cast<std::uint64_t>(x); }
inline bool sameBits(double a, double b) { return bitsOf(a) == bitsOf(b); }

}  // namespace pellorin
