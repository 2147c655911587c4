// exFAT on-disk structures: the boot region check that classifies a volume,
// the entry set checks that decide what a deleted file is, and timestamps.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engines/engine_test_context.h"
#include "engines/exfat/exfat_boot_sector.h"
#include "engines/exfat/exfat_entry_set.h"
#include "engines/exfat/fast_exfat_recovery.h"
#include "engines/volume_classifier.h"
#include "exfat_test_image.h"
#include "platform/filetime.h"
#include "platform/text.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// ---- Boot region ------------------------------------------------------

class ExFatBootRegion : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::ExFatImageBuilder::Available()) GTEST_SKIP() << "mkfs.exfat (exfatprogs) missing";
    test::ExFatImageBuilder b(dir_ / "vol.img", 8, 4096);
    ASSERT_TRUE(b.Create());
    image_ = test::ReadBytes(b.image());
    ASSERT_GE(image_.size(), kClassifyBytes);
  }
  VolumeKind Classify(const std::string& bytes) const {
    return ClassifyVolume(reinterpret_cast<const uint8_t*>(bytes.data()), kClassifyBytes);
  }
  test::TempDir dir_;
  std::string image_;
};

TEST_F(ExFatBootRegion, ChecksumDecidesAndTheBackupStandsIn) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> change;
    VolumeKind expected;
  };
  const std::vector<Case> cases = {
      {"as formatted", [](std::string&) {}, VolumeKind::kExFat},
      // The flags and the percentage in use change while mounted; the
      // checksum leaves them out.
      {"volume flags and percent in use changed",
       [](std::string& d) { d[106] ^= 0x02, d[112] = 42; }, VolumeKind::kExFat},
      {"an extended boot sector changed, the backup intact",
       [](std::string& d) { d[3 * 512 + 7] ^= 0x55; }, VolumeKind::kExFat},
      {"both regions changed",
       [](std::string& d) { d[3 * 512 + 7] ^= 0x55, d[15 * 512 + 7] ^= 0x55; },
       VolumeKind::kUnknown},
      {"the name alone",
       [](std::string& d) {
         std::string blank(kClassifyBytes, '\0');
         std::memcpy(&blank[3], "EXFAT   ", 8);
         blank[510] = 0x55, blank[511] = static_cast<char>(0xAA);
         d.replace(0, kClassifyBytes, blank);
       },
       VolumeKind::kUnknown},
      {"a FAT field filled in", [](std::string& d) { d[13] = 8; }, VolumeKind::kUnknown},
      {"cluster count past the volume",
       [](std::string& d) { d[95] = 0x7F; }, VolumeKind::kUnknown},
      {"root cluster outside the heap",
       [](std::string& d) { std::memset(&d[96], 0xFF, 4); }, VolumeKind::kUnknown},
  };
  for (const Case& c : cases) {
    std::string bytes = image_.substr(0, kClassifyBytes);
    c.change(bytes);
    EXPECT_EQ(Classify(bytes), c.expected) << c.what;
  }
  EXPECT_STREQ(VolumeKindName(VolumeKind::kExFat), "exFAT");
}

TEST_F(ExFatBootRegion, EngineReadsTheBackupWhenTheBootSectorIsGone) {
  std::string bytes = image_;
  std::memset(bytes.data(), 0, 512);
  const fs::path path = dir_ / "wiped.img";
  test::WriteBytes(path, bytes);
  EXPECT_EQ(ClassifyVolume(reinterpret_cast<const uint8_t*>(bytes.data()), kClassifyBytes),
            VolumeKind::kUnknown);
  CFastExFatRecovery engine;
  engine.SetContext(test::TestContext());
  ASSERT_EQ(engine.OpenImage(path.string(), 1), 0);
  EXPECT_TRUE(engine.volume().usedBackupBoot());
  ASSERT_EQ(engine.ScanWarnings().size(), 1u);
  EXPECT_NE(engine.ScanWarnings()[0].find("backup"), std::string::npos);

  std::memset(bytes.data() + 12 * 512, 0, 512);
  test::WriteBytes(path, bytes);
  CFastExFatRecovery none;
  none.SetContext(test::TestContext());
  EXPECT_NE(none.OpenImage(path.string(), 1), 0);
}

// ---- Entry sets -------------------------------------------------------

// A file's entry set as a driver writes it: in use, checksum set.
std::vector<uint8_t> MakeSet(const std::u16string& name, uint64_t size = 5000) {
  const uint32_t nameEntries = static_cast<uint32_t>((name.size() + 14) / 15);
  std::vector<uint8_t> set((2 + nameEntries) * kExFatEntryBytes, 0);
  set[0] = kExFatFileEntry;
  set[1] = static_cast<uint8_t>(1 + nameEntries);
  set[4] = 0x20;
  uint8_t* stream = &set[32];
  stream[0] = kExFatStreamEntry;
  stream[1] = 0x03;
  stream[3] = static_cast<uint8_t>(name.size());
  for (int i = 0; i < 8; ++i) stream[8 + i] = stream[24 + i] = static_cast<uint8_t>(size >> (8 * i));
  stream[20] = 9;
  for (size_t i = 0; i < name.size(); ++i) {
    uint8_t* e = &set[(2 + i / 15) * 32];
    e[0] = kExFatNameEntry;
    e[2 + (i % 15) * 2] = name[i] & 0xFF;
    e[3 + (i % 15) * 2] = name[i] >> 8;
  }
  return set;
}

