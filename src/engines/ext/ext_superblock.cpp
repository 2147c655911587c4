#include "engines/ext/ext_superblock.h"

#include "engines/ext/ext_checksum.h"
#include "platform/byte_order.h"
#include "platform/errors.h"

namespace qm {

namespace {

bool IsPowerOf(uint32_t value, uint32_t base) {
  while (value > 1 && value % base == 0) value /= base;
  return value == 1;
}

}  // namespace

bool ExtSuperblock::GroupHasSuperblock(uint32_t group) const {
  if (group <= 1 || (featureRoCompat & kExtRoCompatSparseSuper) == 0) return true;
  return IsPowerOf(group, 3) || IsPowerOf(group, 5) || IsPowerOf(group, 7);
}

int ParseExtSuperblock(const uint8_t* d, size_t length, ExtSuperblock& sb) {
  if (d == nullptr || length < kExtSuperblockBytes) return err::kInvalidData;
  if (Le16(d + 56) != 0xEF53) return err::kInvalidData;
  ExtSuperblock s;
  s.inodesCount = Le32(d + 0);
  s.firstDataBlock = Le32(d + 20);
  const uint32_t logBlock = Le32(d + 24);
  if (logBlock > 6) return err::kInvalidData;
  s.blockBytes = 1024u << logBlock;
  s.blocksPerGroup = Le32(d + 32);
  s.inodesPerGroup = Le32(d + 40);
  const uint32_t revision = Le32(d + 76);
  if (revision >= 1) {
    s.firstInode = Le32(d + 84);
    s.inodeBytes = Le16(d + 88);
    s.blockGroupNumber = Le16(d + 90);
    s.featureCompat = Le32(d + 92);
    s.featureIncompat = Le32(d + 96);
    s.featureRoCompat = Le32(d + 100);
  }
  for (int i = 0; i < 16; ++i) s.uuid[i] = d[104 + i];
  s.blocksCount = Le32(d + 4);
  if (s.Has64Bit()) {
    s.blocksCount |= uint64_t{Le32(d + 336)} << 32;
    s.descBytes = Le16(d + 254);
    if (s.descBytes < 64 || s.descBytes > 1024 || (s.descBytes & (s.descBytes - 1)) != 0)
      return err::kInvalidData;
  }
  s.firstMetaBg = Le32(d + 260);
  s.logGroupsPerFlex = d[372];
  if (s.HasJournal()) s.journalInode = Le32(d + 224);

  if (s.inodesCount == 0 || s.blocksCount == 0 || s.inodesPerGroup == 0) return err::kInvalidData;
  if (s.blocksPerGroup == 0 || s.blocksPerGroup > 8u * s.blockBytes) return err::kInvalidData;
  if (s.inodesPerGroup > 8u * s.blockBytes) return err::kInvalidData;
  if (s.firstDataBlock != (s.blockBytes == 1024 ? 1u : 0u) && s.firstDataBlock != 0)
    return err::kInvalidData;
  if (s.firstDataBlock >= s.blocksCount) return err::kInvalidData;
  if (s.inodeBytes < 128 || s.inodeBytes > s.blockBytes || (s.inodeBytes & (s.inodeBytes - 1)))
    return err::kInvalidData;
  if (s.firstInode <= kExtRootInode || s.firstInode > s.inodesCount) return err::kInvalidData;
  if (uint64_t{s.GroupCount()} * s.inodesPerGroup < s.inodesCount) return err::kInvalidData;

  if (s.HasMetadataCsum()) {
    s.checksumValid = ExtCrc32c(~0u, d, 1020) == Le32(d + 1020);
    s.checksumSeed = (s.featureIncompat & kExtIncompatCsumSeed) ? Le32(d + 624)
                                                                : ExtCrc32c(~0u, s.uuid, 16);
  }
  sb = s;
  return err::kSuccess;
}

}  // namespace qm
