#include "engines/ext/ext_block_map.h"

#include <algorithm>

#include "engines/ext/ext_checksum.h"
#include "platform/byte_order.h"

namespace qm {

namespace {

constexpr uint16_t kExtentMagic = 0xF30A;
constexpr uint16_t kMaxExtentDepth = 5;
constexpr uint32_t kInitializedMax = 32768;
// Tree and indirect blocks one file may lead through; a made-up tree that
// keeps pointing at more stops here.
constexpr uint64_t kMaxMapBlocks = 1u << 18;
// Runs one file may have; a made-up tree of scattered extents stops here.
constexpr size_t kMaxRuns = 1u << 20;

class Mapper {
 public:
  Mapper(const ExtInode& inode, uint32_t number, const ExtSuperblock& sb, uint64_t blockCount,
         const ExtBlockReader& read)
      : sb_(sb), blockCount_(blockCount), read_(read) {
    seed_ = ExtCrc32cLe32(ExtCrc32cLe32(sb.checksumSeed, number), inode.generation);
  }

  ExtBlockMap map;

  bool InVolume(uint64_t block, uint64_t count = 1) const {
    return block >= sb_.firstDataBlock && block < sb_.blocksCount &&
           count <= sb_.blocksCount - block;
  }

  void Add(uint64_t logical, uint64_t physical, uint64_t count, bool unwritten) {
    if (logical >= blockCount_ || count == 0) return;
    count = std::min(count, blockCount_ - logical);
    if (!InVolume(physical, count)) {
      map.broken = true;
      return;
    }
    auto& runs = map.runs;
    if (!runs.empty()) {
      ExtRun& last = runs.back();
      if (last.logical + last.count == logical && last.physical + last.count == physical &&
          last.unwritten == unwritten) {
        last.count += count;
        return;
      }
    }
    if (runs.size() >= kMaxRuns) {
      map.broken = true;
      return;
    }
    runs.push_back({logical, physical, count, unwritten});
  }

  bool ReadMeta(uint64_t block, std::vector<uint8_t>& buffer) {
    if (++metaBlocks_ > kMaxMapBlocks || !InVolume(block)) return false;
    buffer.resize(sb_.blockBytes);
    return read_(block, buffer.data());
  }

  // One node of the extent tree: `node` holds `bytes` bytes (60 in the
  // inode, a whole block below it).
  void ExtentNode(const uint8_t* node, size_t bytes, int expectedDepth, bool inBlock) {
    if (bytes < 12 || Le16(node) != kExtentMagic) {
      map.broken = true;
      return;
    }
    const uint16_t entries = Le16(node + 2), max = Le16(node + 4), depth = Le16(node + 6);
    if (depth > kMaxExtentDepth || (expectedDepth >= 0 && depth != expectedDepth) ||
        entries > max || 12 + size_t{max} * 12 > bytes) {
      map.broken = true;
      return;
    }
    if (inBlock && sb_.HasMetadataCsum() && 12 + size_t{max} * 12 + 4 <= bytes) {
      const size_t tail = 12 + size_t{max} * 12;
      if (ExtCrc32c(seed_, node, tail) != Le32(node + tail)) map.checksumFailed = true;
    }
    for (uint16_t i = 0; i < entries; ++i) {
      const uint8_t* e = node + 12 + size_t{i} * 12;
      const uint32_t first = Le32(e);
      if (first >= blockCount_) break;
      if (depth == 0) {
        uint32_t length = Le16(e + 4);
        const bool unwritten = length > kInitializedMax;
        if (unwritten) length -= kInitializedMax;
        const uint64_t start = Le32(e + 8) | (uint64_t{Le16(e + 6)} << 32);
        Add(first, start, length, unwritten);
      } else {
        const uint64_t child = Le32(e + 4) | (uint64_t{Le16(e + 8)} << 32);
        std::vector<uint8_t> buffer;
        if (!ReadMeta(child, buffer)) {
          map.broken = true;
          return;
        }
        ExtentNode(buffer.data(), buffer.size(), depth - 1, true);
      }
    }
  }

  // One pointer of the block map at `level` (0: a data block, 1: an
  // indirect block, ...); `logical` is the first logical block it covers.
  void Pointer(uint32_t block, int level, uint64_t logical) {
    if (logical >= blockCount_) return;
    if (block == 0) return;  // a hole
    if (level == 0) {
      Add(logical, block, 1, false);
      return;
    }
    std::vector<uint8_t> buffer;
    if (!ReadMeta(block, buffer)) {
      map.broken = true;
      return;
    }
    const uint64_t perBlock = sb_.blockBytes / 4;
    uint64_t span = 1;
    for (int i = 1; i < level; ++i) span *= perBlock;
    for (uint64_t i = 0; i < perBlock; ++i)
      Pointer(Le32(buffer.data() + i * 4), level - 1, logical + i * span);
  }

  void BlockMap(const uint8_t* pointers) {
    for (uint32_t i = 0; i < 12; ++i) Pointer(Le32(pointers + i * 4), 0, i);
    const uint64_t perBlock = sb_.blockBytes / 4;
    uint64_t first = 12, span = 1;
    for (int level = 1; level <= 3; ++level) {
      span *= perBlock;
      Pointer(Le32(pointers + (11 + level) * 4), level, first);
      first += span;
    }
  }

 private:
  const ExtSuperblock& sb_;
  uint64_t blockCount_;
  const ExtBlockReader& read_;
  uint32_t seed_ = 0;
  uint64_t metaBlocks_ = 0;
};

}  // namespace

uint64_t ExtBlockMap::MappedBlocks() const {
  uint64_t total = 0;
  for (const ExtRun& r : runs) total += r.count;
  return total;
}

ExtBlockMap MapExtBlocks(const ExtInode& inode, uint32_t number, const ExtSuperblock& sb,
                         uint64_t blockCount, const ExtBlockReader& read) {
  Mapper mapper(inode, number, sb, blockCount, read);
  if (inode.UsesExtents())
    mapper.ExtentNode(inode.block, kExtInodeBlockBytes, -1, false);
  else
    mapper.BlockMap(inode.block);
  // Runs from a tree may come out of order on a damaged volume; overlapping
  // ones would hand the same logical block out twice.
  auto& runs = mapper.map.runs;
  std::sort(runs.begin(), runs.end(),
            [](const ExtRun& a, const ExtRun& b) { return a.logical < b.logical; });
  std::vector<ExtRun> kept;
  for (const ExtRun& r : runs) {
    if (!kept.empty() && r.logical < kept.back().logical + kept.back().count) {
      mapper.map.broken = true;
      continue;
    }
    kept.push_back(r);
  }
  runs = std::move(kept);
  return std::move(mapper.map);
}

bool ExtExtentRootEmpty(const ExtInode& inode) {
  return Le16(inode.block) != kExtentMagic || Le16(inode.block + 2) == 0;
}

}  // namespace qm
