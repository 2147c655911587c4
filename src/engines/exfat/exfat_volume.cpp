#include "engines/exfat/exfat_volume.h"

#include <algorithm>
#include <unordered_set>

#include "platform/byte_order.h"
#include "platform/errors.h"

namespace qm {

namespace {
constexpr uint32_t kMaxSectorBytes = 4096;
constexpr uint32_t kEndOfChain = 0xFFFFFFFFu;
}  // namespace

int ExFatVolume::Open(const SectorSource& source, uint64_t partitionStart,
                      uint64_t partitionSectors) {
  source_ = nullptr;
  deviceSectorSize_ = source.info().sectorSize ? source.info().sectorSize : 512;
  if (deviceSectorSize_ < 512 || deviceSectorSize_ > kMaxSectorBytes ||
      (deviceSectorSize_ & (deviceSectorSize_ - 1)) != 0)
    return err::kInvalidParameter;
  if (partitionStart >= source.totalSectors()) return err::kInvalidParameter;
  const uint64_t available = source.totalSectors() - partitionStart;
  partitionStart_ = partitionStart;
  partitionSectors_ = partitionSectors == 0 ? available : std::min(partitionSectors, available);

  // Both boot regions at the largest sector size: 2 x 12 x 4 KiB.
  const uint64_t wanted = std::min<uint64_t>(partitionSectors_,
                                             2 * kExFatBootRegionSectors * kMaxSectorBytes /
                                                 deviceSectorSize_);
  std::vector<uint8_t> head(2 * kExFatBootRegionSectors * kMaxSectorBytes, 0);
  uint32_t got = 0;
  int rc = source.ReadSectors(static_cast<uint32_t>(wanted), head.data(), partitionStart,
                              deviceSectorSize_, &got);
  if (got == 0) return rc != 0 ? rc : err::kReadFault;
  const size_t bytes = size_t{got} * deviceSectorSize_;
  usedBackup_ = false;
  const uint8_t* boot = nullptr;
  if (IsExFatBootRegion(head.data(), bytes)) {
    boot = head.data();
  } else if (const uint32_t size = ExFatSectorSize(head.data(), bytes); size != 0) {
    const size_t backup = size_t{kExFatBackupBootSector} * size;
    if (backup < bytes && IsExFatBootRegion(head.data() + backup, bytes - backup)) {
      boot = head.data() + backup;
      usedBackup_ = true;
    }
  }
  if (boot == nullptr) {
    // The main sector may be wiped entirely; the backup then tells its own
    // sector size.
    for (uint32_t size = 512; size <= kMaxSectorBytes && boot == nullptr; size *= 2) {
      const size_t backup = size_t{kExFatBackupBootSector} * size;
      if (backup < bytes && ExFatSectorSize(head.data() + backup, bytes - backup) == size &&
          IsExFatBootRegion(head.data() + backup, bytes - backup)) {
        boot = head.data() + backup;
        usedBackup_ = true;
      }
    }
  }
  if (boot == nullptr) return err::kInvalidData;
  ExFatGeometry geometry;
  if (int parsed = ParseExFatBootSector(boot, 512, geometry); parsed != 0) return parsed;
  if (geometry.bytesPerSector % deviceSectorSize_ != 0) return err::kInvalidParameter;
  geometry_ = geometry;
  source_ = &source;
  const uint64_t fatStart = geometry_.FatByteOffset();
  const uint64_t volumeBytes = partitionBytes();
  const uint64_t fatBytes = (uint64_t{geometry_.clusterCount} + 2) * 4;
  const uint64_t tableBytes =
      (fatBytes + deviceSectorSize_ - 1) / deviceSectorSize_ * deviceSectorSize_;
  const uint64_t readable =
      fatStart >= volumeBytes
          ? 0
          : std::min(tableBytes, (volumeBytes - fatStart) / deviceSectorSize_ * deviceSectorSize_);
  table_.Reset(tableBytes, readable,
               [this, fatStart](uint64_t offset, uint32_t length, uint8_t* out, uint32_t& read) {
                 return ReadBytes(fatStart + offset, length, out, read);
               });
  return err::kSuccess;
}

int ExFatVolume::ReadBytes(uint64_t offset, uint32_t length, uint8_t* buffer,
                           uint32_t& got) const {
  got = 0;
  if (source_ == nullptr) return err::kInvalidHandle;
  if (offset % deviceSectorSize_ != 0 || length % deviceSectorSize_ != 0)
    return err::kInvalidParameter;
  const uint64_t volumeBytes = partitionBytes();
  if (offset > volumeBytes || length > volumeBytes - offset) return err::kInvalidParameter;
  uint32_t sectorsRead = 0;
  const int rc = source_->ReadSectors(length / deviceSectorSize_, buffer, AbsoluteSector(offset),
                                      deviceSectorSize_, &sectorsRead);
  got = sectorsRead * deviceSectorSize_;
  return rc;
}

int ExFatVolume::Entry(uint32_t cluster, uint32_t& value) const {
  value = 0;
  if (source_ == nullptr) return err::kInvalidHandle;
  if (!geometry_.IsDataCluster(cluster)) return err::kInvalidParameter;
  uint8_t p[4] = {};
  if (int rc = table_.Copy(uint64_t{cluster} * 4, 4, p); rc != 0)
    return rc == err::kInvalidParameter ? err::kReadFault : rc;
  value = Le32(p);
  return err::kSuccess;
}

bool ExFatVolume::NextInChain(uint32_t cluster, uint32_t& next) const {
  uint32_t entry = 0;
  if (Entry(cluster, entry) != 0 || entry == kEndOfChain || !geometry_.IsDataCluster(entry))
    return false;
  next = entry;
  return true;
}

bool ExFatVolume::ChainIntact(uint32_t first, uint64_t count) const {
  if (!geometry_.IsDataCluster(first)) return false;
  // Brent's cycle detection: a looping chain is caught with no memory per
  // cluster, however long the file claims to be.
  uint32_t tortoise = first, cluster = first;
  uint64_t power = 1, lambda = 1;
  for (uint64_t i = 1; i < count; ++i) {
    uint32_t next = 0;
    if (!NextInChain(cluster, next) || next == tortoise) return false;
    cluster = next;
    if (power == lambda) {
      tortoise = cluster;
      power *= 2;
      lambda = 0;
    }
    ++lambda;
  }
  return true;
}

void ExFatVolume::DataClusters(uint32_t first, uint64_t count, bool noFatChain,
                               std::vector<uint32_t>& clusters, bool& chainBroken) const {
  clusters.clear();
  chainBroken = false;
  if (!geometry_.IsDataCluster(first) || count == 0) return;
  if (!noFatChain && ChainIntact(first, count)) {
    uint32_t cluster = first;
    clusters.push_back(cluster);
    while (clusters.size() < count && NextInChain(cluster, cluster)) clusters.push_back(cluster);
    return;
  }
  chainBroken = !noFatChain;
  const uint64_t n = std::min<uint64_t>(count, uint64_t{geometry_.LastCluster()} - first + 1);
  for (uint64_t i = 0; i < n; ++i) clusters.push_back(static_cast<uint32_t>(first + i));
}

void ExFatVolume::RootClusters(uint64_t limit, std::vector<uint32_t>& clusters) const {
  clusters.clear();
  std::unordered_set<uint32_t> seen;
  uint32_t cluster = geometry_.rootCluster;
  while (clusters.size() < limit && geometry_.IsDataCluster(cluster) &&
         seen.insert(cluster).second) {
    clusters.push_back(cluster);
    if (!NextInChain(cluster, cluster)) break;
  }
}

}  // namespace qm
