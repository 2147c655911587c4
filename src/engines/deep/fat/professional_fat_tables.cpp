// The deep FAT engine's use of FAT copies that still hold chains: a folder
// whose later cluster lies anywhere on the disk is found by following the
// chain back to the folder's first cluster. A damaged volume often keeps
// its second FAT when the first is gone; a volume formatted with another
// cluster size keeps the old table's second copy, which the new, smaller
// tables stop short of.
#include <algorithm>

#include "engines/deep/fat/professional_fat_recovery.h"

namespace qm {

namespace {

// A table larger than this is not used (a FAT32 of 64 Mi clusters); its
// links cost two bits a cluster.
constexpr uint64_t kMaxTableBytes = 256ull << 20;
// Tables found and read in one scan, at most.
constexpr size_t kMaxFatCopies = 8;
constexpr uint32_t kReadSectors = 128;
// Links walked back from a folder's later cluster, at most: far more
// clusters than a folder of 65536 entries has.
constexpr uint32_t kMaxFolderClusters = 65536;
constexpr int kMaxCopiesPerLayout = 2;
constexpr uint32_t kRootSectors = 32;
constexpr uint32_t kNoFolder = UINT32_MAX;

int BitsForClusters(uint64_t clusters) {
  return clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
}

// The first bytes of a FAT: the media byte in entry 0, end marks after it.
bool OpensFat(const uint8_t* p, int bits) {
  if ((p[0] < 0xF8 && p[0] != 0xF0) || p[1] != 0xFF) return false;
  if (bits == 12) return true;
  if (bits == 16) return p[2] == 0xFF && (p[3] & 0x3F) == 0x3F;
  return p[2] == 0xFF && p[3] == 0x0F && p[4] == 0xFF && p[5] == 0xFF && p[6] == 0xFF;
}

}  // namespace

void CProfessionalFatRecovery::AddBootFatCopies(const FatGeometry& parsed) {
  const int bits = parsed.IsFat32() ? 32 : parsed.type == FatType::kFat12 ? 12 : 16;
  const uint32_t copies = std::min<uint32_t>(parsed.numberOfFats, kMaxCopiesPerLayout);
  for (uint32_t i = 0; i < copies; ++i) {
    FatCopy copy;
    copy.geometry = 0;
    copy.sector = volumeStart_ + parsed.reservedSectors + uint64_t{i} * parsed.fatSectors;
    copy.bits = bits;
    copy.lastCluster = parsed.LastCluster();
    fatCopies_.push_back(std::move(copy));
  }
  fatSearched_.insert(0);
}

// A layout found from old folders had its tables right before its data
// area (FAT12/16: before the root region). The nearest sector below where
// the second copy must begin that opens like a FAT is taken as its start;
// a wrong guess only yields chains that lead to no folder.
void CProfessionalFatRecovery::FindOldFat(GeometryIndex g) {
  if (!fatSearched_.insert(g).second || fatCopies_.size() >= kMaxFatCopies) return;
  const FatDeepGeometry& geometry = geometries_[g];
  const uint64_t end = volumeStart_ + volumeSectors_;
  const uint64_t area = geometry.DataArea();
  if (area >= end || geometry.sectorsPerCluster == 0) return;
  const uint64_t clusters = (end - area) / geometry.sectorsPerCluster;
  const int bits = BitsForClusters(clusters);
  const uint64_t tableBytes = (clusters + 2) * static_cast<uint64_t>(bits) / 8 + 1;
  if (tableBytes > kMaxTableBytes) return;
  const uint64_t tableSectors = (tableBytes + bytesPerSector_ - 1) / bytesPerSector_;
  const uint64_t top = area - (bits == 32 ? 0 : kRootSectors);
  if (top < volumeStart_ + tableSectors) return;
  // The copy is at least as long as its entries; formatting tools round
  // its length up by a few hundredths, and align.
  const uint64_t highest = top - tableSectors;
  const uint64_t lowest = highest - std::min(highest - volumeStart_, tableSectors / 16 + 128);
  std::vector<uint8_t> buffer;
  for (uint64_t stop = highest + 1; stop > lowest;) {
    const uint64_t from = std::max<uint64_t>(lowest, stop > kReadSectors ? stop - kReadSectors : 0);
    const uint32_t count = static_cast<uint32_t>(stop - from);
    buffer.assign(size_t{count} * bytesPerSector_, 0);
    uint32_t got = 0;
    source_.ReadSectors(count, buffer.data(), from, bytesPerSector_, &got);
    for (uint32_t i = std::min(got, count); i-- > 0;) {
      if (!OpensFat(buffer.data() + size_t{i} * bytesPerSector_, bits)) continue;
      FatCopy copy;
      copy.geometry = g;
      copy.sector = from + i;
      copy.bits = bits;
      copy.lastCluster = static_cast<uint32_t>(std::min<uint64_t>(clusters + 1, 0x0FFFFFF5));
      fatCopies_.push_back(std::move(copy));
      return;
    }
    stop = from;
  }
}

bool CProfessionalFatRecovery::ReadFatCopy(FatCopy& copy) {
  if (copy.read) return copy.lastCluster != 0;
  copy.read = true;
  const uint64_t bytes = (uint64_t{copy.lastCluster} + 1) * copy.bits / 8 + 2;
  if (bytes > kMaxTableBytes || copy.sector >= volumeStart_ + volumeSectors_) {
    copy.lastCluster = 0;
    return false;
  }
  const uint64_t sectors = std::min((bytes + bytesPerSector_ - 1) / bytesPerSector_,
                                    volumeStart_ + volumeSectors_ - copy.sector);
  // A 12-bit table (at most 6 KiB) is read whole; a larger one a block at
  // a time, each block a whole number of entries.
  const uint64_t step = copy.bits == 12 ? sectors : kReadSectors;
  copy.links.Reset(copy.lastCluster);
  std::vector<uint8_t> block;
  for (uint64_t done = 0; done < sectors; done += step) {
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(step, sectors - done));
    block.assign(size_t{count} * bytesPerSector_, 0);
    uint32_t got = 0;
    // An unreadable stretch stays zero: its entries count as free.
    source_.ReadSectors(count, block.data(), copy.sector + done, bytesPerSector_, &got);
    const uint64_t firstCluster = done * bytesPerSector_ / (copy.bits == 12 ? 1 : copy.bits / 8);
    copy.links.Add(block.data(), block.size(), copy.bits, static_cast<uint32_t>(firstCluster));
  }
  // A table that chains at most the root (a format's own) joins nothing;
  // its links are not kept.
  if (copy.links.usedCount() < 2) {
    copy.links = FatChainIndex();
    copy.lastCluster = 0;
    return false;
  }
  return true;
}

