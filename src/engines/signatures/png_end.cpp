#include <algorithm>
#include <array>

#include "engines/signatures/picture_ends.h"
#include "engines/signatures/signature_scan.h"
#include "engines/signatures/signature_util.h"

namespace qm::sig {

namespace {

constexpr uint64_t kPngLimit = uint64_t{256} << 20;
constexpr size_t kPiece = 0x8000;
constexpr int kMaxChunks = 1 << 20;

// CRC-32 of ISO 3309 as PNG keeps it for each chunk's type and data,
// eight bytes a step (slicing by 8): the walk checks every byte of a
// picture's data, and a byte at a time would cost more than reading it.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcTables MakeCrcTables() {
  CrcTables t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][n] = c;
  }
  for (size_t k = 1; k < 8; ++k)
    for (size_t n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
  return t;
}
constexpr CrcTables kCrc = MakeCrcTables();

uint32_t CrcUpdate(uint32_t crc, const uint8_t* bytes, size_t length) {
  for (; length >= 8; bytes += 8, length -= 8) {
    const uint32_t low = crc ^ Le32(bytes);
    const uint32_t high = Le32(bytes + 4);
    crc = kCrc[7][low & 0xFF] ^ kCrc[6][(low >> 8) & 0xFF] ^ kCrc[5][(low >> 16) & 0xFF] ^
          kCrc[4][low >> 24] ^ kCrc[3][high & 0xFF] ^ kCrc[2][(high >> 8) & 0xFF] ^
          kCrc[1][(high >> 16) & 0xFF] ^ kCrc[0][high >> 24];
  }
  for (; length > 0; ++bytes, --length) crc = kCrc[0][(crc ^ *bytes) & 0xFF] ^ (crc >> 8);
  return crc;
}

bool IsLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

uint64_t PngChunksEnd(const uint8_t* data, size_t len, SignatureScanContext& context) {
  const uint64_t available = std::min(
      kPngLimit, context.source != nullptr ? BytesLeftFromStart(context) : uint64_t{len});
  StartWindow window(data, len, context, available);
  uint64_t offset = 8;  // after the signature
  for (int i = 0; i < kMaxChunks; ++i) {
    const uint8_t* header = window.At(offset, 8);
    if (header == nullptr) return 0;
    const uint32_t length = Be32(header);
    const uint8_t* type = header + 4;
    if (length > 0x7FFFFFFF || !IsLetter(type[0]) || !IsLetter(type[1]) || !IsLetter(type[2]) ||
        !IsLetter(type[3]))
      return 0;
    const bool first = offset == 8;
    if (first && !(type[0] == 'I' && type[1] == 'H' && type[2] == 'D' && type[3] == 'R')) return 0;
    const bool last = type[0] == 'I' && type[1] == 'E' && type[2] == 'N' && type[3] == 'D';
    // A chunk whose CRC fails is damaged, and so may be the lengths after
    // it: the walk gives up rather than follow them.
    uint32_t crc = CrcUpdate(0xFFFFFFFFu, type, 4);
    const uint64_t dataStart = offset + 8;
    for (uint64_t done = 0; done < length;) {
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(kPiece, length - done));
      const uint8_t* bytes = window.At(dataStart + done, piece);
      if (bytes == nullptr) return 0;
      crc = CrcUpdate(crc, bytes, piece);
      done += piece;
    }
    const uint8_t* stored = window.At(dataStart + length, 4);
    if (stored == nullptr || Be32(stored) != (crc ^ 0xFFFFFFFFu)) return 0;
    offset = dataStart + length + 4;
    if (last) return offset;
  }
  return 0;
}

}  // namespace qm::sig
