// PNG: after the 8-byte signature, chunks of length, type, data and a CRC-32
// over type and data, up to IEND. Every chunk whose CRC holds is the file's
// own; the first that fails holds the break.
#include <zlib.h>

#include <cstring>

#include "engines/reassembly/content_check.h"
#include "engines/reassembly/read_util.h"

namespace qm::reassembly {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool IsLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool PlausibleHeader(const uint8_t* header) {
  return Be32(header) <= 0x7FFFFFFF && IsLetter(header[4]) && IsLetter(header[5]) &&
         IsLetter(header[6]) && IsLetter(header[7]);
}

}  // namespace

Verdict CheckPng(std::span<const uint8_t> data, uint64_t fileSize) {
  const uint64_t have = data.size();
  if (have < 8) return have < fileSize ? Verdict::Short(0) : Verdict::Broken(0, have);
  if (std::memcmp(data.data(), kSignature, 8) != 0) return Verdict::Broken(0, 8);
  uint64_t at = 8;
  while (true) {
    if (at + 12 > have) return have < fileSize ? Verdict::Short(at) : Verdict::Broken(at, fileSize);
    const uint8_t* header = data.data() + at;
    if (!PlausibleHeader(header)) return Verdict::Broken(at, at + 8);
    const uint64_t end = at + 12 + Be32(header);
    if (end > have) {
      if (have < fileSize && end <= fileSize) return Verdict::Short(at);
      return Verdict::Broken(at, std::min(end, fileSize));
    }
    const uint32_t stored = Be32(data.data() + end - 4);
    const uint32_t crc = static_cast<uint32_t>(
        crc32(crc32(0, nullptr, 0), header + 4, static_cast<uInt>(end - at - 8)));
    if (crc != stored) return Verdict::Broken(at, end);
    if (std::memcmp(header + 4, "IEND", 4) == 0)
      return end == fileSize ? Verdict::Whole(fileSize) : Verdict::Broken(end, fileSize);
    at = end;
  }
}

bool QuickCheckPng(const ReadAt& read, uint64_t fileSize) {
  uint8_t header[8];
  uint64_t at = 8;
  // Chunk headers only: a file in one piece lands on IEND exactly at its end.
  for (int chunks = 0; chunks < (1 << 20); ++chunks) {
    if (at + 12 > fileSize || !read(at, 8, header) || !PlausibleHeader(header)) return false;
    const uint64_t end = at + 12 + Be32(header);
    if (std::memcmp(header + 4, "IEND", 4) == 0) return end == fileSize;
    at = end;
  }
  return false;
}

}  // namespace qm::reassembly
