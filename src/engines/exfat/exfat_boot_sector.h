// The boot region of an exFAT volume, decoded and range-checked.
//
//   volume:  | boot region (12 sectors) | backup boot region (12) | ... | FAT | cluster heap
//
// The boot region is the boot sector, eight extended boot sectors, the OEM
// parameters, a reserved sector and a sector that repeats a 32-bit checksum
// of the eleven before it. The checksum is what tells a real exFAT boot
// sector from one that only carries the name.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qm {

struct ExFatGeometry {
  uint32_t bytesPerSector = 512;  // 512 .. 4096
  uint32_t sectorsPerCluster = 1;
  uint32_t clusterBytes = 512;    // up to 32 MiB
  uint64_t volumeSectors = 0;
  uint32_t fatOffset = 0;         // sectors from the volume start
  uint32_t fatSectors = 0;
  uint32_t numberOfFats = 1;
  uint32_t clusterHeapOffset = 0;  // sector of cluster 2
  uint32_t clusterCount = 0;       // clusters 2 .. clusterCount + 1
  uint32_t rootCluster = 0;

  uint32_t LastCluster() const { return clusterCount + 1; }
  bool IsDataCluster(uint64_t c) const { return c >= 2 && c <= LastCluster(); }
  uint64_t ClusterOffset(uint32_t c) const {
    return uint64_t{clusterHeapOffset} * bytesPerSector + uint64_t{c - 2} * clusterBytes;
  }
  uint64_t FatByteOffset() const { return uint64_t{fatOffset} * bytesPerSector; }
  uint64_t FatBytes() const { return uint64_t{fatSectors} * bytesPerSector; }
  uint64_t VolumeBytes() const { return volumeSectors * bytesPerSector; }
};

inline constexpr uint32_t kExFatBootRegionSectors = 12;
// Sector of the backup boot region.
inline constexpr uint32_t kExFatBackupBootSector = 12;

// The boot region checksum over its first eleven sectors; the flags and the
// percentage in use (bytes 106, 107 and 112 of the boot sector) change
// while the volume is mounted and are left out.
uint32_t ExFatBootChecksum(const uint8_t* region, uint32_t sectorSize);

// Bytes per sector from the boot sector's shift, 0 when it is out of range
// or the sector is not an exFAT boot sector at all.
uint32_t ExFatSectorSize(const uint8_t* boot, size_t length);

// Whether the twelve sectors at `region` are an exFAT boot region whose
// checksum sector matches; `length` bytes are there.
bool IsExFatBootRegion(const uint8_t* region, size_t length);

// Decodes the boot sector (at least 512 bytes) and checks its layout: the
// FAT and the cluster heap inside the volume, the heap after the FAT, the
// root folder a cluster of the heap. 0, or 13 when a field is out of range.
int ParseExFatBootSector(const uint8_t* boot, size_t length, ExFatGeometry& geometry);

}  // namespace qm
