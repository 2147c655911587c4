#include "disk/images/ewf_segments.h"

#include <cctype>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/file_handle.h"

namespace qm {

namespace {

constexpr unsigned char kEwf1Signature[8] = {'E', 'V', 'F', 0x09, 0x0d, 0x0a, 0xff, 0x00};
constexpr unsigned char kLogicalSignature[8] = {'L', 'V', 'F', 0x09, 0x0d, 0x0a, 0xff, 0x00};
constexpr unsigned char kEwf2Signature[8] = {'E', 'V', 'F', '2', 0x0d, 0x0a, 0x81, 0x00};

uint32_t Adler32(const unsigned char* bytes, size_t length) {
  uint32_t a = 1, b = 0;
  for (size_t i = 0; i < length; ++i) {
    a = (a + bytes[i]) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

bool ReadAll(const FileHandle& file, uint64_t offset, void* buffer, size_t length) {
  size_t got = 0;
  return file.ReadAt(offset, buffer, length, got) == 0 && got == length;
}

}  // namespace

EwfSignature EwfSignatureOf(const unsigned char* bytes, size_t length) {
  if (length < 8) return EwfSignature::kNone;
  if (std::memcmp(bytes, kEwf1Signature, 8) == 0) return EwfSignature::kEwf1;
  if (std::memcmp(bytes, kLogicalSignature, 8) == 0) return EwfSignature::kLogical;
  if (std::memcmp(bytes, kEwf2Signature, 8) == 0) return EwfSignature::kEwf2;
  return EwfSignature::kNone;
}

EwfSegmentEnd WalkEwfSegmentFile(const std::filesystem::path& path) {
  EwfSegmentEnd end;
  FileHandle file;
  uint64_t fileBytes = 0;
  if (file.OpenReadOnly(path) != 0 || file.Size(fileBytes) != 0) return end;
  unsigned char header[kEwfFileHeaderSize];
  if (!ReadAll(file, 0, header, sizeof header)) {
    end.kind = EwfSegmentEnd::Kind::kCutShort;
    return end;
  }
  // Signature, then 01, the segment number and 00 00.
  if (EwfSignatureOf(header, sizeof header) != EwfSignature::kEwf1 || header[8] != 1) return end;
  end.segmentNumber = Le16(header + 9);
  uint64_t at = kEwfFileHeaderSize;
  // Every step moves forward by at least one descriptor, which bounds the walk.
  for (;;) {
    // type[16], next offset (u64), section size (u64), padding[40], Adler-32.
    unsigned char d[kEwfSectionDescriptorSize];
    if (at > fileBytes || fileBytes - at < sizeof d || !ReadAll(file, at, d, sizeof d)) {
      end.kind = EwfSegmentEnd::Kind::kCutShort;
      return end;
    }
    // A descriptor whose checksum fails cannot be followed; libewf would
    // drop the section and read the chunks it holds as zeros.
    if (Adler32(d, 72) != Le32(d + 72)) {
      end.kind = EwfSegmentEnd::Kind::kDamaged;
      return end;
    }
    const char* type = reinterpret_cast<const char*>(d);
    if (strncmp(type, "done", 16) == 0 || strncmp(type, "next", 16) == 0) {
      end.kind = type[0] == 'd' ? EwfSegmentEnd::Kind::kDone : EwfSegmentEnd::Kind::kNext;
      return end;
    }
    const uint64_t next = Le64(d + 16);
    if (next < at + sizeof d) {
      end.kind = EwfSegmentEnd::Kind::kDamaged;
      return end;
    }
    at = next;
  }
}

std::filesystem::path NextEwfSegmentName(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  if (name.size() < 4 || name[name.size() - 4] != '.') return {};
  char* ext = name.data() + name.size() - 3;
  const bool lower = std::islower(static_cast<unsigned char>(ext[0])) != 0;
  const auto up = [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); };
  char e[3] = {up(ext[0]), up(ext[1]), up(ext[2])};
  if (e[0] < 'A' || e[0] > 'Z') return {};
  const bool digits = std::isdigit(static_cast<unsigned char>(e[1])) && std::isdigit(static_cast<unsigned char>(e[2]));
  if (digits) {
    const int n = (e[1] - '0') * 10 + (e[2] - '0');
    if (n < 99) {
      e[1] = static_cast<char>('0' + (n + 1) / 10);
      e[2] = static_cast<char>('0' + (n + 1) % 10);
    } else {
      e[1] = e[2] = 'A';
    }
  } else {
    for (char c : {e[1], e[2]})
      if (c < 'A' || c > 'Z') return {};
    // Counts in base 26 from the last letter, the first letter included.
    int i = 2;
    while (i >= 0 && e[i] == 'Z') e[i--] = 'A';
    if (i < 0) return {};
    ++e[i];
  }
  for (int i = 0; i < 3; ++i)
    ext[i] = lower ? static_cast<char>(std::tolower(static_cast<unsigned char>(e[i]))) : e[i];
  return path.parent_path() / name;
}

}  // namespace qm
