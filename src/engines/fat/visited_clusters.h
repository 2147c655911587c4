// The clusters a chain has passed through, kept as runs of consecutive
// clusters. A chain that comes back to one of them loops: the file ends
// before the repeat, so no byte of it is written twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

namespace qm {

class VisitedClusters {
 public:
  bool Contains(uint32_t cluster) const {
    auto it = runs_.upper_bound(cluster);
    if (it == runs_.begin()) return false;
    --it;
    return cluster <= it->second;
  }

  // Notes [first, last], joined to a run that ends just before it. False
  // once the chain has broken into more pieces than any real file has: such
  // a chain is not followed further.
  bool Add(uint32_t first, uint32_t last) {
    auto it = runs_.upper_bound(first);
    if (it != runs_.begin()) {
      auto before = std::prev(it);
      if (before->second != UINT32_MAX && before->second + 1 == first) {
        before->second = last;
        return true;
      }
    }
    runs_.emplace(first, last);
    return runs_.size() <= kMaxRuns;
  }

 private:
  static constexpr size_t kMaxRuns = size_t{1} << 20;
  std::map<uint32_t, uint32_t> runs_;
};

}  // namespace qm
