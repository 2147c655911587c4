// Where an inode's data lies: the runs of blocks its extent tree (ext4) or
// its block map (ext2/3: twelve direct pointers, then single, double and
// triple indirect blocks) leads to. Logical blocks no run covers are holes.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engines/ext/ext_inode.h"
#include "engines/ext/ext_superblock.h"

namespace qm {

struct ExtRun {
  uint64_t logical = 0;
  uint64_t physical = 0;
  uint64_t count = 0;
  bool unwritten = false;  // allocated ahead of the data: reads as zeros
};

// Reads block `block` (sb.blockBytes bytes) into `buffer`; false when it
// cannot be read.
using ExtBlockReader = std::function<bool(uint64_t block, uint8_t* buffer)>;

struct ExtBlockMap {
  std::vector<ExtRun> runs;  // in logical order
  // A tree or indirect block that could not be read, was no such block, or
  // pointed outside the volume: the runs stop short of the file's end.
  bool broken = false;
  // An extent block whose checksum failed (it was used all the same).
  bool checksumFailed = false;

  // Blocks the runs cover.
  uint64_t MappedBlocks() const;
};

// Maps the inode's first `blockCount` logical blocks. The inode number and
// generation seed extent blocks' checksums.
ExtBlockMap MapExtBlocks(const ExtInode& inode, uint32_t number, const ExtSuperblock& sb,
                         uint64_t blockCount, const ExtBlockReader& read);

// Whether the root of the inode's extent tree holds any extent: a file
// ext4 deleted has its tree cut to nothing.
bool ExtExtentRootEmpty(const ExtInode& inode);

}  // namespace qm
