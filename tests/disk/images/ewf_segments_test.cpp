#include "disk/images/ewf_segments.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

TEST(EwfSegments, NextSegmentNamesFollowEwfNaming) {
  const struct {
    const char* name;
    const char* next;
  } cases[] = {
      {"/cases/disk.E01", "/cases/disk.E02"}, {"disk.E09", "disk.E10"}, {"disk.E99", "disk.EAA"},
      {"disk.EAZ", "disk.EBA"},               {"disk.EZZ", "disk.FAA"}, {"disk.e41", "disk.e42"},
      {"disk.s01", "disk.s02"},               {"disk.ZZZ", ""},         {"E01", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NextEwfSegmentName(c.name), fs::path(c.next)) << c.name;
}

// A segment file: the file header, then sections chained by their
// descriptors' next offsets.
std::string Segment(uint16_t number, const std::vector<std::pair<std::string, uint64_t>>& sections,
                    const char* signature = "EVF\x09\x0d\x0a\xff") {
  std::string bytes(signature, 7);
  bytes += '\0';
  bytes += '\1';
  bytes += static_cast<char>(number & 0xff);
  bytes += static_cast<char>(number >> 8);
  bytes += std::string(2, '\0');
  for (const auto& [type, next] : sections) {
    std::string d(kEwfSectionDescriptorSize, '\0');
    std::memcpy(d.data(), type.data(), std::min<size_t>(type.size(), 16));
    for (int i = 0; i < 8; ++i) d[16 + i] = static_cast<char>(next >> (8 * i));
    // Adler-32 of the first 72 bytes.
    uint32_t a = 1, b = 0;
    for (int i = 0; i < 72; ++i) {
      a = (a + static_cast<unsigned char>(d[i])) % 65521;
      b = (b + a) % 65521;
    }
    const uint32_t sum = b << 16 | a;
    for (int i = 0; i < 4; ++i) d[72 + i] = static_cast<char>(sum >> (8 * i));
    bytes += d;
    // Each section's body fills the room up to the next descriptor.
    if (next > bytes.size()) bytes += std::string(next - bytes.size(), 'x');
  }
  return bytes;
}

TEST(EwfSegments, TheWalkFindsTheLastSectionOrWhereTheChainBreaks) {
  using Kind = EwfSegmentEnd::Kind;
  const uint64_t second = 13 + 76 + 100;
  const uint64_t third = second + 76 + 10;
  const struct {
    const char* what;
    std::string bytes;
    Kind kind;
  } cases[] = {
      {"last segment", Segment(3, {{"header", second}, {"volume", third}, {"done", third}}), Kind::kDone},
      {"more follow", Segment(1, {{"header", second}, {"next", second}}), Kind::kNext},
      {"cut inside a section", Segment(1, {{"header", second}, {"sectors", 1 << 20}}), Kind::kCutShort},
      {"cut inside the header", Segment(1, {}).substr(0, 9), Kind::kCutShort},
      {"no section at all", Segment(1, {}), Kind::kCutShort},
      {"points back", Segment(1, {{"header", second}, {"table", 13}}), Kind::kDamaged},
      {"descriptor checksum fails",
       [&] {
         std::string bytes = Segment(1, {{"header", second}, {"done", second}});
         bytes[13 + 40] ^= 1;  // padding of the first descriptor
         return bytes;
       }(),
       Kind::kDamaged},
      {"points at itself", Segment(1, {{"header", 13}}), Kind::kDamaged},
      {"logical evidence", Segment(1, {{"done", 13}}, "LVF\x09\x0d\x0a\xff"), Kind::kDamaged},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    test::WriteBytes(dir / "x.E01", c.bytes);
    const EwfSegmentEnd end = WalkEwfSegmentFile(dir / "x.E01");
    EXPECT_EQ(end.kind, c.kind) << c.what;
    if (c.kind == Kind::kDone) {
      EXPECT_EQ(end.segmentNumber, 3) << c.what;
    }
  }
}

}  // namespace
}  // namespace qm
