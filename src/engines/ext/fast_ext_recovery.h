// CFastExtRecovery: the quick scan of an ext2/3/4 volume.
//
// Walks the live directory tree from the root inode, breadth first, for
// folder names and paths, and reads the slack of every directory block for
// the entries removed from it. A removed entry names an inode; when that
// inode is free and still leads to its blocks (ext2 keeps them; ext3 and
// ext4 cut the block map or extent tree on deletion, tools that free
// inodes directly may not), the file is recovered from them. One whose
// blocks are gone, or were taken by another file since, is listed by name
// and marked damaged: it is never offered as whole. Where the volume has a
// journal, the newest copy of the inode written before the deletion gives
// back the block list the deletion cut. Records are keyed by
// inode number; the anchor is the sector of the inode, read again when the
// file is copied.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "engines/walk_progress_pacer.h"
#include "disk/sector_source.h"
#include "engines/ext/ext_block_map.h"
#include "engines/ext/ext_directory.h"
#include "engines/ext/ext_journal.h"
#include "engines/ext/ext_volume.h"
#include "engines/scan_log_engine.h"
#include "engines/signatures/signature_catalogue.h"
#include "engines/skipped_areas.h"

namespace qm {

class CFastExtRecovery : public ScanLogEngine {
 public:
  CFastExtRecovery();
  ~CFastExtRecovery() override;

  int OpenImage(const std::string& imagePath, uint16_t volumeLetter) override;
  int OpenDisk(int driveIndex, uint64_t startSector, uint64_t sectorCount,
               uint16_t volumeLetter) override;
  int Scan(const char* scanLogName) override;
  int NextFreeExtent(uint64_t* start, uint64_t* length) override;
  int BuildClusterBitmap() override;
  uint32_t RootId() const override { return kExtRootInode; }

  ExtVolume& volume() { return volume_; }

 private:
  struct FolderInfo {
    FoundFileRecord record;
    uint32_t parent = 0;
    uint32_t depth = 0;
  };

  int FinishOpen(int rc, uint16_t volumeLetter);
  void NoteVolumeDamage();

  // The walk (fast_ext_scan.cpp).
  int WalkAll();
  int WalkFolder(uint32_t folderInode);
  // The entries of a directory inode, live and removed; unreadable blocks
  // are skipped and noted.
  int ReadEntries(uint32_t number, const ExtInode& inode, const std::vector<uint8_t>& raw,
                  std::vector<ExtDirEntry>& entries);
  // Deleted files no name leads to any more, whose blocks still hold: filed
  // in a folder of their own, named by inode number.
  int AddUnnamed();
  void HandleEntry(const ExtDirEntry& entry, uint32_t folderInode, uint32_t depth,
                   bool inheritedDeleted);
  void AddFolder(const ExtDirEntry& entry, const ExtInode& inode, uint64_t inodeOffset,
                 uint32_t folderInode, uint32_t depth, bool deleted);
  // False when `onlyWhole` and the content is not.
  bool AddFile(const ExtDirEntry& entry, const ExtInode& inode, const std::vector<uint8_t>& raw,
               uint64_t inodeOffset, uint32_t folderInode, uint32_t depth, bool onlyWhole = false);
  void FillCommon(FoundFileRecord& r, const ExtInode& inode, uint64_t inodeOffset) const;
  uint32_t ContentState(uint32_t number, const ExtInode& inode, const std::string& name,
                        uint64_t& firstBlock, uint64_t& size);
  void MarkPathToWrite(uint32_t folderInode);
  int WriteFolderRecords();
  int ReportProgress(int step, int64_t secondsLeft);
  int PeriodicProgress();

  // The inode whose block list says where the data is: `current` while its
  // list holds, else the newest copy in the journal of the same inode (same
  // generation) that still had blocks; `sequence` is that copy's
  // transaction, 0 for `current`. False when neither has blocks.
  bool LastGoodInode(uint32_t number, const ExtInode& current, ExtInode& good,
                     uint32_t& sequence);
  // The map of `inode`; with a `sequence`, the tree and indirect blocks are
  // read as that transaction left them where the journal has them.
  ExtBlockMap Map(uint32_t number, const ExtInode& inode, uint32_t sequence = 0);
  int ReadFileContent(const FoundFileRecord& record, const ContentSink& sink) override;
  int ReadRun(uint64_t firstBlock, uint64_t blocks, uint64_t position, uint64_t fileSize,
              const ContentSink& sink, uint64_t& delivered);

  uint64_t partitionStartPending_ = 0;
  uint64_t partitionSectorsPending_ = 0;
  uint16_t volumeLetter_ = 0;
  SectorSource source_;
  ExtVolume volume_;
  ExtJournal journal_;
  bool journalTried_ = false;
  uint64_t fromJournal_ = 0;
  uint64_t journalReused_ = 0;
  uint64_t badExtentBlocks_ = 0;  // maps that met an extent block failing its checksum
  SignatureScanContext signatureContext_;
  std::vector<uint8_t> workBuffer_;
  SkippedAreas skipped_;

  std::map<uint32_t, FolderInfo> folders_;
  std::vector<uint32_t> foldersToWrite_;
  std::unordered_set<uint32_t> markedToWrite_;
  std::unordered_set<uint32_t> walked_;
  std::unordered_set<uint32_t> named_;  // inodes of the files recorded by name
  std::deque<uint32_t> queue_;
  uint64_t filesFound_ = 0;
  int stopResult_ = 0;
  WalkProgressPacer pacer_;
};

}  // namespace qm
