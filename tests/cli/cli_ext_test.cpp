// ext4 through the command line as a new user meets it: probe names the
// file system, a quick scan lists the deleted files by name, marks the one
// whose blocks are gone, recovers the rest, and a deep scan of the same
// image runs over the free blocks.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/cli_runner.h"
#include "engines/ext_test_image.h"
#include "support/test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::Cli;
using test::Quote;

TEST(CliExt, ScanListsDeletedFilesByNameAndRecoversThem) {
  if (!test::ExtImageBuilder::Available()) GTEST_SKIP() << "e2fsprogs missing";
  test::TempDir dir;
  test::ExtImageBuilder b(dir / "home.img", 8, "mkfs.ext4");
  const std::string text = test::MakeContent(5000, 4);
  const std::string code = test::MakeContent(20000, 5);
  b.AddFile("projects/Notizen für später.txt", text);
  b.AddFile("projects/src/main.cpp", code);
  b.AddFile("emptied.bin", test::MakeContent(3000, 6));
  b.AddFile("kept.txt", test::MakeContent(100, 7));
  ASSERT_TRUE(b.Create());
  const uint32_t emptied = b.Inode("emptied.bin");
  for (const char* path : {"projects/Notizen für später.txt", "projects/src/main.cpp",
                           "emptied.bin"})
    ASSERT_TRUE(b.Delete(path));
  ASSERT_TRUE(b.ClearBlocks(emptied, true));
  const std::string image = Quote(b.image().string());

  std::string out;
  ASSERT_EQ(Cli("probe " + image, &out), 0) << out;
  EXPECT_NE(out.find("File system: EXT"), std::string::npos) << out;

  ASSERT_EQ(Cli("list " + image, &out), 0) << out;
  EXPECT_NE(out.find("Notizen für später.txt"), std::string::npos) << out;
  EXPECT_NE(out.find("main.cpp"), std::string::npos) << out;
  EXPECT_NE(out.find("emptied.bin  0 B"), std::string::npos) << out;
  EXPECT_NE(out.find("[damaged]"), std::string::npos) << out;
  EXPECT_EQ(out.find("kept.txt"), std::string::npos) << out;

  const fs::path to = dir / "out";
  ASSERT_EQ(Cli("recover -q --keep-paths -o " + Quote(to.string()) + " " + image, &out), 0) << out;
  EXPECT_TRUE(test::ReadBytes(to / "projects" / "Notizen für später.txt") == text) << out;
  EXPECT_TRUE(test::ReadBytes(to / "projects" / "src" / "main.cpp") == code) << out;

  EXPECT_EQ(Cli("scan -q --deep " + image, &out), 0) << out;
  EXPECT_EQ(out.find("warning:"), std::string::npos) << out;
}

}  // namespace
}  // namespace qm
