// The pieces the exFAT deep scan trusts a loose entry set by: the layout
// solved from folders alone, and the name hash through the up-case table.
#include "engines/deep/exfat/exfat_deep_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engines/exfat/exfat_upcase.h"

namespace qm {
namespace {

struct LayoutCase {
  const char* what;
  uint32_t sectorsPerCluster;
  uint64_t heapOffset;
  uint64_t volumeStart;
  bool emptyFolders;  // a third of the folders hold nothing: no start
};

// Folders at scattered first clusters, the first sectors of those that
// hold anything among the starts, together with starts of later sectors
// inside them (sets that happen to begin a sector) and stray starts
// elsewhere.
TEST(ExFatDeepGeometry, LayoutIsSolvedFromFoldersAndTheirFirstSectors) {
  for (const LayoutCase& c : {LayoutCase{"512-byte clusters", 1, 2048, 0, false},
                              LayoutCase{"4 KiB clusters", 8, 4096, 0, false},
                              LayoutCase{"32 KiB clusters, empty folders", 64, 32768, 0, true},
                              LayoutCase{"inside a partition", 8, 2080, 2048, false},
                              LayoutCase{"unaligned heap", 16, 3001, 0, true}}) {
    SCOPED_TRACE(c.what);
    std::vector<ExFatFolderSighting> folders;
    std::vector<uint64_t> starts;
    const uint64_t clusterBytes = uint64_t{c.sectorsPerCluster} * 512;
    uint32_t cluster = 5;
    for (int i = 0; i < 60; ++i) {
      cluster += 1 + (i * 7) % 13;
      folders.push_back({cluster, clusterBytes * (i % 4 == 0 ? 2 : 1)});
      const uint64_t first =
          c.volumeStart + c.heapOffset + uint64_t{cluster - 2} * c.sectorsPerCluster;
      if (c.emptyFolders && i % 3 == 0) continue;
      starts.push_back(first);
      if (c.sectorsPerCluster > 3) starts.push_back(first + 3);
      starts.push_back(first + 7 * c.sectorsPerCluster + 1);
    }
    for (uint64_t i = 0; i < 60; ++i) starts.push_back(c.volumeStart + 1000 + 977 * i);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    int64_t score = 0;
    const ExFatDeepGeometry g =
        SolveExFatGeometry(folders, starts, c.volumeStart, 1u << 22, 512, {}, &score);
    EXPECT_EQ(g.sectorsPerCluster, c.sectorsPerCluster);
    EXPECT_EQ(g.heapOffset, c.heapOffset);
    EXPECT_EQ(g.volumeStart, c.volumeStart);
    EXPECT_EQ(score, int64_t{ScoreExFatGeometry(g, folders, starts)});
    EXPECT_GE(score, c.emptyFolders ? 40 : 60);
  }
}

// One folder fits any heap offset: no layout is made up from it.
TEST(ExFatDeepGeometry, OneFolderIsNoEvidence) {
  const std::vector<ExFatFolderSighting> folders{{9, 4096}, {9, 4096}};
  const std::vector<uint64_t> starts{5000, 6000, 7000};
  EXPECT_FALSE(SolveExFatGeometry(folders, starts, 0, 1u << 20, 512).valid());
}

// A table of ASCII letters only: a-z to A-Z, the rest of the first 128
// characters to themselves as a compressed run.
std::vector<uint8_t> LetterTable() {
  std::vector<char16_t> units{0xFFFF, 0x61};
  for (char16_t ch = u'A'; ch <= u'Z'; ++ch) units.push_back(ch);
  std::vector<uint8_t> bytes;
  for (char16_t u : units) {
    bytes.push_back(static_cast<uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<uint8_t>(u >> 8));
  }
  return bytes;
}

TEST(ExFatUpcase, NameHashIsCheckedThroughTheVolumesTable) {
  const uint16_t hash = ExFatNameHash(u"REPORT.TXT");
  ExFatUpcaseTable ascii;  // no table loaded: ASCII is checked, the rest is not
  EXPECT_EQ(ascii.Check(u"Report.txt", hash), ExFatHashCheck::kMatches);
  EXPECT_EQ(ascii.Check(u"Rep0rt.txt", hash), ExFatHashCheck::kDiffers);
  EXPECT_EQ(ascii.Check(u"Répört.txt", hash), ExFatHashCheck::kUnchecked);

  const std::vector<uint8_t> table = LetterTable();
  ExFatUpcaseTable loaded;
  EXPECT_FALSE(
      loaded.Load(table.data(), table.size(), ExFatUpcaseChecksum(table.data(), table.size()) + 1));
  EXPECT_FALSE(loaded.loaded());
  ASSERT_TRUE(
      loaded.Load(table.data(), table.size(), ExFatUpcaseChecksum(table.data(), table.size())));
  // Past the table's end a character is its own capital, so "é" stays.
  EXPECT_EQ(loaded.Check(u"résumé", ExFatNameHash(u"RéSUMé")), ExFatHashCheck::kMatches);
  EXPECT_EQ(loaded.Check(u"résumé", ExFatNameHash(u"RÉSUMÉ")), ExFatHashCheck::kDiffers);
}

}  // namespace
}  // namespace qm
