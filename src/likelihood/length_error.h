// Sizes of the library's working vectors, taken from host ints.
//
// A negative host count cannot size a vector: it is refused with the
// standard length error, at the point where the vector would be created.
// The cell count R * P of a marker is formed in 64 bits, so that a product
// beyond the int range is refused instead of wrapping into a vector too
// small for the cells that index it.
#pragma once

#include <climits>
#include <cstddef>
#include <stdexcept>

namespace pellorin {

inline constexpr const char* lengthErrorMessage = "cannot create std::vector larger than max_size()";

inline std::size_t vectorSize(long long count) {
  if (count < 0 || count > INT_MAX) throw std::length_error(lengthErrorMessage);
  return static_cast<std::size_t>(count);
}

}  // namespace pellorin
