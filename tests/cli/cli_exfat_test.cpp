// exFAT through the command line as a new user meets it: probe names the
// file system, a quick scan lists the deleted files by name and recovers
// them, and a deep scan keeps those names beside what it carves.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/cli_runner.h"
#include "engines/exfat_test_image.h"
#include "support/jpeg_fixture.h"
#include "support/test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::Cli;
using test::Quote;

TEST(CliExFat, ScanListsDeletedFilesByNameAndRecoversThem) {
  if (!test::ExFatImageBuilder::Available()) GTEST_SKIP() << "mkfs.exfat (exfatprogs) missing";
  test::TempDir dir;
  test::ExFatImageBuilder b(dir / "card.img", 8, 4096);
  ASSERT_TRUE(b.Create());
  const std::string photo = test::JpegLike(20000, 3, {});
  const std::string text = test::MakeContent(5000, 4);
  ASSERT_TRUE(b.MakeFolder("DCIM"));
  ASSERT_TRUE(b.AddFile("DCIM/IMG_0001.jpg", photo));
  ASSERT_TRUE(b.AddFile("Notizen für später.txt", text, "--chain"));
  ASSERT_TRUE(b.AddFile("kept.txt", test::MakeContent(100, 5)));
  ASSERT_TRUE(b.Delete("DCIM"));
  ASSERT_TRUE(b.Delete("Notizen für später.txt"));
  const std::string image = Quote(b.image().string());

  std::string out;
  ASSERT_EQ(Cli("probe " + image, &out), 0) << out;
  EXPECT_NE(out.find("File system: exFAT"), std::string::npos) << out;

  ASSERT_EQ(Cli("list " + image, &out), 0) << out;
  EXPECT_NE(out.find("IMG_0001.jpg"), std::string::npos) << out;
  EXPECT_NE(out.find("Notizen für später.txt"), std::string::npos) << out;
  EXPECT_EQ(out.find("kept.txt"), std::string::npos) << out;

  const fs::path to = dir / "out";
  ASSERT_EQ(Cli("recover -q --keep-paths -o " + Quote(to.string()) + " " + image, &out), 0) << out;
  EXPECT_TRUE(test::ReadBytes(to / "DCIM" / "IMG_0001.jpg") == photo) << out;
  EXPECT_TRUE(test::ReadBytes(to / "Notizen für später.txt") == text) << out;

  const fs::path deep = dir / "deep";
  ASSERT_EQ(Cli("recover -q --deep --keep-paths -o " + Quote(deep.string()) + " " + image, &out),
            0)
      << out;
  EXPECT_TRUE(test::ReadBytes(deep / "DCIM" / "IMG_0001.jpg") == photo) << out;
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// A card formatted again with another cluster size: the deep scan lists its
// old files by name in their folders (the top folder, whose name went with
// the old root, as a lost folder) and recovers them; the photo is not
// listed a second time as a carved file.
TEST(CliExFat, DeepScanOfAReformattedCardRecoversTheOldFilesByName) {
  if (!test::ExFatImageBuilder::Available()) GTEST_SKIP() << "mkfs.exfat (exfatprogs) missing";
  test::TempDir dir;
  test::ExFatImageBuilder b(dir / "card.img", 8, 4096);
  ASSERT_TRUE(b.Create());
  const std::string photo = test::JpegLike(20000, 3, {});
  const std::string text = test::MakeContent(5000, 4);
  // The new volume's first clusters are zeroed by the format: the folders
  // lie past them, after what the card held first.
  ASSERT_TRUE(b.AddFile("older.bin", test::MakeContent(256 << 10, 5)));
  ASSERT_TRUE(b.MakeFolder("DCIM"));
  ASSERT_TRUE(b.MakeFolder("DCIM/100CANON"));
  ASSERT_TRUE(b.MakeFolder("DCIM/101CANON"));
  ASSERT_TRUE(b.AddFile("DCIM/100CANON/IMG_0001.jpg", photo));
  ASSERT_TRUE(b.AddFile("DCIM/101CANON/Notizen für später.txt", text));
  const std::string image = Quote(b.image().string());
  ASSERT_EQ(test::Run("mkfs.exfat -c 32768 " + image + " >/dev/null"), 0);

  std::string out;
  ASSERT_EQ(Cli("scan -q --deep " + image, &out), 0) << out;
  ASSERT_EQ(Cli("list -q --json " + image + " --log last", &out), 0) << out;
  EXPECT_NE(out.find("100CANON/IMG_0001.jpg\""), std::string::npos) << out;
  EXPECT_NE(out.find("101CANON/Notizen für später.txt\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"engineKindName\":\"exfatDeep\""), std::string::npos) << out;

  const fs::path to = dir / "out";
  ASSERT_EQ(Cli("recover -q --keep-paths --log last -o " + Quote(to.string()) + " " + image, &out),
            0)
      << out;
  int photos = 0, texts = 0;
  for (const auto& entry : fs::recursive_directory_iterator(to)) {
    if (!entry.is_regular_file()) continue;
    const std::string bytes = test::ReadBytes(entry.path());
    if (bytes == photo) {
      ++photos;
      EXPECT_EQ(entry.path().parent_path().filename(), "100CANON");
      EXPECT_TRUE(entry.path().parent_path().parent_path().filename().string().starts_with(
          "LostFolder"));
    }
    if (bytes == text) ++texts;
  }
  EXPECT_EQ(photos, 1) << out;
  EXPECT_EQ(texts, 1) << out;
}

}  // namespace
}  // namespace qm
