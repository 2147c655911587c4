// The ext2/3/4 quick scan on images made by mkfs and changed with debugfs:
// the deleted names it finds are compared with The Sleuth Kit's listing of
// the same image, and what it recovers with the files that were written.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engines/engine_factory.h"
#include "engines/engine_test_context.h"
#include "engines/ext/fast_ext_recovery.h"
#include "ext_test_image.h"
#include "platform/errors.h"
#include "platform/filetime.h"
#include "platform/user_folders.h"
#include "results/scan_history.h"
#include "support/jpeg_fixture.h"
#include "support/record_tree.h"
#include "support/test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::ExtImageBuilder;
using Found = test::ListedRecord;

// Deleted regular files `fls -rd -p` lists by name, outside $OrphanFiles.
std::vector<std::string> FlsDeletedFiles(const fs::path& image) {
  std::string out;
  EXPECT_EQ(test::Run("fls -rd -p " + test::Quote(image.string()), &out), 0) << out;
  std::vector<std::string> files;
  std::stringstream in(out);
  for (std::string text; std::getline(in, text);) {
    const size_t tab = text.find('\t');
    if (tab == std::string::npos || !text.starts_with("r/r * ")) continue;
    const std::string path = text.substr(tab + 1);
    if (!path.starts_with("$OrphanFiles")) files.push_back(path);
  }
  std::sort(files.begin(), files.end());
  return files;
}

const Found* FindPath(const std::vector<Found>& all, const std::string& path) {
  for (const Found& f : all)
    if (f.path == path) return &f;
  return nullptr;
}

class ExtScan {
 public:
  explicit ExtScan(const fs::path& image) {
    GetScanHistory().Load(ScanLogFolder());
    GetScanHistory().StartNewScanFolder();
    int error = -1;
    made_ = EngineFactory::CreateEngineForImage(image.string(), 7, false, &error,
                                                test::TestContext());
    EXPECT_EQ(error, 0);
    engine = dynamic_cast<CFastExtRecovery*>(made_.get());
    EXPECT_NE(engine, nullptr) << "the factory picks the ext quick scan";
    if (engine == nullptr) return;
    EXPECT_EQ(engine->Scan(nullptr), 0);
    engine->SetIncludeDamaged(true);
    all = test::ListTree(*engine);
  }
  // Files found by name (not by inode alone, in LostFiles).
  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    for (const Found& f : all)
      if (!f.record.isDirectory && !f.path.starts_with("LostFiles/")) files.push_back(f.path);
    std::sort(files.begin(), files.end());
    return files;
  }

  CFastExtRecovery* engine = nullptr;
  std::vector<Found> all;

 private:
  std::unique_ptr<IFileRecoveryParse> made_;
};

struct Layout {
  const char* name;
  const char* mkfs;
  // Folders kept inline in their inodes lose the name of an only entry
  // when it is removed (its inode number is cleared, as for the first
  // entry of any directory block): fls cannot name those files either.
  bool inlineFolders = false;
};

class ExtQuickScan : public ::testing::TestWithParam<Layout> {
 protected:
  void SetUp() override {
    if (!ExtImageBuilder::Available() || !test::HaveTool("fls"))
      GTEST_SKIP() << "e2fsprogs or sleuthkit missing";
  }
  test::TempDir dir_;
};

