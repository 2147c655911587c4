// CProfessionalExFatRecovery: the exFAT side of the deep scan.
//
// The combined pass hands it every sector where an exFAT File entry and its
// Stream Extension begin (and the first sectors of root folders). Each
// entry set whose checksum holds is kept, with the sector it lies in. When
// the pass is over, the layout that placed those sectors is settled: the
// boot sector's or its backup's when the folders found fit it, else one
// solved from the folders themselves, which is what brings back a volume
// formatted since with another cluster size. With the layout:
//
// - a folder's entry set names its first cluster; the sets found in that
//   cluster (and the ones after it, when the folder is contiguous or the
//   volume's FAT still chains it) are its children;
// - sets found in a cluster that no folder's entry names are the children
//   of "LostFolder<cluster>" in the root;
// - the root folder's own clusters file their sets in the root.
//
// Sets in the folders of the boot sector's own volume, which its quick scan
// walks and lists, are left to it. All records are written at the end, to a
// "Pro_ExFat_" scan log; sets are held until then (up to a cap, with a
// warning past it).
//
// Content: a NoFatChain file is one contiguous run; a chained file follows
// the FAT while the volume's own FAT still chains it, else it is read as
// contiguous and its first sector checked against its extension.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "disk/sector_source.h"
#include "engines/deep/deep_file_system_engine.h"
#include "engines/deep/exfat/exfat_deep_geometry.h"
#include "engines/exfat/exfat_upcase.h"
#include "engines/exfat/exfat_volume.h"
#include "engines/signatures/signature_catalogue.h"

namespace qm {

class CProfessionalExFatRecovery : public DeepFileSystemEngine {
 public:
  // Caps on what is held until the pass ends; tests lower them.
  struct Limits {
    size_t sets = 1'000'000;  // some 200 MiB at most
    size_t starts = 4'000'000;
    size_t roots = 64;
  };

  CProfessionalExFatRecovery();
  ~CProfessionalExFatRecovery() override;

  int OpenImage(const std::string& imagePath, uint16_t volumeLetter) override;
  int OpenDisk(int driveIndex, uint64_t startSector, uint64_t sectorCount,
               uint16_t volumeLetter) override;

  int BeginDeepScan(const std::string& resumeLogName) override;
  void OnExFatSector(const uint8_t* data, size_t available, uint64_t sector) override;
  int FinishDeepScan() override;
  int FlushLog() override;
  uint32_t EngineKind() const override { return static_cast<uint32_t>(qm::EngineKind::kExFatDeep); }
  std::string LogPrefix() const override;
  const SectorSource& ContentSource() const override { return source_; }
  // Root records are filed under 0, which no data cluster is: a root found
  // only through a solved layout is not known again when the log is re-opened.
  uint32_t RootId() const override { return 0; }

  void SetLimits(const Limits& limits) { limits_ = limits; }
  // The layout the last finished pass settled on.
  const ExFatDeepGeometry& geometry() const { return geometry_; }

 private:
  struct FoundSet {
    uint64_t sector = 0;        // absolute sector of the File entry
    uint64_t streamSector = 0;  // absolute sector of the Stream Extension entry
    uint32_t firstCluster = 0;
    uint64_t dataLength = 0;
    uint64_t created = 0, modified = 0, accessed = 0;
    uint16_t attributes = 0;
    uint16_t nameHash = 0;
    bool deleted = false;
    bool noFatChain = false;
    ExFatHashCheck hash = ExFatHashCheck::kUnchecked;
    std::u16string name;

    bool IsDirectory() const { return (attributes & 0x10) != 0; }
  };
  // A root folder's first sector: its up-case table's entry.
  struct RootSighting {
    uint64_t sector = 0;
    uint32_t upcaseCluster = 0;
    uint64_t upcaseLength = 0;
    uint32_t upcaseChecksum = 0;
  };
  struct Folder {
    FoundFileRecord record{};
    uint32_t parent = 0;
    bool named = false;
    bool namedByLiveSet = false;
    bool holdsFiles = false;
    int64_t depth = -1;  // -1: not yet counted
  };

  void TakeSet(const uint8_t* data, size_t available, uint64_t sector);
  void TakeRoot(const uint8_t* data, size_t available, uint64_t sector);

  // The end of the pass (professional_exfat_tree.cpp).
  void MarkLiveTree();
  void ChooseGeometry();
  int64_t LayoutEvidence(const ExFatDeepGeometry& g);
  void LoadUpcase();
  bool LoadUpcaseAt(uint32_t cluster, uint64_t length, uint32_t checksum);
  void FindRoot();
  void ClaimFolderClusters();
  uint32_t FolderOf(const FoundSet& set);
  Folder& FolderAt(uint32_t id);
  int64_t Depth(uint32_t id);
  bool DeletedAbove(uint32_t id);
  void FillRecord(FoundFileRecord& r, const FoundSet& set) const;
  uint32_t ContentOk(const FoundFileRecord& r);
  int WriteRecords();
  void TakeUpEarlierRecords();

  int ReadFileContent(const FoundFileRecord& record, const ContentSink& sink) override;
  bool ValidLength(const FoundFileRecord& record, uint64_t& validLength) const;
  bool FollowsBootFat(const FoundFileRecord& record) const;

  Limits limits_;
  SectorSource source_;
  uint64_t volumeStart_ = 0;
  uint64_t volumeSectors_ = 0;
  uint16_t volumeLetter_ = 0;  // the caller's tag for records, not a drive letter
  uint32_t sectorSize_ = 512;
  SignatureScanContext signatureContext_;

  // The volume as its boot sector (or backup) describes it, when one is there.
  ExFatVolume boot_;
  bool haveBoot_ = false;
  ExFatDeepGeometry bootGeometry_;

  // Gathered during the pass.
  std::vector<FoundSet> sets_;
  std::vector<uint64_t> starts_;  // sectors where a set begins at byte 0
  std::vector<RootSighting> roots_;
  uint64_t droppedSets_ = 0;

  // Settled at the end.
  // Clusters of the folders the quick scan walks (the boot sector's volume):
  // sets found there are its to list.
  std::unordered_set<uint32_t> liveClusters_;
  ExFatDeepGeometry geometry_;
  bool geometryIsBoot_ = false;
  ExFatUpcaseTable upcase_;
  std::unordered_map<uint32_t, uint32_t> owner_;  // cluster -> the folder it belongs to
  std::unordered_map<uint32_t, Folder> folders_;
  std::unordered_set<uint32_t> writtenFolders_;
  // Folders a stopped scan wrote, with the depth their children are filed
  // at: a resumed one files its later finds in them there.
  std::unordered_map<uint32_t, uint32_t> earlierDepths_;
  // The layout the stopped scan settled on, kept by the one that resumes it.
  ExFatDeepGeometry earlierGeometry_;
};

}  // namespace qm
