// CRC32C (Castagnoli) as ext4's metadata checksums use it: the running value
// is passed on from one piece to the next with no final inversion, and a
// structure's seed is the CRC of the volume UUID (or the superblock's stored
// seed).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qm {

uint32_t ExtCrc32c(uint32_t crc, const void* data, size_t length);

inline uint32_t ExtCrc32cLe32(uint32_t crc, uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return ExtCrc32c(crc, bytes, 4);
}

}  // namespace qm