// Files debugfs deletes keep their block maps and extents: every one comes
// back byte for byte under its path, with its time, whatever the layout.
TEST_P(ExtQuickScan, FindsWhatFlsListsAndRecoversTheOriginals) {
  ExtImageBuilder b(dir_ / "vol.img", 16, GetParam().mkfs);
  const std::string scripts = "Ünïcödé ελληνικά кириллица 日本語の長いフォルダ名 עברית";
  const int64_t mtime = 1684323910;  // 2023-05-17 11:45:10 UTC
  std::map<std::string, std::string> written = {
      {"photos/Holiday.jpg", test::JpegLike(30000, 1, {.endOfImage = false})},
      {"photos/" + scripts + "/note.txt", test::MakeContent(900, 2)},
      // Past the direct and single indirect blocks of a 1 KiB block map.
      {"big.bin", test::MakeContent(300 * 1024 + 17, 3)},
      {"tree/sub/deep/deeper/file1.bin", test::MakeContent(1200, 5)},
      {"tree/file2.dat", test::MakeContent(6000, 6)},
      {std::string(200, 'n') + " ending.txt", test::MakeContent(3000, 7)},
      {"tiny.txt", "kept inline where the volume can"},
  };
  for (const auto& [path, content] : written) b.AddFile(path, content, mtime);
  b.AddFile("keep/live.txt", test::MakeContent(700, 8));
  ASSERT_TRUE(b.Create());
  for (const auto& [path, content] : written) ASSERT_TRUE(b.Delete(path)) << path;
  for (const char* folder : {"tree/sub/deep/deeper", "tree/sub/deep", "tree/sub", "tree"})
    ASSERT_TRUE(b.RemoveFolder(folder));

  ExtScan scan(b.image());
  ASSERT_NE(scan.engine, nullptr);
  EXPECT_EQ(scan.engine->ScanWarnings(), std::vector<std::string>{});

  // Every deleted file fls lists is found under the same path, and nothing else.
  const std::vector<std::string> fls = FlsDeletedFiles(b.image());
  if (!GetParam().inlineFolders) {
    EXPECT_EQ(fls.size(), written.size());
  }
  EXPECT_EQ(scan.Files(), fls);
  EXPECT_EQ(FindPath(scan.all, "keep/live.txt"), nullptr);
  for (const Found& f : scan.all)
    EXPECT_EQ(uint32_t{f.record.engineKind}, static_cast<uint32_t>(EngineKind::kExtQuick));

  for (const auto& [path, content] : written) {
    const Found* f = FindPath(scan.all, path);
    if (GetParam().inlineFolders && f == nullptr) continue;
    ASSERT_NE(f, nullptr) << path;
    EXPECT_EQ(uint32_t{f->record.contentOk}, kContentOk) << path;
    EXPECT_EQ(uint64_t{f->record.writeTime}, UnixToFileTime(mtime)) << path;
    const fs::path out = dir_ / "out" / std::to_string(f->record.recordIndex);
    EXPECT_EQ(scan.engine->RecoverItem(f->record, out.string(), 0), 0) << path;
    EXPECT_TRUE(fs::exists(out) && test::ReadBytes(out) == content) << path;
    if (fs::exists(out)) {
      EXPECT_EQ(fs::last_write_time(out).time_since_epoch(),
                fs::file_time_type::clock::from_sys(
                    std::chrono::sys_seconds(std::chrono::seconds(mtime)))
                    .time_since_epoch())
          << path;
    }
  }
  if (GetParam().inlineFolders) return;

  // A deleted folder comes back with everything under it.
  const Found* tree = FindPath(scan.all, "tree");
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(uint32_t{tree->record.isDeleted}, 1u);
  ASSERT_EQ(scan.engine->RecoverItem(tree->record, (dir_ / "tree").string(), 0), 0);
  EXPECT_TRUE(test::ReadBytes(dir_ / "tree" / "sub" / "deep" / "deeper" / "file1.bin") ==
              written["tree/sub/deep/deeper/file1.bin"]);

  // The deep scan visits the free blocks the bitmaps show: the deleted
  // files' blocks among them.
  ASSERT_EQ(scan.engine->BuildClusterBitmap(), 0);
  const Found* big = FindPath(scan.all, "big.bin");
  ASSERT_NE(big, nullptr);
  const uint64_t bigStart = big->record.dataAreaSector;
  ASSERT_GT(bigStart, 0u);
  bool covered = false;
  uint64_t start = 0, length = 0;
  for (int i = 0; i < 10000; ++i, start += length) {
    scan.engine->NextFreeExtent(&start, &length);
    if (length == 0) break;
    covered = covered || (bigStart >= start && bigStart < start + length);
  }
  EXPECT_TRUE(covered);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ExtQuickScan,
    ::testing::Values(Layout{"ext2", "mkfs.ext2 -b 1024"}, Layout{"ext3", "mkfs.ext3 -b 1024"},
                      Layout{"ext4", "mkfs.ext4 -b 1024 -O 64bit"},
                      Layout{"ext4_4k_no_journal", "mkfs.ext4 -b 4096 -O ^has_journal,^64bit"},
                      Layout{"ext4_inline", "mkfs.ext4 -O inline_data -I 256", true}),
    [](const auto& info) { return std::string(info.param.name); });

