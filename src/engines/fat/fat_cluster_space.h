// A FAT volume's clusters as the reassembly search sees them: free where the
// first FAT has a zero entry, and read through the volume.
#pragma once

#include <algorithm>
#include <cstdint>
#include <unordered_set>

#include "engines/fat/fat_volume.h"
#include "engines/reassembly/fragment_search.h"

namespace qm {

class FatClusterSpace : public reassembly::ClusterSpace {
 public:
  // `otherStarts` holds the first clusters of the found files; `own` (this
  // file's first cluster) is not counted among them.
  FatClusterSpace(const FatVolume& volume, const std::unordered_set<uint32_t>* otherStarts,
                  uint32_t own)
      : volume_(volume), otherStarts_(otherStarts), own_(own) {}

  uint32_t ClusterBytes() const override { return volume_.geometry().clusterBytes; }
  uint32_t LastCluster() const override { return volume_.geometry().LastCluster(); }
  bool IsFree(uint32_t cluster) const override {
    uint32_t entry = 0;
    return volume_.geometry().IsDataCluster(cluster) && volume_.Entry(cluster, entry) == 0 &&
           entry == 0;
  }
  bool IsOtherStart(uint32_t cluster) const override {
    return cluster != own_ && otherStarts_ != nullptr && otherStarts_->count(cluster) != 0;
  }
  bool Read(uint32_t first, uint32_t count, uint8_t* out) override {
    const FatGeometry& g = volume_.geometry();
    if (!g.IsDataCluster(first) || !g.IsDataCluster(uint64_t{first} + count - 1)) return false;
    const uint64_t bytes = uint64_t{count} * g.clusterBytes;
    uint64_t done = 0;
    while (done < bytes) {
      const uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(bytes - done, 1u << 24));
      uint32_t got = 0;
      if (volume_.ReadBytes(g.ClusterOffset(first) + done, step, out + done, got) != 0 || got != step)
        return false;
      done += step;
    }
    return true;
  }

 private:
  const FatVolume& volume_;
  const std::unordered_set<uint32_t>* otherStarts_;
  uint32_t own_;
};

}  // namespace qm
