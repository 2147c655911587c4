#include "engines/exfat/exfat_upcase.h"

#include "platform/byte_order.h"

namespace qm {

namespace {
constexpr char16_t kIdentityRun = 0xFFFF;
constexpr size_t kCharacters = 0x10000;
}  // namespace

uint32_t ExFatUpcaseChecksum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + data[i];
  return sum;
}

std::string ExFatNameHashWarning(uint64_t count) {
  return std::to_string(count) + (count == 1 ? " exFAT entry holds" : " exFAT entries hold") +
         " a name that does not match the name hash stored with it; listed as found, but the "
         "name may be damaged.";
}

uint16_t ExFatNameHash(const std::u16string& capitals) {
  uint16_t hash = 0;
  for (char16_t unit : capitals) {
    for (uint8_t b : {static_cast<uint8_t>(unit & 0xFF), static_cast<uint8_t>(unit >> 8)})
      hash = static_cast<uint16_t>(((hash & 1) ? 0x8000 : 0) + (hash >> 1) + b);
  }
  return hash;
}

bool ExFatUpcaseTable::Load(const uint8_t* data, size_t length, uint32_t checksum) {
  if (data == nullptr || length < 2 || ExFatUpcaseChecksum(data, length) != checksum) return false;
  std::vector<char16_t> map;
  map.reserve(kCharacters);
  const size_t units = length / 2;
  for (size_t i = 0; i < units && map.size() < kCharacters; ++i) {
    const char16_t value = Le16(data + 2 * i);
    if (value == kIdentityRun && i + 1 < units) {
      const size_t run = Le16(data + 2 * (i + 1));
      for (size_t k = 0; k < run && map.size() < kCharacters; ++k)
        map.push_back(static_cast<char16_t>(map.size()));
      ++i;
      continue;
    }
    map.push_back(value);
  }
  // Characters past the table's end map to themselves.
  while (map.size() < kCharacters) map.push_back(static_cast<char16_t>(map.size()));
  map_ = std::move(map);
  return true;
}

bool ExFatUpcaseTable::Upcase(char16_t unit, char16_t& out) const {
  if (!map_.empty()) {
    out = map_[unit];
    return true;
  }
  if (unit >= 0x80) return false;
  out = unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 0x20) : unit;
  return true;
}

ExFatHashCheck ExFatUpcaseTable::Check(const std::u16string& name, uint16_t hash) const {
  std::u16string capitals;
  capitals.reserve(name.size());
  for (char16_t unit : name) {
    char16_t up = 0;
    if (!Upcase(unit, up)) return ExFatHashCheck::kUnchecked;
    capitals.push_back(up);
  }
  return ExFatNameHash(capitals) == hash ? ExFatHashCheck::kMatches : ExFatHashCheck::kDiffers;
}

}  // namespace qm
