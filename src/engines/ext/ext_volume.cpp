#include "engines/ext/ext_volume.h"

#include <algorithm>
#include <cstring>

#include "platform/errors.h"

namespace qm {

namespace {

constexpr uint32_t kMaxSectorBytes = 4096;
// Kept bitmaps: enough for the groups a scan touches at once; older ones
// are dropped and read again when needed.
constexpr size_t kMaxCachedBitmaps = 4096;

}  // namespace

int ExtVolume::Open(const SectorSource& source, uint64_t partitionStart,
                    uint64_t partitionSectors) {
  source_ = nullptr;
  deviceSectorSize_ = source.info().sectorSize ? source.info().sectorSize : 512;
  if (deviceSectorSize_ < 512 || deviceSectorSize_ > kMaxSectorBytes ||
      (deviceSectorSize_ & (deviceSectorSize_ - 1)) != 0)
    return err::kInvalidParameter;
  if (partitionStart >= source.totalSectors()) return err::kInvalidParameter;
  const uint64_t available = source.totalSectors() - partitionStart;
  partitionStart_ = partitionStart;
  partitionSectors_ = partitionSectors == 0 ? available : std::min(partitionSectors, available);
  source_ = &source;
  bitmaps_.clear();
  groups_.clear();
  badGroupChecksums_ = 0;
  badInodeChecksums_ = 0;

  std::vector<uint8_t> buffer(kExtSuperblockBytes);
  usedBackup_ = false;
  int rc = ReadBytes(kExtSuperblockOffset, kExtSuperblockBytes, buffer.data());
  bool found = rc == 0 && ParseExtSuperblock(buffer.data(), buffer.size(), sb_) == 0;
  // The first backup lies at the start of group 1, which mkfs puts 8 x the
  // block size blocks in for every block size.
  for (uint32_t blockBytes = 1024; !found && blockBytes <= 65536; blockBytes *= 2) {
    const uint64_t block = uint64_t{8} * blockBytes + (blockBytes == 1024 ? 1 : 0);
    if (ReadBytes(block * blockBytes, kExtSuperblockBytes, buffer.data()) != 0) continue;
    ExtSuperblock backup;
    if (ParseExtSuperblock(buffer.data(), buffer.size(), backup) == 0 &&
        backup.blockBytes == blockBytes && backup.blockGroupNumber == 1) {
      sb_ = backup;
      found = usedBackup_ = true;
    }
  }
  if (!found) {
    source_ = nullptr;
    return rc == err::kReadFault ? rc : err::kInvalidData;
  }
  // Blocks smaller than the device's sectors cannot be read one by one.
  if (sb_.blockBytes < deviceSectorSize_) {
    source_ = nullptr;
    return err::kInvalidParameter;
  }
  if ((rc = LoadDescriptors()) != 0) {
    source_ = nullptr;
    return rc;
  }
  return err::kSuccess;
}

int ExtVolume::LoadDescriptors() {
  const uint32_t size = sb_.Has64Bit() ? sb_.descBytes : 32;
  const uint32_t perBlock = sb_.blockBytes / size;
  // Groups past the end of the partition hold nothing that can be read; a
  // damaged block count must not make room for billions of them.
  const uint64_t present = partitionBytes() / sb_.blockBytes;
  const uint64_t reachable =
      present > sb_.firstDataBlock
          ? (present - sb_.firstDataBlock + sb_.blocksPerGroup - 1) / sb_.blocksPerGroup
          : 1;
  const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(sb_.GroupCount(), reachable));
  groups_.assign(count, ExtGroupDescriptor{});
  std::vector<uint8_t> block(sb_.blockBytes);
  uint64_t loaded = UINT64_MAX;
  bool any = false;
  for (uint32_t g = 0; g < count; ++g) {
    const uint64_t where = ExtGroupDescriptorBlock(sb_, g);
    if (where != loaded) {
      loaded = where;
      if (ReadBlock(where, block.data()) != 0) {
        std::fill(block.begin(), block.end(), 0);
      } else {
        any = true;
      }
    }
    ParseExtGroupDescriptor(block.data() + size_t{g % perBlock} * size, sb_, g, groups_[g]);
    if (!groups_[g].checksumValid) ++badGroupChecksums_;
  }
  return any ? err::kSuccess : err::kReadFault;
}

