// The links of one copy of a FAT, read back to front: which cluster points
// to a given one. A directory cluster that opens no folder is a later
// cluster of some folder; where a FAT copy survives (the second copy of a
// damaged volume, the old table of a volume formatted with another layout)
// the chain through it leads back to the folder's first cluster.
//
// The table is read once. A link to the next cluster (most of them) costs
// one bit; only the jumps are kept in a map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace qm {

class FatChainIndex {
 public:
  // `table` holds the FAT's entries, `bits` wide (12, 16 or 32), for the
  // data clusters 2 .. `lastCluster`; entries the table is too short for
  // count as free.
  void Build(const uint8_t* table, size_t bytes, int bits, uint32_t lastCluster);
  // The same a piece at a time, so that a large table is never held whole:
  // Reset, then Add the pieces in any order. A piece of a 16- or 32-bit
  // table starts at the entry of `firstCluster`; a 12-bit table, whose
  // entries share bytes, comes in one piece from cluster 0.
  void Reset(uint32_t lastCluster);
  void Add(const uint8_t* piece, size_t bytes, int bits, uint32_t firstCluster);

  // The first cluster of the chain `cluster` lies in, walking at most
  // `maxSteps` links back; 0 when the entry is free, the chain is cut, two
  // clusters claim the same next one, or the walk does not end (a loop).
  uint32_t Head(uint32_t cluster, uint32_t maxSteps) const;

  bool IsUsed(uint32_t cluster) const;
  // Entries that are not free: a freshly formatted table has one or none.
  uint64_t usedCount() const { return usedCount_; }
  // The jumps kept (links to any but the next cluster), for tests.
  size_t jumps() const { return jumps_.size(); }

 private:
  static constexpr uint32_t kClaimedTwice = UINT32_MAX;
  // The cluster before `cluster` in its chain: 0 for none, kClaimedTwice.
  uint32_t Previous(uint32_t cluster) const;

  uint32_t lastCluster_ = 0;
  uint64_t usedCount_ = 0;
  std::vector<bool> used_;    // the entry is not free
  std::vector<bool> toNext_;  // the entry points to the cluster after it
  std::unordered_map<uint32_t, uint32_t> jumps_;  // next -> the cluster pointing to it
};

}  // namespace qm
