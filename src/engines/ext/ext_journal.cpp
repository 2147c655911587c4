#include "engines/ext/ext_journal.h"

#include <algorithm>

#include "engines/ext/ext_block_map.h"
#include "platform/errors.h"

namespace qm {

namespace {

constexpr uint32_t kJournalMagic = 0xC03B3998u;
constexpr uint32_t kDescriptorBlock = 1;
constexpr uint32_t kSuperblockV1 = 3;
constexpr uint32_t kSuperblockV2 = 4;
constexpr uint32_t kIncompat64Bit = 0x2;
constexpr uint32_t kIncompatCsumV2 = 0x8;
constexpr uint32_t kIncompatCsumV3 = 0x10;
constexpr uint32_t kTagEscaped = 0x1;
constexpr uint32_t kTagSameUuid = 0x2;
constexpr uint32_t kTagLast = 0x8;
// No journal is larger than 2^30 blocks (mke2fs stops far below).
constexpr uint64_t kMaxJournalBlocks = 1u << 30;

uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

void ExtJournal::Clear() {
  loaded_ = false;
  descriptors_ = 0;
  copies_.clear();
}

int ExtJournal::Load(ExtVolume& volume) {
  Clear();
  const ExtSuperblock& sb = volume.superblock();
  if (sb.journalInode == 0) return err::kInvalidData;
  ExtInode inode;
  std::vector<uint8_t> raw;
  uint64_t offset = 0;
  if (int rc = volume.ReadInode(sb.journalInode, inode, raw, offset); rc != 0) return rc;
  const uint32_t bs = sb.blockBytes;
  const uint64_t blocks = std::min<uint64_t>(
      {inode.size / bs, kMaxJournalBlocks, volume.partitionBytes() / bs});
  if (blocks < 2) return err::kInvalidData;
  const ExtBlockMap map = MapExtBlocks(inode, sb.journalInode, sb, blocks,
                                       [&](uint64_t block, uint8_t* buffer) {
                                         return volume.ReadBlock(block, buffer) == 0;
                                       });
  std::vector<uint64_t> physical(blocks, 0);
  for (const ExtRun& run : map.runs)
    for (uint64_t i = 0; i < run.count; ++i) physical[run.logical + i] = run.physical + i;

  std::vector<uint8_t> block(bs);
  if (physical[0] == 0 || volume.ReadBlock(physical[0], block.data()) != 0)
    return err::kInvalidData;
  const uint8_t* j = block.data();
  const uint32_t type = Be32(j + 4);
  if (Be32(j) != kJournalMagic || (type != kSuperblockV1 && type != kSuperblockV2))
    return err::kInvalidData;
  if (Be32(j + 12) != bs) return err::kInvalidData;
  const uint64_t maxLength = std::min<uint64_t>(Be32(j + 16), blocks);
  const uint64_t first = Be32(j + 20);
  if (first == 0 || first >= maxLength) return err::kInvalidData;
  const uint32_t incompat = type == kSuperblockV2 ? Be32(j + 40) : 0;
  const bool wide = (incompat & kIncompat64Bit) != 0;
  const bool csum3 = (incompat & kIncompatCsumV3) != 0;
  const bool csum2 = (incompat & kIncompatCsumV2) != 0;
  size_t tagBytes = csum3 ? 16 : (12 + (csum2 ? 2 : 0) - (wide ? 0 : 4));
  const size_t tail = (csum2 || csum3) ? 4 : 0;

  for (uint64_t i = first; i < maxLength; ++i) {
    if (physical[i] == 0 || volume.ReadBlock(physical[i], block.data()) != 0) continue;
    if (Be32(j) != kJournalMagic || Be32(j + 4) != kDescriptorBlock) continue;
    ++descriptors_;
    const uint32_t sequence = Be32(j + 8);
    uint64_t data = i;
    size_t at = 12;
    while (at + tagBytes <= bs - tail) {
      const uint8_t* tag = j + at;
      uint64_t target = Be32(tag);
      if (wide) target |= uint64_t{Be32(tag + 8)} << 32;
      const uint32_t flags = csum3 ? Be32(tag + 4) : Be16(tag + 6);
      if (++data >= maxLength) data = first;
      if (target < sb.blocksCount && physical[data] != 0)
        copies_[target].push_back({physical[data], sequence, (flags & kTagEscaped) != 0});
      at += tagBytes + ((flags & kTagSameUuid) ? 0 : 16);
      if (flags & kTagLast) break;
    }
  }
  for (auto& [target, list] : copies_)
    std::stable_sort(list.begin(), list.end(),
                     [](const ExtJournalCopy& a, const ExtJournalCopy& b) {
                       return a.sequence > b.sequence;
                     });
  loaded_ = true;
  return err::kSuccess;
}

const std::vector<ExtJournalCopy>* ExtJournal::CopiesOf(uint64_t block) const {
  auto it = copies_.find(block);
  return it == copies_.end() ? nullptr : &it->second;
}

int ExtJournal::ReadCopy(ExtVolume& volume, const ExtJournalCopy& copy, uint8_t* buffer) const {
  if (int rc = volume.ReadBlock(copy.journalBlock, buffer); rc != 0) return rc;
  if (copy.escaped) {
    buffer[0] = 0xC0;
    buffer[1] = 0x3B;
    buffer[2] = 0x39;
    buffer[3] = 0x98;
  }
  return err::kSuccess;
}

}  // namespace qm
