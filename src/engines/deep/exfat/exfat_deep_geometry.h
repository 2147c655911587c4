// The layout of an exFAT volume whose boot sectors may be gone or may
// describe a newer volume: how many sectors a cluster has and where its
// cluster heap (cluster 2) begins.
//
// Without a boot sector it is solved from what the folders found say. A
// folder's own entry set names its first cluster and its size, which is a
// whole number of clusters; the first sector of that cluster holds the
// folder's first entry set. So the cluster size is the largest power of two
// that folders' sizes share, and the heap offset is the one that lands the
// most named first clusters on sectors where an entry set begins.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace qm {

struct ExFatDeepGeometry {
  uint32_t sectorsPerCluster = 0;  // 0: no layout
  uint64_t heapOffset = 0;         // sectors from the volume start to cluster 2
  uint64_t volumeStart = 0;        // absolute sector of the volume start

  bool valid() const { return sectorsPerCluster != 0; }
  uint64_t HeapStart() const { return volumeStart + heapOffset; }
  // Absolute first sector of data cluster `c` (2 and up).
  uint64_t ClusterSector(uint32_t c) const {
    return HeapStart() + uint64_t{c - 2} * sectorsPerCluster;
  }
  // The cluster whose extent holds the absolute `sector`; false before the
  // heap or past the 32-bit cluster numbers.
  bool ClusterHolding(uint64_t sector, uint32_t& cluster) const;
  bool operator==(const ExFatDeepGeometry&) const = default;
};

// A folder's own entry set, as the solver needs it.
struct ExFatFolderSighting {
  uint32_t firstCluster = 0;
  uint64_t dataLength = 0;
};

// How many of the folders' first clusters begin, under `g`, at one of
// `starts` (sorted absolute sectors where an entry set begins at byte 0).
uint32_t ScoreExFatGeometry(const ExFatDeepGeometry& g,
                            const std::vector<ExFatFolderSighting>& folders,
                            const std::vector<uint64_t>& starts);

// What else speaks for or against a layout, added to the folders it lands.
using ExFatLayoutEvidence = std::function<int64_t(const ExFatDeepGeometry&)>;

// The best layout the folders and starts support, or one with
// sectorsPerCluster 0 when none lands at least two folders. `volumeSectors`
// bounds the heap; `sectorSize` turns folder sizes into sectors. Layouts
// that land as many folders are told apart by `evidence` (when given), and
// then the lower heap offset wins: sets that begin a later sector of every
// folder fit a heap that far further on as well. `score` receives the
// winner's folders landed plus its evidence.
ExFatDeepGeometry SolveExFatGeometry(const std::vector<ExFatFolderSighting>& folders,
                                     const std::vector<uint64_t>& starts, uint64_t volumeStart,
                                     uint64_t volumeSectors, uint32_t sectorSize,
                                     const ExFatLayoutEvidence& evidence = {},
                                     int64_t* score = nullptr);

}  // namespace qm
