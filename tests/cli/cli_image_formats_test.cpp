// Images written by other imaging tools, an Expert Witness set made by
// ewfacquire and a raw image cut into pieces by split, scan, list, recover
// and copy exactly as the raw image they were made from.
#include <gtest/gtest.h>

#include <map>

#include "cli/cli_runner.h"
#include "support/foreign_images.h"
#include "support/jpeg_fixture.h"
#include "support/test_support.h"

namespace qm {
namespace {

using test::Cli;
using test::Quote;
using test::TempDir;
namespace fs = std::filesystem;

std::map<std::string, std::string> FilesUnder(const fs::path& folder) {
  std::map<std::string, std::string> files;
  if (!fs::is_directory(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = test::ReadBytes(entry.path());
  return files;
}

class CliImageFormats : public ::testing::Test {
 protected:
  void SetUp() override {
    QM_SKIP_IF_MISSING(test::MissingEwfacquire());
    raw_ = dir_ / "card.img";
    test::FatImageBuilder fat(raw_, 16, 16384, 0, "CARD");
    ASSERT_TRUE(fat.Create());
    photo_ = test::JpegLike(70000, 1);
    ASSERT_TRUE(fat.AddFile("DCIM/Beach.jpg", photo_));
    ASSERT_TRUE(fat.AddFile("Documents/Tax return.pdf", "%PDF-1.4\n" + test::MakeContent(300000, 2)));
    ASSERT_TRUE(fat.AddFile("Documents/keep.txt", "still here"));
    ASSERT_TRUE(fat.Delete("DCIM/Beach.jpg"));
    ASSERT_TRUE(fat.Delete("Documents/Tax return.pdf"));
    fs::create_directories(dir_ / "ewf");
    // Stored chunks in segment files of 4 MiB: five of them.
    e01_ = test::MakeEwfImage(raw_, dir_ / "ewf" / "card", 4 << 20);
    ASSERT_TRUE(fs::exists(dir_ / "ewf" / "card.E05"));
    fs::create_directories(dir_ / "split");
    fs::copy_file(raw_, dir_ / "split" / "card.img");
    // Pieces that end inside sectors.
    const auto pieces = test::SplitImage(dir_ / "split" / "card.img", 5000000);
    ASSERT_EQ(pieces.size(), 4u);
    fs::remove(dir_ / "split" / "card.img");
    split_ = pieces[0];
  }

  // The listing of a source, and what recovering it writes.
  void ScanListRecover(const fs::path& source, const std::string& mode, std::string& listing,
                       std::map<std::string, std::string>& recovered) {
    std::string out;
    ASSERT_EQ(Cli("scan " + Quote(source.string()) + mode + " --quiet", &out), 0) << out;
    ASSERT_EQ(Cli("list " + Quote(source.string()) + mode + " --log last --json --quiet", &listing), 0) << listing;
    const fs::path dest = dir_ / ("out-" + source.filename().string() + mode);
    ASSERT_EQ(Cli("recover " + Quote(source.string()) + mode + " --log last --out " + Quote(dest.string()) +
                      " --keep-paths --quiet",
                  &out),
              0)
        << out;
    recovered = FilesUnder(dest);
  }

  TempDir dir_;
  fs::path raw_, e01_, split_;
  std::string photo_;
};

TEST_F(CliImageFormats, AnE01AndASplitImageScanAndRecoverExactlyAsTheRawImage) {
  for (const std::string mode : {"", " --deep"}) {
    SCOPED_TRACE(mode.empty() ? "quick scan" : "deep scan");
    std::string rawListing;
    std::map<std::string, std::string> rawFiles;
    ScanListRecover(raw_, mode, rawListing, rawFiles);
    ASSERT_NE(rawListing.find("Beach.jpg"), std::string::npos) << rawListing;
    bool photoRecovered = false;
    for (const auto& [name, bytes] : rawFiles) photoRecovered |= bytes == photo_;
    EXPECT_TRUE(photoRecovered);
    for (const fs::path& other : {e01_, split_}) {
      SCOPED_TRACE(other.filename().string());
      std::string listing;
      std::map<std::string, std::string> files;
      ScanListRecover(other, mode, listing, files);
      EXPECT_EQ(listing, rawListing);
      EXPECT_TRUE(files == rawFiles) << files.size() << " files recovered, from the raw image " << rawFiles.size();
    }
  }
}

TEST_F(CliImageFormats, ProbeSizesAndImageCopyGoByTheDiskInside) {
  std::string out;
  ASSERT_EQ(Cli("probe " + Quote(e01_.string()), &out), 0) << out;
  EXPECT_NE(out.find("Image format: Expert Witness (E01), 5 segment files"), std::string::npos) << out;
  EXPECT_NE(out.find("File system: FAT"), std::string::npos) << out;
  EXPECT_NE(out.find("Size: 16777216 bytes"), std::string::npos) << out;
  ASSERT_EQ(Cli("probe " + Quote(split_.string()), &out), 0) << out;
  EXPECT_NE(out.find("Size: 16777216 bytes"), std::string::npos) << out;

  for (const fs::path& source : {e01_, split_}) {
    const fs::path copy = dir_ / (source.filename().string() + ".copy");
    ASSERT_EQ(Cli("image " + Quote(source.string()) + " --out " + Quote(copy.string()) + " --quiet", &out), 0) << out;
    EXPECT_TRUE(test::ReadBytes(copy) == test::ReadBytes(raw_)) << source;
  }
  // Not even --force writes over a segment file of the image being copied.
  const std::string e02 = (dir_ / "ewf" / "card.E02").string();
  const std::string before = test::ReadBytes(e02);
  EXPECT_EQ(Cli("image " + Quote(e01_.string()) + " --out " + Quote(e02) + " --force --quiet", &out), 1) << out;
  EXPECT_NE(out.find("card.E02 is one of the files of the image"), std::string::npos) << out;
  EXPECT_TRUE(test::ReadBytes(e02) == before);
}

// A kept scan is not reused once a later file of the set has changed.
TEST_F(CliImageFormats, AKeptScanOfASetIsRefusedWhenALaterFileChanged) {
  for (const fs::path& source : {e01_, split_}) {
    SCOPED_TRACE(source.filename().string());
    std::string out;
    ASSERT_EQ(Cli("scan " + Quote(source.string()) + " --quiet", &out), 0) << out;
    ASSERT_EQ(Cli("list " + Quote(source.string()) + " --log last --quiet", &out), 0) << out;
    const fs::path later = source.parent_path() / (source.extension() == ".E01" ? "card.E05" : "card.img.004");
    std::string bytes = test::ReadBytes(later);
    bytes.push_back('\0');
    test::WriteBytes(later, bytes);
    EXPECT_EQ(Cli("list " + Quote(source.string()) + " --log last --quiet", &out), 1) << out;
    EXPECT_NE(out.find("there is no kept scan of"), std::string::npos) << out;
  }
}

TEST_F(CliImageFormats, ABrokenSetIsNamedWithWhatToDo) {
  std::string out;
  fs::rename(dir_ / "ewf" / "card.E03", dir_ / "card.E03");
  EXPECT_EQ(Cli("scan " + Quote(e01_.string()) + " --quiet", &out), 1) << out;
  EXPECT_NE(out.find("goes on in " + (dir_ / "ewf" / "card.E03").string() + ", which is missing"), std::string::npos)
      << out;
  fs::rename(dir_ / "card.E03", dir_ / "ewf" / "card.E03");
  fs::resize_file(dir_ / "ewf" / "card.E02", 1000000);
  EXPECT_EQ(Cli("list " + Quote(e01_.string()) + " --quiet", &out), 1) << out;
  EXPECT_NE(out.find("card.E02 is cut short"), std::string::npos) << out;
  EXPECT_NE(out.find("ewfverify"), std::string::npos) << out;

  fs::remove(split_.parent_path() / "card.img.002");
  EXPECT_EQ(Cli("scan " + Quote(split_.string()) + " --quiet", &out), 1) << out;
  EXPECT_NE(out.find("lacks its piece " + (split_.parent_path() / "card.img.002").string()), std::string::npos)
      << out;
}

}  // namespace
}  // namespace qm