void Seal(std::vector<uint8_t>& set, uint32_t entries) {
  const uint16_t sum = ExFatSetChecksum(set.data(), entries);
  set[2] = sum & 0xFF;
  set[3] = sum >> 8;
}

void Delete(std::vector<uint8_t>& set) {
  for (size_t i = 0; i < set.size(); i += 32) set[i] &= 0x7F;
}

TEST(ExFatEntrySetTest, DeletedSetKeepsItsChecksumNameAndSize) {
  const std::u16string name = u"Ünïcödé ελληνικά 日本語 and a name over two entries.jpg";
  auto set = MakeSet(name, 123456);
  Seal(set, static_cast<uint32_t>(set.size() / 32));
  Delete(set);
  ExFatEntrySet parsed;
  ASSERT_EQ(ParseExFatEntrySet(set.data(), set.size(), parsed), ExFatSetFault::kNone);
  EXPECT_TRUE(parsed.deleted);
  EXPECT_EQ(parsed.name, Utf16ToUtf8(name));
  EXPECT_EQ(parsed.dataLength, 123456u);
  EXPECT_EQ(parsed.firstCluster, 9u);
  EXPECT_TRUE(parsed.noFatChain);
  EXPECT_EQ(parsed.entries, set.size() / 32);
}

TEST(ExFatEntrySetTest, DamagedSetsAreRefused) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
    bool reseal;  // the checksum is made to fit the change
    ExFatSetFault expected;
  };
  const std::vector<Case> cases = {
      {"a name unit changed", [](auto& s) { s[70] ^= 1; }, false, ExFatSetFault::kBadChecksum},
      {"the size changed", [](auto& s) { s[32 + 24] ^= 1; }, false, ExFatSetFault::kBadChecksum},
      {"no File entry first", [](auto& s) { s[0] = 0x83; }, true, ExFatSetFault::kNotAFileEntry},
      {"one secondary entry", [](auto& s) { s[1] = 1; }, true, ExFatSetFault::kBadSecondaryCount},
      {"19 secondary entries", [](auto& s) { s[1] = 19; }, true,
       ExFatSetFault::kBadSecondaryCount},
      {"longer than the bytes there", [](auto& s) { s[1] = 6; }, false, ExFatSetFault::kTruncated},
      {"name length 0", [](auto& s) { s[32 + 3] = 0; }, true, ExFatSetFault::kBadNameLength},
      {"name longer than its entries", [](auto& s) { s[32 + 3] = 31; }, true,
       ExFatSetFault::kBadNameLength},
      {"Stream entry missing", [](auto& s) { s[32] = kExFatNameEntry; }, true,
       ExFatSetFault::kBadEntryOrder},
      {"a foreign entry inside", [](auto& s) { s[64] = 0x85; }, true,
       ExFatSetFault::kBadEntryOrder},
      {"in use and deleted entries mixed", [](auto& s) { s[64] &= 0x7F; }, true,
       ExFatSetFault::kMixedInUse},
      {"valid length beyond the size", [](auto& s) { s[32 + 8 + 4] = 1; }, true,
       ExFatSetFault::kBadSize},
  };
  for (const Case& c : cases) {
    auto set = MakeSet(u"twenty units of name", 4000);  // two name entries
    Seal(set, 4);
    c.change(set);
    if (c.reseal) Seal(set, 4);
    ExFatEntrySet parsed;
    EXPECT_EQ(ParseExFatEntrySet(set.data(), set.size(), parsed), c.expected) << c.what;
  }
}

TEST(ExFatEntrySetTest, TimesKeepTheirHundredthsAndOffsets) {
  // 2023-05-17 13:45:10.
  const uint32_t stamp = (43u << 25) | (5u << 21) | (17u << 16) | (13u << 11) | (45u << 5) | 5u;
  struct Case {
    uint8_t tenMs;
    uint8_t offset;
    CivilTime utc;
  };
  const std::vector<Case> cases = {
      {0, 0x00, {2023, 5, 17, 13, 45, 10, 0}},          // no offset: the time as it stands
      {37, 0x80 | 8, {2023, 5, 17, 11, 45, 10, 370}},   // UTC+02:00
      {199, 0x80 | (0x80 - 20), {2023, 5, 17, 18, 45, 11, 990}},  // UTC-05:00, 1.99 s more
      {200, 0x80, {2023, 5, 17, 13, 45, 10, 0}},        // an increment out of range is dropped
  };
  for (const Case& c : cases) {
    uint64_t expected = 0;
    ASSERT_TRUE(CivilToFileTime(c.utc, expected));
    EXPECT_EQ(ExFatTimeToFileTime(stamp, c.tenMs, c.offset), expected)
        << int{c.tenMs} << " " << int{c.offset};
  }
  EXPECT_EQ(ExFatTimeToFileTime(0, 0, 0), 0u);
  EXPECT_EQ(ExFatTimeToFileTime(stamp & ~(0xFu << 21), 0, 0), 0u);  // month 0
}

}  // namespace
}  // namespace qm
