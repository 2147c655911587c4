// Expert Witness and split raw images read through SectorSource exactly as
// the raw image they were made from, and broken sets refused with the file
// at fault named.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "disk/sector_source.h"
#include "platform/errors.h"
#include "support/foreign_images.h"
#include "support/test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr uint64_t kMiB = 1 << 20;

std::string ReadAll(const SectorSource& source) {
  std::string bytes(source.totalSectors() * 512, '\0');
  uint32_t got = 0;
  EXPECT_EQ(source.ReadSectors(static_cast<uint32_t>(source.totalSectors()), bytes.data(), 0, 512, &got), 0);
  return bytes;
}

class EwfImage : public ::testing::Test {
 protected:
  void SetUp() override {
    QM_SKIP_IF_MISSING(test::MissingEwfacquire());
    // Random bytes with a run of zeros, so that a packed set holds both
    // stored and packed chunks.
    raw_ = test::MakeContent(3 * kMiB + 512 * 7, 5);
    std::memset(raw_.data() + kMiB, 0, kMiB / 2);
    test::WriteBytes(dir_ / "disk.raw", raw_);
  }
  // Stored: segment files of 1 MiB; packed: one segment file.
  fs::path Acquire(const std::string& name, bool compress = false) {
    fs::create_directories(dir_ / name);
    return test::MakeEwfImage(dir_ / "disk.raw", dir_ / name / "disk", compress ? 64 * kMiB : kMiB, compress);
  }

  TempDir dir_;
  std::string raw_;
};

TEST_F(EwfImage, ASetOfSegmentFilesReadsAsTheDiskItHolds) {
  for (bool compress : {false, true}) {
    const fs::path e01 = Acquire(compress ? "packed" : "stored", compress);
    ASSERT_EQ(fs::exists(e01.parent_path() / "disk.E03"), !compress) << "several segment files expected";
    SectorSource source;
    ASSERT_EQ(source.OpenImageSource(e01), 0) << source.openProblem();
    EXPECT_EQ(source.totalSectors(), raw_.size() / 512);
    EXPECT_EQ(source.info().lengthBytes, raw_.size());
    EXPECT_NE(source.containerFormat().find("E01"), std::string::npos);
    EXPECT_TRUE(ReadAll(source) == raw_);

    // Named in the disk table, as QUILLMARK_DISKS and IMAGE@N name it.
    DiskTable table({e01.string()});
    SectorSource disk;
    ASSERT_EQ(disk.OpenPhysicalDriveSource(table, 0), 0);
    EXPECT_EQ(disk.totalSectors(), raw_.size() / 512);
  }
}

