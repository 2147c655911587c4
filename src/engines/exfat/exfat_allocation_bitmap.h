// The allocation bitmap of an exFAT volume (bit c - 2 set for every cluster
// c in use), read from the clusters the root folder's bitmap entry names,
// and the runs of free clusters it leaves: the deep scan visits only those.
#pragma once

#include <cstdint>
#include <vector>

#include "engines/exfat/exfat_volume.h"

namespace qm {

class ExFatAllocationBitmap {
 public:
  // Reads `length` bytes of bitmap from `firstCluster`. 0; 13 when the
  // entry's cluster or length does not fit the volume (too short for its
  // clusters or beyond the heap); the read error when it cannot be read.
  int Load(const ExFatVolume& volume, uint32_t firstCluster, uint64_t length);
  bool IsLoaded() const { return loaded_; }
  void Clear();
  // Clusters outside the heap count as allocated.
  bool IsAllocated(uint32_t cluster) const;

  // Device sectors from the partition start, as for the FAT map: moves
  // *start to the first free cluster at or after it and gives the length of
  // that free run, cut at the partition end. Past the partition: start =
  // partitionSectors, length 0. None further on: length 0.
  void NextFreeExtent(const ExFatVolume& volume, uint64_t& start, uint64_t& length) const;

 private:
  bool loaded_ = false;
  uint32_t clusters_ = 0;
  std::vector<uint8_t> bits_;
};

}  // namespace qm
