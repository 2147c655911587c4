// Reading one ext2/3/4 volume: its superblock (or a backup copy when the
// first is gone), the group descriptors, inodes by number, blocks, and the
// block bitmaps that say which blocks are in use.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "disk/sector_source.h"
#include "engines/ext/ext_group_descriptor.h"
#include "engines/ext/ext_inode.h"
#include "engines/ext/ext_superblock.h"

namespace qm {

class ExtVolume {
 public:
  ExtVolume() = default;
  ExtVolume(const ExtVolume&) = delete;
  ExtVolume& operator=(const ExtVolume&) = delete;

  // `source` must outlive the volume. 0; 13 when neither the superblock nor
  // a backup of it is there; the read error when nothing could be read.
  int Open(const SectorSource& source, uint64_t partitionStart, uint64_t partitionSectors);

  const ExtSuperblock& superblock() const { return sb_; }
  const std::vector<ExtGroupDescriptor>& groups() const { return groups_; }
  bool usedBackupSuperblock() const { return usedBackup_; }
  uint32_t blockBytes() const { return sb_.blockBytes; }
  uint32_t deviceSectorSize() const { return deviceSectorSize_; }
  uint64_t partitionStart() const { return partitionStart_; }
  uint64_t partitionSectors() const { return partitionSectors_; }
  uint64_t partitionBytes() const { return partitionSectors_ * deviceSectorSize_; }
  uint64_t declaredBytes() const { return sb_.VolumeBytes(); }
  uint64_t missingBytes() const {
    return declaredBytes() > partitionBytes() ? declaredBytes() - partitionBytes() : 0;
  }
  uint64_t AbsoluteSector(uint64_t offset) const {
    return partitionStart_ + offset / deviceSectorSize_;
  }
  // Group descriptors and inodes whose checksums failed so far.
  uint32_t badGroupChecksums() const { return badGroupChecksums_; }
  uint64_t badInodeChecksums() const { return badInodeChecksums_; }

  // `length` bytes at byte `offset` of the volume, at any alignment. 87
  // outside the partition, else the read's result.
  int ReadBytes(uint64_t offset, uint32_t length, uint8_t* buffer) const;
  int ReadBlock(uint64_t block, uint8_t* buffer) const;

  // Inode `number` (1-based): parsed, its raw bytes, and the byte offset in
  // the volume where it lies. 87 for a number the volume has no room for.
  int ReadInode(uint32_t number, ExtInode& inode, std::vector<uint8_t>& raw,
                uint64_t& offset);
  int InodeOffset(uint32_t number, uint64_t& offset) const;

  // From the block bitmaps, read as needed. A group whose bitmap was never
  // initialised has nothing in use; an unreadable bitmap counts as all in
  // use, and blocks outside the volume are in use.
  bool IsBlockAllocated(uint64_t block);
  // Device sectors from the partition start: moves *start to the first
  // free block at or after it and gives the length of that free run, cut
  // at the partition end. None further on: length 0.
  void NextFreeExtent(uint64_t& start, uint64_t& length);

 private:
  int LoadDescriptors();
  const std::vector<uint8_t>* GroupBitmap(uint32_t group);

  const SectorSource* source_ = nullptr;
  uint64_t partitionStart_ = 0;
  uint64_t partitionSectors_ = 0;
  uint32_t deviceSectorSize_ = 512;
  ExtSuperblock sb_;
  bool usedBackup_ = false;
  std::vector<ExtGroupDescriptor> groups_;
  std::map<uint32_t, std::vector<uint8_t>> bitmaps_;
  uint32_t badGroupChecksums_ = 0;
  uint64_t badInodeChecksums_ = 0;
};

}  // namespace qm
