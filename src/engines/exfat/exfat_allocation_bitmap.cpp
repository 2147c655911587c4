#include "engines/exfat/exfat_allocation_bitmap.h"

#include <algorithm>

#include "platform/errors.h"

namespace qm {

void ExFatAllocationBitmap::Clear() {
  loaded_ = false;
  clusters_ = 0;
  bits_.clear();
}

int ExFatAllocationBitmap::Load(const ExFatVolume& volume, uint32_t firstCluster,
                                uint64_t length) {
  Clear();
  const ExFatGeometry& g = volume.geometry();
  const uint64_t needed = (uint64_t{g.clusterCount} + 7) / 8;
  if (!g.IsDataCluster(firstCluster) || length < needed) return err::kInvalidData;
  const uint64_t clusterCount = (needed + g.clusterBytes - 1) / g.clusterBytes;
  std::vector<uint32_t> clusters;
  bool broken = false;
  volume.DataClusters(firstCluster, clusterCount, false, clusters, broken);
  if (clusters.size() < clusterCount) return err::kInvalidData;
  // A boot sector may claim far more clusters than the source holds: the
  // map is made only once its clusters are known to be there.
  for (uint32_t c : clusters)
    if (g.ClusterOffset(c) + g.clusterBytes > volume.partitionBytes()) return err::kReadFault;
  bits_.assign(clusterCount * g.clusterBytes, 0xFF);
  for (size_t i = 0; i < clusters.size(); ++i) {
    uint32_t got = 0;
    const int rc = volume.ReadBytes(g.ClusterOffset(clusters[i]), g.clusterBytes,
                                    bits_.data() + i * g.clusterBytes, got);
    if (rc != 0) {
      bits_.clear();
      return rc == err::kInvalidParameter ? err::kReadFault : rc;
    }
  }
  bits_.resize(needed);
  clusters_ = g.clusterCount;
  loaded_ = true;
  return err::kSuccess;
}

bool ExFatAllocationBitmap::IsAllocated(uint32_t cluster) const {
  if (!loaded_ || cluster < 2 || cluster - 2 >= clusters_) return true;
  const uint32_t bit = cluster - 2;
  return (bits_[bit / 8] >> (bit % 8)) & 1;
}

void ExFatAllocationBitmap::NextFreeExtent(const ExFatVolume& volume, uint64_t& start,
                                           uint64_t& length) const {
  length = 0;
  const uint64_t partitionSectors = volume.partitionSectors();
  if (start >= partitionSectors) {
    start = partitionSectors;
    return;
  }
  if (!loaded_) return;
  const ExFatGeometry& g = volume.geometry();
  const uint64_t perVolumeSector = g.bytesPerSector / volume.deviceSectorSize();
  const uint64_t heapStart = uint64_t{g.clusterHeapOffset} * perVolumeSector;
  const uint64_t clusterSectors = uint64_t{g.sectorsPerCluster} * perVolumeSector;
  const uint64_t relative = start > heapStart ? start - heapStart : 0;
  uint64_t k = relative / clusterSectors;
  auto used = [&](uint64_t bit) { return (bits_[bit / 8] >> (bit % 8)) & 1; };
  while (k < clusters_) {
    if (k % 8 == 0 && bits_[k / 8] == 0xFF) {
      k += 8;
      continue;
    }
    if (!used(k)) break;
    ++k;
  }
  if (k >= clusters_) return;
  uint64_t end = k;
  while (end < clusters_ && !used(end)) ++end;
  const uint64_t runStart = heapStart + k * clusterSectors;
  const uint64_t newStart = std::max(start, runStart);
  const uint64_t runEnd = std::min(heapStart + end * clusterSectors, partitionSectors);
  if (newStart >= runEnd) return;
  start = newStart;
  length = runEnd - newStart;
}

}  // namespace qm
