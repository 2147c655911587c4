// ZIP and the packages built on it (Office Open XML, OpenDocument, Java and
// Android archives): local entries one after another, each with the CRC-32
// of its uncompressed data, then the central directory and its end record.
// Deflated data is inflated to find its end and its CRC; an entry whose CRC
// holds is the file's own.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engines/reassembly/content_check.h"
#include "engines/reassembly/read_util.h"

namespace qm::reassembly {

namespace {

constexpr uint32_t kLocal = 0x04034b50;
constexpr uint32_t kCentral = 0x02014b50;
constexpr uint32_t kEnd = 0x06054b50;
constexpr uint32_t kEnd64 = 0x06064b50;
constexpr uint32_t kLocator64 = 0x07064b50;
constexpr uint32_t kDescriptor = 0x08074b50;
constexpr size_t kMaxEntries = 1 << 20;
constexpr size_t kZeroRun = 512;

struct Inflated {
  enum class State { kEnd, kError, kNeedMore } state;
  uint64_t consumed = 0;  // compressed bytes, to the end of the stream or the error
  uint32_t crc = 0;
};

Inflated Inflate(const uint8_t* data, uint64_t length) {
  Inflated out{Inflated::State::kError};
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return out;
  std::vector<uint8_t> buffer(64 * 1024);
  uLong crc = crc32(0, nullptr, 0);
  uint64_t fed = 0;
  int rc = Z_OK;
  while (true) {
    if (z.avail_in == 0 && fed < length) {
      const uint64_t take = std::min<uint64_t>(length - fed, 1u << 30);
      z.next_in = const_cast<Bytef*>(data + fed);
      z.avail_in = static_cast<uInt>(take);
      fed += take;
    }
    z.next_out = buffer.data();
    z.avail_out = static_cast<uInt>(buffer.size());
    rc = inflate(&z, Z_NO_FLUSH);
    crc = crc32(crc, buffer.data(), static_cast<uInt>(buffer.size() - z.avail_out));
    if (rc == Z_STREAM_END) {
      out.state = Inflated::State::kEnd;
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    if (z.avail_in == 0 && fed >= length) {
      out.state = Inflated::State::kNeedMore;
      break;
    }
    if (rc == Z_BUF_ERROR && z.avail_out != 0) break;
  }
  out.consumed = fed - z.avail_in;
  out.crc = static_cast<uint32_t>(crc);
  inflateEnd(&z);
  return out;
}

}  // namespace

Verdict CheckZip(std::span<const uint8_t> data, uint64_t fileSize) {
  const uint8_t* d = data.data();
  const uint64_t have = data.size();
  const bool partial = have < fileSize;
  auto ranOut = [&](uint64_t good, uint64_t need) {
    return partial && need <= fileSize ? Verdict::Short(good) : Verdict::Broken(good, std::min(need, fileSize));
  };
  std::vector<uint64_t> locals;
  uint64_t at = 0;
  // Local entries.
  while (true) {
    if (at + 4 > have) return ranOut(at, at + 4);
    const uint32_t sig = Le32(d + at);
    if (sig != kLocal) {
      if (sig == kCentral && !locals.empty()) break;
      return Verdict::Broken(at, at + 4);
    }
    if (locals.size() >= kMaxEntries || at + 30 > have) return ranOut(at, at + 30);
    const uint8_t* h = d + at;
    const uint16_t flags = Le16(h + 6);
    const uint16_t method = Le16(h + 8);
    uint32_t crc = Le32(h + 14);
    uint64_t packed = Le32(h + 18);
    const uint64_t dataStart = at + 30 + Le16(h + 26) + Le16(h + 28);
    if (dataStart > fileSize || (flags & 1) != 0) return Verdict::Broken(at, at + 30);
    const bool descriptor = (flags & 8) != 0;
    uint64_t dataEnd = 0;
    if (method == 8) {
      const uint64_t from = std::min(dataStart, have);
      const uint64_t zeros = ZeroRunStart(d, from, have, kZeroRun);
      const Inflated z = Inflate(d + from, zeros - from);
      if (z.state == Inflated::State::kNeedMore && zeros < have)
        return Verdict::Stopped(at, zeros + 1);
      if (z.state == Inflated::State::kNeedMore) return ranOut(at, have + 1);
      if (z.state == Inflated::State::kError) return Verdict::Stopped(at, dataStart + z.consumed);
      dataEnd = dataStart + z.consumed;
      if (!descriptor && packed != 0xFFFFFFFF && dataEnd != dataStart + packed)
        return Verdict::Broken(at, dataEnd);
      if (descriptor) {
        // Optional signature, CRC, then the sizes (4 or 8 bytes each).
        uint64_t p = dataEnd;
        if (p + 4 > have) return ranOut(at, p + 4);
        if (Le32(d + p) == kDescriptor) p += 4;
        if (p + 12 > have) return ranOut(at, p + 12);
        crc = Le32(d + p);
        const uint64_t after32 = p + 12;
        const uint64_t after64 = p + 20;
        const bool next32 = after32 + 4 <= have &&
                            (Le32(d + after32) == kLocal || Le32(d + after32) == kCentral);
        dataEnd = next32 || after64 > have ? after32 : after64;
      }
      if (z.crc != crc) return Verdict::Broken(at, dataEnd);
    } else if (method == 0 && !descriptor && packed != 0xFFFFFFFF) {
      dataEnd = dataStart + packed;
      if (dataEnd > have) return ranOut(at, dataEnd);
      const uint32_t got = static_cast<uint32_t>(
          crc32(crc32(0, nullptr, 0), d + dataStart, static_cast<uInt>(packed)));
      if (got != crc) return Verdict::Broken(at, dataEnd);
    } else {
      // Nothing to check the data by: only its stated length.
      if (descriptor || packed == 0xFFFFFFFF) return Verdict::Broken(at, at + 30);
      dataEnd = dataStart + packed;
    }
    locals.push_back(at);
    at = dataEnd;
  }
  // Central directory: one header per local entry, each naming its offset.
  const uint64_t centralStart = at;
  size_t seen = 0;
  while (true) {
    if (at + 4 > have) return ranOut(at, at + 4);
    const uint32_t sig = Le32(d + at);
    if (sig != kCentral) break;
    if (at + 46 > have) return ranOut(at, at + 46);
    const uint8_t* h = d + at;
    const uint64_t offset = Le32(h + 42);
    if (offset != 0xFFFFFFFF && !std::binary_search(locals.begin(), locals.end(), offset))
      return Verdict::Broken(at, at + 46);
    ++seen;
    at += 46 + uint64_t{Le16(h + 28)} + Le16(h + 30) + Le16(h + 32);
  }
  if (Le32(d + at) == kEnd64) {
    if (at + 12 > have) return ranOut(at, at + 12);
    at += 12 + Le32(d + at + 4);  // the record's size field is 8 bytes; its top half is 0
    if (at + 20 > have) return ranOut(at, at + 20);
    if (Le32(d + at) != kLocator64) return Verdict::Broken(at, at + 4);
    at += 20;
  }
  if (at + 22 > have) return ranOut(at, at + 22);
  if (Le32(d + at) != kEnd || seen != locals.size()) return Verdict::Broken(centralStart, at + 4);
  const uint32_t cdOffset = Le32(d + at + 16);
  if (cdOffset != 0xFFFFFFFF && cdOffset != centralStart) return Verdict::Broken(centralStart, at + 22);
  const uint64_t end = at + 22 + Le16(d + at + 20);
  if (end != fileSize) return Verdict::Broken(centralStart, std::min(end, fileSize));
  return Verdict::Whole(fileSize);
}

// The end record at the file's end, pointing at a central directory whose
// every entry points at a local header.
bool QuickCheckZip(const ReadAt& read, uint64_t fileSize) {
  if (fileSize < 22) return false;
  const uint64_t tailBytes = std::min<uint64_t>(fileSize, 22 + 0xFFFF);
  std::vector<uint8_t> tail(tailBytes);
  if (!read(fileSize - tailBytes, tailBytes, tail.data())) return false;
  for (uint64_t i = tailBytes - 22 + 1; i-- > 0;) {
    const uint8_t* e = tail.data() + i;
    if (Le32(e) != kEnd || i + 22 + Le16(e + 20) != tailBytes) continue;
    const uint64_t cdOffset = Le32(e + 16);
    const uint64_t cdSize = Le32(e + 12);
    const uint64_t endAt = fileSize - tailBytes + i;
    if (cdOffset == 0xFFFFFFFF || cdOffset + cdSize > endAt || cdSize > (64u << 20)) return false;
    std::vector<uint8_t> cd(cdSize);
    if (cdSize > 0 && !read(cdOffset, cdSize, cd.data())) return false;
    uint64_t at = 0;
    uint8_t local[30];
    while (at + 46 <= cdSize) {
      const uint8_t* h = cd.data() + at;
      if (Le32(h) != kCentral) return false;
      const uint64_t offset = Le32(h + 42);
      const uint16_t nameLength = Le16(h + 28);
      if (offset + 30 > cdOffset || !read(offset, 30, local) || Le32(local) != kLocal ||
          Le16(local + 26) != nameLength)
        return false;
      at += 46 + uint64_t{nameLength} + Le16(h + 30) + Le16(h + 32);
    }
    return at == cdSize;
  }
  return false;
}

}  // namespace qm::reassembly