// What the kernel leaves of a deleted ext4 file: no extents and, mostly,
// no size. Such a file is listed by name but never as whole; so is one
// whose blocks another file has taken since.
TEST(ExtDeletedContent, CutOrReusedBlocksAreMarkedDamaged) {
  if (!ExtImageBuilder::Available() || !test::HaveTool("fls"))
    GTEST_SKIP() << "e2fsprogs or sleuthkit missing";
  test::TempDir dir;
  ExtImageBuilder b(dir / "vol.img", 8, "mkfs.ext4 -b 1024");
  for (const char* name : {"cleared.bin", "sized.bin", "reused.bin", "whole.bin"})
    b.AddFile(name, test::MakeContent(5000, name[0]));
  ASSERT_TRUE(b.Create());
  const uint32_t cleared = b.Inode("cleared.bin"), sized = b.Inode("sized.bin");
  std::string blocks;
  ASSERT_TRUE(b.Debugfs("blocks /reused.bin", &blocks));
  const uint64_t reusedFirst = std::stoull(blocks.substr(blocks.find("reused.bin\n") + 11));
  for (const char* name : {"cleared.bin", "sized.bin", "reused.bin", "whole.bin"})
    ASSERT_TRUE(b.Delete(name));
  ASSERT_TRUE(b.ClearBlocks(cleared, true));
  ASSERT_TRUE(b.ClearBlocks(sized, true, true));
  // Another file takes the first of the freed blocks.
  ASSERT_TRUE(b.Debugfs("setb " + std::to_string(reusedFirst)));
  std::string used;
  ASSERT_TRUE(b.Debugfs("testb " + std::to_string(reusedFirst), &used));
  ASSERT_NE(used.find("marked in use"), std::string::npos) << used;

  ExtScan scan(b.image());
  ASSERT_NE(scan.engine, nullptr);
  EXPECT_EQ(scan.Files(), FlsDeletedFiles(b.image()));
  struct Case {
    const char* name;
    uint64_t size;
    uint32_t contentOk;
  };
  for (const Case& c : {Case{"cleared.bin", 0, kContentMismatch},
                        Case{"sized.bin", 5000, kContentMismatch},
                        Case{"reused.bin", 5000, kContentMismatch},
                        Case{"whole.bin", 5000, kContentOk}}) {
    const Found* f = FindPath(scan.all, c.name);
    ASSERT_NE(f, nullptr) << c.name;
    EXPECT_EQ(uint64_t{f->record.fileSize}, c.size) << c.name;
    EXPECT_EQ(uint32_t{f->record.contentOk}, c.contentOk) << c.name;
  }
  // With no blocks left there is nothing to copy: the copy is not passed
  // off as the file.
  const Found* noBlocks = FindPath(scan.all, "sized.bin");
  const fs::path out = dir / "out" / "sized.bin";
  const int rc = scan.engine->RecoverItem(noBlocks->record, out.string(), 0);
  EXPECT_TRUE(rc != 0 || !scan.engine->RecoveryProblems().empty());
  EXPECT_FALSE(fs::exists(out) && fs::file_size(out) == 5000);
}

// A hashed directory (its first block an index, not entries) and a file
// in several extents.
TEST(ExtLayouts, HashedDirectoriesAndFilesInSeveralExtents) {
  if (!ExtImageBuilder::Available() || !test::HaveTool("fls"))
    GTEST_SKIP() << "e2fsprogs or sleuthkit missing";
  test::TempDir dir;
  ExtImageBuilder b(dir / "vol.img", 16, "mkfs.ext4 -b 1024 -O ^has_journal");
  std::map<std::string, std::string> gone;
  for (int i = 0; i < 400; ++i) {
    const std::string name = "many/file " + std::to_string(i) + std::string(40, 'x') + ".txt";
    const std::string content = test::MakeContent(100 + i, i);
    b.AddFile(name, content);
    if (i % 13 == 0) gone[name] = content;
  }
  for (const char* name : {"a.bin", "gap.bin", "b.bin"})
    b.AddFile(name, test::MakeContent(20000, name[0]));
  ASSERT_TRUE(b.Create());
  ASSERT_LE(test::Run("PATH=$PATH:/sbin:/usr/sbin e2fsck -fyD " + test::Quote(b.image().string()) +
                      " >/dev/null 2>&1"),
            1);
  std::string out;
  ASSERT_TRUE(b.Debugfs("htree /many", &out));
  ASSERT_NE(out.find("Root node dump"), std::string::npos) << out;

  ASSERT_TRUE(b.Delete("gap.bin"));
  const std::string frag = test::MakeContent(60000, 99);
  test::WriteBytes(dir / "frag.bin", frag);
  ASSERT_TRUE(b.Debugfs("write " + (dir / "frag.bin").string() + " frag.bin"));
  ASSERT_TRUE(b.Debugfs("ex /frag.bin", &out));
  ASSERT_GE(std::count(out.begin(), out.end(), '\n'), 3) << "frag.bin lies in one extent:\n" << out;
  ASSERT_TRUE(b.Delete("frag.bin"));
  gone["frag.bin"] = frag;
  std::map<std::string, uint32_t> inodes;
  for (const auto& [path, content] : gone) {
    if (path != "frag.bin") {
      inodes[path] = b.Inode(path);
      ASSERT_TRUE(b.Delete(path));
    }
  }

  ExtScan scan(b.image());
  ASSERT_NE(scan.engine, nullptr);
  EXPECT_EQ(scan.engine->ScanWarnings(), std::vector<std::string>{});
  const std::vector<std::string> fls = FlsDeletedFiles(b.image());
  EXPECT_EQ(scan.Files(), fls);
  // The first entry of a directory block loses its inode number when it
  // is removed; the rest are named.
  EXPECT_GE(fls.size(), gone.size() * 3 / 4);
  // Those are found by inode alone, in LostFiles.
  for (const auto& [path, content] : gone) {
    const Found* f = FindPath(scan.all, path);
    if (f == nullptr && std::find(fls.begin(), fls.end(), path) == fls.end()) {
      const std::string byInode = "LostFiles/inode " + std::to_string(inodes[path]);
      f = FindPath(scan.all, byInode);
      ASSERT_NE(f, nullptr) << path << " is neither named nor found as " << byInode;
    }
    ASSERT_NE(f, nullptr) << path;
    const fs::path to = dir / "out" / std::to_string(f->record.recordIndex);
    EXPECT_EQ(scan.engine->RecoverItem(f->record, to.string(), 0), 0) << path;
    EXPECT_TRUE(test::ReadBytes(to) == content) << path;
  }
}

