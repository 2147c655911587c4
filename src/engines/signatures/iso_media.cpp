#include "engines/signatures/iso_media.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "engines/signatures/signature_scan.h"
#include "engines/signatures/signature_util.h"

namespace qm::sig {

using namespace std::literals;

namespace {

bool IsBoxTypeChar(uint8_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ';
}

}  // namespace

bool IsIsoBoxType(const uint8_t* type) {
  return IsBoxTypeChar(type[0]) && IsBoxTypeChar(type[1]) && IsBoxTypeChar(type[2]) &&
         IsBoxTypeChar(type[3]);
}

bool IsKnownTopLevelBox(const uint8_t* type) {
  static constexpr std::array<std::string_view, 20> kTypes{
      "ftyp"sv, "moov"sv, "mdat"sv, "free"sv, "skip"sv, "wide"sv, "uuid"sv, "meta"sv, "moof"sv,
      "mfra"sv, "pdin"sv, "styp"sv, "sidx"sv, "ssix"sv, "prft"sv, "emsg"sv, "pnot"sv, "junk"sv,
      "udta"sv, "beam"sv};
  const std::string_view t(reinterpret_cast<const char*>(type), 4);
  return std::find(kTypes.begin(), kTypes.end(), t) != kTypes.end();
}

IsoBoxRun WalkIsoBoxes(const uint8_t* data, size_t len, SignatureScanContext& context,
                       uint64_t limit) {
  constexpr int kMaxBoxes = 100000;
  const uint64_t available =
      std::min(limit, context.source != nullptr ? BytesLeftFromStart(context) : uint64_t{len});
  StartWindow window(data, len, context, available);
  IsoBoxRun run;
  uint64_t offset = 0;
  while (run.boxes < kMaxBoxes) {
    const uint8_t* header = window.At(offset, 8);
    if (header == nullptr || !IsIsoBoxType(header + 4)) break;
    const bool known = IsKnownTopLevelBox(header + 4);
    if (run.movie && run.media && !known) break;
    uint64_t size = Be32(header);
    if (size == 0) {
      run.openEnded = true;
      ++run.boxes;
      break;
    }
    if (size == 1) {
      const uint8_t* large = window.At(offset + 8, 8);
      if (large == nullptr) break;
      size = (uint64_t{Be32(large)} << 32) | Be32(large + 4);
      if (size < 16) break;
    } else if (size < 8) {
      break;
    }
    if (size > available - offset) {
      // Only a box the file is known to hold is taken as cut short; a size
      // that overshoots on a box of any other type is random bytes.
      if (known) {
        run.cut = true;
        ++run.boxes;
        offset += size;
      }
      break;
    }
    const std::string_view type(reinterpret_cast<const char*>(header + 4), 4);
    run.movie = run.movie || type == "moov"sv || type == "moof"sv;
    run.media = run.media || type == "mdat"sv;
    offset += size;
    ++run.boxes;
    if (offset == available) break;
  }
  run.end = offset;
  return run;
}

}  // namespace qm::sig
