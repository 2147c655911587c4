#include <algorithm>
#include <cstring>
#include <vector>

#include "engines/signatures/picture_ends.h"
#include "engines/signatures/signature_scan.h"
#include "engines/signatures/signature_util.h"

namespace qm::sig {

namespace {

constexpr uint64_t kJpegLimit = uint64_t{256} << 20;
constexpr size_t kView = 0x8000;
constexpr int kMaxSegments = 100000;

constexpr uint8_t kStartOfImage = 0xD8;
constexpr uint8_t kEndOfImage = 0xD9;
constexpr uint8_t kStartOfScan = 0xDA;

bool IsRestart(uint8_t marker) { return marker >= 0xD0 && marker <= 0xD7; }

// Markers that may stand between segments: frame headers, tables, scans,
// restart interval, APPn, comments and the JPEG extensions. Anything else
// after an FF is not a JPEG any more (overwritten data).
bool IsSegmentMarker(uint8_t marker) {
  return marker >= 0xC0 && marker != kStartOfImage && marker != 0xFF && !IsRestart(marker);
}

// Moves `offset` from inside entropy-coded data to the FF of the marker
// that ends it. In the coded data an FF byte is followed by 00 (a stuffed
// data byte), by a restart marker, or by more FF fill bytes; only the
// bytes are scanned, nothing is decoded. False when the data runs past
// what can be read.
bool SkipEntropyData(StartWindow& window, uint64_t end, uint64_t& offset) {
  while (offset < end) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kView, end - offset));
    const uint8_t* view = window.At(offset, want);
    if (view == nullptr) return false;
    size_t i = 0;
    for (;;) {
      const void* hit = std::memchr(view + i, 0xFF, want - i);
      if (hit == nullptr) {
        i = want;
        break;
      }
      i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - view);
      if (i + 1 >= want) break;  // the byte after the FF lies in the next view
      const uint8_t next = view[i + 1];
      if (next == 0x00 || IsRestart(next)) {
        i += 2;
      } else if (next == 0xFF) {
        i += 1;
      } else {
        offset += i;
        return true;
      }
      if (i >= want) break;
    }
    if (i + 1 == want && want == end - offset) return false;  // FF as the last byte
    offset += i;
  }
  return false;
}

// The Multi-Picture index (APP2 "MPF\0"): a TIFF header, then an IFD whose
// MP entry tag (B002) lists 16 bytes per picture: attributes, size and
// offset, the offsets counted from the TIFF header. The first picture is
// the one being walked (offset 0); the others follow its end marker.
struct MpfPicture {
  uint64_t offset;
  uint64_t size;
};

std::vector<MpfPicture> ReadMpfIndex(const uint8_t* block, size_t length, uint64_t base) {
  std::vector<MpfPicture> pictures;
  if (length < 8) return pictures;
  const bool little = block[0] == 'I' && block[1] == 'I';
  if (!little && !(block[0] == 'M' && block[1] == 'M')) return pictures;
  auto u16 = [&](size_t at) { return little ? Le16(block + at) : Be16(block + at); };
  auto u32 = [&](size_t at) { return little ? Le32(block + at) : Be32(block + at); };
  const size_t ifd = u32(4);
  if (ifd + 2 > length) return pictures;
  const size_t entries = u16(ifd);
  for (size_t e = 0; e < entries && ifd + 2 + (e + 1) * 12 <= length; ++e) {
    const size_t entry = ifd + 2 + e * 12;
    if (u16(entry) != 0xB002) continue;
    const size_t bytes = u32(entry + 4);
    const size_t at = u32(entry + 8);
    if (at > length || bytes > length - at) break;
    for (size_t p = 0; p + 16 <= bytes && pictures.size() < 64; p += 16) {
      const uint64_t size = u32(at + p + 4);
      const uint64_t offset = u32(at + p + 8);
      if (offset != 0 && size != 0) pictures.push_back({base + offset, size});
    }
  }
  return pictures;
}

}  // namespace

uint64_t JpegStructureEnd(const uint8_t* data, size_t len, SignatureScanContext& context) {
  const uint64_t available = std::min(
      kJpegLimit, context.source != nullptr ? BytesLeftFromStart(context) : uint64_t{len});
  StartWindow window(data, len, context, available);
  std::vector<MpfPicture> further;
  bool scanned = false;
  uint64_t offset = 2;  // after the start-of-image marker
  for (int i = 0; i < kMaxSegments; ++i) {
    const uint8_t* p = window.At(offset, 2);
    if (p == nullptr || p[0] != 0xFF) return 0;
    const uint8_t marker = p[1];
    if (marker == 0xFF) {  // fill byte before a marker
      ++offset;
      continue;
    }
    if (marker == kEndOfImage) {
      if (!scanned) return 0;  // tables only: not a picture
      uint64_t end = offset + 2;
      // A further picture counts only where its own start marker stands.
      for (const MpfPicture& picture : further) {
        if (picture.offset < end || picture.size > available - std::min(available, picture.offset))
          continue;
        const uint8_t* soi = window.At(picture.offset, 2);
        if (soi != nullptr && soi[0] == 0xFF && soi[1] == kStartOfImage)
          end = std::max(end, picture.offset + picture.size);
      }
      return end;
    }
    if (marker == 0x01 || IsRestart(marker)) {  // no length
      offset += 2;
      continue;
    }
    if (!IsSegmentMarker(marker)) return 0;
    const uint8_t* length = window.At(offset + 2, 2);
    if (length == nullptr || Be16(length) < 2) return 0;
    const uint16_t segmentBytes = Be16(length);
    if (marker == 0xE2 && !scanned && further.empty() && segmentBytes > 10) {
      const uint8_t* block = window.At(offset + 4, segmentBytes - 2u);
      if (block != nullptr && std::memcmp(block, "MPF\0", 4) == 0)
        further = ReadMpfIndex(block + 4, segmentBytes - 6u, offset + 8);
    }
    offset += 2 + uint64_t{segmentBytes};
    if (marker == kStartOfScan) {
      scanned = true;
      if (!SkipEntropyData(window, available, offset)) return 0;
    }
  }
  return 0;
}

}  // namespace qm::sig
