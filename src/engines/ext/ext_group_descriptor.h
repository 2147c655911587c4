// One block group's descriptor: where its block bitmap, inode bitmap and
// inode table are (32 bytes, or 64 and more on a 64-bit volume whose upper
// halves hold the high words), and which of them were never initialised.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engines/ext/ext_superblock.h"

namespace qm {

inline constexpr uint16_t kExtGroupInodeUninit = 0x1;
inline constexpr uint16_t kExtGroupBlockUninit = 0x2;

struct ExtGroupDescriptor {
  uint64_t blockBitmap = 0;
  uint64_t inodeBitmap = 0;
  uint64_t inodeTable = 0;
  uint16_t flags = 0;
  uint32_t unusedInodes = 0;  // at the end of the group's table, never handed out
  bool checksumValid = true;
};

// `data` holds sb.descBytes (32 without the 64-bit feature) bytes of the
// descriptor of group `group`. The metadata_csum checksum is checked where
// the volume has it.
void ParseExtGroupDescriptor(const uint8_t* data, const ExtSuperblock& sb, uint32_t group,
                             ExtGroupDescriptor& out);

// The block holding the descriptor of `group`: after the superblock (the
// first copy of the table), or in its meta group's first block under meta_bg.
uint64_t ExtGroupDescriptorBlock(const ExtSuperblock& sb, uint32_t group);

}  // namespace qm
