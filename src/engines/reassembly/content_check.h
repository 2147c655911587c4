// Format checks that tell where a file's content stops being its own.
//
// A deleted file whose clusters are not known is read as if it lay in one
// piece; when the file was written in several, its bytes go wrong at the end
// of the first piece. Formats that carry checksums, lengths or an entropy
// coder reveal that point: a check walks the bytes it is given and says how
// far they are consistent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace qm::reassembly {

struct Verdict {
  enum class Kind {
    kWhole,   // consistent to the file's end
    kBroken,  // inconsistent: the content went wrong before failAt
    kShort,   // consistent as far as the bytes given go (a prefix of the file)
  };
  Kind kind = Kind::kBroken;
  // Bytes before goodUpTo are known to be the file's own (their checksum or
  // decoding held). Broken content went wrong at or after it, before failAt.
  uint64_t goodUpTo = 0;
  uint64_t failAt = 0;
  // A decoder met the failure close after the break (it could not go on),
  // rather than a checksum over [goodUpTo, failAt) failing as a whole.
  bool located = false;

  static Verdict Whole(uint64_t size) { return {Kind::kWhole, size, size, true}; }
  static Verdict Broken(uint64_t good, uint64_t fail) { return {Kind::kBroken, good, fail, false}; }
  static Verdict Stopped(uint64_t good, uint64_t fail) { return {Kind::kBroken, good, fail, true}; }
  static Verdict Short(uint64_t good) { return {Kind::kShort, good, good, false}; }
};

// `data` holds the first data.size() bytes of a file of `fileSize` bytes
// (all of them, or a prefix while a continuation is tried).
using FullCheck = Verdict (*)(std::span<const uint8_t> data, uint64_t fileSize);

// Reads `length` bytes at `offset` of the file as it lies on the disk.
using ReadAt = std::function<bool(uint64_t offset, size_t length, uint8_t* out)>;

// A few small reads that tell whether the file lies in one piece: the
// format's structure (chunk headers, central directory, end marker) must line
// up with the size recorded for it. A file that passes is not read further;
// one that fails gets the full check and the search for its pieces.
using QuickCheck = bool (*)(const ReadAt& read, uint64_t fileSize);

struct FormatCheck {
  const char* name = nullptr;
  QuickCheck quick = nullptr;  // null: the full check runs on every file
  FullCheck full = nullptr;
};

// The check for a file named with `extension` (lower case, no dot); null for
// formats with nothing to check.
const FormatCheck* CheckForExtension(const std::string& extension);

// The checks of each format (one file each).
Verdict CheckPng(std::span<const uint8_t> data, uint64_t fileSize);
bool QuickCheckPng(const ReadAt& read, uint64_t fileSize);
Verdict CheckZip(std::span<const uint8_t> data, uint64_t fileSize);
bool QuickCheckZip(const ReadAt& read, uint64_t fileSize);
Verdict CheckJpeg(std::span<const uint8_t> data, uint64_t fileSize);
bool QuickCheckJpeg(const ReadAt& read, uint64_t fileSize);
Verdict CheckPdf(std::span<const uint8_t> data, uint64_t fileSize);
bool QuickCheckPdf(const ReadAt& read, uint64_t fileSize);

}  // namespace qm::reassembly
