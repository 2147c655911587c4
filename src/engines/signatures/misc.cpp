// Other formats: PDF, Ghost images, SQLite databases, Outlook Express and
// Outlook mail stores, TrueType fonts.
#include "engines/signatures/signature_families.h"
#include "engines/signatures/signature_util.h"

namespace qm::sig {

using namespace std::literals;

int pdf_test(const uint8_t* data, size_t len, SignatureScanContext&) {
  return HasAt(data, len, 0, "%PDF-"sv) ? 8 : kNoSignatureMatch;
}

int gho_test(const uint8_t* data, size_t len, SignatureScanContext&) {
  return HasAt(data, len, 0, "\xFE\xEF\x00\x00"sv) ? 9 : kNoSignatureMatch;
}

// The 16-byte SQLite header string, terminating zero included.
int db_test(const uint8_t* data, size_t len, SignatureScanContext&) {
  return HasAt(data, len, 0, "SQLite format 3\x00"sv) ? 39 : kNoSignatureMatch;
}

int dbx_test(const uint8_t* data, size_t len, SignatureScanContext&) {
  return len > 15 && HasAt(data, len, 0, "\xCF\xAD\x12\xFE"sv) ? 40 : kNoSignatureMatch;
}

// Personal folders file: "!BDN", then the client signature "SM" at 8.
int pst_test(const uint8_t* data, size_t len, SignatureScanContext&) {
  if (len <= 15) return kNoSignatureMatch;
  return HasAt(data, len, 0, "!BDN"sv) && HasAt(data, len, 8, "SM"sv) ? 38 : kNoSignatureMatch;
}

// The sfnt offset table of TrueType (version 1.0 or "true") and OpenType
// fonts with CFF outlines ("OTTO"): numTables, then searchRange,
// entrySelector and rangeShift, which every font writer derives from
// numTables for the binary search of the table records that follow. The
// first record's tag is four printable characters and its table lies past
// the records.
int ttf_test(const uint8_t* data, size_t len, SignatureScanContext&) {
  if (len < 28) return kNoSignatureMatch;
  const bool trueType = HasAt(data, len, 0, "\x00\x01\x00\x00"sv) || HasAt(data, len, 0, "true"sv);
  if (!trueType && !HasAt(data, len, 0, "OTTO"sv)) return kNoSignatureMatch;
  const unsigned numTables = Be16(data + 4);
  if (numTables == 0 || numTables > 255) return kNoSignatureMatch;
  unsigned selector = 0;
  while ((2u << selector) <= numTables) ++selector;
  const unsigned searchRange = 16u << selector;
  const bool searchFields = Be16(data + 6) == searchRange && Be16(data + 8) == selector &&
                            Be16(data + 10) == numTables * 16 - searchRange;
  // A writer that got those fields wrong still stores a table whose
  // version 1.0 follows the records (head, hhea, maxp, GDEF, ...).
  const size_t afterRecords = 12 + size_t{16} * numTables;
  const bool versionAfter = Be16(data + 6) != 0 && Be16(data + 8) != 0 && Be16(data + 10) != 0 &&
                            afterRecords + 4 <= len && Be32(data + afterRecords) == 0x00010000;
  bool firstRecord = Be32(data + 20) >= afterRecords;
  for (size_t i = 12; i < 16; ++i) firstRecord = firstRecord && data[i] >= 0x20 && data[i] <= 0x7E;
  if (!(searchFields && firstRecord) && !versionAfter) return kNoSignatureMatch;
  return trueType ? 45 : 86;
}

// WOFF and WOFF2 web fonts: signature, the flavour of the font inside, and
// the total length of the web font file.
int woff_test(const uint8_t* data, size_t len, SignatureScanContext&) {
  if (len < 48) return kNoSignatureMatch;
  const bool woff2 = HasAt(data, len, 0, "wOF2"sv);
  if (!woff2 && !HasAt(data, len, 0, "wOFF"sv)) return kNoSignatureMatch;
  const bool flavour = HasAt(data, len, 4, "\x00\x01\x00\x00"sv) ||
                       HasAt(data, len, 4, "OTTO"sv) || HasAt(data, len, 4, "true"sv);
  if (!flavour || Be16(data + 12) == 0 || Be16(data + 14) != 0) return kNoSignatureMatch;
  return woff2 ? 88 : 87;
}

}  // namespace qm::sig
