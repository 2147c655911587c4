#include <algorithm>
#include <cstring>
#include <vector>

#include "engines/signatures/picture_ends.h"
#include "engines/signatures/signature_scan.h"
#include "engines/signatures/signature_util.h"

namespace qm::sig {

namespace {

constexpr uint64_t kTiffLimit = uint64_t{1} << 30;
constexpr int kMaxIfds = 512;
// Far more entries than any writer puts in one IFD; the entries of one IFD
// are read in one piece.
constexpr uint32_t kMaxEntries = 2048;
// Strips or tiles whose offsets are followed; a larger array is damage.
constexpr uint64_t kMaxArray = uint64_t{1} << 20;

constexpr uint16_t kStripOffsets = 0x0111;
constexpr uint16_t kStripByteCounts = 0x0117;
constexpr uint16_t kTileOffsets = 0x0144;
constexpr uint16_t kTileByteCounts = 0x0145;
constexpr uint16_t kSubIfds = 0x014A;
constexpr uint16_t kJpegOffset = 0x0201;
constexpr uint16_t kJpegLength = 0x0202;
constexpr uint16_t kExifIfd = 0x8769;
constexpr uint16_t kGpsIfd = 0x8825;
constexpr uint16_t kInteropIfd = 0xA005;

// Bytes of one value of each field type (BYTE .. IFD); 0: unknown type,
// whose entry a reader skips.
uint32_t TypeBytes(uint16_t type) {
  static constexpr uint32_t kBytes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  return type < std::size(kBytes) ? kBytes[type] : 0;
}

struct Entry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint8_t value[4];
};

class TiffWalk {
 public:
  TiffWalk(const uint8_t* data, size_t len, SignatureScanContext& context, uint64_t available,
           bool little)
      : window_(data, len, context, available), available_(available), little_(little) {}

  // Follows the IFD at `first` and everything it leads to.
  bool Run(uint64_t first) {
    std::vector<uint64_t> pending{first};
    std::vector<uint64_t> seen;
    bool firstRead = false;
    while (!pending.empty() && static_cast<int>(seen.size()) < kMaxIfds) {
      const uint64_t ifd = pending.back();
      pending.pop_back();
      if (std::find(seen.begin(), seen.end(), ifd) != seen.end()) continue;
      seen.push_back(ifd);
      const bool ok = ReadIfd(ifd, pending);
      if (!firstRead && !ok) return false;  // the first IFD must be sound
      firstRead = true;
    }
    return firstRead;
  }

  uint64_t end() const { return end_; }

 private:
  uint16_t U16(const uint8_t* p) const { return little_ ? Le16(p) : Be16(p); }
  uint32_t U32(const uint8_t* p) const { return little_ ? Le32(p) : Be32(p); }

  void Reach(uint64_t offset, uint64_t bytes) {
    if (offset <= available_ && bytes <= available_ - offset) end_ = std::max(end_, offset + bytes);
  }

  bool ReadIfd(uint64_t ifd, std::vector<uint64_t>& pending) {
    if (ifd < 8) return false;
    const uint8_t* countBytes = window_.At(ifd, 2);
    if (countBytes == nullptr) return false;
    const uint32_t count = U16(countBytes);
    if (count == 0 || count > kMaxEntries) return false;
    const uint64_t ifdBytes = 2 + uint64_t{count} * 12 + 4;
    const uint8_t* raw = window_.At(ifd + 2, static_cast<size_t>(ifdBytes - 2));
    if (raw == nullptr) return false;
    std::vector<Entry> entries(count);
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* e = raw + size_t{i} * 12;
      entries[i] = Entry{U16(e), U16(e + 2), U32(e + 4), {e[8], e[9], e[10], e[11]}};
    }
    const uint32_t next = U32(raw + size_t{count} * 12);
    Reach(ifd, ifdBytes);
    if (next != 0) pending.push_back(next);

    std::vector<uint64_t> stripOffsets, stripCounts, tileOffsets, tileCounts;
    uint64_t jpegOffset = 0, jpegLength = 0;
    for (const Entry& e : entries) {
      const uint32_t unit = TypeBytes(e.type);
      if (unit == 0) continue;
      const uint64_t bytes = uint64_t{unit} * e.count;
      if (bytes > 4) Reach(U32(e.value), bytes);
      switch (e.tag) {
        case kStripOffsets: stripOffsets = Values(e); break;
        case kStripByteCounts: stripCounts = Values(e); break;
        case kTileOffsets: tileOffsets = Values(e); break;
        case kTileByteCounts: tileCounts = Values(e); break;
        case kJpegOffset: jpegOffset = First(e); break;
        case kJpegLength: jpegLength = First(e); break;
        case kSubIfds:
        case kExifIfd:
        case kGpsIfd:
        case kInteropIfd:
          for (uint64_t sub : Values(e))
            if (sub != 0) pending.push_back(sub);
          break;
        default: break;
      }
    }
    for (size_t i = 0; i < std::min(stripOffsets.size(), stripCounts.size()); ++i)
      Reach(stripOffsets[i], stripCounts[i]);
    for (size_t i = 0; i < std::min(tileOffsets.size(), tileCounts.size()); ++i)
      Reach(tileOffsets[i], tileCounts[i]);
    if (jpegOffset != 0) Reach(jpegOffset, jpegLength);
    return true;
  }

  uint64_t First(const Entry& e) {
    const std::vector<uint64_t> values = Values(e, 1);
    return values.empty() ? 0 : values[0];
  }

  // The SHORT, LONG or IFD values of an entry, read where they lie.
  std::vector<uint64_t> Values(const Entry& e, uint64_t most = kMaxArray) {
    std::vector<uint64_t> values;
    const uint32_t unit = TypeBytes(e.type);
    if ((unit != 2 && unit != 4) || e.type == 9 || e.count == 0 || e.count > kMaxArray)
      return values;
    const uint64_t wanted = std::min<uint64_t>(e.count, most);
    const uint64_t bytes = uint64_t{unit} * e.count;
    auto take = [&](const uint8_t* p, uint64_t n) {
      for (uint64_t i = 0; i < n; ++i)
        values.push_back(unit == 2 ? U16(p + i * 2) : U32(p + i * 4));
    };
    if (bytes <= 4) {
      take(e.value, wanted);
      return values;
    }
    uint64_t at = U32(e.value);
    constexpr uint64_t kPieceValues = 0x1000;
    for (uint64_t done = 0; done < wanted;) {
      const uint64_t n = std::min(kPieceValues, wanted - done);
      const uint8_t* p = window_.At(at + done * unit, static_cast<size_t>(n * unit));
      if (p == nullptr) return {};
      take(p, n);
      done += n;
    }
    return values;
  }

  StartWindow window_;
  uint64_t available_;
  bool little_;
  uint64_t end_ = 8;
};

}  // namespace

uint64_t TiffStructureEnd(const uint8_t* data, size_t len, SignatureScanContext& context) {
  if (len < 8) return 0;
  const bool little = data[0] == 'I' && data[1] == 'I';
  if (!little && !(data[0] == 'M' && data[1] == 'M')) return 0;
  const uint64_t available = std::min(
      kTiffLimit, context.source != nullptr ? BytesLeftFromStart(context) : uint64_t{len});
  TiffWalk walk(data, len, context, available, little);
  const uint32_t first = little ? Le32(data + 4) : Be32(data + 4);
  if (!walk.Run(first)) return 0;
  return walk.end();
}

}  // namespace qm::sig
