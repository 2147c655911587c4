// Size finders of compressed streams: gzip, bzip2 and xz end where their
// decoder says the stream ends, whatever lies behind them, and a 7z archive
// where its start header says its last header ends. The decoders run on the
// bytes only to find that point; what they produce is thrown away.
#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "engines/signatures/signature_scan.h"
#include "engines/signatures/signature_size_finders.h"
#include "engines/signatures/signature_util.h"

namespace qm::sig {

using namespace std::literals;

namespace {

constexpr uint64_t k4GiB = uint64_t{4} << 30;
// Bytes handed to a decoder at a time, and the buffer its output goes to.
constexpr size_t kFeedBytes = 0x8000;
constexpr size_t kOutputBytes = 0x10000;

// Bytes of the candidate from `offset` on, up to kFeedBytes; 0 at the end
// of what may be read.
size_t Feed(StartWindow& window, uint64_t offset, uint64_t end, const uint8_t** bytes) {
  if (offset >= end) return 0;
  const auto want = static_cast<size_t>(std::min<uint64_t>(kFeedBytes, end - offset));
  *bytes = window.At(offset, want);
  return *bytes != nullptr ? want : 0;
}

uint64_t StreamLimit(const SignatureScanContext& context, uint64_t limit) {
  return context.source != nullptr ? std::min(limit, BytesLeftFromStart(context)) : 0;
}

// Length of a gzip member header at `offset` (the flags name the optional
// fields that follow the fixed ten bytes), 0 when it is not one.
uint64_t GzipHeaderBytes(StartWindow& window, uint64_t offset) {
  constexpr uint8_t kHeaderCrc = 0x02, kExtra = 0x04, kName = 0x08, kComment = 0x10;
  const uint8_t* fixed = window.At(offset, 10);
  if (fixed == nullptr || !HasAt(fixed, 10, 0, "\x1F\x8B\x08"sv) || (fixed[3] & 0xE0) != 0)
    return 0;
  const uint8_t flags = fixed[3];
  uint64_t at = offset + 10;
  if ((flags & kExtra) != 0) {
    const uint8_t* length = window.At(at, 2);
    if (length == nullptr) return 0;
    at += 2 + Le16(length);
  }
  for (const uint8_t field : {kName, kComment}) {
    if ((flags & field) == 0) continue;
    // A zero-terminated string, Latin-1; a header is never anywhere near
    // this long.
    constexpr int kMaxString = 0x10000;
    int i = 0;
    for (; i < kMaxString; ++i, ++at) {
      const uint8_t* c = window.At(at, 1);
      if (c == nullptr) return 0;
      if (*c == 0) break;
    }
    if (i == kMaxString) return 0;
    ++at;
  }
  if ((flags & kHeaderCrc) != 0) at += 2;
  return at - offset;
}

// Inflates the deflate data at `offset`; the offset just past it, 0 when it
// does not decode to its end. The trailer's CRC-32 and length must match
// what came out.
uint64_t GzipMemberEnd(StartWindow& window, uint64_t offset, uint64_t end,
                       std::vector<uint8_t>& output) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return 0;
  uLong crc = crc32(0, nullptr, 0);
  uint64_t produced = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    const uint8_t* bytes = nullptr;
    const size_t got = Feed(window, offset, end, &bytes);
    if (got == 0) break;
    z.next_in = const_cast<Bytef*>(bytes);
    z.avail_in = static_cast<uInt>(got);
    while (rc == Z_OK && z.avail_in > 0) {
      z.next_out = output.data();
      z.avail_out = static_cast<uInt>(output.size());
      rc = inflate(&z, Z_NO_FLUSH);
      const size_t out = output.size() - z.avail_out;
      crc = crc32(crc, output.data(), static_cast<uInt>(out));
      produced += out;
      if (rc == Z_BUF_ERROR && out > 0) rc = Z_OK;
    }
    offset += got - z.avail_in;
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return 0;
  const uint8_t* trailer = window.At(offset, 8);
  if (trailer == nullptr || Le32(trailer) != crc ||
      Le32(trailer + 4) != static_cast<uint32_t>(produced))
    return 0;
  return offset + 8;
}

// The CRC-32 of the 7z start header's last 20 bytes, and of the header it
// points to.
bool Crc32Matches(const uint8_t* bytes, size_t length, uint32_t expected) {
  return crc32(0, bytes, static_cast<uInt>(length)) == expected;
}

}  // namespace

// Members follow one another (gzip -c a b > c, or a parallel compressor's
// blocks): each header, its deflate data and its 8-byte trailer, and the
// file ends after the last member whose trailer checks out. Where not even
// the first member decodes, the file runs to the next recognised start.
uint64_t gzip_size(const uint8_t* data, size_t len, SignatureScanContext& context) {
  const uint64_t end = StreamLimit(context, k4GiB);
  StartWindow window(data, len, context, end);
  std::vector<uint8_t> output(kOutputBytes);
  uint64_t offset = 0;
  for (;;) {
    const uint64_t header = GzipHeaderBytes(window, offset);
    if (header == 0) break;
    const uint64_t memberEnd = GzipMemberEnd(window, offset + header, end, output);
    if (memberEnd == 0) break;
    offset = memberEnd;
  }
  if (context.cancelResult != 0) return context.sectorSize;
  return offset != 0 ? offset : PlainScan(context, uint64_t{2} << 30);
}

