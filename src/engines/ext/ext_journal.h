// The jbd2 journal of an ext3/ext4 volume (kept in an inode of the volume,
// usually 8): every metadata block a transaction changed is written there
// first, so the journal holds older copies of inode-table blocks, extent
// blocks and indirect blocks. A file the kernel deleted has its extents or
// block map cut in the inode table; a copy written before the deletion
// still has them.
//
// The whole journal area is read, not only the part a replay would use:
// transactions already checkpointed stay there until overwritten. Each
// descriptor block lists the volume blocks whose copies follow it.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engines/ext/ext_volume.h"

namespace qm {

struct ExtJournalCopy {
  uint64_t journalBlock = 0;  // the volume block holding the copy
  uint32_t sequence = 0;      // the transaction that wrote it
  bool escaped = false;       // its first word was the journal's magic, stored as 0
};

class ExtJournal {
 public:
  // Reads the journal of the volume. 0; 13 when the volume has no journal
  // inside it or the journal's superblock is not one; a read error.
  int Load(ExtVolume& volume);
  bool loaded() const { return loaded_; }
  void Clear();

  // Copies of volume block `block`, newest transaction first; null when
  // the journal holds none.
  const std::vector<ExtJournalCopy>* CopiesOf(uint64_t block) const;
  // Reads a copy into `buffer` (a block), its first word restored when it
  // was escaped.
  int ReadCopy(ExtVolume& volume, const ExtJournalCopy& copy, uint8_t* buffer) const;

  uint64_t descriptorBlocks() const { return descriptors_; }

 private:
  bool loaded_ = false;
  uint64_t descriptors_ = 0;
  std::unordered_map<uint64_t, std::vector<ExtJournalCopy>> copies_;
};

}  // namespace qm
