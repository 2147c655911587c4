// FLAC and Ogg: the free audio formats. A FLAC file is "fLaC", metadata
// blocks, then frames that carry no length but end with a CRC-16 and are
// followed by the next frame's header (sync code and its own CRC-8). An
// Ogg file is a run of pages, each "OggS" with a CRC-32 over the page.
#include <algorithm>
#include <array>
#include <set>

#include "engines/signatures/signature_families.h"
#include "engines/signatures/signature_scan.h"
#include "engines/signatures/signature_size_finders.h"
#include "engines/signatures/signature_util.h"

namespace qm::sig {

using namespace std::literals;

namespace {

constexpr uint64_t kLimit = uint64_t{2} << 30;
constexpr size_t kSpan = 0x4000;

constexpr std::array<uint16_t, 256> MakeCrc16Table() {
  std::array<uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t c = static_cast<uint16_t>(i << 8);
    for (int b = 0; b < 8; ++b) c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x8005 : c << 1);
    t[i] = c;
  }
  return t;
}
constexpr std::array<uint32_t, 256> MakeOggCrcTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 24;
    for (int b = 0; b < 8; ++b) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    t[i] = c;
  }
  return t;
}
constexpr auto kCrc16 = MakeCrc16Table();
constexpr auto kOggCrc = MakeOggCrcTable();

uint8_t Crc8(const uint8_t* p, size_t n) {
  uint8_t c = 0;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int b = 0; b < 8; ++b) c = static_cast<uint8_t>((c & 0x80) ? (c << 1) ^ 0x07 : c << 1);
  }
  return c;
}

uint64_t VolumeLimit(const SignatureScanContext& context) {
  return context.source != nullptr ? std::min(kLimit, BytesLeftFromStart(context)) : 0;
}

// A FLAC frame header at p (16 bytes there): its length including the
// CRC-8, and the samples of the frame; 0 when it is not one.
unsigned FlacFrameHeader(const uint8_t* p, uint32_t& samples) {
  if (p[0] != 0xFF || (p[1] & 0xFE) != 0xF8) return 0;
  const unsigned blockCode = p[2] >> 4, rateCode = p[2] & 0x0F;
  const unsigned channels = p[3] >> 4, depth = (p[3] >> 1) & 7;
  if (blockCode == 0 || rateCode == 15 || channels >= 11 || depth == 3 || (p[3] & 1) != 0)
    return 0;
  // The frame or sample number, UTF-8 style: 1 to 7 bytes.
  unsigned n = 1;
  if ((p[4] & 0x80) != 0) {
    if ((p[4] & 0xC0) == 0x80 || p[4] == 0xFF) return 0;
    for (uint8_t mask = 0x40; (p[4] & mask) != 0; mask >>= 1) ++n;
    for (unsigned i = 1; i < n; ++i)
      if ((p[4 + i] & 0xC0) != 0x80) return 0;
  }
  unsigned at = 4 + n;
  if (blockCode == 1) samples = 192;
  else if (blockCode <= 5) samples = 576u << (blockCode - 2);
  else if (blockCode == 6) samples = p[at++] + 1u;
  else if (blockCode == 7) samples = ((p[at] << 8) | p[at + 1]) + 1u, at += 2;
  else samples = 256u << (blockCode - 8);
  if (rateCode == 12) at += 1;
  else if (rateCode == 13 || rateCode == 14) at += 2;
  return Crc8(p, at) == p[at] ? at + 1 : 0;
}

// Where the frames from `offset` end: each frame runs to the first point
// where its CRC-16 comes out zero and the next frame's header follows; the
// last one (the samples the stream information announces are all there, or
// nothing follows that is a frame) to where its CRC-16 first comes out
// zero. 0 when the frames cannot be followed.
uint64_t FlacFramesEnd(StartWindow& window, uint64_t offset, uint64_t end, uint64_t totalSamples,
                       uint32_t maxFrame) {
  const uint64_t frameLimit = maxFrame != 0 ? uint64_t{maxFrame} + 16 : uint64_t{16} << 20;
  uint64_t samples = 0;
  for (;;) {
    const uint8_t* h = window.At(offset, 16);
    uint32_t blockSamples = 0;
    const unsigned headerBytes = h != nullptr ? FlacFrameHeader(h, blockSamples) : 0;
    if (headerBytes == 0) return 0;
    const bool last = totalSamples != 0 && samples + blockSamples >= totalSamples;
    uint16_t crc = 0;
    for (unsigned i = 0; i < headerBytes; ++i) crc = static_cast<uint16_t>((crc << 8) ^ kCrc16[(crc >> 8) ^ h[i]]);
    uint64_t q = offset + headerBytes;
    uint64_t firstZero = 0, next = 0;
    const uint64_t stop = std::min(end, offset + frameLimit);
    while (q < stop && next == 0) {
      const auto want = static_cast<size_t>(std::min<uint64_t>(kSpan, stop - q));
      const uint8_t* bytes = window.At(q, want);
      if (bytes == nullptr) break;
      size_t i = 0;
      for (; i < want; ++i) {
        crc = static_cast<uint16_t>((crc << 8) ^ kCrc16[(crc >> 8) ^ bytes[i]]);
        if (crc != 0) continue;
        const uint64_t candidate = q + i + 1;
        if (firstZero == 0) firstZero = candidate;
        if (last) break;
        if (i + 3 < want && (bytes[i + 1] != 0xFF || (bytes[i + 2] & 0xFE) != 0xF8)) continue;
        uint32_t unused = 0;
        const uint8_t* following = window.At(candidate, 16);
        if (following != nullptr && FlacFrameHeader(following, unused) != 0) {
          next = candidate;
          break;
        }
        bytes = window.At(q, want);  // the window may have moved
        if (bytes == nullptr) return 0;
      }
      if (last && firstZero != 0) return firstZero;
      q += want;
    }
    if (next == 0) return firstZero;
    samples += blockSamples;
    offset = next;
  }
}

}  // namespace

