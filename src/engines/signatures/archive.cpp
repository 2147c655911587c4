// Archives: gzip, 7-Zip, ZIP, RAR (up to version 4) and Microsoft cabinets.
#include "engines/signatures/signature_families.h"
#include "engines/signatures/signature_util.h"

namespace qm::sig {

using namespace std::literals;

// gzip member header: ID1 ID2, CM 8 (deflate), FLG (file name, extra
// field or comment; the header CRC that no common writer sets and the
// reserved bits refused), MTIME, XFL (0 for the default level, 2 best, 4
// fastest compression), OS (0..13, or 255 unknown).
int gz_test(const uint8_t* data, size_t len, SignatureScanContext&) {
  if (len <= 15 || !HasAt(data, len, 0, "\x1F\x8B\x08"sv)) return kNoSignatureMatch;
  if ((data[3] & 0xE2) != 0) return kNoSignatureMatch;
  if (data[8] != 0 && data[8] != 2 && data[8] != 4) return kNoSignatureMatch;
  return data[9] < 14 || data[9] == 0xFF ? 36 : kNoSignatureMatch;
}

// The first five bytes of the 7z signature 37 7A BC AF 27 1C.
int sevenz_test(const uint8_t* data, size_t len, SignatureScanContext&) {
  return HasAt(data, len, 0, "7z\xBC\xAF\x27"sv) ? 34 : kNoSignatureMatch;
}

int zip_test(const uint8_t* data, size_t len, SignatureScanContext&) {
  return len >= 48 && HasAt(data, len, 0, "PK\x03\x04"sv) ? 35 : kNoSignatureMatch;
}

// RAR 1.5-4.x marker block; RAR 5 has 01 00 at byte 6 and is not this format.
int rar_test(const uint8_t* data, size_t len, SignatureScanContext&) {
  return len > 6 && HasAt(data, len, 0, "Rar!\x1A\x07\x00"sv) ? 37 : kNoSignatureMatch;
}

int cab_test(const uint8_t* data, size_t len, SignatureScanContext&) {
  return len > 35 && HasAt(data, len, 0, "MSCF"sv) ? 33 : kNoSignatureMatch;
}

// bzip2: "BZh", the block size '1'..'9', then the first block's magic
// (the digits of pi) or, for an empty stream, the end-of-stream magic.
int bz2_test(const uint8_t* data, size_t len, SignatureScanContext&) {
  if (len < 10 || !HasAt(data, len, 0, "BZh"sv) || data[3] < '1' || data[3] > '9')
    return kNoSignatureMatch;
  return HasAt(data, len, 4, "\x31\x41\x59\x26\x53\x59"sv) ||
                 HasAt(data, len, 4, "\x17\x72\x45\x38\x50\x90"sv)
             ? 82
             : kNoSignatureMatch;
}

// xz stream header: magic, the stream flags (first byte 0, check type 0..15)
// and their CRC-32, checked here by the size finder.
int xz_test(const uint8_t* data, size_t len, SignatureScanContext&) {
  if (len < 12 || !HasAt(data, len, 0, "\xFD" "7zXZ\x00"sv)) return kNoSignatureMatch;
  return data[6] == 0 && data[7] < 16 ? 83 : kNoSignatureMatch;
}

// MPEG-4 audio: an ISO media file whose major brand is "M4A " (or "M4B ",
// an audio book).
int m4a_test(const uint8_t* data, size_t len, SignatureScanContext&) {
  if (len < 32 || !HasAt(data, len, 4, "ftyp"sv)) return kNoSignatureMatch;
  return HasAt(data, len, 8, "M4A "sv) || HasAt(data, len, 8, "M4B "sv) ? 80 : kNoSignatureMatch;
}

}  // namespace qm::sig
