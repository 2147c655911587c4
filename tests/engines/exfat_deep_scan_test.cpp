// The exFAT side of the deep scan on volumes made by mkfs.exfat: formatted
// again (with the same or another cluster size), with the boot sector or
// both boot regions wiped. The old files come back under their names and
// folders, byte for byte where they were stored in one piece.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "engines/deep/exfat/professional_exfat_recovery.h"
#include "engines/deep/professional_recovery.h"
#include "engines/engine_factory.h"
#include "engines/exfat/exfat_entry_set.h"
#include "exfat_test_image.h"
#include "platform/text.h"
#include "results/log_names.h"
#include "results/scan_history.h"
#include "support/record_tree.h"
#include "support/test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::ExFatImageBuilder;

constexpr uint32_t kOldCluster = 4096;
constexpr uint64_t kVolumeMiB = 16;

class ExFatDeepScan : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ExFatImageBuilder::Available()) GTEST_SKIP() << "mkfs.exfat (exfatprogs) missing";
  }

  // The old volume: folders in several scripts and depths, a folder of
  // many long names, a fragmented file, a file deleted before the format.
  void Fill(const ExFatImageBuilder& b) {
    ExFatImageBuilder::Script script(b);
    // What the card held first: a format with larger clusters zeroes the
    // new bitmap's, up-case table's and root's clusters whole, and with
    // them what lay there.
    script.AddFile("older.bin", test::MakeContent(256 << 10, 99));
    for (const char* folder : {"Docs", "Docs/Ελληνικά κείμενα", "Photos", "Photos/2023",
                               "Photos/2023/Summer", "a", "a/b", "a/b/c", "Deleted", "Many"})
      script.MakeFolder(folder);
    auto add = [&](const std::string& path, size_t bytes, uint32_t seed,
                   const std::string& options = "") {
      const std::string content = test::MakeContent(bytes, seed);
      script.AddFile(path, content, options);
      files_[path] = content;
    };
    add("Docs/Résumé de l'été.txt", 5000, 1);
    add("Docs/Отчёт о работе за год.txt", 12000, 2);
    add("Docs/写真アルバムの説明.txt", 700, 3);
    add("Docs/Ελληνικά κείμενα/Παραλία στη Νάξο.txt", 33000, 4);
    add("Photos/2023/Summer/beach at noon.bin", 70000, 5);
    add("Photos/2023/Summer/chained.bin", 9000, 6, "--chain");
    // Written with a free cluster after each of its clusters, which the
    // next file fills: both are fragmented, and neither is read back whole
    // without a FAT.
    add("Photos/2023/Summer/fragmented.bin", 3 * kOldCluster, 7, "--gaps");
    add("Photos/2023/Summer/filler.bin", 2 * kOldCluster, 8);
    fragmented_ = {"Photos/2023/Summer/fragmented.bin", "Photos/2023/Summer/filler.bin"};
    add("a/b/c/deep inside the tree.dat", 4100, 9);
    add("Deleted/gone before the format.txt", 5000, 10);
    add("empty.txt", 0, 11);
    add("top level.txt", 2500, 12);
    for (int i = 0; i < 20; ++i)
      add("Many/a rather long file name number " + std::to_string(i) + ".txt",
          300 + 97 * static_cast<size_t>(i), 100 + i);
    script.Delete("Deleted/gone before the format.txt");
    ASSERT_TRUE(script.Run());
  }

  std::unique_ptr<IFileRecoveryParse> DeepEngine(const fs::path& image) {
    int error = -1;
    EngineContext context;
    context.history = &history_;
    auto made = EngineFactory::CreateEngineForImage(image.string(), 1, true, &error, context);
    EXPECT_EQ(error, 0);
    EXPECT_NE(dynamic_cast<CProfessionalRecovery*>(made.get()), nullptr);
    return made;
  }

  static std::map<std::string, FoundFileRecord> ExFatFiles(IFileRecoveryParse& engine) {
    return test::FilesByPath(
        test::ListTree(engine, {.engineKind = static_cast<uint32_t>(EngineKind::kExFatDeep)}));
  }

  // Every written file is listed, under its own path or, where the format
  // cleared the root and with it the names of the top folders, under
  // "LostFolder<cluster>" with the rest of its path; `exactTop` asks for
  // the names of the top folders too. Each contiguous one comes back byte
  // for byte. Returns how many did.
  int ExpectOldFiles(IFileRecoveryParse& engine, bool exactTop) {
    const std::map<std::string, FoundFileRecord> found = ExFatFiles(engine);
    int exact = 0;
    for (const auto& [path, content] : files_) {
      SCOPED_TRACE(path);
      auto it = found.find(path);
      const size_t slash = path.find('/');
      if (it == found.end() && !exactTop && slash != std::string::npos) {
        for (auto f = found.begin(); f != found.end(); ++f) {
          const size_t own = f->first.find('/');
          if (f->first.starts_with("LostFolder") && own != std::string::npos &&
              f->first.substr(own) == path.substr(slash))
            it = f;
        }
      }
      if (it == found.end()) {
        // A file of the old root is gone with the root's cluster.
        if (slash == std::string::npos && !exactTop) continue;
        ADD_FAILURE() << "not listed";
        continue;
      }
      if (fragmented_.count(path)) continue;
      const fs::path out = dir_ / "out" / std::to_string(++recovered_);
      EXPECT_EQ(engine.RecoverItem(it->second, out.string(), 0), 0);
      if (fs::exists(out) && test::ReadBytes(out) == content)
        ++exact;
      else
        ADD_FAILURE() << "bytes differ";
    }
    return exact;
  }

  // Both boot regions (the main one and its backup, 12 sectors each).
  void WipeBootRegions(const fs::path& image, uint32_t sectors) {
    std::string bytes = test::ReadBytes(image);
    bytes.replace(0, sectors * 512, std::string(sectors * 512, '\0'));
    test::WriteBytes(image, bytes);
  }

  test::TempDir dir_;
  ScanHistory history_{dir_ / "ScanLog"};
  std::map<std::string, std::string> files_;
  std::set<std::string> fragmented_;
  int recovered_ = 0;
};

