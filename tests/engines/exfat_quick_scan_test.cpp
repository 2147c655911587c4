// The exFAT quick scan on images made by mkfs.exfat: what it finds is
// compared with The Sleuth Kit's listing of the same image, and what it
// recovers with the files that were written.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engines/engine_factory.h"
#include "engines/engine_test_context.h"
#include "engines/exfat/exfat_entry_set.h"
#include "engines/exfat/fast_exfat_recovery.h"
#include "exfat_test_image.h"
#include "platform/errors.h"
#include "platform/byte_order.h"
#include "platform/filetime.h"
#include "platform/text.h"
#include "platform/user_folders.h"
#include "results/scan_history.h"
#include "support/jpeg_fixture.h"
#include "support/record_tree.h"
#include "support/test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::ExFatImageBuilder;
using Found = test::ListedRecord;

// Deleted regular files `fls -rd -p` lists, outside $OrphanFiles.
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
  return files;
}

// Files tsk_recover brings back byte for byte.
int TskRecoveredExactly(const fs::path& image, const fs::path& to,
                        const std::map<std::string, std::string>& written) {
  std::string out;
  EXPECT_EQ(test::Run("tsk_recover " + test::Quote(image.string()) + " " +
                          test::Quote(to.string()),
                      &out),
            0)
      << out;
  int exact = 0;
  for (const auto& [path, content] : written)
    if (fs::exists(to / path) && test::ReadBytes(to / path) == content) ++exact;
  return exact;
}

const Found* FindPath(const std::vector<Found>& all, const std::string& path) {
  for (const Found& f : all)
    if (f.path == path) return &f;
  return nullptr;
}

class ExFatQuickScan : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    if (!ExFatImageBuilder::Available() || !test::HaveTool("fls"))
      GTEST_SKIP() << "mkfs.exfat (exfatprogs) or sleuthkit missing";
  }
  test::TempDir dir_;
};

TEST_P(ExFatQuickScan, FindsWhatFlsListsAndRecoversTheOriginals) {
  const uint32_t clusterBytes = GetParam();
  ExFatImageBuilder b(dir_ / "vol.img", 16, clusterBytes);
  ASSERT_TRUE(b.Create());
  const std::string scripts = "Ünïcödé ελληνικά кириллица 日本語の長いフォルダ名 עברית";
  const std::string longName = std::string(200, 'n') + " ending.txt";
  // frag.bin leaves a free cluster after each of its clusters and
  // filler.bin (written next, kept) fills those gaps: once frag.bin is
  // deleted its chain is gone and its clusters are the free ones in between.
  const uint32_t fragClusters = 6;
  std::map<std::string, std::string> written = {
      {"photos/Holiday.jpg", test::JpegLike(3 * clusterBytes + 100, 1, {.endOfImage = false})},
      {"photos/" + scripts + "/note.txt", test::MakeContent(900, 2)},
      {"frag.bin", test::MakeContent(fragClusters * clusterBytes, 3)},
      {"chained kept.bin", test::MakeContent(2 * clusterBytes + 7, 4)},
      {"tree/sub/deep/file1.bin", test::MakeContent(1200, 5)},
      {"tree/file2.doc", test::MakeContent(600, 6)},
      {longName, test::MakeContent(3000, 7)},
      {"empty.txt", ""},
  };
  for (const char* folder : {"photos", "tree", "tree/sub", "tree/sub/deep", "keep"})
    ASSERT_TRUE(b.MakeFolder(folder));
  ASSERT_TRUE(b.MakeFolder("photos/" + scripts));
  ASSERT_TRUE(b.AddFile("keep/live.txt", test::MakeContent(700, 8)));
  for (const auto& [path, content] : written) {
    if (path == "frag.bin") continue;
    ASSERT_TRUE(b.AddFile(path, content, path == "chained kept.bin" ? "--chain" : ""));
  }
  ASSERT_TRUE(b.AddFile("frag.bin", written["frag.bin"], "--gaps"));
  ASSERT_TRUE(b.AddFile("filler.bin", test::MakeContent((fragClusters - 1) * clusterBytes, 9)));
  for (const auto& [path, content] : written)
    if (!path.starts_with("tree/")) ASSERT_TRUE(b.Delete(path, path == "chained kept.bin" ? "--keep-fat" : "")) << path;
  ASSERT_TRUE(b.Delete("tree"));

  GetScanHistory().Load(ScanLogFolder());
  GetScanHistory().StartNewScanFolder();
  int error = -1;
  auto made = EngineFactory::CreateEngineForImage(b.image().string(), 7, false, &error,
                                                  test::TestContext());
  ASSERT_EQ(error, 0);
  auto* engine = dynamic_cast<CFastExFatRecovery*>(made.get());
  ASSERT_NE(engine, nullptr) << "the factory picks the exFAT quick scan";
  ASSERT_EQ(engine->Scan(nullptr), 0);
  engine->SetIncludeDamaged(true);
  const std::vector<Found> all = test::ListTree(*engine);

  // Every deleted file fls lists is found under the same path, and nothing else.
  const std::vector<std::string> fls = FlsDeletedFiles(b.image());
  EXPECT_EQ(fls.size(), written.size());
  for (const std::string& path : fls)
    EXPECT_NE(FindPath(all, path), nullptr) << "fls lists " << path << ", the scan does not";
  for (const Found& f : all) {
    if (f.record.isDirectory) continue;
    EXPECT_NE(std::find(fls.begin(), fls.end(), f.path), fls.end())
        << "the scan lists " << f.path << ", fls does not";
    EXPECT_EQ(uint32_t{f.record.engineKind}, static_cast<uint32_t>(EngineKind::kExFatQuick));
  }
  EXPECT_EQ(FindPath(all, "keep/live.txt"), nullptr);
  EXPECT_EQ(FindPath(all, "filler.bin"), nullptr);

  // 13:45:10.37 at UTC+02:00 is 11:45:10.37 UTC.
  uint64_t expected = 0;
  ASSERT_TRUE(CivilToFileTime({2023, 5, 17, 11, 45, 10, 370}, expected));
  const Found* photo = FindPath(all, "photos/Holiday.jpg");
  ASSERT_NE(photo, nullptr);
  EXPECT_EQ(uint64_t{photo->record.writeTime}, expected);
  EXPECT_EQ(uint64_t{photo->record.creationTime}, expected);
  EXPECT_EQ(uint32_t{photo->record.contentOk}, kContentOk);

  // Byte-exact: contiguous, chained with its FAT kept, chained with its FAT
  // cleared (through the free clusters), and inside deleted folders.
  int exact = 0;
  for (const auto& [path, content] : written) {
    const Found* f = FindPath(all, path);
    ASSERT_NE(f, nullptr) << path;
    const fs::path out = dir_ / "out" / std::to_string(f->record.recordIndex);
    EXPECT_EQ(engine->RecoverItem(f->record, out.string(), 0), 0) << path;
    const bool same = fs::exists(out) && test::ReadBytes(out) == content;
    EXPECT_TRUE(same) << path;
    exact += same;
  }
  EXPECT_GE(exact, TskRecoveredExactly(b.image(), dir_ / "tsk", written));

  // A deleted folder comes back with everything under it.
  const Found* tree = FindPath(all, "tree");
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(uint32_t{tree->record.isDeleted}, 1u);
  ASSERT_EQ(engine->RecoverItem(tree->record, (dir_ / "tree").string(), 0), 0);
  EXPECT_TRUE(test::ReadBytes(dir_ / "tree" / "sub" / "deep" / "file1.bin") ==
              written["tree/sub/deep/file1.bin"]);

  // The deep scan visits the free clusters the bitmap shows.
  ASSERT_EQ(engine->BuildClusterBitmap(), 0);
  uint64_t start = 0, length = 0;
  engine->NextFreeExtent(&start, &length);
  EXPECT_GT(length, 0u);
  EXPECT_GE(start, uint64_t{engine->volume().geometry().clusterHeapOffset});
}

