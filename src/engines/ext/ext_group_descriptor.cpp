#include "engines/ext/ext_group_descriptor.h"

#include "engines/ext/ext_checksum.h"
#include "platform/byte_order.h"

namespace qm {

void ParseExtGroupDescriptor(const uint8_t* d, const ExtSuperblock& sb, uint32_t group,
                             ExtGroupDescriptor& out) {
  const uint32_t size = sb.Has64Bit() ? sb.descBytes : 32;
  out = ExtGroupDescriptor{};
  out.blockBitmap = Le32(d + 0);
  out.inodeBitmap = Le32(d + 4);
  out.inodeTable = Le32(d + 8);
  out.flags = Le16(d + 18);
  if (sb.HasMetadataCsum() || (sb.featureRoCompat & kExtRoCompatGdtCsum))
    out.unusedInodes = Le16(d + 28) | (size >= 64 ? uint32_t{Le16(d + 50)} << 16 : 0);
  if (size >= 64) {
    out.blockBitmap |= uint64_t{Le32(d + 32)} << 32;
    out.inodeBitmap |= uint64_t{Le32(d + 36)} << 32;
    out.inodeTable |= uint64_t{Le32(d + 40)} << 32;
  }
  if (sb.HasMetadataCsum()) {
    const uint8_t zero[2] = {0, 0};
    uint32_t crc = ExtCrc32cLe32(sb.checksumSeed, group);
    crc = ExtCrc32c(crc, d, 30);
    crc = ExtCrc32c(crc, zero, 2);
    if (size > 32) crc = ExtCrc32c(crc, d + 32, size - 32);
    out.checksumValid = (crc & 0xFFFF) == Le16(d + 30);
  }
}

uint64_t ExtGroupDescriptorBlock(const ExtSuperblock& sb, uint32_t group) {
  const uint32_t perBlock = sb.blockBytes / (sb.Has64Bit() ? sb.descBytes : 32);
  const uint32_t metaGroup = group / perBlock;
  if ((sb.featureIncompat & kExtIncompatMetaBg) == 0 || metaGroup < sb.firstMetaBg)
    return sb.firstDataBlock + 1 + metaGroup;
  const uint32_t first = metaGroup * perBlock;
  return sb.firstDataBlock + uint64_t{first} * sb.blocksPerGroup +
         (sb.GroupHasSuperblock(first) ? 1 : 0);
}

}  // namespace qm