// Is `head` the first cluster of a folder under layout `g`? Its "." names
// it; a cluster that opens with a volume label, or the volume's own root
// cluster, is the root.
bool CProfessionalFatRecovery::FolderStartsAt(GeometryIndex g, uint32_t head, uint32_t& directory) {
  const std::pair key{g, head};
  auto it = chainHeads_.find(key);
  if (it == chainHeads_.end()) {
    uint32_t found = kNoFolder;
    std::vector<uint8_t> sector;
    if (g == 0 && seeded_ && head == rootCluster_) {
      found = rootCluster_;
    } else if (ReadClusterStart(geometries_[g], head, sector)) {
      const FatDirEntry first = ReadFatDirEntry(sector.data());
      if (IsLabelEntry(first)) found = rootCluster_;
      else if (StartsWithDots(sector.data(), sector.size()) && FirstCluster(first) == head)
        found = head;
    }
    if (chainHeads_.size() >= limits_.pendingFiles) chainHeads_.clear();
    it = chainHeads_.emplace(key, found).first;
  }
  if (it->second == kNoFolder) return false;
  directory = it->second;
  return true;
}

// A directory cluster that opens no folder, joined to the folder whose
// chain, in a FAT copy that still holds it, runs through it.
bool CProfessionalFatRecovery::JoinByChain(const uint8_t* data, size_t length, GeometryIndex g,
                                           uint32_t& directory) {
  const uint32_t cluster = directory;
  if (g == kNone || cluster < 2 || length < kFatEntryBytes || StartsWithDots(data, length) ||
      IsLabelEntry(ReadFatDirEntry(data)))
    return false;
  FindOldFat(g);
  for (FatCopy& copy : fatCopies_) {
    if (copy.geometry != g || !ReadFatCopy(copy)) continue;
    const uint32_t head = copy.links.Head(cluster, kMaxFolderClusters);
    uint32_t folder = 0;
    if (head < 2 || head == cluster || !FolderStartsAt(g, head, folder)) continue;
    directory = folder;
    return true;
  }
  return false;
}

}  // namespace qm
