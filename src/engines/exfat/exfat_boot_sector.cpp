#include "engines/exfat/exfat_boot_sector.h"

#include <cstring>

#include "platform/byte_order.h"
#include "platform/errors.h"

namespace qm {

uint32_t ExFatBootChecksum(const uint8_t* region, uint32_t sectorSize) {
  uint32_t sum = 0;
  const size_t bytes = size_t{sectorSize} * 11;
  for (size_t i = 0; i < bytes; ++i) {
    if (i == 106 || i == 107 || i == 112) continue;
    sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + region[i];
  }
  return sum;
}

uint32_t ExFatSectorSize(const uint8_t* boot, size_t length) {
  if (length < 512 || std::memcmp(boot + 3, "EXFAT   ", 8) != 0) return 0;
  if (boot[510] != 0x55 || boot[511] != 0xAA) return 0;
  // Where FAT keeps its BPB, exFAT has 53 zero bytes so that FAT drivers
  // refuse the volume.
  for (int i = 11; i < 64; ++i)
    if (boot[i] != 0) return 0;
  const uint8_t shift = boot[108];
  if (shift < 9 || shift > 12) return 0;
  return 1u << shift;
}

bool IsExFatBootRegion(const uint8_t* region, size_t length) {
  const uint32_t sectorSize = ExFatSectorSize(region, length);
  if (sectorSize == 0 || length < size_t{sectorSize} * kExFatBootRegionSectors) return false;
  const uint32_t sum = ExFatBootChecksum(region, sectorSize);
  const uint8_t* check = region + size_t{sectorSize} * 11;
  for (uint32_t i = 0; i < sectorSize; i += 4)
    if (Le32(check + i) != sum) return false;
  return true;
}

int ParseExFatBootSector(const uint8_t* boot, size_t length, ExFatGeometry& g) {
  const uint32_t sectorSize = ExFatSectorSize(boot, length);
  if (sectorSize == 0) return err::kInvalidData;
  const uint8_t clusterShift = boot[109];
  // Clusters are at most 32 MiB.
  if (clusterShift > 25 - boot[108]) return err::kInvalidData;
  ExFatGeometry out;
  out.bytesPerSector = sectorSize;
  out.sectorsPerCluster = 1u << clusterShift;
  out.clusterBytes = sectorSize << clusterShift;
  out.volumeSectors = Le64(boot + 72);
  out.fatOffset = Le32(boot + 80);
  out.fatSectors = Le32(boot + 84);
  out.clusterHeapOffset = Le32(boot + 88);
  out.clusterCount = Le32(boot + 92);
  out.rootCluster = Le32(boot + 96);
  out.numberOfFats = boot[110];
  if (out.numberOfFats != 1 && out.numberOfFats != 2) return err::kInvalidData;
  // The volume is at least 1 MiB and its sectors fit 64 bits of bytes.
  if (out.volumeSectors < (uint64_t{1} << (20 - boot[108])) ||
      out.volumeSectors > (UINT64_C(1) << (63 - boot[108])))
    return err::kInvalidData;
  if (out.fatOffset < 24 || out.fatSectors == 0) return err::kInvalidData;
  const uint64_t fatsEnd = uint64_t{out.fatOffset} + uint64_t{out.fatSectors} * out.numberOfFats;
  if (out.clusterHeapOffset < fatsEnd || out.clusterHeapOffset >= out.volumeSectors)
    return err::kInvalidData;
  // 0xFFFFFFF5 clusters at most, all inside the volume and all with a FAT entry.
  if (out.clusterCount == 0 || out.clusterCount > 0xFFFFFFF5u - 2) return err::kInvalidData;
  if (uint64_t{out.clusterHeapOffset} + uint64_t{out.clusterCount} * out.sectorsPerCluster >
      out.volumeSectors)
    return err::kInvalidData;
  if ((uint64_t{out.clusterCount} + 2) * 4 > out.FatBytes()) return err::kInvalidData;
  if (!out.IsDataCluster(out.rootCluster)) return err::kInvalidData;
  g = out;
  return err::kSuccess;
}

}  // namespace qm
