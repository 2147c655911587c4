#include "engines/ext/ext_inode.h"

#include <cstring>

#include "engines/ext/ext_checksum.h"
#include "platform/byte_order.h"

namespace qm {

namespace {

constexpr size_t kGoodOldInodeBytes = 128;

// The extra word: two epoch bits that extend the signed 32-bit seconds
// past 2038, and the nanoseconds above them.
ExtTime MakeTime(uint32_t seconds, uint32_t extra, bool hasExtra) {
  ExtTime t;
  t.seconds = static_cast<int32_t>(seconds);
  if (hasExtra) {
    t.seconds += int64_t{extra & 3} << 32;
    t.nanoseconds = extra >> 2;
    if (t.nanoseconds > 999999999) t.nanoseconds = 0;
  }
  return t;
}

}  // namespace

void ParseExtInode(const uint8_t* d, size_t length, uint32_t number, const ExtSuperblock& sb,
                   ExtInode& out) {
  out = ExtInode{};
  if (length < kGoodOldInodeBytes) return;
  out.mode = Le16(d + 0);
  out.size = Le32(d + 4) | (uint64_t{Le32(d + 108)} << 32);
  out.dtime = Le32(d + 20);
  out.linksCount = Le16(d + 26);
  out.blocks512 = Le32(d + 28) | (uint64_t{Le16(d + 116)} << 32);
  out.flags = Le32(d + 32);
  std::memcpy(out.block, d + 40, kExtInodeBlockBytes);
  out.generation = Le32(d + 100);

  size_t extra = 0;
  if (length > kGoodOldInodeBytes) {
    extra = Le16(d + 128);
    if (kGoodOldInodeBytes + extra > length || extra % 4 != 0) extra = 0;
  }
  auto has = [&](size_t end) { return extra >= end - kGoodOldInodeBytes; };
  out.ctime = MakeTime(Le32(d + 12), has(136) ? Le32(d + 132) : 0, has(136));
  out.mtime = MakeTime(Le32(d + 16), has(140) ? Le32(d + 136) : 0, has(140));
  out.atime = MakeTime(Le32(d + 8), has(144) ? Le32(d + 140) : 0, has(144));
  if (has(152)) {
    out.crtime = MakeTime(Le32(d + 144), Le32(d + 148), true);
    out.hasCrtime = true;
  }

  if (sb.HasMetadataCsum()) {
    const bool hasHigh = has(132);
    const uint8_t zero[2] = {0, 0};
    uint32_t crc = ExtCrc32cLe32(sb.checksumSeed, number);
    crc = ExtCrc32cLe32(crc, out.generation);
    crc = ExtCrc32c(crc, d, 124);
    crc = ExtCrc32c(crc, zero, 2);
    crc = ExtCrc32c(crc, d + 126, 2);
    if (length > kGoodOldInodeBytes) {
      crc = ExtCrc32c(crc, d + 128, 2);
      if (hasHigh) {
        crc = ExtCrc32c(crc, zero, 2);
        crc = ExtCrc32c(crc, d + 132, length - 132);
      } else {
        crc = ExtCrc32c(crc, d + 130, length - 130);
      }
    }
    const uint32_t stored = Le16(d + 124) | (hasHigh ? uint32_t{Le16(d + 130)} << 16 : 0);
    out.checksumValid = (hasHigh ? crc : (crc & 0xFFFF)) == stored;
  }
}

void ExtInlineDataTail(const uint8_t* d, size_t length, const uint8_t*& tail,
                       size_t& tailLength) {
  tail = nullptr;
  tailLength = 0;
  if (length <= kGoodOldInodeBytes + 4) return;
  const size_t extra = Le16(d + 128);
  const size_t start = kGoodOldInodeBytes + extra;
  if (extra % 4 != 0 || start + 4 > length || Le32(d + start) != 0xEA020000u) return;
  const size_t first = start + 4;  // value offsets count from the first entry
  size_t at = first;
  while (at + 16 <= length && Le32(d + at) != 0) {
    const uint8_t nameLength = d[at];
    const uint8_t nameIndex = d[at + 1];
    const uint16_t valueOffset = Le16(d + at + 2);
    const uint32_t valueSize = Le32(d + at + 8);
    if (at + 16 + nameLength > length) return;
    if (nameIndex == 7 && nameLength == 4 && std::memcmp(d + at + 16, "data", 4) == 0) {
      if (first + valueOffset + uint64_t{valueSize} > length) return;
      tail = d + first + valueOffset;
      tailLength = valueSize;
      return;
    }
    at += (16 + nameLength + 3) & ~size_t{3};
  }
}

}  // namespace qm
