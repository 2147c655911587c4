// The segment files of an Expert Witness (EWF version 1: .E01, .s01) image,
// as far as we read them ourselves: libewf reads the data, but opens a set
// with a missing or cut-short segment file without a word and returns zeros
// for the sectors it lacks. Checking the segment files' own structure first
// turns that into an error naming the file at fault.
//
// Each segment file starts with a 13-byte file header and continues with a
// chain of sections, each headed by a 76-byte descriptor that gives the
// absolute offset of the next. The last section of a segment file is "next"
// when another segment file follows and "done" in the last one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace qm {

inline constexpr size_t kEwfFileHeaderSize = 13;
inline constexpr size_t kEwfSectionDescriptorSize = 76;

enum class EwfSignature {
  kNone,     // not an EWF file
  kEwf1,     // "EVF" 09 0D 0A FF 00: a disk image (.E01, .s01)
  kLogical,  // "LVF" 09 0D 0A FF 00: files and folders (.L01), no disk
  kEwf2,     // "EVF2" 0D 0A 81 00: the newer format (.Ex01)
};

// The signature at the start of `bytes` (at least 8 bytes, else kNone).
EwfSignature EwfSignatureOf(const unsigned char* bytes, size_t length);

struct EwfSegmentEnd {
  enum class Kind {
    kDone,      // the last segment file of its set
    kNext,      // another segment file follows
    kCutShort,  // the chain runs past the end of the file
    kDamaged,   // a descriptor fails its checksum or points backwards, or the header is wrong
  };
  Kind kind = Kind::kDamaged;
  uint16_t segmentNumber = 0;  // from the file header (1 for .E01)
};

// Walks the section chain of the segment file at `path` to its last section.
EwfSegmentEnd WalkEwfSegmentFile(const std::filesystem::path& path);

// The name of the segment file after `path` in EWF's naming: E01 ... E99,
// then EAA ... EZZ, FAA ... ZZZ, keeping the case of the extension; empty
// when there is no next name.
std::filesystem::path NextEwfSegmentName(const std::filesystem::path& path);

}  // namespace qm
