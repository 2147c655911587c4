// The ext2/3/4 superblock: 1024 bytes, 1024 bytes into the volume, with
// copies at the start of some block groups (1, and the powers of 3, 5 and
// 7 under sparse_super). Only what reading files needs is kept.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qm {

inline constexpr uint32_t kExtSuperblockOffset = 1024;
inline constexpr uint32_t kExtSuperblockBytes = 1024;
inline constexpr uint32_t kExtRootInode = 2;

// Feature bits this reader acts on.
inline constexpr uint32_t kExtIncompatFiletype = 0x2;
inline constexpr uint32_t kExtIncompatMetaBg = 0x10;
inline constexpr uint32_t kExtIncompatExtents = 0x40;
inline constexpr uint32_t kExtIncompat64Bit = 0x80;
inline constexpr uint32_t kExtIncompatFlexBg = 0x200;
inline constexpr uint32_t kExtIncompatCsumSeed = 0x2000;
inline constexpr uint32_t kExtIncompatInlineData = 0x8000;
inline constexpr uint32_t kExtRoCompatSparseSuper = 0x1;
inline constexpr uint32_t kExtRoCompatGdtCsum = 0x10;
inline constexpr uint32_t kExtRoCompatMetadataCsum = 0x400;
inline constexpr uint32_t kExtCompatHasJournal = 0x4;

struct ExtSuperblock {
  uint32_t inodesCount = 0;
  uint64_t blocksCount = 0;
  uint32_t firstDataBlock = 0;
  uint32_t blockBytes = 0;
  uint32_t blocksPerGroup = 0;
  uint32_t inodesPerGroup = 0;
  uint32_t firstInode = 11;
  uint32_t inodeBytes = 128;
  uint16_t blockGroupNumber = 0;
  uint32_t featureCompat = 0;
  uint32_t featureIncompat = 0;
  uint32_t featureRoCompat = 0;
  uint8_t uuid[16] = {};
  uint32_t descBytes = 32;
  uint32_t firstMetaBg = 0;
  uint32_t logGroupsPerFlex = 0;
  uint32_t journalInode = 0;  // 0: no journal inside the volume
  uint32_t checksumSeed = 0;  // what every metadata checksum starts from
  bool checksumValid = true;  // the superblock's own, where it has one

  bool Has64Bit() const { return (featureIncompat & kExtIncompat64Bit) != 0; }
  bool HasMetadataCsum() const { return (featureRoCompat & kExtRoCompatMetadataCsum) != 0; }
  bool HasFiletype() const { return (featureIncompat & kExtIncompatFiletype) != 0; }
  bool HasJournal() const { return (featureCompat & kExtCompatHasJournal) != 0; }
  uint32_t GroupCount() const {
    return static_cast<uint32_t>((blocksCount - firstDataBlock + blocksPerGroup - 1) /
                                 blocksPerGroup);
  }
  uint64_t VolumeBytes() const { return blocksCount * blockBytes; }
  // Whether group `group` starts with a copy of the superblock.
  bool GroupHasSuperblock(uint32_t group) const;
};

// Parses 1024 bytes of superblock. 0; 13 when it is no ext superblock or its
// geometry cannot be (block size outside 1 KiB..64 KiB, groups that do not
// cover the blocks and inodes, an inode size that is no power of two).
// A failed checksum does not reject it: checksumValid says so.
int ParseExtSuperblock(const uint8_t* data, size_t length, ExtSuperblock& sb);

}  // namespace qm
