// Vectors for the per-thread scratch of a parallel region.
//
// Each thread writes its scratch on every combination. Two threads'
// small vectors from one allocator can share a cache line, and then every
// write of one thread evicts the line from the other's cache: the threads
// run in turn instead of side by side. This allocator starts every block on
// a cache line of its own and rounds its size up to whole lines.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace pellorin {

inline constexpr std::size_t cacheLine = 64;

template <class T>
struct CacheLineAllocator {
  using value_type = T;
  CacheLineAllocator() = default;
  template <class U>
  CacheLineAllocator(const CacheLineAllocator<U>&) {}

  static std::size_t bytes(std::size_t n) {
    return (n * sizeof(T) + cacheLine - 1) / cacheLine * cacheLine;
  }
  T* allocate(std::size_t n) {
    return static_cast<T*>(::operator new(bytes(n), std::align_val_t(cacheLine)));
  }
  void deallocate(T* p, std::size_t) { ::operator delete(p, std::align_val_t(cacheLine)); }
  template <class U>
  bool operator==(const CacheLineAllocator<U>&) const { return true; }
};

template <class T>
using ThreadVector = std::vector<T, CacheLineAllocator<T>>;

}  // namespace pellorin