TEST_F(EwfImage, ReadsFromSeveralThreadsAtOnceGetTheirOwnBytes) {
  const fs::path e01 = Acquire("stored");
  SectorSource source;
  ASSERT_EQ(source.OpenImageSource(e01), 0) << source.openProblem();
  std::vector<std::thread> readers;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      std::vector<char> buffer(7 * 512);
      for (uint64_t at = t * 11; at + 7 <= source.totalSectors(); at += 97) {
        uint32_t got = 0;
        if (source.ReadSectors(7, buffer.data(), at, 512, &got) != 0 ||
            std::memcmp(buffer.data(), raw_.data() + at * 512, buffer.size()) != 0)
          ++mismatches[t];
      }
    });
  }
  for (auto& r : readers) r.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST_F(EwfImage, ABrokenSetIsRefusedNamingTheFileAtFault) {
  const fs::path good = Acquire("good");
  const fs::path packed = Acquire("packed", true);
  const struct {
    const char* what;
    std::function<fs::path(const fs::path& dir)> breakIt;
    int code;
    const char* named;  // in the message
  } cases[] = {
      {"a middle segment file is missing",
       [](const fs::path& d) { fs::remove(d / "disk.E02"); return d / "disk.E01"; }, err::kFileNotFound,
       "disk.E02, which is missing"},
      {"the last segment file is missing",
       [](const fs::path& d) { fs::remove(d / "disk.E04"); return d / "disk.E01"; }, err::kFileNotFound,
       "disk.E04, which is missing"},
      {"a segment file is cut short",
       [](const fs::path& d) { fs::resize_file(d / "disk.E03", 300000); return d / "disk.E01"; },
       err::kFileCorrupt, "disk.E03 is cut short"},
      {"a later segment file is named",
       [](const fs::path& d) { return d / "disk.E02"; }, err::kInvalidParameter, "name"},
      {"the header is garbage after its signature",
       [](const fs::path& d) {
         std::string bytes = test::ReadBytes(d / "disk.E01");
         std::memset(bytes.data() + 13, 0x5a, 4096);
         test::WriteBytes(d / "disk.E01", bytes);
         return d / "disk.E01";
       },
       err::kFileCorrupt, "ewfverify"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path copy = dir_ / ("case" + std::to_string(n++));
    fs::copy(good.parent_path(), copy);
    ASSERT_TRUE(fs::exists(copy / "disk.E04")) << "four segment files expected";
    SectorSource source;
    EXPECT_EQ(source.OpenImageSource(c.breakIt(copy)), c.code);
    EXPECT_NE(source.openProblem().find(c.named), std::string::npos) << source.openProblem();
    EXPECT_FALSE(source.IsOpen());
  }
  // A single packed segment file cut short: libewf alone would read zeros.
  fs::resize_file(packed, fs::file_size(packed) / 2);
  SectorSource source;
  EXPECT_EQ(source.OpenImageSource(packed), err::kFileCorrupt);
  EXPECT_NE(source.openProblem().find("cut short"), std::string::npos) << source.openProblem();
  // Files that are no disk image are said to be so.
  test::WriteBytes(dir_ / "files.L01", std::string("LVF\x09\x0d\x0a\xff\0", 8) + std::string(4096, '\0'));
  EXPECT_EQ(source.OpenImageSource(dir_ / "files.L01"), err::kNotSupported);
  EXPECT_NE(source.openProblem().find("not an image of a disk"), std::string::npos) << source.openProblem();
}

TEST_F(EwfImage, AChunkWithABadChecksumReadsAsUnreadableSectors) {
  const fs::path e01 = Acquire("stored");
  // Stored chunks hold the disk's bytes as they are: find sector 4101's
  // (in chunk 64, of 64 sectors each) in the segment files and damage it.
  bool damaged = false;
  for (const auto& entry : fs::directory_iterator(e01.parent_path())) {
    std::string bytes = test::ReadBytes(entry.path());
    const size_t at = bytes.find(raw_.substr(4101 * 512, 512));
    if (at == std::string::npos) continue;
    bytes[at + 100] ^= 0x40;
    test::WriteBytes(entry.path(), bytes);
    damaged = true;
  }
  ASSERT_TRUE(damaged);
  SectorSource source;
  ASSERT_EQ(source.OpenImageSource(e01), 0) << source.openProblem();
  std::string bytes(source.totalSectors() * 512, '\x11');
  std::vector<SectorRange> unreadable;
  EXPECT_EQ(source.ReadSectorsFilling(static_cast<uint32_t>(source.totalSectors()), bytes.data(), 0, 512,
                                      unreadable),
            err::kReadFault);
  EXPECT_EQ(unreadable, (std::vector<SectorRange>{{4096, 64}}));
  EXPECT_TRUE(bytes.substr(0, 4096 * 512) == raw_.substr(0, 4096 * 512));
  EXPECT_TRUE(bytes.substr(4096 * 512, 64 * 512) == std::string(64 * 512, '\0'));
  EXPECT_TRUE(bytes.substr(4160 * 512) == raw_.substr(4160 * 512));
}

TEST(SplitImage, ThePiecesReadAsOneImage) {
  TempDir dir;
  // Pieces that end inside sectors: reads cross from one piece to the next.
  const std::string raw = test::MakeContent(5 * 65536 + 1000, 9);
  test::WriteBytes(dir / "disk.img", raw);
  const auto pieces = test::SplitImage(dir / "disk.img", 100000);
  ASSERT_EQ(pieces.size(), 4u);
  ASSERT_EQ(pieces[0].filename(), "disk.img.001");
  SectorSource source;
  ASSERT_EQ(source.OpenImageSource(pieces[0]), 0) << source.openProblem();
  EXPECT_EQ(source.info().lengthBytes, raw.size());
  EXPECT_EQ(source.totalSectors(), raw.size() / 512);
  EXPECT_EQ(ReadAll(source), raw.substr(0, raw.size() / 512 * 512));
  std::vector<char> sector(512);
  uint32_t got = 0;
  ASSERT_EQ(source.ReadSectors(1, sector.data(), 195, 512, &got), 0);  // bytes 99840..100352
  EXPECT_EQ(std::string(sector.begin(), sector.end()), raw.substr(195 * 512, 512));
  EXPECT_NE(source.containerFormat().find("4 pieces"), std::string::npos);

  // A later piece named alone is a plain file.
  ASSERT_EQ(source.OpenImageSource(pieces[1]), 0);
  EXPECT_EQ(source.info().lengthBytes, 100000u);
  EXPECT_EQ(source.containerFormat(), "");
}

TEST(SplitImage, AGapOrAShortPieceIsRefusedNamingThePiece) {
  const struct {
    const char* what;
    std::function<void(const std::vector<fs::path>&)> breakIt;
    int code;
    const char* named;
  } cases[] = {
      {"a middle piece is missing", [](const auto& p) { fs::remove(p[1]); }, err::kFileNotFound,
       "lacks its piece"},
      {"a middle piece is cut short", [](const auto& p) { fs::resize_file(p[2], 99999); }, err::kFileCorrupt,
       "disk.img.003 holds 99999 bytes"},
      {"the last piece is longer", [](const auto& p) { fs::resize_file(p[3], 100001); }, err::kFileCorrupt,
       "disk.img.004, is longer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    test::WriteBytes(dir / "disk.img", test::MakeContent(5 * 65536 + 1000, 9));
    const auto pieces = test::SplitImage(dir / "disk.img", 100000);
    ASSERT_EQ(pieces.size(), 4u);
    c.breakIt(pieces);
    SectorSource source;
    EXPECT_EQ(source.OpenImageSource(pieces[0]), c.code);
    EXPECT_NE(source.openProblem().find(c.named), std::string::npos) << source.openProblem();
  }
}

}  // namespace
}  // namespace qm