// "fLaC" and a STREAMINFO block of 34 bytes as the first metadata block.
int flac_test(const uint8_t* data, size_t len, SignatureScanContext&) {
  if (len < 42 || !HasAt(data, len, 0, "fLaC"sv)) return kNoSignatureMatch;
  return (data[4] & 0x7F) == 0 && data[5] == 0 && data[6] == 0 && data[7] == 34
             ? 84
             : kNoSignatureMatch;
}

uint64_t flac_size(const uint8_t* data, size_t len, SignatureScanContext& context) {
  const uint64_t end = VolumeLimit(context);
  StartWindow window(data, len, context, end);
  const uint8_t* info = window.At(8, 34);
  if (info != nullptr) {
    const uint32_t maxFrame = (uint32_t{info[7]} << 16) | (uint32_t{info[8]} << 8) | info[9];
    const uint64_t total = (uint64_t{info[13] & 0x0Fu} << 32) | Be32(info + 14);
    // The metadata blocks: a flag for the last one, type, 24-bit length.
    uint64_t offset = 4;
    for (int i = 0; i < 1024; ++i) {
      const uint8_t* block = window.At(offset, 4);
      if (block == nullptr) break;
      offset += 4 + ((uint64_t{block[1]} << 16) | (uint64_t{block[2]} << 8) | block[3]);
      if ((block[0] & 0x80) != 0) {
        if (const uint64_t framesEnd = FlacFramesEnd(window, offset, end, total, maxFrame);
            framesEnd != 0)
          return framesEnd;
        break;
      }
    }
  }
  if (context.cancelResult != 0) return context.sectorSize;
  return PlainScan(context, kLimit);
}

// The first page of an Ogg stream: "OggS", version 0, the flag of a
// stream's first page and page number 0.
int ogg_test(const uint8_t* data, size_t len, SignatureScanContext&) {
  if (len < 28 || !HasAt(data, len, 0, "OggS\x00"sv)) return kNoSignatureMatch;
  return (data[5] & 0xF8) == 0 && (data[5] & 0x02) != 0 && Le32(data + 18) == 0
             ? 85
             : kNoSignatureMatch;
}

// Pages follow one another, each checked by its CRC-32; the file ends with
// the page that closes the last open logical stream (streams open with a
// first-page flag and close with a last-page flag), or before the first
// bytes that are no page.
uint64_t ogg_size(const uint8_t* data, size_t len, SignatureScanContext& context) {
  constexpr int kMaxPages = 1 << 22;
  const uint64_t end = VolumeLimit(context);
  StartWindow window(data, len, context, end);
  std::set<uint32_t> open;
  uint64_t offset = 0;
  int pages = 0;
  for (; pages < kMaxPages; ++pages) {
    const uint8_t* h = window.At(offset, 27);
    if (h == nullptr || !HasAt(h, 27, 0, "OggS\x00"sv) || (h[5] & 0xF8) != 0) break;
    const uint8_t flags = h[5];
    const uint32_t serial = Le32(h + 14), stored = Le32(h + 22);
    const unsigned segments = h[26];
    uint8_t header[27 + 255];
    std::copy_n(h, 27, header);
    const uint8_t* table = window.At(offset + 27, segments);
    if (segments != 0 && table == nullptr) break;
    std::copy_n(table, segments, header + 27);
    std::fill_n(header + 22, 4, 0);
    uint64_t body = 0;
    for (unsigned i = 0; i < segments; ++i) body += header[27 + i];
    uint32_t crc = 0;
    for (unsigned i = 0; i < 27 + segments; ++i) crc = (crc << 8) ^ kOggCrc[(crc >> 24) ^ header[i]];
    uint64_t at = offset + 27 + segments;
    const uint64_t pageEnd = at + body;
    bool readable = pageEnd <= end;
    while (readable && at < pageEnd) {
      const auto want = static_cast<size_t>(std::min<uint64_t>(kSpan, pageEnd - at));
      const uint8_t* bytes = window.At(at, want);
      if (bytes == nullptr) {
        readable = false;
        break;
      }
      for (size_t i = 0; i < want; ++i) crc = (crc << 8) ^ kOggCrc[(crc >> 24) ^ bytes[i]];
      at += want;
    }
    if (!readable || crc != stored) break;
    if ((flags & 0x02) != 0) open.insert(serial);
    if ((flags & 0x04) != 0) open.erase(serial);
    offset = pageEnd;
    if (open.empty()) {
      ++pages;
      break;
    }
  }
  if (context.cancelResult != 0) return context.sectorSize;
  return pages > 0 ? offset : PlainScan(context, kLimit);
}

}  // namespace qm::sig