int ExtVolume::ReadBytes(uint64_t offset, uint32_t length, uint8_t* buffer) const {
  if (source_ == nullptr) return err::kInvalidHandle;
  const uint64_t volumeBytes = partitionBytes();
  if (offset > volumeBytes || length > volumeBytes - offset) return err::kInvalidParameter;
  if (length == 0) return err::kSuccess;
  const uint64_t first = offset / deviceSectorSize_;
  const uint64_t last = (offset + length - 1) / deviceSectorSize_;
  const uint64_t sectors = last - first + 1;
  if (sectors > UINT32_MAX / deviceSectorSize_) return err::kInvalidParameter;
  uint32_t read = 0;
  if (offset % deviceSectorSize_ == 0 && length % deviceSectorSize_ == 0)
    return source_->ReadSectors(static_cast<uint32_t>(sectors), buffer, partitionStart_ + first,
                                deviceSectorSize_, &read);
  std::vector<uint8_t> whole(sectors * deviceSectorSize_);
  const int rc = source_->ReadSectors(static_cast<uint32_t>(sectors), whole.data(),
                                      partitionStart_ + first, deviceSectorSize_, &read);
  if (rc != 0) return rc;
  std::memcpy(buffer, whole.data() + offset % deviceSectorSize_, length);
  return err::kSuccess;
}

int ExtVolume::ReadBlock(uint64_t block, uint8_t* buffer) const {
  if (block >= sb_.blocksCount) return err::kInvalidParameter;
  return ReadBytes(block * sb_.blockBytes, sb_.blockBytes, buffer);
}

int ExtVolume::InodeOffset(uint32_t number, uint64_t& offset) const {
  if (number == 0 || number > sb_.inodesCount) return err::kInvalidParameter;
  const uint32_t group = (number - 1) / sb_.inodesPerGroup;
  const uint32_t index = (number - 1) % sb_.inodesPerGroup;
  if (group >= groups_.size()) return err::kInvalidParameter;
  const uint64_t table = groups_[group].inodeTable;
  const uint64_t tableBlocks =
      (uint64_t{sb_.inodesPerGroup} * sb_.inodeBytes + sb_.blockBytes - 1) / sb_.blockBytes;
  if (table < sb_.firstDataBlock || table >= sb_.blocksCount ||
      tableBlocks > sb_.blocksCount - table)
    return err::kInvalidData;
  offset = table * sb_.blockBytes + uint64_t{index} * sb_.inodeBytes;
  return err::kSuccess;
}

int ExtVolume::ReadInode(uint32_t number, ExtInode& inode, std::vector<uint8_t>& raw,
                         uint64_t& offset) {
  if (int rc = InodeOffset(number, offset); rc != 0) return rc;
  raw.resize(sb_.inodeBytes);
  if (int rc = ReadBytes(offset, sb_.inodeBytes, raw.data()); rc != 0) return rc;
  ParseExtInode(raw.data(), raw.size(), number, sb_, inode);
  if (!inode.checksumValid) ++badInodeChecksums_;
  return err::kSuccess;
}

const std::vector<uint8_t>* ExtVolume::GroupBitmap(uint32_t group) {
  if (auto it = bitmaps_.find(group); it != bitmaps_.end()) return &it->second;
  if (bitmaps_.size() >= kMaxCachedBitmaps) bitmaps_.clear();
  std::vector<uint8_t> bits(sb_.blockBytes, 0);
  const ExtGroupDescriptor& g = groups_[group];
  if ((g.flags & kExtGroupBlockUninit) == 0 && ReadBlock(g.blockBitmap, bits.data()) != 0)
    return nullptr;
  return &bitmaps_.emplace(group, std::move(bits)).first->second;
}

bool ExtVolume::IsBlockAllocated(uint64_t block) {
  if (block < sb_.firstDataBlock || block >= sb_.blocksCount) return true;
  const uint64_t relative = block - sb_.firstDataBlock;
  const uint32_t group = static_cast<uint32_t>(relative / sb_.blocksPerGroup);
  if (group >= groups_.size()) return true;
  const std::vector<uint8_t>* bits = GroupBitmap(group);
  if (bits == nullptr) return true;
  const uint64_t bit = relative % sb_.blocksPerGroup;
  return ((*bits)[bit / 8] >> (bit % 8)) & 1;
}

void ExtVolume::NextFreeExtent(uint64_t& start, uint64_t& length) {
  length = 0;
  if (start >= partitionSectors_) {
    start = partitionSectors_;
    return;
  }
  if (source_ == nullptr) return;
  const uint64_t perBlock = sb_.blockBytes / deviceSectorSize_;
  const uint64_t volumeBlocks = std::min(sb_.blocksCount, partitionSectors_ / perBlock);
  uint64_t block = start / perBlock;
  while (block < volumeBlocks && IsBlockAllocated(block)) ++block;
  if (block >= volumeBlocks) return;
  uint64_t end = block;
  while (end < volumeBlocks && !IsBlockAllocated(end)) ++end;
  const uint64_t newStart = std::max(start, block * perBlock);
  const uint64_t runEnd = std::min(end * perBlock, partitionSectors_);
  if (newStart >= runEnd) return;
  start = newStart;
  length = runEnd - newStart;
}

}  // namespace qm
