// Deleted FAT files written in pieces: the quick scan finds the pieces by the
// files' own checks (PNG CRCs, ZIP entries, JPEG decoding, PDF objects) and recovers them
// byte for byte; a file whose later piece is gone is marked damaged, never
// put together from something else.
//
// Volumes are laid out with mtools: slot fillers and gap fillers written in
// turn, the slots deleted, the real files written into the holes (mtools
// takes the first free clusters), then the gaps and the files deleted.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engines/engine_test_context.h"
#include "engines/engine_factory.h"
#include "engines/fat/fast_fat_recovery.h"
#include "engines/reassembly/content_check.h"
#include "fat_test_image.h"
#include "platform/user_folders.h"
#include "results/scan_history.h"
#include "support/record_tree.h"
#include "support/test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using reassembly::Verdict;

constexpr uint32_t kClusterBytes = 1024;

constexpr const char* kMakeFiles = R"(
import random, zipfile
from PIL import Image
random.seed(29)
def picture(w, h):
    im = Image.new('RGB', (w, h))
    im.putdata([((x * 3 + random.randrange(40)) % 256, (y * 5 + random.randrange(40)) % 256,
                 random.randrange(256)) for y in range(h) for x in range(w)])
    return im
picture(150, 110).save('photo.png', 'PNG')
picture(130, 100).save('over.png', 'PNG')
picture(40, 30).save('whole.png', 'PNG')
picture(220, 160).save('photo.jpg', 'JPEG', quality=92)
picture(200, 150).save('three.jpg', 'JPEG', quality=85)
picture(180, 120).save('paper.pdf', 'PDF', resolution=72)
with zipfile.ZipFile('archive.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    for n in range(6):
        z.writestr('part%d.txt' % n, ''.join(random.choice('abcdefgh ') for _ in range(9000)))
    z.writestr('noise.bin', bytes(random.randrange(256) for _ in range(12000)))
with zipfile.ZipFile('report.docx', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('[Content_Types].xml', '<?xml version="1.0"?><Types/>')
    z.writestr('word/document.xml',
               '<w:document>' + ''.join('<w:p>%d %s</w:p>' % (n, random.random()) for n in range(1500)) + '</w:document>')
    z.writestr('word/media/image1.bin', bytes(random.randrange(256) for _ in range(9000)))
)";

std::string Random(size_t bytes, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(bytes, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// One file to lay out: its pieces' lengths in clusters (the last one takes
// the rest), the gaps' lengths between them, and whether the gaps hold zeros.
struct Layout {
  std::string name;
  std::vector<uint32_t> pieces;
  std::vector<uint32_t> gaps;
  bool zeroGaps = false;
  bool overwriteSecondPiece = false;
};

class FatReassembly : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HaveTool("mkfs.fat") || !test::HaveTool("mcopy"))
      GTEST_SKIP() << "mkfs.fat or mtools missing";
    if (test::Run("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0)
      GTEST_SKIP() << "python3-pil is not installed";
    test::WriteBytes(dir_ / "make.py", kMakeFiles);
    std::string output;
    ASSERT_EQ(test::Run("cd " + test::Quote(dir_.path().string()) + " && /usr/bin/python3 make.py",
                        &output),
              0)
        << output;
  }

  std::string File(const std::string& name) { return test::ReadBytes(dir_ / name); }

  // Writes the files of `layouts` in pieces onto a fresh FAT16 volume (into
  // `folder` when one is named) and deletes them; checks that each lies in
  // the pieces asked for.
  fs::path Build(const std::vector<Layout>& layouts, const std::string& folder = "") {
    const fs::path image = dir_ / "vol.img";
    test::FatImageBuilder b(image, 16, 6144, kClusterBytes / 512);
    EXPECT_TRUE(b.Create());
    if (!folder.empty()) EXPECT_TRUE(b.MakeDir(folder));
    const std::string prefix = folder.empty() ? "" : folder + "/";
    int n = 0;
    std::vector<std::string> slots, gaps;
    for (const Layout& l : layouts) {
      const uint64_t clusters = (File(l.name).size() + kClusterBytes - 1) / kClusterBytes;
      uint64_t used = 0;
      for (size_t i = 0; i < l.pieces.size(); ++i) {
        const uint64_t piece = i + 1 == l.pieces.size() ? clusters - used : l.pieces[i];
        used += piece;
        slots.push_back("slot" + std::to_string(++n) + ".bin");
        EXPECT_TRUE(b.AddFile(slots.back(), Random(piece * kClusterBytes, n)));
        if (i + 1 == l.pieces.size()) break;
        gaps.push_back("gap" + std::to_string(++n) + ".bin");
        const size_t gapBytes = l.gaps[i] * kClusterBytes;
        EXPECT_TRUE(b.AddFile(gaps.back(), l.zeroGaps ? std::string(gapBytes, '\0') : Random(gapBytes, n)));
      }
    }
    for (const std::string& slot : slots) EXPECT_TRUE(b.Delete(slot));
    for (const Layout& l : layouts) EXPECT_TRUE(b.AddHostFile(prefix + l.name, dir_ / l.name));
    test::FatTestImage written(image);
    for (const Layout& l : layouts) {
      const size_t entry = written.FindEntry(ShortName(l.name));
      EXPECT_NE(entry, std::string::npos) << l.name;
      if (entry == std::string::npos) continue;
      EXPECT_EQ(Runs(written, written.EntryCluster(entry)), l.pieces.size()) << l.name;
      firstClusters_[l.name] = written.EntryCluster(entry);
      pieceStarts_[l.name] = RunStarts(written, written.EntryCluster(entry));
    }
    for (const std::string& gap : gaps) EXPECT_TRUE(b.Delete(gap));
    for (const Layout& l : layouts) EXPECT_TRUE(b.Delete(prefix + l.name));
    // A later file took the second piece's clusters and was deleted in turn.
    test::FatTestImage deleted(image);
    for (const Layout& l : layouts) {
      if (!l.overwriteSecondPiece) continue;
      const size_t at = deleted.ClusterOffset(pieceStarts_[l.name].at(1));
      const std::string noise = Random(kClusterBytes * 2, 99);
      for (size_t i = 0; i < noise.size(); ++i) deleted.Byte(at + i) = static_cast<uint8_t>(noise[i]);
    }
    deleted.Save();
    return image;
  }

  static std::string ShortName(const std::string& name) {
    const size_t dot = name.find('.');
    std::string base = name.substr(0, dot), ext = name.substr(dot + 1);
    for (char& c : base) c = static_cast<char>(toupper(c));
    for (char& c : ext) c = static_cast<char>(toupper(c));
    if (ext.size() > 3) base = base.substr(0, 6) + "~1";
    base.resize(8, ' ');
    ext.resize(3, ' ');
    return base + ext;
  }
  static std::vector<uint32_t> RunStarts(const test::FatTestImage& image, uint32_t cluster) {
    std::vector<uint32_t> starts{cluster};
    for (int n = 0; n < 100000 && image.geometry().IsDataCluster(cluster); ++n) {
      const uint32_t next = image.Fat(cluster);
      if (!image.geometry().IsDataCluster(next)) break;
      if (next != cluster + 1) starts.push_back(next);
      cluster = next;
    }
    return starts;
  }
  static size_t Runs(const test::FatTestImage& image, uint32_t cluster) {
    return RunStarts(image, cluster).size();
  }

  // Scans the volume and gives its deleted files by name, without the first
  // character (a deleted 8.3 name has lost it).
  std::map<std::string, FoundFileRecord> Scan(CFastFatRecovery& engine, const fs::path& image) {
    GetScanHistory().Load(ScanLogFolder());
    GetScanHistory().StartNewScanFolder();
    engine.SetContext(test::TestContext());
    EXPECT_EQ(engine.OpenImage(image.string(), 1), 0);
    EXPECT_EQ(engine.Scan(nullptr), 0);
    std::map<std::string, FoundFileRecord> files;
    for (const auto& f : test::ListTree(engine))
      if (!f.record.isDirectory) files[f.record.Name().substr(1)] = f.record;
    return files;
  }

  std::string Recover(CFastFatRecovery& engine, const FoundFileRecord& r, int* rc = nullptr) {
    const fs::path to = dir_ / ("out" + std::to_string(++recoveries_)) / r.Name();
    const int result = engine.RecoverItem(r, to.string(), 0);
    if (rc != nullptr) *rc = result;
    return fs::exists(to) ? test::ReadBytes(to) : std::string();
  }

  test::TempDir dir_;
  int recoveries_ = 0;
  std::map<std::string, uint32_t> firstClusters_;
  std::map<std::string, std::vector<uint32_t>> pieceStarts_;
};

// Piece lengths in clusters (0: the rest of the file) and the gaps between.
const std::vector<Layout> kLaid = {
  {"photo.png", {9, 0}, {3}},
  {"photo.jpg", {6, 0}, {2}},
  {"three.jpg", {4, 7, 0}, {1, 3}, true},
  {"archive.zip", {5, 4, 6, 0}, {2, 1, 4}},
  {"report.docx", {3, 5, 0}, {2, 3}, true},
  {"paper.pdf", {7, 0}, {2}},
  {"whole.png", {0}, {}},
  {"over.png", {8, 0}, {2}, false, true},
};

// What a scan must say of each file of kLaid, and what recovery gives.
void ExpectOutcomes(const std::map<std::string, FoundFileRecord>& found,
                    const std::function<std::string(const FoundFileRecord&, int*)>& recover,
                    const std::function<std::string(const std::string&)>& original) {
  for (const Layout& l : kLaid) {
    SCOPED_TRACE(l.name);
    auto it = found.find(l.name.substr(1));
    ASSERT_TRUE(it != found.end()) << "not listed";
    const FoundFileRecord& r = it->second;
    const uint32_t contentOk = r.contentOk;  // packed: copied before use
    if (l.overwriteSecondPiece) {
      EXPECT_EQ(contentOk, kContentFailsCheck);
      EXPECT_TRUE(IsContentDamaged(contentOk));
      EXPECT_TRUE(recover(r, nullptr) != original(l.name));
      continue;
    }
    if (l.pieces.size() == 1) {
      EXPECT_EQ(contentOk, kContentOk);
    } else {
      EXPECT_TRUE(IsReassembled(contentOk)) << contentOk;
      EXPECT_EQ(ReassembledPieces(contentOk), l.pieces.size());
      EXPECT_FALSE(IsContentDamaged(contentOk));
    }
    int rc = -1;
    EXPECT_TRUE(recover(r, &rc) == original(l.name)) << "recovered bytes differ";
    EXPECT_EQ(rc, 0);
  }
}

TEST_F(FatReassembly, FilesInPiecesComeBackWholeAndALostPieceIsDamage) {
  const std::vector<Layout>& laid = kLaid;
  const fs::path image = Build(laid);
  ASSERT_FALSE(HasFailure());

  CFastFatRecovery engine;
  std::map<std::string, FoundFileRecord> found = Scan(engine, image);
  ExpectOutcomes(
      found, [&](const FoundFileRecord& r, int* rc) { return Recover(engine, r, rc); },
      [&](const std::string& name) { return File(name); });

  // Turned off, every file is read as one piece, as before.
  CFastFatRecovery plain;
  plain.SetReassemble(false);
  found = Scan(plain, image);
  const FoundFileRecord& photo = found["hoto.png"];
  EXPECT_EQ(uint32_t{photo.contentOk}, kContentOk);
  EXPECT_TRUE(Recover(plain, photo) != File("photo.png"));
}

// The deep scan of the same files after the volume was formatted: nothing
// says which clusters were free, and the pieces are found all the same.
TEST_F(FatReassembly, DeepScanOfAFormattedVolumeFindsThePiecesToo) {
  const fs::path image = Build(kLaid, "d");
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(test::Run("mkfs.fat -F 16 -s " + std::to_string(kClusterBytes / 512) + " " +
                      test::Quote(image.string()) + " >/dev/null"),
            0);
  GetScanHistory().Load(ScanLogFolder());
  GetScanHistory().StartNewScanFolder();
  int error = 0;
  EngineContext context = test::TestContext();
  auto made = EngineFactory::CreateEngineForImage(image.string(), 1, true, &error, context);
  ASSERT_EQ(error, 0);
  ASSERT_NE(made, nullptr);
  ASSERT_EQ(made->Scan(nullptr), 0);
  std::map<std::string, FoundFileRecord> found;
  for (const auto& f : test::ListTree(*made, {.engineKind = static_cast<uint32_t>(EngineKind::kFatDeep)}))
    if (!f.record.isDirectory) found[f.record.Name().substr(1)] = f.record;
  ExpectOutcomes(
      found,
      [&](const FoundFileRecord& r, int* rc) {
        const fs::path to = dir_ / ("deep" + std::to_string(++recoveries_)) / r.Name();
        const int result = made->RecoverItem(r, to.string(), 0);
        if (rc != nullptr) *rc = result;
        return fs::exists(to) ? test::ReadBytes(to) : std::string();
      },
      [&](const std::string& name) { return File(name); });
}

// Each check keeps its promise on a real file: whole is whole, and a cluster
// of someone else's bytes in the middle is found at or after where it
// starts, never reported good beyond it.
TEST_F(FatReassembly, ChecksFindTheBreakNoEarlierThanItIs) {
  const std::map<std::string, reassembly::FullCheck> cases = {
  {"photo.png", reassembly::CheckPng},
  {"photo.jpg", reassembly::CheckJpeg},
  {"archive.zip", reassembly::CheckZip},
  {"report.docx", reassembly::CheckZip},
  {"paper.pdf", reassembly::CheckPdf},
  };
  for (const auto& [name, check] : cases) {
    SCOPED_TRACE(name);
    const std::string bytes = File(name);
    auto run = [&, check = check](const std::string& data, uint64_t size) {
      return check({reinterpret_cast<const uint8_t*>(data.data()), data.size()}, size);
    };
    EXPECT_EQ(run(bytes, bytes.size()).kind, Verdict::Kind::kWhole);
    const uint64_t breakAt = bytes.size() / 2 / kClusterBytes * kClusterBytes;
    for (const std::string& filler : {Random(kClusterBytes * 3, 5), std::string(kClusterBytes * 3, '\0')}) {
      std::string broken = bytes;
      broken.replace(breakAt, filler.size(), filler);
      const Verdict v = run(broken, broken.size());
      EXPECT_EQ(v.kind, Verdict::Kind::kBroken);
      EXPECT_LE(v.goodUpTo, breakAt);
      EXPECT_GT(v.failAt, breakAt);
    }
    // A prefix is not a failure: the rest may come from elsewhere.
    EXPECT_NE(run(bytes.substr(0, breakAt), bytes.size()).kind, Verdict::Kind::kBroken);
  }
}

}  // namespace
}  // namespace qm
