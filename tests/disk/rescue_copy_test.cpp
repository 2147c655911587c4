// Rescue copies from a source with bad sectors served through FUSE, which
// logs every read it answers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "disk/drive_copier.h"
#include "disk/rescue/rescue_map.h"
#include "platform/errors.h"
#include "support/faulty_device.h"
#include "support/test_support.h"

namespace qm {
namespace {

using rescue::BlockStatus;
using rescue::MapBlock;
using rescue::RescueMap;
using Range = test::FaultyDevice::Range;

std::string ZeroedAt(std::string bytes, const std::vector<Range>& bad) {
  for (const Range& r : bad) bytes.replace(r.first * 512, r.count * 512, r.count * 512, '\0');
  return bytes;
}

std::vector<SectorRange> AsSectorRanges(const std::vector<Range>& bad) {
  std::vector<SectorRange> out;
  for (const Range& r : bad) out.push_back({r.first, r.count});
  return out;
}

// The map a finished copy must end with: bad sectors, the rest finished.
std::vector<MapBlock> FinishedMap(const std::vector<Range>& bad, uint64_t sectors) {
  RescueMap map(sectors * 512);
  map.Set(0, sectors * 512, BlockStatus::kFinished);
  for (const Range& r : bad) map.Set(r.first * 512, r.count * 512, BlockStatus::kBadSector);
  return map.Blocks();
}

bool Overlaps(const test::LoggedRead& read, const MapBlock& block) {
  return read.offset < block.pos + block.size && block.pos < read.offset + read.length;
}

struct Direction {
  const char* name;
  bool reverse;
};

class RescueCopyTest : public ::testing::TestWithParam<Direction> {};

// Bad sectors at the very start and end, a lone one, a run across a 1 MiB
// read, and a band of 1.5 MiB.
TEST_P(RescueCopyTest, TheImageHoldsEverythingReadableAndTheMapExactlyTheBadSectors) {
  test::TempDir dir;
  constexpr uint64_t kSectors = 24 * 2048;
  const std::string bytes = test::MakeContent(kSectors * 512, 11);
  test::WriteBytes(dir / "disk.img", bytes);
  const std::vector<Range> bad = {{0, 1}, {3000, 1}, {4090, 12}, {20000, 3072}, {kSectors - 2, 2}};
  test::FaultyDevice device;
  std::string why;
  if (!device.CreateSlow(dir / "disk.img", bad, {.readLog = dir / "reads.log"}, why))
    GTEST_SKIP() << why;

  DriveCopyJob job;
  job.rescue = true;
  job.rescueOptions.reverse = GetParam().reverse;
  const auto image = dir / "copy.img";
  ASSERT_EQ(CopySourceToFile(job, device.path(), 0, 0, image, nullptr), err::kReadFault);
  EXPECT_FALSE(job.resumed);
  EXPECT_EQ(job.unreadable, AsSectorRanges(bad));
  EXPECT_TRUE(test::ReadBytes(image) == ZeroedAt(bytes, bad));
  EXPECT_EQ(job.rescueFigures.phase, rescue::Phase::kFinished);
  EXPECT_EQ(job.rescueFigures.badBytes, 3088u * 512);
  EXPECT_EQ(job.rescueFigures.rescuedBytes, (kSectors - 3088) * 512);
  EXPECT_EQ(job.rescueFigures.remainingBytes, 0u);

  RescueMap map;
  std::string error;
  ASSERT_EQ(RescueMap::Load(RescueMapPath(image), map, error), 0) << error;
  EXPECT_EQ(map.Blocks(), FinishedMap(bad, kSectors));

  // Every good sector was read once; every bad one alone once in trimming or
  // scraping and once more in the one retry pass; the bad band cost far
  // fewer large failed reads than it has sectors.
  std::map<uint64_t, int> goodReads, singleBadReads;
  int largeBadReads = 0;
  for (const test::LoggedRead& read : test::ReadLog(dir / "reads.log")) {
    if (!read.bad) {
      for (uint64_t s = read.offset / 512; s < (read.offset + read.length) / 512; ++s) ++goodReads[s];
    } else if (read.length == 512) {
      ++singleBadReads[read.offset / 512];
    } else {
      ++largeBadReads;
    }
  }
  EXPECT_EQ(goodReads.size(), kSectors - 3088);
  for (const auto& [sector, times] : goodReads) ASSERT_EQ(times, 1) << "sector " << sector;
  EXPECT_EQ(singleBadReads.size(), 3088u);
  for (const auto& [sector, times] : singleBadReads) ASSERT_EQ(times, 2) << "sector " << sector;
  EXPECT_LT(largeBadReads, 40);

  if (test::HaveTool("ddrescuelog")) {
    std::string out;
    ASSERT_EQ(test::Run("ddrescuelog -t " + test::Quote(RescueMapPath(image).string()), &out), 0)
        << out;
    ASSERT_EQ(test::Run("ddrescuelog -l- " + test::Quote(RescueMapPath(image).string()), &out), 0);
    std::string listed;
    for (const Range& r : bad)
      for (uint64_t s = r.first; s < r.first + r.count; ++s) listed += std::to_string(s) + "\n";
    EXPECT_EQ(out, listed);
  }
}

INSTANTIATE_TEST_SUITE_P(Directions, RescueCopyTest,
                         ::testing::Values(Direction{"Forward", false}, Direction{"Reverse", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RescueCopy, AKilledCopyGoesOnFromItsMapAndReadsNoFinishedRangeAgain) {
  test::TempDir dir;
  constexpr uint64_t kSectors = 32 * 2048;
  const std::string bytes = test::MakeContent(kSectors * 512, 12);
  test::WriteBytes(dir / "disk.img", bytes);
  const std::vector<Range> bad = {{6144, 200}, {20487, 1}, {40960, 150}, {kSectors - 1, 1}};
  test::FaultyDevice device;
  std::string why;
  const auto log = dir / "reads.log";
  if (!device.CreateSlow(dir / "disk.img", bad, {.badReadDelayMs = 4, .readLog = log}, why))
    GTEST_SKIP() << why;
  const auto image = dir / "copy.img";
  const auto mapPath = RescueMapPath(image);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DriveCopyJob job;
    job.rescue = true;
    job.rescueOptions.mapSaveMs = 0;  // a map after every read
    CopySourceToFile(job, device.path(), 0, 0, image, nullptr);
    ::_exit(0);
  }
  // Killed as soon as its map shows data copied and work left.
  RescueMap atKill;
  std::string error;
  for (int i = 0; i < 20000; ++i) {
    if (RescueMap::Load(mapPath, atKill, error) == 0 &&
        atKill.BytesWith(BlockStatus::kFinished) != 0 && atKill.phase != rescue::Phase::kFinished)
      break;
    ::usleep(1000);
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the copy ended before it could be killed";
  ::usleep(100000);  // a read in flight reaches the log
  ASSERT_EQ(RescueMap::Load(mapPath, atKill, error), 0) << error;
  const size_t readsBefore = test::ReadLog(log).size();
  const std::vector<MapBlock> finished = atKill.BlocksWith(BlockStatus::kFinished);
  ASSERT_FALSE(finished.empty());

  DriveCopyJob job;
  job.rescue = true;
  ASSERT_EQ(CopySourceToFile(job, device.path(), 0, 0, image, nullptr), err::kReadFault);
  EXPECT_TRUE(job.resumed);
  const std::vector<test::LoggedRead> reads = test::ReadLog(log);
  ASSERT_GT(reads.size(), readsBefore);
  // Opening the source looks at its first bytes for an Expert Witness
  // signature (block devices are spared it); the copy itself reads whole
  // sectors only.
  for (size_t i = readsBefore; i < reads.size(); ++i) {
    if (reads[i].length < 512) continue;
    for (const MapBlock& b : finished)
      ASSERT_FALSE(Overlaps(reads[i], b))
          << "read " << reads[i].offset << "+" << reads[i].length << " was finished";
  }

  EXPECT_EQ(job.unreadable, AsSectorRanges(bad));
  EXPECT_TRUE(test::ReadBytes(image) == ZeroedAt(bytes, bad));
  RescueMap map;
  ASSERT_EQ(RescueMap::Load(mapPath, map, error), 0) << error;
  EXPECT_EQ(map.Blocks(), FinishedMap(bad, kSectors));
}

TEST(RescueCopy, AMapThatDoesNotFitTheCopyOrAnImageWithoutOneIsLeftAlone) {
  test::TempDir dir;
  test::WriteBytes(dir / "disk.img", test::MakeContent(64 * 512, 3));
  const auto image = dir / "copy.img";
  test::WriteBytes(image, "precious");
  DriveCopyJob job;
  job.rescue = true;
  // An image without a map is not a copy to go on with.
  EXPECT_EQ(CopySourceToFile(job, (dir / "disk.img").string(), 0, 0, image, nullptr),
            err::kAlreadyExists);
  EXPECT_EQ(test::ReadBytes(image), "precious");
  // A map of a shorter copy, of a longer one, or not a map at all.
  for (const std::string& text :
       {std::string("0x0 + 1\n0x0 0x400 +\n"), std::string("0x0 + 1\n0x0 0x8200 +\n"),
        std::string("garbage")}) {
    test::WriteBytes(RescueMapPath(image), text);
    EXPECT_EQ(CopySourceToFile(job, (dir / "disk.img").string(), 0, 0, image, nullptr),
              err::kInvalidData);
    EXPECT_FALSE(job.mapError.empty());
    EXPECT_EQ(test::ReadBytes(image), "precious");
    EXPECT_EQ(test::ReadBytes(RescueMapPath(image)), text);
  }
  // Replacing starts afresh, and the map of a whole copy is written.
  std::filesystem::remove(RescueMapPath(image));
  job.replaceExisting = true;
  EXPECT_EQ(CopySourceToFile(job, (dir / "disk.img").string(), 8, 40, image, nullptr), 0);
  EXPECT_EQ(test::ReadBytes(image), test::ReadBytes(dir / "disk.img").substr(8 * 512, 40 * 512));
  RescueMap map;
  std::string error;
  ASSERT_EQ(RescueMap::Load(RescueMapPath(image), map, error), 0);
  EXPECT_EQ(map.Blocks(), (std::vector<MapBlock>{{0, 40 * 512, BlockStatus::kFinished}}));
}

// A copy of a partition stopped part way, finished by GNU ddrescue from
// the map it left.
TEST(RescueCopy, GnuDdrescueGoesOnFromTheMapOfAStoppedCopy) {
  if (!test::HaveTool("ddrescue")) GTEST_SKIP() << "needs ddrescue (gddrescue)";
  test::TempDir dir;
  const std::string bytes = test::MakeContent(4 << 20, 6);
  test::WriteBytes(dir / "disk.img", bytes);
  DriveCopyJob job;
  job.rescue = true;
  job.progress = [](void*, int, uint64_t, uint64_t, int64_t) { return -1; };
  const auto image = dir / "part.img";
  ASSERT_EQ(CopySourceToFile(job, (dir / "disk.img").string(), 2048, 4096, image, nullptr), -1);
  EXPECT_EQ(job.rescueFigures.rescuedBytes, 1u << 20);
  std::string out;
  ASSERT_EQ(test::Run("ddrescue -q -i 1MiB -o 0 -s 2MiB " + test::Quote((dir / "disk.img").string()) +
                          " " + test::Quote(image.string()) + " " +
                          test::Quote(RescueMapPath(image).string()),
                      &out),
            0)
      << out;
  EXPECT_TRUE(test::ReadBytes(image) == bytes.substr(1 << 20, 2 << 20));
  // And its map, in turn, says the copy is done.
  DriveCopyJob again;
  again.rescue = true;
  EXPECT_EQ(CopySourceToFile(again, (dir / "disk.img").string(), 2048, 4096, image, nullptr), 0);
  EXPECT_TRUE(again.resumed);
  EXPECT_EQ(again.rescueFigures.rescuedBytes, 2u << 20);
}

TEST(RescueCopy, ABlockDeviceIsReadWithDirectIo) {
  QM_SKIP_IF_MISSING(test::MissingLoopDevices());
  test::TempDir dir;
  // Not a multiple of a page: the last direct read is shorter.
  const std::string bytes = test::MakeContent(3 * 1024 * 1024 + 7 * 512, 4);
  test::WriteBytes(dir / "disk.img", bytes);
  std::string loop;
  ASSERT_EQ(test::Run("losetup -f --show " + test::Quote((dir / "disk.img").string()), &loop), 0);
  while (!loop.empty() && loop.back() == '\n') loop.pop_back();
  rescue::SourceReader reader;
  ASSERT_EQ(reader.Open(loop, 512), 0);
  EXPECT_TRUE(reader.direct());
  DriveCopyJob job;
  job.rescue = true;
  const int rc = CopySourceToFile(job, loop, 0, 0, dir / "copy.img", nullptr);
  test::Run("losetup -d " + test::Quote(loop));
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(test::ReadBytes(dir / "copy.img") == bytes);
}

}  // namespace
}  // namespace qm
