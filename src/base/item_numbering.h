// Work items numbered across their owners (the markers of a region, the
// designated groups of a marker): owner j has items begin(j) .. end(j)-1,
// one owner after another, so that a region can share out all of them as
// one range and find each item's owner again.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace pellorin {

struct ItemNumbering {
  std::vector<long long> ends;  // items of owners 0 .. j

  void clear() { ends.clear(); }
  // Numbers the next owner's `count` items; returns the total so far.
  long long add(long long count) {
    ends.push_back(total() + count);
    return ends.back();
  }
  long long total() const { return ends.empty() ? 0 : ends.back(); }
  std::size_t owners() const { return ends.size(); }
  long long begin(std::size_t owner) const { return owner > 0 ? ends[owner - 1] : 0; }
  long long end(std::size_t owner) const { return ends[owner]; }
  // The owner of item `item` (< total()).
  std::size_t owner(long long item) const {
    return static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), item) - ends.begin());
  }
};

}  // namespace pellorin
