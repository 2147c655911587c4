// ZIP packages that say what they are in their first member: EPUB books and
// OpenDocument files store a member "mimetype" first, uncompressed, whose
// text is the package's media type. They end as any ZIP does.
#include <array>
#include <utility>

#include "engines/signatures/signature_families.h"
#include "engines/signatures/signature_util.h"

namespace qm::sig {

using namespace std::literals;

int zip_package_test(const uint8_t* data, size_t len, SignatureScanContext&) {
  constexpr size_t kName = 30;
  if (len < 64 || !HasAt(data, len, 0, "PK\x03\x04"sv) || !HasAt(data, len, kName, "mimetype"sv))
    return kNoSignatureMatch;
  if (Le16(data + 26) != 8 || Le16(data + 8) != 0) return kNoSignatureMatch;  // stored
  const size_t content = kName + 8 + Le16(data + 28);
  static constexpr std::array<std::pair<std::string_view, int>, 5> kTypes{{
      {"application/epub+zip"sv, 89},
      {"application/vnd.oasis.opendocument.text"sv, 90},
      {"application/vnd.oasis.opendocument.spreadsheet"sv, 91},
      {"application/vnd.oasis.opendocument.presentation"sv, 92},
      {"application/vnd.oasis.opendocument.graphics"sv, 93},
  }};
  const uint32_t stored = Le32(data + 22);
  for (const auto& [mediaType, type] : kTypes)
    if (stored == mediaType.size() && HasAt(data, len, content, mediaType)) return type;
  return kNoSignatureMatch;
}

}  // namespace qm::sig
