#include "engines/deep/fat/fat_chain_index.h"

#include <algorithm>

namespace qm {

namespace {

uint32_t EntryAt(const uint8_t* t, size_t bytes, int bits, uint32_t c) {
  if (bits == 12) {
    const size_t at = size_t{c} * 3 / 2;
    if (at + 2 > bytes) return 0;
    const uint32_t word = uint32_t{t[at]} | uint32_t{t[at + 1]} << 8;
    return (c & 1) ? word >> 4 : word & 0x0FFF;
  }
  if (bits == 16) {
    const size_t at = size_t{c} * 2;
    return at + 2 > bytes ? 0 : uint32_t{t[at]} | uint32_t{t[at + 1]} << 8;
  }
  const size_t at = size_t{c} * 4;
  if (at + 4 > bytes) return 0;
  // The top four bits of a FAT32 entry are reserved.
  return (uint32_t{t[at]} | uint32_t{t[at + 1]} << 8 | uint32_t{t[at + 2]} << 16 |
          uint32_t{t[at + 3]} << 24) & 0x0FFFFFFF;
}

}  // namespace

void FatChainIndex::Build(const uint8_t* table, size_t bytes, int bits, uint32_t lastCluster) {
  Reset(lastCluster);
  Add(table, bytes, bits, 0);
}

void FatChainIndex::Reset(uint32_t lastCluster) {
  lastCluster_ = lastCluster;
  usedCount_ = 0;
  used_.assign(size_t{lastCluster} + 2, false);
  toNext_.assign(size_t{lastCluster} + 2, false);
  jumps_.clear();
}

void FatChainIndex::Add(const uint8_t* piece, size_t bytes, int bits, uint32_t firstCluster) {
  if (bits == 12 && firstCluster != 0) return;
  const size_t entries = bits == 12 ? bytes * 2 / 3 : bytes / (bits / 8);
  const uint64_t end = std::min<uint64_t>(uint64_t{firstCluster} + entries, uint64_t{lastCluster_} + 1);
  for (uint64_t c = std::max<uint32_t>(firstCluster, 2); c < end; ++c) {
    const uint32_t cluster = static_cast<uint32_t>(c);
    const uint32_t next = EntryAt(piece, bytes, bits, cluster - firstCluster);
    if (next == 0) continue;
    used_[cluster] = true;
    ++usedCount_;
    // End marks, bad-cluster marks and values past the volume link nowhere.
    if (next < 2 || next > lastCluster_ || next == cluster) continue;
    if (next == cluster + 1) {
      toNext_[cluster] = true;
      continue;
    }
    auto [it, added] = jumps_.try_emplace(next, cluster);
    if (!added) it->second = kClaimedTwice;
  }
}

bool FatChainIndex::IsUsed(uint32_t cluster) const {
  return cluster >= 2 && cluster <= lastCluster_ && used_[cluster];
}

uint32_t FatChainIndex::Previous(uint32_t cluster) const {
  const bool fromBefore = cluster > 2 && toNext_[cluster - 1];
  const auto jump = jumps_.find(cluster);
  if (jump == jumps_.end()) return fromBefore ? cluster - 1 : 0;
  return fromBefore ? kClaimedTwice : jump->second;
}

uint32_t FatChainIndex::Head(uint32_t cluster, uint32_t maxSteps) const {
  if (!IsUsed(cluster)) return 0;
  for (uint32_t step = 0; step <= maxSteps; ++step) {
    const uint32_t before = Previous(cluster);
    if (before == 0) return cluster;
    if (before == kClaimedTwice) return 0;
    cluster = before;
  }
  return 0;  // longer than any folder, or a loop
}

}  // namespace qm