// A wiped superblock is read from its backup; metadata whose checksum
// fails is used but said. Neither stops the scan.
TEST(ExtDamagedVolume, BackupSuperblockAndFailedChecksumsAreSaid) {
  if (!ExtImageBuilder::Available()) GTEST_SKIP() << "e2fsprogs missing";
  test::TempDir dir;
  ExtImageBuilder b(dir / "vol.img", 16, "mkfs.ext4 -b 1024");
  const std::string content = test::MakeContent(7000, 4);
  b.AddFile("lost.bin", content);
  ASSERT_TRUE(b.Create());
  const uint32_t inode = b.Inode("lost.bin");
  ASSERT_TRUE(b.Delete("lost.bin"));
  std::string out;
  ASSERT_TRUE(b.Debugfs("imap <" + std::to_string(inode) + ">", &out));
  // "Inode N is part of block group G\n\tlocated at block B, offset 0xOFF"
  const size_t at = out.find("located at block ");
  ASSERT_NE(at, std::string::npos) << out;
  const uint64_t block = std::stoull(out.substr(at + 17));
  const uint64_t offset = std::stoull(out.substr(out.find("offset ", at) + 7), nullptr, 16);

  std::string bytes = test::ReadBytes(b.image());
  std::fill_n(bytes.begin() + 1024, 1024, '\0');
  bytes[block * 1024 + offset + 100] ^= 0x55;  // i_generation: only the checksum notices
  test::WriteBytes(b.image(), bytes);

  // The first 16 KiB no longer say "ext": the factory cannot tell the
  // volume, the engine asked for it reads the backup.
  GetScanHistory().Load(ScanLogFolder());
  GetScanHistory().StartNewScanFolder();
  CFastExtRecovery engine;
  engine.SetContext(test::TestContext());
  ASSERT_EQ(engine.OpenImage(b.image().string(), 7), 0);
  ASSERT_EQ(engine.Scan(nullptr), 0);
  engine.SetIncludeDamaged(true);
  const std::vector<Found> all = test::ListTree(engine);
  const std::vector<std::string> warnings = engine.ScanWarnings();
  auto said = [&](const std::string& text) {
    return std::any_of(warnings.begin(), warnings.end(),
                       [&](const std::string& w) { return w.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(said("backup copy")) << ::testing::PrintToString(warnings);
  EXPECT_TRUE(said("1 inode fails its checksum")) << ::testing::PrintToString(warnings);
  const Found* f = FindPath(all, "lost.bin");
  ASSERT_NE(f, nullptr);
  const fs::path to = dir / "lost.bin";
  EXPECT_EQ(engine.RecoverItem(f->record, to.string(), 0), 0);
  EXPECT_TRUE(test::ReadBytes(to) == content);
}

}  // namespace
}  // namespace qm
