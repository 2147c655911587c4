// Reading one exFAT volume: its sectors through the sector source, FAT
// entries through a small cache of blocks of the first FAT, and the runs of
// clusters a file's data lies in.
#pragma once

#include <cstdint>
#include <vector>

#include "disk/sector_source.h"
#include "engines/exfat/exfat_boot_sector.h"
#include "engines/fat/fat_table_cache.h"

namespace qm {

class ExFatVolume {
 public:
  ExFatVolume() = default;
  ExFatVolume(const ExFatVolume&) = delete;
  ExFatVolume& operator=(const ExFatVolume&) = delete;

  // `source` must outlive the volume. The boot region is taken when its
  // checksum holds, else the backup at sector 12. 0; 13 when neither is an
  // exFAT boot region or the geometry is out of range; 87 for a device
  // sector size the volume's sectors are not a multiple of.
  int Open(const SectorSource& source, uint64_t partitionStart, uint64_t partitionSectors);

  const ExFatGeometry& geometry() const { return geometry_; }
  bool usedBackupBoot() const { return usedBackup_; }
  uint32_t deviceSectorSize() const { return deviceSectorSize_; }
  uint64_t partitionStart() const { return partitionStart_; }
  uint64_t partitionSectors() const { return partitionSectors_; }
  uint64_t partitionBytes() const { return partitionSectors_ * deviceSectorSize_; }
  uint64_t declaredBytes() const { return geometry_.VolumeBytes(); }
  uint64_t missingBytes() const {
    return declaredBytes() > partitionBytes() ? declaredBytes() - partitionBytes() : 0;
  }
  uint64_t AbsoluteSector(uint64_t offset) const {
    return partitionStart_ + offset / deviceSectorSize_;
  }

  // `length` bytes at byte `offset` of the volume, both whole device
  // sectors. 87 outside the partition, else the read's result; `got` holds
  // the bytes that arrived.
  int ReadBytes(uint64_t offset, uint32_t length, uint8_t* buffer, uint32_t& got) const;

  // The FAT entry of a data cluster. 0, 87 outside the heap, or the read error.
  int Entry(uint32_t cluster, uint32_t& value) const;

  // The next cluster of a FAT chain; false at an end marker, a free or bad
  // entry, or one that leaves the heap.
  bool NextInChain(uint32_t cluster, uint32_t& next) const;

  // Whether the FAT leads from `first` through `count` clusters of the heap
  // without ending early or coming back to a cluster it passed.
  bool ChainIntact(uint32_t first, uint64_t count) const;

  // The first `count` clusters of data that starts at `first` (the caller
  // keeps `count` small): contiguous when `noFatChain`, else along the FAT.
  // A broken chain (above) is taken as contiguous from `first`, what a
  // deletion that cleared the FAT leaves behind, and sets `chainBroken`.
  // Runs past the heap's end are cut short.
  void DataClusters(uint32_t first, uint64_t count, bool noFatChain,
                    std::vector<uint32_t>& clusters, bool& chainBroken) const;

  // The root folder's chain: followed to its end marker, at most `limit`
  // clusters, stopping before a cluster met twice.
  void RootClusters(uint64_t limit, std::vector<uint32_t>& clusters) const;

 private:
  const SectorSource* source_ = nullptr;
  uint64_t partitionStart_ = 0;
  uint64_t partitionSectors_ = 0;
  uint32_t deviceSectorSize_ = 512;
  ExFatGeometry geometry_;
  bool usedBackup_ = false;
  FatTableCache table_;
};

}  // namespace qm
