// The up-case table and the name hash of exFAT.
//
// A Stream Extension entry carries a 16-bit hash of the file's name in
// capitals, taken through the volume's up-case table (which the volume
// stores, compressed, in a cluster named by the root folder's 0x82 entry).
// The hash lets a driver skip names cheaply; here it is a second check of a
// set found in loose sectors, independent of the set checksum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qm {

inline constexpr uint8_t kExFatUpcaseEntry = 0x82;

// Whether a name's hash could be checked, and how it came out.
enum class ExFatHashCheck { kMatches, kDiffers, kUnchecked };

class ExFatUpcaseTable {
 public:
  // The table knows only ASCII until a volume's own table is loaded: names
  // with other characters are then left unchecked rather than judged by a
  // guess.
  ExFatUpcaseTable() = default;

  // Loads the table stored in `data` (`length` bytes), checking it against
  // the 32-bit checksum its directory entry gives. A run of 0xFFFF and a
  // count stands for that many characters that map to themselves. False,
  // and the table unchanged, when the checksum differs or the table does
  // not decode.
  bool Load(const uint8_t* data, size_t length, uint32_t checksum);
  bool loaded() const { return !map_.empty(); }

  // The capital of `unit`; false when the table cannot say (see above).
  bool Upcase(char16_t unit, char16_t& out) const;

  ExFatHashCheck Check(const std::u16string& name, uint16_t hash) const;

 private:
  std::vector<char16_t> map_;  // index: character, value: its capital
};

// What a scan says of `count` entry sets whose checksum holds but whose
// name hash does not: they are listed (the checksum, taken over the name
// and the hash alike, says the set was written as it stands), and the
// names are flagged as possibly damaged.
std::string ExFatNameHashWarning(uint64_t count);

// The table checksum (a rotate-and-add over every byte).
uint32_t ExFatUpcaseChecksum(const uint8_t* data, size_t length);

// The name hash over the capitals' bytes, low byte first.
uint16_t ExFatNameHash(const std::u16string& capitals);

}  // namespace qm
