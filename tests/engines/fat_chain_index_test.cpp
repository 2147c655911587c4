// Following a FAT's chains backwards to the cluster they start at, and
// what a damaged table is refused for.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "engines/deep/fat/fat_chain_index.h"

namespace qm {
namespace {

// A table of `bits`-wide entries for clusters 0 .. lastCluster, the given
// entries set, the rest free.
std::vector<uint8_t> Table(int bits, uint32_t lastCluster, const std::map<uint32_t, uint32_t>& set) {
  std::vector<uint8_t> t((size_t{lastCluster} + 2) * bits / 8 + 2, 0);
  for (const auto& [c, v] : set) {
    if (bits == 12) {
      const size_t at = size_t{c} * 3 / 2;
      uint32_t word = t[at] | t[at + 1] << 8;
      word = (c & 1) ? (word & 0x000F) | v << 4 : (word & 0xF000) | v;
      t[at] = word & 0xFF;
      t[at + 1] = word >> 8 & 0xFF;
    } else {
      for (int i = 0; i < bits / 8; ++i) t[size_t{c} * bits / 8 + i] = v >> (8 * i) & 0xFF;
    }
  }
  return t;
}

TEST(FatChainIndexTest, FindsTheFirstClusterOfAChainOnlyWhereTheLinksAreSound) {
  struct Case {
    const char* what;
    int bits;
    std::map<uint32_t, uint32_t> entries;
    uint32_t from;
    uint32_t head;  // 0: no head
  };
  const Case cases[] = {
      {"one piece", 32, {{10, 11}, {11, 12}, {12, 0x0FFFFFFF}}, 12, 10},
      {"the first cluster itself", 32, {{10, 11}, {11, 0x0FFFFFFF}}, 10, 10},
      {"fragmented", 32, {{5, 6}, {6, 40}, {40, 41}, {41, 90}, {90, 0x0FFFFFF8}}, 90, 5},
      {"FAT16", 16, {{7, 300}, {300, 0xFFFF}}, 300, 7},
      {"FAT12, odd and even entries", 12, {{3, 4}, {4, 9}, {9, 0xFFF}}, 9, 3},
      {"free entry", 32, {{10, 11}, {11, 0x0FFFFFFF}}, 12, 0},
      {"a loop", 32, {{20, 21}, {21, 22}, {22, 20}}, 22, 0},
      {"two clusters claim the same next", 32, {{30, 33}, {32, 33}, {33, 0x0FFFFFFF}}, 33, 0},
      {"the cluster before and a jump claim it", 32, {{40, 41}, {70, 41}, {41, 0x0FFFFFFF}}, 41, 0},
      {"a link past the volume leads nowhere", 32, {{50, 0x0FFFFF00}, {51, 0x0FFFFFFF}}, 51, 51},
      {"a link to itself", 32, {{60, 60}}, 60, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t last = c.bits == 12 ? 400 : 1000;
    const std::vector<uint8_t> table = Table(c.bits, last, c.entries);
    FatChainIndex index;
    index.Build(table.data(), table.size(), c.bits, last);
    EXPECT_EQ(index.Head(c.from, 64), c.head);
  }
}

TEST(FatChainIndexTest, AWalkLongerThanAllowedEndsWithoutAHead) {
  std::map<uint32_t, uint32_t> chain;
  for (uint32_t c = 2; c < 200; ++c) chain[c] = c + 1;
  chain[200] = 0x0FFFFFFF;
  const std::vector<uint8_t> table = Table(32, 1000, chain);
  FatChainIndex index;
  index.Build(table.data(), table.size(), 32, 1000);
  EXPECT_EQ(index.Head(200, 198), 2u);
  EXPECT_EQ(index.Head(200, 100), 0u);
  EXPECT_EQ(index.jumps(), 0u);  // links to the next cluster cost no map entry
}

// A large table is read a block at a time: the links across a block's
// edge are the same as from the whole table.
TEST(FatChainIndexTest, ATableGivenInPiecesLinksAsTheWhole) {
  const std::vector<uint8_t> table =
      Table(32, 1000, {{100, 101}, {101, 700}, {700, 701}, {701, 0x0FFFFFFF}, {300, 301}, {301, 0x0FFFFFFF}});
  FatChainIndex index;
  index.Reset(1000);
  const size_t half = 512 * 4;  // the entries of clusters 0 .. 511
  index.Add(table.data() + half, table.size() - half, 32, 512);
  index.Add(table.data(), half, 32, 0);
  EXPECT_EQ(index.Head(701, 64), 100u);
  EXPECT_EQ(index.Head(301, 64), 300u);
  EXPECT_EQ(index.Head(512, 64), 0u);
}

}  // namespace
}  // namespace qm
