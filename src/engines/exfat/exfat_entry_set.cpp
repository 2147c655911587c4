#include "engines/exfat/exfat_entry_set.h"

#include "platform/byte_order.h"
#include "platform/filetime.h"
#include "platform/text.h"

namespace qm {

namespace {
constexpr uint8_t kTypeCode = 0x7F;  // the entry type without its in-use bit
constexpr uint8_t kVendorExtension = 0xE0;
constexpr uint8_t kVendorAllocation = 0xE1;
}  // namespace

uint16_t ExFatSetChecksum(const uint8_t* set, uint32_t entries) {
  uint16_t sum = 0;
  const size_t bytes = size_t{entries} * kExFatEntryBytes;
  for (size_t i = 0; i < bytes; ++i) {
    if (i == 2 || i == 3) continue;
    uint8_t b = set[i];
    if (i % kExFatEntryBytes == 0) b |= kExFatInUse;
    sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + b);
  }
  return sum;
}

namespace {
// The types a directory entry has, in use or with that bit cleared as a
// deletion leaves it: bitmap, up-case table, label, File, GUID, padding,
// access control table, Stream, File Name and the two vendor entries.
constexpr bool IsDirectoryEntryType(uint8_t type) {
  switch (type & kTypeCode) {
    case 0x01: case 0x02: case 0x03: case 0x05: case 0x20: case 0x21: case 0x22:
    case 0x40: case 0x41: case 0x60: case 0x61: return true;
    default: return false;
  }
}

struct EntryTypeTable {
  bool at[256] = {};
  constexpr EntryTypeTable() {
    for (int b = 0; b < 256; ++b) at[b] = IsDirectoryEntryType(static_cast<uint8_t>(b));
  }
};
constexpr EntryTypeTable kDirectoryEntryTypes;
}  // namespace

bool MayHoldExFatEntries(const uint8_t* d, size_t sectorBytes, size_t available) {
  // Every sector of a folder's clusters opens with an entry (the end mark
  // 0x00 has only end marks after it). Looking at the first byte alone turns
  // away almost every sector of other data before the other fifteen slots,
  // and the cache lines they lie in, are read.
  if (!kDirectoryEntryTypes.at[d[0]]) return false;
  if ((d[0] == 0x83 || d[0] == kExFatBitmapEntry) && sectorBytes >= 4 * kExFatEntryBytes) {
    for (size_t off = kExFatEntryBytes; off < 4 * kExFatEntryBytes; off += kExFatEntryBytes)
      if (d[off] == 0x82) return true;
  }
  for (size_t off = 0; off + kExFatEntryBytes <= sectorBytes; off += kExFatEntryBytes) {
    if ((d[off] & kTypeCode) != (kExFatFileEntry & kTypeCode)) continue;
    if (d[off + 1] < 2 || d[off + 1] > kExFatMaxSecondary) continue;
    // A Stream entry past what is at hand is for the engine to read.
    if (off + 2 * kExFatEntryBytes > available) return true;
    if ((d[off + kExFatEntryBytes] | kExFatInUse) == kExFatStreamEntry) return true;
  }
  return false;
}

uint64_t ExFatTimeToFileTime(uint32_t stamp, uint8_t tenMs, uint8_t utcOffset) {
  if (stamp == 0) return 0;
  CivilTime civil;
  civil.year = 1980 + static_cast<int>(stamp >> 25);
  civil.month = static_cast<int>((stamp >> 21) & 0x0F);
  civil.day = static_cast<int>((stamp >> 16) & 0x1F);
  civil.hour = static_cast<int>((stamp >> 11) & 0x1F);
  civil.minute = static_cast<int>((stamp >> 5) & 0x3F);
  civil.second = static_cast<int>(stamp & 0x1F) * 2;
  if (tenMs > 199) tenMs = 0;
  civil.second += tenMs / 100;
  civil.millisecond = (tenMs % 100) * 10;
  uint64_t fileTime = 0;
  if (!CivilToFileTime(civil, fileTime)) return 0;
  if (utcOffset & 0x80) {
    // Seven-bit two's complement count of 15-minute steps east of UTC.
    const int quarters = (utcOffset & 0x40) ? static_cast<int>(utcOffset & 0x7F) - 128
                                             : static_cast<int>(utcOffset & 0x7F);
    const int64_t shift = int64_t{quarters} * 15 * 60 * 10000000;
    if (shift > 0 && fileTime < static_cast<uint64_t>(shift)) return 0;
    fileTime = static_cast<uint64_t>(static_cast<int64_t>(fileTime) - shift);
  }
  return fileTime;
}

