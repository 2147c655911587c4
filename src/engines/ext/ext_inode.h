// An ext2/3/4 inode: 128 bytes, or more with the extra fields (creation
// time, nanoseconds and the epoch bits of every time, the checksum's high
// half). i_block is kept raw: it holds the block map, the root of the
// extent tree, inline data or a short symlink's target.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engines/ext/ext_superblock.h"

namespace qm {

inline constexpr uint32_t kExtInodeIndexFlag = 0x1000;       // hashed directory
inline constexpr uint32_t kExtInodeExtentsFlag = 0x80000;
inline constexpr uint32_t kExtInodeInlineDataFlag = 0x10000000;
inline constexpr uint16_t kExtModeTypeMask = 0xF000;
inline constexpr uint16_t kExtModeDirectory = 0x4000;
inline constexpr uint16_t kExtModeRegular = 0x8000;
inline constexpr uint16_t kExtModeSymlink = 0xA000;
inline constexpr size_t kExtInodeBlockBytes = 60;

struct ExtTime {
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
};

struct ExtInode {
  uint16_t mode = 0;
  uint16_t linksCount = 0;
  uint64_t size = 0;
  uint32_t flags = 0;
  uint32_t dtime = 0;
  uint32_t generation = 0;
  uint64_t blocks512 = 0;  // i_blocks as 512-byte units (huge_file aside)
  ExtTime atime, mtime, ctime, crtime;
  bool hasCrtime = false;
  uint8_t block[kExtInodeBlockBytes] = {};
  bool checksumValid = true;

  bool IsDirectory() const { return (mode & kExtModeTypeMask) == kExtModeDirectory; }
  bool IsRegular() const { return (mode & kExtModeTypeMask) == kExtModeRegular; }
  bool UsesExtents() const { return (flags & kExtInodeExtentsFlag) != 0; }
  bool HasInlineData() const { return (flags & kExtInodeInlineDataFlag) != 0; }
  // In use: linked from somewhere and not freed. A freed inode keeps its
  // deletion time; an inode never used has mode 0.
  bool IsLive() const { return mode != 0 && linksCount > 0 && dtime == 0; }
};

// Parses the `length` (the volume's inode size) bytes of inode number
// `number`. The checksum is checked where the volume has metadata_csum.
void ParseExtInode(const uint8_t* data, size_t length, uint32_t number, const ExtSuperblock& sb,
                   ExtInode& out);

// The bytes kept inline past i_block: the value of the "system.data"
// attribute in the inode's extra space, empty when there is none.
void ExtInlineDataTail(const uint8_t* data, size_t length, const uint8_t*& tail,
                       size_t& tailLength);

}  // namespace qm
