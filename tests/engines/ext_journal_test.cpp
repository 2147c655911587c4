// Files deleted from a mounted ext4 volume as a user deletes them: the
// kernel cuts their extents and wipes their names in the directory, so
// only the journal's older copies of directory and inode-table blocks still
// tell them. What comes back is compared with extundelete and ext4magic on
// the same image.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "engines/engine_factory.h"
#include "engines/engine_test_context.h"
#include "engines/ext/fast_ext_recovery.h"
#include "ext_test_image.h"
#include "platform/user_folders.h"
#include "results/scan_history.h"
#include "support/jpeg_fixture.h"
#include "support/record_tree.h"
#include "support/test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using Found = test::ListedRecord;

// The image attached to a loop device and mounted for as long as it lives.
class Mounted {
 public:
  Mounted(const fs::path& image, const fs::path& at) : at_(at) {
    fs::create_directories(at);
    if (test::Run("PATH=$PATH:/sbin:/usr/sbin losetup -f --show " + test::Quote(image.string()),
                  &loop_) != 0)
      return;
    loop_.erase(loop_.find_last_not_of("\n") + 1);
    mounted_ = ::mount(loop_.c_str(), at.c_str(), "ext4", 0, "data=ordered") == 0;
  }
  ~Mounted() { Unmount(); }
  bool ok() const { return mounted_; }
  void Unmount() {
    if (mounted_) ::umount(at_.c_str());
    mounted_ = false;
    if (!loop_.empty()) test::Run("PATH=$PATH:/sbin:/usr/sbin losetup -d " + test::Quote(loop_));
    loop_.clear();
  }

 private:
  fs::path at_;
  std::string loop_;
  bool mounted_ = false;
};

int ExactByPath(const fs::path& root, const std::map<std::string, std::string>& written) {
  int exact = 0;
  for (const auto& [path, content] : written)
    if (fs::exists(root / path) && test::ReadBytes(root / path) == content) ++exact;
  return exact;
}

std::vector<Found> ScanImage(const fs::path& image, std::unique_ptr<IFileRecoveryParse>& made,
                             CFastExtRecovery*& engine) {
  GetScanHistory().Load(ScanLogFolder());
  GetScanHistory().StartNewScanFolder();
  int error = -1;
  made = EngineFactory::CreateEngineForImage(image.string(), 7, false, &error,
                                             test::TestContext());
  engine = dynamic_cast<CFastExtRecovery*>(made.get());
  if (engine == nullptr) return {};
  EXPECT_EQ(engine->Scan(nullptr), 0);
  engine->SetIncludeDamaged(true);
  return test::ListTree(*engine);
}

struct Format {
  const char* name;
  const char* mkfs;
};

class ExtJournalRecovery : public ::testing::TestWithParam<Format> {};