// Sets whose checksum holds but whose data cannot lie on this volume (a
// faulty driver, a made-up image) are not listed; the rest of the folder is.
TEST(ExFatHostileSets, ImplausibleClustersAndSizesAreNotListed) {
  if (!ExFatImageBuilder::Available()) GTEST_SKIP() << "mkfs.exfat (exfatprogs) missing";
  test::TempDir dir;
  ExFatImageBuilder b(dir / "vol.img", 8, 4096);
  ASSERT_TRUE(b.Create());
  for (const char* name : {"start.bin", "size.bin", "fine.bin"})
    ASSERT_TRUE(b.AddFile(name, test::MakeContent(5000, 1)));
  for (const char* name : {"start.bin", "size.bin", "fine.bin"}) ASSERT_TRUE(b.Delete(name));

  std::string bytes = test::ReadBytes(b.image());
  auto* d = reinterpret_cast<uint8_t*>(bytes.data());
  // Rewrites the stream fields of the set named `name` and seals it again.
  auto patch = [&](const std::string& name, uint32_t firstCluster, uint64_t size) {
    const std::u16string units = Utf8ToUtf16(name);
    const std::string needle(reinterpret_cast<const char*>(units.data()), units.size() * 2);
    const size_t at = bytes.find(needle);
    ASSERT_NE(at, std::string::npos) << name;
    uint8_t* set = d + at - 2 - 2 * kExFatEntryBytes;
    ASSERT_EQ(set[0], kExFatFileEntry & 0x7F) << name;
    for (int i = 0; i < 4; ++i) set[32 + 20 + i] = static_cast<uint8_t>(firstCluster >> (8 * i));
    for (int i = 0; i < 8; ++i)
      set[32 + 8 + i] = set[32 + 24 + i] = static_cast<uint8_t>(size >> (8 * i));
    const uint16_t sum = ExFatSetChecksum(set, set[1] + 1u);
    set[2] = sum & 0xFF;
    set[3] = sum >> 8;
  };
  patch("start.bin", 0x7FFFFFF0, 5000);
  patch("size.bin", 40, uint64_t{1} << 40);
  test::WriteBytes(b.image(), bytes);

  GetScanHistory().Load(ScanLogFolder());
  GetScanHistory().StartNewScanFolder();
  CFastExFatRecovery engine;
  engine.SetContext(test::TestContext());
  ASSERT_EQ(engine.OpenImage(b.image().string(), 1), 0);
  ASSERT_EQ(engine.Scan(nullptr), 0);
  std::vector<std::string> names;
  for (const Found& f : test::ListTree(engine)) names.push_back(f.path);
  EXPECT_EQ(names, std::vector<std::string>{"fine.bin"});
}

INSTANTIATE_TEST_SUITE_P(ClusterSizes, ExFatQuickScan, ::testing::Values(512u, 4096u),
                         [](const auto& info) { return "Cluster" + std::to_string(info.param); });

}  // namespace
}  // namespace qm
