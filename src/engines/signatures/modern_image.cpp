// Pictures of the formats phones and newer cameras write: HEIF (HEIC and
// AVIF) and Canon's CR3, all ISO base media files named by the brands of
// their ftyp box, WebP (a RIFF form), and the TIFF-based raws whose header
// differs from a plain TIFF's (CR2, ORF, RW2).
#include <string_view>

#include "engines/signatures/signature_families.h"
#include "engines/signatures/signature_util.h"

namespace qm::sig {

using namespace std::literals;

namespace {

enum class HeifKind { kNone, kHeic, kHeif, kAvif, kCr3 };

HeifKind KindOfBrand(std::string_view brand) {
  if (brand == "heic"sv || brand == "heix"sv || brand == "heim"sv || brand == "heis"sv ||
      brand == "hevc"sv || brand == "hevx"sv)
    return HeifKind::kHeic;
  if (brand == "avif"sv || brand == "avis"sv) return HeifKind::kAvif;
  if (brand == "crx "sv) return HeifKind::kCr3;
  if (brand == "mif1"sv || brand == "msf1"sv) return HeifKind::kHeif;
  return HeifKind::kNone;
}

// The ftyp box: its size (16 bytes at least, whole brands), "ftyp", the
// major brand and the minor version, then the compatible brands. A file
// whose major brand is the generic mif1/msf1 tells HEIC from AVIF by its
// compatible brands.
HeifKind KindOfFile(const uint8_t* data, size_t len) {
  if (len < 16 || !HasAt(data, len, 4, "ftyp"sv)) return HeifKind::kNone;
  const uint32_t boxSize = Be32(data);
  if (boxSize < 16 || boxSize > 256 || boxSize % 4 != 0) return HeifKind::kNone;
  const HeifKind major = KindOfBrand({reinterpret_cast<const char*>(data + 8), 4});
  if (major != HeifKind::kHeif) return major;
  for (size_t at = 16; at + 4 <= boxSize && at + 4 <= len; at += 4) {
    const HeifKind compatible = KindOfBrand({reinterpret_cast<const char*>(data + at), 4});
    if (compatible == HeifKind::kHeic || compatible == HeifKind::kAvif) return compatible;
  }
  return HeifKind::kHeif;
}

}  // namespace

// One test for the four rows: a zero sector (the first byte of every
// ftyp box) is turned away once, not four times.
int heif_test(const uint8_t* data, size_t len, SignatureScanContext&) {
  switch (KindOfFile(data, len)) {
    case HeifKind::kHeic: return 60;
    case HeifKind::kAvif: return 61;
    case HeifKind::kCr3: return 62;
    case HeifKind::kHeif: return 64;
    case HeifKind::kNone: break;
  }
  return kNoSignatureMatch;
}

// "RIFF", the size, "WEBP", then the first chunk: lossy "VP8 ", lossless
// "VP8L" or the extended header "VP8X".
int webp_test(const uint8_t* data, size_t len, SignatureScanContext&) {
  if (len < 16 || !HasAt(data, len, 0, "RIFF"sv) || !HasAt(data, len, 8, "WEBPVP8"sv))
    return kNoSignatureMatch;
  return data[15] == ' ' || data[15] == 'L' || data[15] == 'X' ? 63 : kNoSignatureMatch;
}

// A TIFF header (little-endian, 42, first IFD at 16) with "CR", version 2
// at offset 8.
int cr2_test(const uint8_t* data, size_t len, SignatureScanContext&) {
  return HasAt(data, len, 0, "II\x2A\x00"sv) && HasAt(data, len, 8, "CR\x02\x00"sv) ? 65
                                                                                    : kNoSignatureMatch;
}

// Olympus writes its own magic in place of 42: "RO" (or "RS" in older
// bodies), byte-swapped in big-endian files.
int orf_test(const uint8_t* data, size_t len, SignatureScanContext&) {
  if (len < 8) return kNoSignatureMatch;
  return HasAt(data, len, 0, "IIRO"sv) || HasAt(data, len, 0, "IIRS"sv) ||
                 HasAt(data, len, 0, "MMOR"sv)
             ? 66
             : kNoSignatureMatch;
}

// Panasonic's magic 0x55 with the first IFD at 0x18.
int rw2_test(const uint8_t* data, size_t len, SignatureScanContext&) {
  return len >= 8 && HasAt(data, len, 0, "IIU\x00\x18\x00\x00\x00"sv) ? 67 : kNoSignatureMatch;
}

}  // namespace qm::sig