// The same card formatted again: the new boot sector may say another
// cluster size, and may itself be gone too.
TEST_F(ExFatDeepScan, FormattedVolumeGivesBackItsOldFilesByNameAndFolder) {
  struct Case {
    const char* what;
    uint32_t newCluster;
    uint32_t wipedSectors;  // 0, 12 (the boot region, the backup read), 24 (both)
  };
  ExFatImageBuilder old(dir_ / "old.img", kVolumeMiB, kOldCluster);
  ASSERT_TRUE(old.Create());
  Fill(old);
  if (HasFatalFailure()) return;
  for (const Case& c :
       {Case{"same cluster size", kOldCluster, 0}, Case{"larger clusters", 32768, 0},
        Case{"smaller clusters", 512, 0}, Case{"boot sector wiped, backup read", 16384, 12},
        Case{"both boot regions wiped", 16384, 24}}) {
    SCOPED_TRACE(c.what);
    const fs::path image = dir_ / (std::string(c.what) + ".img");
    fs::copy_file(old.image(), image);
    ASSERT_EQ(test::Run("mkfs.exfat -c " + std::to_string(c.newCluster) + " " +
                        test::Quote(image.string()) + " >/dev/null"),
              0);
    if (c.wipedSectors) WipeBootRegions(image, c.wipedSectors);
    auto engine = DeepEngine(image);
    ASSERT_TRUE(engine);
    ASSERT_EQ(engine->Scan(nullptr), 0);
    // All but the fragmented ones and the old root's own files.
    const int expectedExact = static_cast<int>(files_.size()) - 4;
    EXPECT_GE(ExpectOldFiles(*engine, false), expectedExact);
  }
}

