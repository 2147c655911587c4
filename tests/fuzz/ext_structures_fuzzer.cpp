// ext2/3/4 structures as the walk meets them: a superblock from the input's
// start, a group descriptor and an inode decoded from it, the inode's
// block map or extent tree followed through blocks of the input, and a
// directory block (with and without the file type byte) from every 1 KiB.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engines/ext/ext_block_map.h"
#include "engines/ext/ext_directory.h"
#include "engines/ext/ext_group_descriptor.h"
#include "engines/ext/ext_inode.h"
#include "engines/ext/ext_superblock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qm::ExtSuperblock sb;
  if (qm::ParseExtSuperblock(data, size, sb) != 0) {
    sb = qm::ExtSuperblock{};
    sb.blockBytes = 1024;
    sb.blocksCount = size / 1024 + 1;
    sb.blocksPerGroup = 8192;
    sb.inodesPerGroup = 64;
    sb.inodesCount = 64;
    sb.featureRoCompat = qm::kExtRoCompatMetadataCsum;
  }
  if (size >= 256) {
    qm::ExtGroupDescriptor gd;
    std::vector<uint8_t> desc(1024, 0);
    std::memcpy(desc.data(), data, std::min<size_t>(size, desc.size()));
    qm::ParseExtGroupDescriptor(desc.data(), sb, 0, gd);
    qm::ExtInode inode;
    qm::ParseExtInode(data, 256, 12, sb, inode);
    const uint8_t* tail = nullptr;
    size_t tailLength = 0;
    qm::ExtInlineDataTail(data, 256, tail, tailLength);
    if (tail != nullptr && (tail < data || tail + tailLength > data + 256)) __builtin_trap();
    const uint32_t bs = sb.blockBytes;
    auto read = [&](uint64_t block, uint8_t* buffer) {
      if (block >= size / bs) return false;
      std::memcpy(buffer, data + block * bs, bs);
      return true;
    };
    const qm::ExtBlockMap map = qm::MapExtBlocks(inode, 12, sb, 1u << 20, read);
    for (size_t i = 1; i < map.runs.size(); ++i)
      if (map.runs[i].logical < map.runs[i - 1].logical + map.runs[i - 1].count)
        __builtin_trap();  // overlapping runs would give a block twice
  }
  for (size_t offset = 0; offset < size; offset += 1024) {
    for (bool filetype : {true, false}) {
      qm::ExtDirParse how;
      how.hasFiletype = filetype;
      how.inodesCount = 1u << 20;
      std::vector<qm::ExtDirEntry> entries;
      const size_t length = std::min<size_t>(1024, size - offset);
      qm::ParseExtDirBlock(data + offset, length, how, entries);
      for (const qm::ExtDirEntry& e : entries)
        if (e.offset >= length || e.name.empty() || e.inode == 0) __builtin_trap();
    }
  }
  return 0;
}
