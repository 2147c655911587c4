// Deleted entries that claim more than their volume holds: a FAT32 image
// made with mkfs.fat and mtools, its deleted entries then edited as a
// damaged or hostile image has them (4 GiB sizes, chains that loop or are
// gone). Listing shows sizes that can exist, marked; recovery writes no more
// than the image holds.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "cli/cli_runner.h"
#include "engines/fat_test_image.h"
#include "support/test_support.h"

namespace qm {
namespace {

using test::Cli;
using test::Quote;
using test::TempDir;
namespace fs = std::filesystem;

constexpr int kFiles = 10;
constexpr uint32_t kLoopClusters = 8;

struct Case {
  const char* name;
  bool loops;        // each chain runs through kLoopClusters clusters and back to its first
  bool deepEngine;   // the root cluster is damaged, so the deep FAT engine reads the folders
};

class CliImpossibleSizes : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    image_ = dir_ / "hostile.img";
    test::FatImageBuilder fat(image_, 32, 40 * 1024, 1);
    ASSERT_TRUE(fat.Create());
    for (int i = 0; i < kFiles; ++i) {
      files_.push_back(test::MakeContent(100 * 1024 + i * 777, 40 + i));
      ASSERT_TRUE(fat.AddFile("f" + std::to_string(i) + ".bin", files_.back()));
    }
    for (int i = 0; i < kFiles; ++i) ASSERT_TRUE(fat.Delete("f" + std::to_string(i) + ".bin"));

    test::FatTestImage image(image_);
    ASSERT_TRUE(image.ok());
    for (int i = 0; i < kFiles; ++i) {
      const size_t entry = image.FindEntry("\xE5" + std::to_string(i) + "      BIN");
      ASSERT_NE(entry, std::string::npos) << i;
      for (int b = 0; b < 4; ++b) image.Byte(entry + 28 + b) = 0xFF;
      const uint32_t first = image.EntryCluster(entry);
      if (GetParam().loops)
        for (uint32_t k = 0; k < kLoopClusters; ++k)
          image.SetFat(first + k, k + 1 < kLoopClusters ? first + k + 1 : first);
    }
    if (GetParam().deepEngine) {
      // Both boot sectors name a root cluster that cannot be: no quick scan
      // reads the folders, the deep scan's own parsing does.
      for (size_t boot : {size_t{0}, size_t{6 * 512}})
        for (int b = 0; b < 4; ++b) image.Byte(boot + 44 + b) = b == 3 ? 0x0F : 0xF0;
    }
    image.Save();
    imageBytes_ = fs::file_size(image_);
  }

  std::string ScanArgs() const {
    return GetParam().deepEngine ? " --deep --no-resume --whole --include-damaged" : " --include-damaged";
  }

  TempDir dir_;
  fs::path image_;
  uint64_t imageBytes_ = 0;
  std::vector<std::string> files_;
};

uint64_t BytesUnder(const fs::path& folder) {
  uint64_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) total += entry.file_size();
  return total;
}

TEST_P(CliImpossibleSizes, SizesAreCutAndMarkedAndRecoveryWritesNoMoreThanTheImage) {
  const fs::path out = dir_ / "out";
  std::string said;
  EXPECT_EQ(Cli("recover " + Quote(image_.string()) + ScanArgs() + " --out " + Quote(out.string()) +
                    " --quiet",
                &said),
            1)
      << said;
  EXPECT_NE(said.find("Recovered 0 files"), std::string::npos) << said;
  EXPECT_NE(said.find("; 10 failed"), std::string::npos) << said;
  EXPECT_LE(BytesUnder(out), imageBytes_);

  // What was kept is each file's own beginning, never another file's bytes.
  for (int i = 0; i < kFiles; ++i) {
    const fs::path partial = out / "others" / ("!" + std::to_string(i) + ".bin.partial");
    ASSERT_TRUE(fs::exists(partial)) << partial << "\n" << said;
    const std::string kept = test::ReadBytes(partial);
    const size_t compared = std::min(kept.size(), files_[i].size());
    EXPECT_EQ(kept.compare(0, compared, files_[i], 0, compared), 0) << partial << " differs";
    if (GetParam().loops) {
      // The file ends where its chain comes back on itself.
      EXPECT_EQ(kept.size(), kLoopClusters * 512) << partial;
    } else {
      EXPECT_GE(kept.size(), files_[i].size()) << partial;
    }
  }

  const std::string log = GetParam().deepEngine ? " --log last" : "";
  ASSERT_EQ(Cli("list " + Quote(image_.string()) + log + " --json --include-damaged", &said), 0)
      << said;
  const std::regex fileLine("\"size\":([0-9]+),\"isDirectory\":false.*\"contentOk\":([a-z]+).*"
                            "\"sizeCut\":([a-z]+)");
  int files = 0;
  std::istringstream lines(said);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, fileLine)) continue;
    ++files;
    EXPECT_LE(std::stoull(m[1]), imageBytes_) << line;
    EXPECT_EQ(m[2], "false") << line;
    EXPECT_EQ(m[3], "true") << line;
  }
  EXPECT_EQ(files, kFiles) << said;
}

INSTANTIATE_TEST_SUITE_P(Images, CliImpossibleSizes,
                         ::testing::Values(Case{"ChainsCleared", false, false},
                                           Case{"ChainsLoop", true, false},
                                           Case{"ChainsClearedRootGone", false, true},
                                           Case{"ChainsLoopRootGone", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm
