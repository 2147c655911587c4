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