// A volume whose boot regions are both gone is scanned whole; the layout is
// solved from its folders, and its root (found by its up-case table's entry)
// keeps the names of the top folders. Live files come back as well as
// deleted ones.
TEST_F(ExFatDeepScan, VolumeWithoutBootRegionsIsRebuiltFromItsFolders) {
  for (uint32_t cluster : {4096u, 32768u}) {
    SCOPED_TRACE(cluster);
    files_.clear();
    ExFatImageBuilder b(dir_ / ("wiped" + std::to_string(cluster) + ".img"), kVolumeMiB, cluster);
    ASSERT_TRUE(b.Create());
    Fill(b);
    if (HasFatalFailure()) return;
    WipeBootRegions(b.image(), 24);
    auto engine = DeepEngine(b.image());
    ASSERT_TRUE(engine);
    ASSERT_EQ(engine->Scan(nullptr), 0);
    auto* deep = dynamic_cast<CProfessionalRecovery*>(engine.get());
    EXPECT_FALSE(deep->FreeSpaceOnly());
    EXPECT_EQ(ExpectOldFiles(*engine, true), static_cast<int>(files_.size() - fragmented_.size()));
    const auto found = ExFatFiles(*engine);
    ASSERT_TRUE(found.count("Deleted/gone before the format.txt"));
    EXPECT_EQ(uint32_t{found.at("Deleted/gone before the format.txt").isDeleted}, 1u);
    EXPECT_EQ(uint32_t{found.at("Docs/Résumé de l'été.txt").isDeleted}, 0u);
  }
}

