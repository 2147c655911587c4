// Entries of one ext2/3/4 directory block (or of a directory kept inline in
// its inode). A removed entry is not erased: the entry before it takes its
// space by growing its record length, so the old inode number and name
// stay in the slack behind the live entry until a new name is written
// there. A removed first entry of a block only has its inode number zeroed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qm {

inline constexpr uint8_t kExtTypeUnknown = 0;
inline constexpr uint8_t kExtTypeRegular = 1;
inline constexpr uint8_t kExtTypeDirectory = 2;
inline constexpr uint8_t kExtTypeSymlink = 7;

struct ExtDirEntry {
  uint32_t inode = 0;
  uint8_t type = kExtTypeUnknown;  // from the entry; unknown without the filetype feature
  bool deleted = false;
  std::string name;
  uint32_t offset = 0;  // in the block
};

struct ExtDirParse {
  bool hasFiletype = true;
  uint32_t inodesCount = 0;  // entries naming inodes past it are not entries
  // Only "." and ".." are read: the first block of a hashed directory keeps
  // its index behind them, which is no slack.
  bool indexRoot = false;
};

// Parses one block. A block that is an interior node of a hashed
// directory's index (one empty entry spanning it) gives nothing. Returns
// false when the live entries' chain breaks (a record length that does not
// fit): what was found up to there is kept.
bool ParseExtDirBlock(const uint8_t* data, size_t length, const ExtDirParse& how,
                      std::vector<ExtDirEntry>& out);

}  // namespace qm
