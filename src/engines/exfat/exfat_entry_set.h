// A file's directory entry set: one File entry, one Stream Extension entry
// and the File Name entries, each 32 bytes, protected by a 16-bit checksum
// in the File entry.
//
//   File (0x85)    secondary count, checksum, attributes, three times
//   Stream (0xC0)  flags (NoFatChain), name length, valid data length,
//                  first cluster, data length
//   Name (0xC1)    15 UTF-16 units each
//
// Deleting a file clears the in-use bit (0x80) of every entry of its set and
// nothing else, so a deleted set still carries its name, size, first cluster
// and checksum; the checksum was taken with the bits set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qm {

inline constexpr size_t kExFatEntryBytes = 32;
inline constexpr uint8_t kExFatInUse = 0x80;
inline constexpr uint8_t kExFatFileEntry = 0x85;
inline constexpr uint8_t kExFatStreamEntry = 0xC0;
inline constexpr uint8_t kExFatNameEntry = 0xC1;
inline constexpr uint8_t kExFatBitmapEntry = 0x81;
inline constexpr uint16_t kExFatDirectoryAttribute = 0x10;
// A set has at most the stream, 17 name entries (255 units) and room for
// the optional vendor entries: 18 secondary entries in all.
inline constexpr uint32_t kExFatMaxSecondary = 18;
inline constexpr uint32_t kExFatMaxNameUnits = 255;

struct ExFatEntrySet {
  bool deleted = false;       // the in-use bit is clear on the File entry
  uint32_t entries = 0;       // the set's length in entries, File entry included
  uint16_t attributes = 0;
  bool noFatChain = false;    // the data is one contiguous run of clusters
  uint32_t firstCluster = 0;
  uint64_t dataLength = 0;
  uint64_t validDataLength = 0;
  uint64_t created = 0;       // FILETIME, UTC where the set gives its offset
  uint64_t modified = 0;
  uint64_t accessed = 0;
  std::string name;           // UTF-8
  std::u16string units;       // the name as stored
  uint16_t nameHash = 0;      // the Stream Extension's hash of the name in capitals
  size_t streamOffset = kExFatEntryBytes;  // byte offset of the Stream entry in the set

  bool IsDirectory() const { return (attributes & kExFatDirectoryAttribute) != 0; }
};

// The checksum of a set of `entries` entries at `set`, as if every entry's
// in-use bit were set (the way it was computed when the set was written).
uint16_t ExFatSetChecksum(const uint8_t* set, uint32_t entries);

// Why a run of entries is not a file's entry set.
enum class ExFatSetFault {
  kNone,
  kNotAFileEntry,     // the first entry is no File entry (used or deleted)
  kTruncated,         // the set runs past the `available` bytes
  kBadSecondaryCount, // fewer than 2 or more than 18 secondary entries
  kBadEntryOrder,     // no Stream entry second, or too few Name entries
  kBadNameLength,     // 0, or more units than the Name entries hold
  kMixedInUse,        // some entries in use and others not
  kBadChecksum,
  kBadSize,           // valid data length beyond the data length
};

// Decodes the entry set starting at `data` (`available` bytes of the
// folder from there). kNone and `set` filled only when every check holds.
ExFatSetFault ParseExFatEntrySet(const uint8_t* data, size_t available, ExFatEntrySet& set);

// The deep pass's cheap test of a sector of `sectorBytes` (with `available`
// bytes readable from it on): whether a File entry followed by a Stream
// entry, in use or not, starts in one of its 32-byte slots, or the sector
// opens a root folder (label or bitmap entry first, the up-case table's
// entry among the first four).
bool MayHoldExFatEntries(const uint8_t* sector, size_t sectorBytes, size_t available);

// A 32-bit exFAT timestamp with its 10 ms increment (0..199) and UTC offset
// byte as FILETIME: UTC when the offset's valid bit is set, else the local
// time as it stands. 0 for a date that cannot be.
uint64_t ExFatTimeToFileTime(uint32_t stamp, uint8_t tenMs, uint8_t utcOffset);

}  // namespace qm