// ext4 cuts a deleted file's extents; ext3 (as today's kernel writes it)
// zeroes its block pointers and indirect blocks.
TEST_P(ExtJournalRecovery, KernelDeletedFilesComeBackByNameFromTheJournal) {
  if (const std::string missing = test::MissingLoopDevices(); !missing.empty())
    GTEST_SKIP() << missing;
  if (!test::ExtImageBuilder::Available()) GTEST_SKIP() << "e2fsprogs missing";
  test::TempDir dir;
  const fs::path image = dir / "home.img";
  ASSERT_EQ(test::Run("truncate -s 32M " + test::Quote(image.string()) +
                      " && PATH=$PATH:/sbin:/usr/sbin " + GetParam().mkfs + " -q -F " +
                      test::Quote(image.string())),
            0);
  const fs::path mnt = dir / "mnt";
  const std::map<std::string, std::string> written = {
      {"Pictures/Holiday.jpg", test::JpegLike(200000, 1)},
      {"Documents/Ünïcödé ελληνικά/кириллица 日本語 עברית.txt", test::MakeContent(5000, 2)},
      {"project/src/a/b/c/deep.bin", test::MakeContent(70000, 3)},
      {"project/README", test::MakeContent(1000, 4)},
      {"video.bin", test::MakeContent(3 << 20, 5)},
  };
  {
    Mounted m(image, mnt);
    if (!m.ok()) GTEST_SKIP() << "ext4 cannot be mounted here";
    for (const auto& [path, content] : written) {
      fs::create_directories((mnt / path).parent_path());
      test::WriteBytes(mnt / path, content);
    }
    fs::create_directories(mnt / "keep");
    test::WriteBytes(mnt / "keep" / "live.txt", "still here");
    ASSERT_EQ(test::Run("sync && sleep 2"), 0);
    for (const auto& [path, content] : written) fs::remove(mnt / path);
    fs::remove_all(mnt / "project");
    ASSERT_EQ(test::Run("sync"), 0);
  }

  std::unique_ptr<IFileRecoveryParse> made;
  CFastExtRecovery* engine = nullptr;
  std::vector<Found> all = ScanImage(image, made, engine);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->ScanWarnings(), std::vector<std::string>{});
  int ours = 0;
  for (const auto& [path, content] : written) {
    auto it = std::find_if(all.begin(), all.end(), [&](const Found& f) { return f.path == path; });
    ASSERT_NE(it, all.end()) << path << " is not found";
    EXPECT_EQ(uint32_t{it->record.contentOk}, kContentOk) << path;
    EXPECT_EQ(uint64_t{it->record.fileSize}, content.size()) << path;
    const fs::path to = dir / "ours" / path;
    EXPECT_EQ(engine->RecoverItem(it->record, to.string(), 0), 0) << path;
    const bool exact = fs::exists(to) && test::ReadBytes(to) == content;
    EXPECT_TRUE(exact) << path;
    ours += exact;
  }
  for (const Found& f : all)
    EXPECT_FALSE(f.path.starts_with("keep/")) << f.path << " is live";

  int peers = 0;
  if (test::HaveTool("extundelete")) {
    test::Run("cd " + test::Quote(dir.path().string()) + " && extundelete --restore-all " +
              test::Quote(image.string()) + " >/dev/null 2>&1");
    const int theirs = ExactByPath(dir / "RECOVERED_FILES", written);
    std::cout << "extundelete: " << theirs << " of " << written.size() << " byte-exact\n";
    peers = std::max(peers, theirs);
  }
  if (test::HaveTool("ext4magic")) {
    fs::create_directories(dir / "em");
    test::Run("ext4magic " + test::Quote(image.string()) + " -r -d " +
              test::Quote((dir / "em").string()) + " >/dev/null 2>&1");
    const int theirs = ExactByPath(dir / "em", written);
    std::cout << "ext4magic: " << theirs << " of " << written.size() << " byte-exact\n";
    peers = std::max(peers, theirs);
  }
  std::cout << "this scan: " << ours << " of " << written.size() << " byte-exact\n";
  EXPECT_GE(ours, peers);

  // Blocks taken by a new file since: the journal's block list is said to
  // be overwritten, never copied as the file.
  made.reset();
  {
    Mounted m(image, mnt);
    ASSERT_TRUE(m.ok());
    test::Run("dd if=/dev/zero of=" + test::Quote((mnt / "fill").string()) +
              " bs=1M >/dev/null 2>&1; sync");
  }
  all = ScanImage(image, made, engine);
  ASSERT_NE(engine, nullptr);
  auto video = std::find_if(all.begin(), all.end(),
                            [](const Found& f) { return f.path == "video.bin"; });
  ASSERT_NE(video, all.end());
  EXPECT_EQ(uint32_t{video->record.contentOk}, kContentMismatch);
  const std::vector<std::string> warnings = engine->ScanWarnings();
  EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [](const std::string& w) {
    return w.find("found in the journal") != std::string::npos;
  })) << ::testing::PrintToString(warnings);
}

INSTANTIATE_TEST_SUITE_P(Formats, ExtJournalRecovery,
                         ::testing::Values(Format{"ext4", "mkfs.ext4 -b 4096"},
                                           Format{"ext3", "mkfs.ext3 -b 4096"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm
