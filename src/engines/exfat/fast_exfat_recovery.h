// CFastExFatRecovery: the quick scan of an exFAT volume.
//
// Walks the directory tree from the root cluster, breadth first, and
// records every deleted file (an entry set whose in-use bits are clear and
// whose checksum still holds), every file inside a deleted folder, and the
// folders on the way to them in a "Fast_" scan log. A record's anchor is
// the sector of its Stream Extension entry, which is read again when the
// file is copied: it says whether the data is one contiguous run
// (NoFatChain) or follows the FAT, and how much of it was ever written.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "engines/walk_progress_pacer.h"
#include "disk/sector_source.h"
#include "engines/exfat/exfat_allocation_bitmap.h"
#include "engines/exfat/exfat_entry_set.h"
#include "engines/exfat/exfat_upcase.h"
#include "engines/exfat/exfat_volume.h"
#include "engines/scan_log_engine.h"
#include "engines/skipped_areas.h"
#include "engines/signatures/signature_catalogue.h"

namespace qm {

class CFastExFatRecovery : public ScanLogEngine {
 public:
  CFastExFatRecovery();
  ~CFastExFatRecovery() override;

  int OpenImage(const std::string& imagePath, uint16_t volumeLetter) override;
  int OpenDisk(int driveIndex, uint64_t startSector, uint64_t sectorCount,
               uint16_t volumeLetter) override;
  int Scan(const char* scanLogName) override;
  int NextFreeExtent(uint64_t* start, uint64_t* length) override;
  int BuildClusterBitmap() override;
  // Records of the root are filed under the root folder's first cluster.
  uint32_t RootId() const override { return volume_.geometry().rootCluster; }

  const ExFatVolume& volume() const { return volume_; }

 private:
  struct FolderInfo {
    FoundFileRecord record;
    uint32_t parent = 0;
    uint32_t depth = 0;
    bool noFatChain = false;
    uint64_t dataLength = 0;
  };

  int FinishOpen(int rc, uint16_t volumeLetter);
  void NoteVolumeDamage();
  int LoadBitmap();
  void LoadUpcase();

  // The walk (fast_exfat_scan.cpp).
  int WalkAll();
  int WalkFolder(uint32_t folderId);
  // The folder's clusters and its bytes, unreadable clusters zeroed.
  int ReadFolder(uint32_t folderId, std::vector<uint32_t>& clusters, std::vector<uint8_t>& data);
  void HandleSet(const ExFatEntrySet& set, uint64_t streamSector, uint32_t folderId,
                 uint32_t depth, bool inheritedDeleted);
  void AddFolder(const ExFatEntrySet& set, uint64_t streamSector, uint32_t folderId,
                 uint32_t depth, bool deleted);
  void AddFile(const ExFatEntrySet& set, uint64_t streamSector, uint32_t folderId,
               uint32_t depth);
  void FillCommon(FoundFileRecord& r, const ExFatEntrySet& set, uint64_t streamSector) const;
  void MarkPathToWrite(uint32_t folderId);
  int WriteFolderRecords();
  int ContentOk(uint32_t cluster, const std::string& extension);
  int ReportProgress(int step, int64_t secondsLeft);
  int PeriodicProgress();

  // What the Stream Extension entry at the record's anchor says; false when
  // it is no longer there (defaults: FAT chain, all bytes valid).
  bool StreamAt(const FoundFileRecord& record, bool& noFatChain, uint64_t& validLength);
  int ReadFileContent(const FoundFileRecord& record, const ContentSink& sink) override;
  // The first cluster after `cluster` that the allocation bitmap shows free.
  bool NextFreeCluster(uint32_t cluster, uint32_t& next);

  uint64_t partitionStartPending_ = 0;
  uint64_t partitionSectorsPending_ = 0;
  uint16_t volumeLetter_ = 0;
  SectorSource source_;
  ExFatVolume volume_;
  ExFatAllocationBitmap bitmap_;
  ExFatUpcaseTable upcase_;
  uint64_t hashMismatches_ = 0;
  SignatureScanContext signatureContext_;
  std::vector<uint8_t> workBuffer_;
  SkippedAreas skipped_;

  std::map<uint32_t, FolderInfo> folders_;
  std::vector<uint32_t> foldersToWrite_;
  std::unordered_set<uint32_t> markedToWrite_;
  std::unordered_set<uint32_t> walked_;
  std::deque<uint32_t> queue_;
  uint64_t filesFound_ = 0;
  int stopResult_ = 0;
  WalkProgressPacer pacer_;
};

}  // namespace qm
