// Matroska and WebM: an EBML header element, then one Segment that holds
// everything else. Elements are an ID and a size, both variable-length
// integers whose first byte's leading zeros give their length.
#include <algorithm>
#include <array>

#include "engines/signatures/signature_families.h"
#include "engines/signatures/signature_scan.h"
#include "engines/signatures/signature_size_finders.h"
#include "engines/signatures/signature_util.h"

namespace qm::sig {

using namespace std::literals;

namespace {

constexpr uint32_t kEbmlHeader = 0x1A45DFA3;
constexpr uint32_t kSegment = 0x18538067;
constexpr uint32_t kCluster = 0x1F43B675;
constexpr uint64_t kUnknownSize = ~uint64_t{0};
constexpr uint64_t kLimit = uint64_t{64} << 30;

struct Element {
  uint32_t id = 0;
  uint64_t size = 0;       // kUnknownSize when the writer left it open
  uint32_t headerBytes = 0;  // 0: not an element
};

// A variable-length integer of at most `maxBytes` at p (12 bytes are
// there); `keepMarker` keeps the length bits, as IDs do.
bool ReadVint(const uint8_t* p, unsigned maxBytes, bool keepMarker, uint64_t& value,
              unsigned& bytes) {
  if (p[0] == 0) return false;
  bytes = 1;
  for (uint8_t mask = 0x80; (p[0] & mask) == 0; mask >>= 1) ++bytes;
  if (bytes > maxBytes) return false;
  value = keepMarker ? p[0] : p[0] & (0xFF >> bytes);
  bool allOnes = value == (0xFFu >> bytes);
  for (unsigned i = 1; i < bytes; ++i) {
    value = (value << 8) | p[i];
    allOnes = allOnes && p[i] == 0xFF;
  }
  if (!keepMarker && allOnes) value = kUnknownSize;
  return true;
}

Element ReadElement(StartWindow& window, uint64_t offset) {
  const uint8_t* p = window.At(offset, 12);
  if (p == nullptr) return {};
  uint64_t id = 0, size = 0;
  unsigned idBytes = 0, sizeBytes = 0;
  if (!ReadVint(p, 4, true, id, idBytes) || !ReadVint(p + idBytes, 8, false, size, sizeBytes))
    return {};
  return {static_cast<uint32_t>(id), size, idBytes + sizeBytes};
}

// Elements that stand directly in a Segment.
bool IsSegmentChild(uint32_t id) {
  static constexpr std::array<uint32_t, 10> kIds{0x114D9B74, 0x1549A966, 0x1654AE6B, kCluster,
                                                  0x1C53BB6B, 0x1941A469, 0x1043A770, 0x1254C367,
                                                  0xEC, 0xBF};
  return std::find(kIds.begin(), kIds.end(), id) != kIds.end();
}

// Elements that stand directly in a Cluster.
bool IsClusterChild(uint32_t id) {
  static constexpr std::array<uint32_t, 9> kIds{0xE7, 0xA3, 0xA0, 0xA7, 0xAB, 0x5854, 0xAF,
                                                 0xEC, 0xBF};
  return std::find(kIds.begin(), kIds.end(), id) != kIds.end();
}

// Where a segment of unknown size ends, as a recorder cut short leaves it:
// its children one after the other (a cluster of unknown size through its
// own children) up to the first bytes that are none of them.
uint64_t WalkOpenSegment(StartWindow& window, uint64_t offset, uint64_t end) {
  constexpr int kMaxElements = 1 << 22;
  for (int i = 0; i < kMaxElements && offset < end; ++i) {
    const Element e = ReadElement(window, offset);
    if (e.headerBytes == 0 || !IsSegmentChild(e.id)) break;
    if (e.size != kUnknownSize) {
      if (e.size > end - offset - e.headerBytes) break;
      offset += e.headerBytes + e.size;
      continue;
    }
    if (e.id != kCluster) break;
    offset += e.headerBytes;
    for (; i < kMaxElements && offset < end; ++i) {
      const Element c = ReadElement(window, offset);
      if (c.headerBytes == 0 || !IsClusterChild(c.id) || c.size == kUnknownSize ||
          c.size > end - offset - c.headerBytes)
        break;
      offset += c.headerBytes + c.size;
    }
  }
  return offset;
}

}  // namespace

// The EBML header names the document type; "webm" files get their own name.
int webm_or_mkv(const uint8_t* data, size_t len) {
  if (len < 40) return 19;
  const size_t window = std::min<size_t>(len, 64);
  return Contains(data, window, "\x42\x82\x84webm"sv) ? 81 : 19;
}

// The segment's size gives the end; where the recorder never wrote it, the
// segment's elements are walked to their end.
uint64_t matroska_size(const uint8_t* data, size_t len, SignatureScanContext& context) {
  const uint64_t end = context.source != nullptr ? std::min(kLimit, BytesLeftFromStart(context))
                                                 : 0;
  StartWindow window(data, len, context, end);
  const Element header = ReadElement(window, 0);
  if (header.id == kEbmlHeader && header.size != kUnknownSize && header.size < 4096) {
    const uint64_t at = header.headerBytes + header.size;
    const Element segment = ReadElement(window, at);
    if (segment.id == kSegment && segment.headerBytes != 0) {
      const uint64_t body = at + segment.headerBytes;
      if (segment.size != kUnknownSize && body <= end && segment.size <= end - body)
        return body + segment.size;
      if (segment.size == kUnknownSize) {
        const uint64_t walked = WalkOpenSegment(window, body, end);
        if (context.cancelResult != 0) return context.sectorSize;
        if (walked > body) return walked;
      }
    }
  }
  if (context.cancelResult != 0) return context.sectorSize;
  return PlainScan(context, kLimit);
}

}  // namespace qm::sig