// A bzip2 file is one stream or several back to back (parallel
// compressors); the decoder stops at each stream's end marker and CRC.
uint64_t bzip2_size(const uint8_t* data, size_t len, SignatureScanContext& context) {
  const uint64_t end = StreamLimit(context, k4GiB);
  StartWindow window(data, len, context, end);
  std::vector<uint8_t> output(kOutputBytes);
  uint64_t offset = 0;
  for (;;) {
    const uint8_t* magic = window.At(offset, 4);
    if (magic == nullptr || !HasAt(magic, 4, 0, "BZh"sv) || magic[3] < '1' || magic[3] > '9')
      break;
    bz_stream bz{};
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) break;
    uint64_t at = offset;
    int rc = BZ_OK;
    while (rc == BZ_OK) {
      const uint8_t* bytes = nullptr;
      const size_t got = Feed(window, at, end, &bytes);
      if (got == 0) break;
      bz.next_in = const_cast<char*>(reinterpret_cast<const char*>(bytes));
      bz.avail_in = static_cast<unsigned>(got);
      while (rc == BZ_OK && bz.avail_in > 0) {
        bz.next_out = reinterpret_cast<char*>(output.data());
        bz.avail_out = static_cast<unsigned>(output.size());
        rc = BZ2_bzDecompress(&bz);
      }
      at += got - bz.avail_in;
    }
    BZ2_bzDecompressEnd(&bz);
    if (rc != BZ_STREAM_END) break;
    offset = at;
  }
  if (context.cancelResult != 0) return context.sectorSize;
  return offset != 0 ? offset : PlainScan(context, uint64_t{2} << 30);
}

// An xz stream closes with its index and a 12-byte footer ("YZ"); the
// decoder checks both against the blocks it has seen.
uint64_t xz_size(const uint8_t* data, size_t len, SignatureScanContext& context) {
  const uint64_t end = StreamLimit(context, k4GiB);
  StartWindow window(data, len, context, end);
  std::vector<uint8_t> output(kOutputBytes);
  lzma_stream xz = LZMA_STREAM_INIT;
  constexpr uint64_t kMemoryLimit = uint64_t{256} << 20;
  if (lzma_stream_decoder(&xz, kMemoryLimit, 0) != LZMA_OK) return PlainScan(context, end);
  uint64_t offset = 0;
  lzma_ret rc = LZMA_OK;
  while (rc == LZMA_OK) {
    const uint8_t* bytes = nullptr;
    const size_t got = Feed(window, offset, end, &bytes);
    if (got == 0) break;
    xz.next_in = bytes;
    xz.avail_in = got;
    while (rc == LZMA_OK && xz.avail_in > 0) {
      xz.next_out = output.data();
      xz.avail_out = output.size();
      rc = lzma_code(&xz, LZMA_RUN);
    }
    offset += got - xz.avail_in;
  }
  lzma_end(&xz);
  if (context.cancelResult != 0) return context.sectorSize;
  if (rc == LZMA_STREAM_END) return offset;
  return PlainScan(context, uint64_t{2} << 30);
}

// The 32-byte start header: signature, version, CRC-32 of the next 20
// bytes, then where the archive's last header lies (offset from the end of
// the start header, size) and its CRC-32. Both checks pass, and the archive
// ends with that header; else the end is searched for as before.
uint64_t seven_zip_size(const uint8_t* data, size_t len, SignatureScanContext& context) {
  constexpr size_t kStartHeader = 32;
  if (len >= kStartHeader && Crc32Matches(data + 12, 20, Le32(data + 8))) {
    const uint64_t nextOffset = Le64(data + 12);
    const uint64_t nextSize = Le64(data + 20);
    const uint64_t end = StreamLimit(context, ~uint64_t{0});
    if (nextSize > 0 && nextSize <= end && nextOffset <= end - nextSize &&
        kStartHeader + nextOffset + nextSize <= end) {
      StartWindow window(data, len, context, end);
      uLong crc = crc32(0, nullptr, 0);
      uint64_t at = kStartHeader + nextOffset;
      const uint64_t stop = at + nextSize;
      while (at < stop) {
        const uint8_t* bytes = nullptr;
        const size_t got = Feed(window, at, stop, &bytes);
        if (got == 0) break;
        crc = crc32(crc, bytes, static_cast<uInt>(got));
        at += got;
      }
      if (context.cancelResult != 0) return context.sectorSize;
      if (at == stop && crc == Le32(data + 28)) return stop;
    }
  }
  return sevenz_size(data, len, context);
}

}  // namespace qm::sig