// Folders made one after another lie in neighbouring clusters, so their
// first clusters land on sets under layouts shifted by a cluster or two as
// well; with the top folders' names gone only two folders name their
// clusters. The layout the sets themselves agree with is taken.
TEST_F(ExFatDeepScan, NeighbouringFoldersArePlacedByTheirOwnLayout) {
  ExFatImageBuilder old(dir_ / "old.img", kVolumeMiB, kOldCluster);
  ASSERT_TRUE(old.Create());
  ExFatImageBuilder::Script script(old);
  script.AddFile("older.bin", test::MakeContent(256 << 10, 1));
  for (const char* folder : {"before", "top", "top/mid", "top/mid/low"}) script.MakeFolder(folder);
  // The files lie well past the folders, where no shifted layout finds a
  // folder in their place.
  script.AddFile("between.bin", test::MakeContent(64 << 10, 3));
  files_["before/note.txt"] = test::MakeContent(2000, 2);
  script.AddFile("before/note.txt", files_["before/note.txt"]);
  for (int i = 0; i < 6; ++i) {
    const std::string path = (i % 2 ? "top/mid/low/" : "top/mid/") + std::to_string(i) + ".dat";
    files_[path] = test::MakeContent(3000 + 1000 * static_cast<size_t>(i), 10 + i);
    script.AddFile(path, files_[path]);
  }
  ASSERT_TRUE(script.Run());
  for (uint32_t cluster : {512u, 16384u}) {
    SCOPED_TRACE(cluster);
    const fs::path image = dir_ / ("neighbours" + std::to_string(cluster) + ".img");
    fs::copy_file(old.image(), image);
    ASSERT_EQ(test::Run("mkfs.exfat -c " + std::to_string(cluster) + " " +
                        test::Quote(image.string()) + " >/dev/null"),
              0);
    auto engine = DeepEngine(image);
    ASSERT_TRUE(engine);
    ASSERT_EQ(engine->Scan(nullptr), 0);
    EXPECT_EQ(ExpectOldFiles(*engine, false), static_cast<int>(files_.size()));
  }
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// A set whose checksum holds but whose name hash does not was sealed as it
// stands (the checksum covers the hash too), so it is listed, and the scan
// says that a name may be damaged: the quick scan, and the deep scan of the
// same volume without its boot regions.
TEST(ExFatNameHash, SetWhoseHashDiffersIsListedAndWarnedAbout) {
  if (!ExFatImageBuilder::Available()) GTEST_SKIP() << "mkfs.exfat (exfatprogs) missing";
  test::TempDir dir;
  ScanHistory history(dir / "ScanLog");
  ExFatImageBuilder b(dir / "vol.img", 8, 4096);
  ASSERT_TRUE(b.Create());
  ExFatImageBuilder::Script script(b);
  for (const char* folder : {"Docs", "Docs/Sub", "Docs/Other"}) script.MakeFolder(folder);
  script.AddFile("Docs/Sub/kept.txt", test::MakeContent(3000, 1));
  script.AddFile("Docs/Other/kept too.txt", test::MakeContent(3000, 2));
  script.AddFile("Docs/Ünïcödé.txt", test::MakeContent(3000, 3));
  script.Delete("Docs/Ünïcödé.txt");
  ASSERT_TRUE(script.Run());

  std::string bytes = test::ReadBytes(b.image());
  const std::u16string units = Utf8ToUtf16("Ünïcödé.txt");  // one Name entry
  const size_t at =
      bytes.find(std::string(reinterpret_cast<const char*>(units.data()), units.size() * 2));
  ASSERT_NE(at, std::string::npos);
  auto* set = reinterpret_cast<uint8_t*>(bytes.data()) + at - 2 - 2 * kExFatEntryBytes;
  ASSERT_EQ(set[0], kExFatFileEntry & 0x7F);
  set[kExFatEntryBytes + 4] ^= 0x5A;  // the Stream Extension's name hash
  const uint16_t sum = ExFatSetChecksum(set, set[1] + 1u);
  set[2] = static_cast<uint8_t>(sum);
  set[3] = static_cast<uint8_t>(sum >> 8);
  test::WriteBytes(b.image(), bytes);

  // Only the one set that was changed: every other name's hash holds.
  auto warned = [](const IFileRecoveryParse& engine) {
    for (const std::string& w : engine.ScanWarnings())
      if (w.starts_with("1 exFAT entry holds") && w.find("name hash") != std::string::npos)
        return true;
    return false;
  };
  EngineContext context;
  context.history = &history;
  context.scanFolder = history.StartNewScanFolder();
  int error = -1;
  auto quick = EngineFactory::CreateEngineForImage(b.image().string(), 1, false, &error, context);
  ASSERT_TRUE(quick);
  ASSERT_EQ(quick->Scan(nullptr), 0);
  EXPECT_TRUE(test::FilesByPath(test::ListTree(*quick)).count("Docs/Ünïcödé.txt"));
  EXPECT_TRUE(warned(*quick));

  bytes.replace(0, 24 * 512, std::string(24 * 512, '\0'));
  test::WriteBytes(b.image(), bytes);
  context.scanFolder.clear();
  auto deep = EngineFactory::CreateEngineForImage(b.image().string(), 1, true, &error, context);
  ASSERT_TRUE(deep);
  ASSERT_EQ(deep->Scan(nullptr), 0);
  const auto files = test::FilesByPath(
      test::ListTree(*deep, {.engineKind = static_cast<uint32_t>(EngineKind::kExFatDeep)}));
  EXPECT_TRUE(files.count("Docs/Ünïcödé.txt"));
  EXPECT_TRUE(files.count("Docs/Sub/kept.txt"));
  EXPECT_TRUE(warned(*deep));
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// The sets held until the pass ends are capped: past the cap they are
// counted and left out, and the scan says so.
TEST(ExFatDeepLimits, SetsPastTheCapAreLeftOutAndWarnedAbout) {
  if (!ExFatImageBuilder::Available()) GTEST_SKIP() << "mkfs.exfat (exfatprogs) missing";
  test::TempDir dir;
  ExFatImageBuilder b(dir / "vol.img", 8, 4096);
  ASSERT_TRUE(b.Create());
  ExFatImageBuilder::Script script(b);
  script.MakeFolder("Docs");
  for (int i = 0; i < 8; ++i) script.AddFile("Docs/" + std::to_string(i) + ".txt", "text");
  ASSERT_TRUE(script.Run());
  const std::string bytes = test::ReadBytes(b.image());

  CProfessionalExFatRecovery engine;
  EngineContext context;
  context.scanFolder = dir / "scan";
  fs::create_directories(context.scanFolder);
  engine.SetContext(context);
  engine.SetLimits({.sets = 5, .starts = 100, .roots = 4});
  ASSERT_EQ(engine.OpenImage(b.image().string(), 1), 0);
  ASSERT_EQ(engine.BeginDeepScan(""), 0);
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  for (size_t at = 0; at + 512 <= bytes.size(); at += 512)
    if (MayHoldExFatEntries(data + at, 512, bytes.size() - at))
      engine.OnExFatSector(data + at, bytes.size() - at, at / 512);
  ASSERT_EQ(engine.FinishDeepScan(), 0);
  const std::vector<std::string> warnings = engine.ScanWarnings();
  EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [](const std::string& w) {
    return w.starts_with("4 exFAT entry sets were left out");
  }));
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// A scan stopped inside a folder writes the folder; the scan that resumes
// there files the rest of its files in it, at its place in the tree, and
// does not write it again.
TEST(ExFatDeepResume, FilesFoundAfterTheStopGoIntoTheFoldersWrittenBefore) {
  if (!ExFatImageBuilder::Available()) GTEST_SKIP() << "mkfs.exfat (exfatprogs) missing";
  test::TempDir dir;
  ExFatImageBuilder b(dir / "vol.img", 8, 4096);
  ASSERT_TRUE(b.Create());
  ExFatImageBuilder::Script script(b);
  for (const char* folder : {"top", "top/mid", "top/mid/low"}) script.MakeFolder(folder);
  // Names of 200 characters: each set fills one sector of its own.
  const std::string first = std::string(196, 'a') + ".dat", second = std::string(196, 'b') + ".dat";
  script.AddFile("top/mid/low/" + first, test::MakeContent(3000, 1));
  script.AddFile("top/mid/low/" + second, test::MakeContent(3000, 2));
  ASSERT_TRUE(script.Run());
  std::string bytes = test::ReadBytes(b.image());
  bytes.replace(0, 24 * 512,
                std::string(24 * 512, '\0'));  // both boot regions: a whole-volume scan
  test::WriteBytes(b.image(), bytes);
  const std::u16string units = Utf8ToUtf16(std::string(15, 'b'));
  const size_t named = bytes.find(std::string(reinterpret_cast<const char*>(units.data()), 30));
  ASSERT_NE(named, std::string::npos);
  const uint64_t stopAt = named / 512;  // the second file's set begins here

  EngineContext context;
  context.scanFolder = dir / "scan";
  fs::create_directories(context.scanFolder);
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  auto pass = [&](CProfessionalExFatRecovery& engine, uint64_t from, uint64_t to) {
    for (uint64_t sector = from; sector < to; ++sector) {
      const size_t at = sector * 512, available = bytes.size() - at;
      if (MayHoldExFatEntries(data + at, 512, available))
        engine.OnExFatSector(data + at, available, sector);
    }
    ASSERT_EQ(engine.FinishDeepScan(), 0);
  };
  CProfessionalExFatRecovery stopped;
  stopped.SetContext(context);
  ASSERT_EQ(stopped.OpenImage(b.image().string(), 1), 0);
  ASSERT_EQ(stopped.BeginDeepScan(""), 0);
  pass(stopped, 0, stopAt);
  const uint64_t written = stopped.RecordCount();

  CProfessionalExFatRecovery resumed;
  resumed.SetContext(context);
  ASSERT_EQ(resumed.OpenImage(b.image().string(), 1), 0);
  ASSERT_EQ(resumed.BeginDeepScan(FindScanLogName(context.scanFolder, kExFatDeepLogPrefix)), 0);
  pass(resumed, stopAt, bytes.size() / 512);
  EXPECT_EQ(resumed.RecordCount(), written + 1);  // the second file, no folder again
  const auto files = test::FilesByPath(test::ListTree(resumed));
  EXPECT_TRUE(files.count("top/mid/low/" + first));
  EXPECT_TRUE(files.count("top/mid/low/" + second));
}

}  // namespace
}  // namespace qm
