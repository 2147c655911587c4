#include "disk/rescue/rescue_map.h"

#include <gtest/gtest.h>

#include "disk/sector_source.h"
#include "platform/errors.h"
#include "support/test_support.h"

namespace qm::rescue {
namespace {

using B = BlockStatus;

TEST(RescueMap, SettingRangesSplitsAndJoinsBlocks) {
  RescueMap map(0x10000);
  map.Set(0x1000, 0x1000, B::kFinished);
  map.Set(0x3000, 0x1000, B::kFinished);
  map.Set(0x2000, 0x1000, B::kFinished);  // fills the gap: one block
  map.Set(0x2800, 0x200, B::kBadSector);  // splits it again
  map.Set(0xFE00, 0x10000, B::kNonTrimmed);  // cut at the end
  EXPECT_EQ(map.Blocks(), (std::vector<MapBlock>{{0, 0x1000, B::kNonTried},
                                                  {0x1000, 0x1800, B::kFinished},
                                                  {0x2800, 0x200, B::kBadSector},
                                                  {0x2A00, 0x1600, B::kFinished},
                                                  {0x4000, 0xBE00, B::kNonTried},
                                                  {0xFE00, 0x200, B::kNonTrimmed}}));
  EXPECT_EQ(map.BytesWith(B::kFinished), 0x2E00u);
  MapBlock b;
  ASSERT_TRUE(map.FindFrom(0x800, B::kNonTried, b));
  EXPECT_EQ(b, (MapBlock{0x800, 0x800, B::kNonTried}));
  ASSERT_TRUE(map.FindFrom(0x1000, B::kNonTried, b));
  EXPECT_EQ(b.pos, 0x4000u);
  ASSERT_TRUE(map.FindBefore(0x5000, B::kNonTried, b));
  EXPECT_EQ(b, (MapBlock{0x4000, 0x1000, B::kNonTried}));
  ASSERT_TRUE(map.FindBefore(0x4000, B::kNonTried, b));
  EXPECT_EQ(b, (MapBlock{0, 0x1000, B::kNonTried}));
  EXPECT_FALSE(map.FindFrom(0x1000, B::kNonScraped, b));
}

TEST(RescueMap, ReadsWhatItWritesAndWhatGnuDdrescueWrites) {
  RescueMap map(0x8000);
  map.Set(0, 0x3000, B::kFinished);
  map.Set(0x3000, 0x200, B::kBadSector);
  map.Set(0x3200, 0xE00, B::kNonScraped);
  map.currentPos = 0x3200;
  map.phase = Phase::kScraping;
  map.pass = 1;
  RescueMap back;
  std::string error;
  ASSERT_TRUE(RescueMap::Parse(map.Format("quillmark-cli image /dev/sdb"), back, error)) << error;
  EXPECT_EQ(back.Blocks(), map.Blocks());
  EXPECT_EQ(back.currentPos, 0x3200u);
  EXPECT_EQ(back.phase, Phase::kScraping);

  // Written by ddrescue 1.2x, with decimal numbers and an older status line.
  const std::string theirs =
      "# Mapfile. Created by GNU ddrescue version 1.27\n"
      "# Command line: ddrescue /dev/sdb disk.img disk.map\n"
      "# current_pos  current_status  current_pass\n"
      "0x00010000     *               1\n"
      "#      pos        size  status\n"
      "0x00000000  0x00010000  +\n"
      "0x00010000  0x00000400  *\n"
      "   69632  2048  ?\n";
  ASSERT_TRUE(RescueMap::Parse(theirs, back, error)) << error;
  EXPECT_EQ(back.size(), 0x11000u + 2048);
  EXPECT_EQ(back.phase, Phase::kTrimming);
  EXPECT_EQ(back.BlocksWith(B::kNonTrimmed), (std::vector<MapBlock>{{0x10000, 0x400, B::kNonTrimmed}}));
  // The gap between blocks was not asked for: not tried.
  EXPECT_EQ(back.BlockAt(0x10800).status, B::kNonTried);
  ASSERT_TRUE(RescueMap::Parse("0x0 ?\n", back, error)) << error;
  EXPECT_EQ(back.size(), 0u);
  // What lies before the image's start is left out.
  ASSERT_TRUE(RescueMap::Parse("# Image starts at input position 0x1000\n0x1200 / 1\n"
                               "0x0 0x1000 ?\n0x1000 0x200 +\n0x1200 0x200 /\n",
                               back, error))
      << error;
  EXPECT_EQ(back.Blocks(), (std::vector<MapBlock>{{0, 0x200, B::kFinished}, {0x200, 0x200, B::kNonScraped}}));
  EXPECT_EQ(back.currentPos, 0x200u);

  // Broken maps are refused with the line that is wrong.
  for (const char* text : {"", "# only comments\n", "0x0 ? 1\n0x0 0x200 x\n",
                           "0x0 ? 1\n0x200 0x200 +\n0x0 0x200 +\n", "0x0 ? 1\n0x0 0 +\n",
                           "0x0 ? 1\n0xFFFFFFFFFFFFFFFF 0x2 +\n", "zz ? 1\n", "0x0 ? 1\n-5 5 +\n",
                           "# Image starts at input position 0x4000\n0x0 ? 1\n0x0 0x200 +\n"}) {
    error.clear();
    EXPECT_FALSE(RescueMap::Parse(text, back, error)) << text;
    EXPECT_FALSE(error.empty());
  }
}

TEST(RescueMap, SavedMapsReadBackAndGnuDdrescuelogAcceptsThem) {
  test::TempDir dir;
  RescueMap map(0x100000);
  map.Set(0, 0x80000, B::kFinished);
  map.Set(0x80000, 0x400, B::kBadSector);
  map.Set(0x80400, 0x7FC00, B::kFinished);
  map.phase = Phase::kFinished;
  // The copy of a partition starting 64 KiB into its disk.
  map.origin = 0x10000;
  const auto path = dir / "disk.img.map";
  test::WriteBytes(path, "an older map");
  ASSERT_EQ(map.Save(path, "test"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "disk.img.map.new"));
  RescueMap back;
  std::string error;
  ASSERT_EQ(RescueMap::Load(path, back, error), 0) << error;
  EXPECT_EQ(back.Blocks(), map.Blocks());
  EXPECT_EQ(back.origin, 0x10000u);
  EXPECT_EQ(RescueMap::Load(dir / "none.map", back, error), 2);

  if (!test::HaveTool("ddrescuelog")) GTEST_SKIP() << "needs ddrescuelog (gddrescue)";
  std::string out;
  ASSERT_EQ(test::Run("ddrescuelog -l- " + test::Quote(path.string()), &out), 0) << out;
  // ddrescue counts from the start of the disk.
  EXPECT_EQ(out, "1152\n1153\n");
  ASSERT_EQ(test::Run("ddrescuelog -t " + test::Quote(path.string()), &out), 0) << out;
  EXPECT_NE(out.find("bad-sector"), std::string::npos) << out;
}

// An image opened for scanning reads the ranges its map does not call
// finished as unreadable sectors; a file beside it that is no map changes
// nothing.
TEST(ImageMap, AnImagesUnfinishedRangesReadAsUnreadable) {
  test::TempDir dir;
  test::WriteBytes(dir / "disk.img", test::MakeContent(64 * 512, 8));
  const std::string map =
      "0x0 + 1\n0x0 0x1000 +\n0x1000 0x200 -\n0x1200 0x2000 +\n0x3200 0x400 /\n"
      "0x3600 0x4A00 +\n";
  struct Case {
    const char* file;
    std::string text;
    std::vector<SectorRange> unreadable;
  } cases[] = {
      {"disk.img.map", map, {{8, 1}, {25, 2}}},
      {"disk.map", map, {{8, 1}, {25, 2}}},
      {"disk.map", "level: 3\nspawn 0 0\n", {}},
      {"other.map", map, {}},
  };
  for (const Case& c : cases) {
    test::WriteBytes(dir / c.file, c.text);
    SectorSource source;
    ASSERT_EQ(source.OpenImageSource(dir / "disk.img"), 0);
    EXPECT_EQ(source.KnownUnreadable(), c.unreadable) << c.file;
    std::string buffer(64 * 512, '\0');
    uint32_t got = 0;
    const int rc = source.ReadSectors(64, buffer.data(), 0, 512, &got);
    EXPECT_EQ(rc, c.unreadable.empty() ? 0 : err::kReadFault) << c.file;
    EXPECT_EQ(got, c.unreadable.empty() ? 64u : 8u) << c.file;
    std::filesystem::remove(dir / c.file);
  }
}

}  // namespace
}  // namespace qm::rescue