ExFatSetFault ParseExFatEntrySet(const uint8_t* d, size_t available, ExFatEntrySet& set) {
  if (available < kExFatEntryBytes || (d[0] & kTypeCode) != (kExFatFileEntry & kTypeCode))
    return ExFatSetFault::kNotAFileEntry;
  const uint32_t secondary = d[1];
  if (secondary < 2 || secondary > kExFatMaxSecondary) return ExFatSetFault::kBadSecondaryCount;
  const uint32_t entries = secondary + 1;
  if (available < size_t{entries} * kExFatEntryBytes) return ExFatSetFault::kTruncated;
  const bool inUse = (d[0] & kExFatInUse) != 0;
  for (uint32_t i = 1; i < entries; ++i)
    if (((d[i * kExFatEntryBytes] & kExFatInUse) != 0) != inUse) return ExFatSetFault::kMixedInUse;

  const uint8_t* stream = d + kExFatEntryBytes;
  if ((stream[0] | kExFatInUse) != kExFatStreamEntry) return ExFatSetFault::kBadEntryOrder;
  const uint32_t nameUnits = stream[3];
  const uint32_t nameEntries = (nameUnits + 14) / 15;
  if (nameUnits == 0 || nameEntries > secondary - 1) return ExFatSetFault::kBadNameLength;
  for (uint32_t i = 0; i < nameEntries; ++i)
    if ((d[(2 + i) * kExFatEntryBytes] | kExFatInUse) != kExFatNameEntry)
      return ExFatSetFault::kBadEntryOrder;
  // Past the name only the vendor entries may follow.
  for (uint32_t i = 2 + nameEntries; i < entries; ++i) {
    const uint8_t type = d[i * kExFatEntryBytes] | kExFatInUse;
    if (type != kVendorExtension && type != kVendorAllocation) return ExFatSetFault::kBadEntryOrder;
  }
  if (ExFatSetChecksum(d, entries) != Le16(d + 2)) return ExFatSetFault::kBadChecksum;

  const uint64_t validLength = Le64(stream + 8), dataLength = Le64(stream + 24);
  if (validLength > dataLength) return ExFatSetFault::kBadSize;

  std::u16string units;
  units.reserve(nameUnits);
  for (uint32_t i = 0; i < nameUnits; ++i) {
    const uint8_t* p = d + (2 + i / 15) * kExFatEntryBytes + 2 + (i % 15) * 2;
    units.push_back(static_cast<char16_t>(Le16(p)));
  }
  ExFatEntrySet out;
  out.deleted = !inUse;
  out.entries = entries;
  out.attributes = Le16(d + 4);
  out.noFatChain = (stream[1] & 0x02) != 0;
  out.firstCluster = Le32(stream + 20);
  out.dataLength = dataLength;
  out.validDataLength = validLength;
  out.created = ExFatTimeToFileTime(Le32(d + 8), d[20], d[22]);
  out.modified = ExFatTimeToFileTime(Le32(d + 12), d[21], d[23]);
  out.accessed = ExFatTimeToFileTime(Le32(d + 16), 0, d[24]);
  out.name = Utf16ToUtf8(units);
  out.nameHash = Le16(stream + 4);
  out.units = std::move(units);
  set = std::move(out);
  return ExFatSetFault::kNone;
}

}  // namespace qm
