// Opening the volume, taking the sectors the pass hands over, and reading
// a found file's bytes back. What happens when the pass is over is in
// professional_exfat_tree.cpp.
#include "engines/deep/exfat/professional_exfat_recovery.h"

#include <algorithm>
#include <cstring>

#include "engines/exfat/exfat_entry_set.h"
#include "platform/byte_order.h"
#include "platform/errors.h"
#include "results/log_names.h"
#include "results/scan_log_store.h"

namespace qm {

namespace {

// Contiguous clusters are read together, up to this many bytes at a time.
constexpr uint32_t kContentRunBytes = 0x100000;
// The most bytes one entry set takes: a File entry and 18 secondaries.
constexpr size_t kMaxSetBytes = (kExFatMaxSecondary + 1) * kExFatEntryBytes;

}  // namespace

CProfessionalExFatRecovery::CProfessionalExFatRecovery() = default;
CProfessionalExFatRecovery::~CProfessionalExFatRecovery() = default;

std::string CProfessionalExFatRecovery::LogPrefix() const { return kExFatDeepLogPrefix; }

int CProfessionalExFatRecovery::OpenImage(const std::string& imagePath, uint16_t volumeLetter) {
  if (open_) return err::kSuccess;
  if (int rc = source_.OpenImageSource(imagePath); rc != 0) return rc;
  volumeStart_ = 0;
  volumeSectors_ = source_.totalSectors();
  volumeLetter_ = volumeLetter;
  sectorSize_ = 512;
  open_ = true;
  return err::kSuccess;
}

int CProfessionalExFatRecovery::OpenDisk(int driveIndex, uint64_t startSector, uint64_t sectorCount,
                                         uint16_t volumeLetter) {
  if (open_) return err::kSuccess;
  if (int rc = source_.OpenPhysicalDriveSource(Disks(), driveIndex); rc != 0) return rc;
  sectorSize_ = source_.info().sectorSize ? source_.info().sectorSize : 512;
  volumeStart_ = startSector;
  volumeSectors_ = sectorCount;
  volumeLetter_ = volumeLetter;
  open_ = true;
  return err::kSuccess;
}

int CProfessionalExFatRecovery::BeginDeepScan(const std::string& resumeLogName) {
  if (!open_) return err::kInvalidHandle;
  sets_.clear();
  starts_.clear();
  roots_.clear();
  droppedSets_ = 0;
  owner_.clear();
  folders_.clear();
  writtenFolders_.clear();
  earlierDepths_.clear();
  earlierGeometry_ = {};
  geometry_ = {};
  geometryIsBoot_ = false;
  upcase_ = {};
  ClearWarnings();
  signatureContext_.source = &source_;
  signatureContext_.sectorSize = sectorSize_;
  signatureContext_.endSector = volumeStart_ + volumeSectors_;

  // The boot sector's layout (or its backup's), in device sectors.
  haveBoot_ = boot_.Open(source_, volumeStart_, volumeSectors_) == err::kSuccess;
  bootGeometry_ = {};
  if (haveBoot_) {
    const ExFatGeometry& g = boot_.geometry();
    if (g.clusterBytes % sectorSize_ == 0 &&
        uint64_t{g.clusterHeapOffset} * g.bytesPerSector % sectorSize_ == 0) {
      bootGeometry_.sectorsPerCluster = g.clusterBytes / sectorSize_;
      bootGeometry_.heapOffset = uint64_t{g.clusterHeapOffset} * g.bytesPerSector / sectorSize_;
      bootGeometry_.volumeStart = volumeStart_;
    } else {
      haveBoot_ = false;
    }
  }

  NewLog();
  const int rc =
      OpenLog(resumeLogName.empty() ? MakeLogBaseName(kExFatDeepLogPrefix, volumeStart_, LocalNow())
                                    : resumeLogName);
  if (rc != 0) return rc;
  if (!resumeLogName.empty()) TakeUpEarlierRecords();
  return err::kSuccess;
}

// A resumed scan keeps what the stopped one wrote: its folders are not
// written twice, what it finds in them is filed at their depth, and its
// layout stays the one they were written with.
void CProfessionalExFatRecovery::TakeUpEarlierRecords() {
  const uint64_t count = log_->RecordCount();
  for (uint64_t i = 1; i <= count && i <= UINT32_MAX; ++i) {
    FoundFileRecord r;
    if (log_->ReadRecord(static_cast<uint32_t>(i), r) != 0) continue;
    const uint32_t clusterBytes = r.clusterBytes;
    if (!r.isDirectory) {
      if (!earlierGeometry_.valid() && clusterBytes != kNoClusterChain && clusterBytes != 0 &&
          clusterBytes % sectorSize_ == 0 && clusterBytes <= (32u << 20)) {
        earlierGeometry_.sectorsPerCluster = clusterBytes / sectorSize_;
        earlierGeometry_.heapOffset = r.dataAreaSector;
        earlierGeometry_.volumeStart = r.volumeStartSector;
      }
      continue;
    }
    const uint32_t cluster = r.entryId;  // the record is packed
    writtenFolders_.insert(cluster);
    if (uint32_t depth = 0; FolderDepth(r, depth) == err::kSuccess) earlierDepths_[cluster] = depth;
  }
}

void CProfessionalExFatRecovery::OnExFatSector(const uint8_t* data, size_t available,
                                               uint64_t sector) {
  if (!log_ || !log_->IsOpen() || available < sectorSize_) return;
  TakeRoot(data, available, sector);
  TakeSet(data, available, sector);
}

void CProfessionalExFatRecovery::TakeRoot(const uint8_t* d, size_t available, uint64_t sector) {
  if (d[0] != 0x83 && d[0] != kExFatBitmapEntry) return;
  for (size_t off = kExFatEntryBytes;
       off < 4 * kExFatEntryBytes && off + kExFatEntryBytes <= available; off += kExFatEntryBytes) {
    const uint8_t* e = d + off;
    if (e[0] != kExFatUpcaseEntry) continue;
    if (roots_.size() >= limits_.roots) return;
    roots_.push_back({sector, Le32(e + 20), Le64(e + 24), Le32(e + 4)});
    return;
  }
}

// Every set that begins in this sector; one that runs past the block the
// pass read is read whole from the source.
void CProfessionalExFatRecovery::TakeSet(const uint8_t* data, size_t available, uint64_t sector) {
  std::vector<uint8_t> extra;
  for (size_t off = 0; off + kExFatEntryBytes <= sectorSize_;) {
    const uint8_t* d = data + off;
    if ((d[0] | kExFatInUse) != kExFatFileEntry || d[1] < 2 || d[1] > kExFatMaxSecondary) {
      off += kExFatEntryBytes;
      continue;
    }
    const size_t need = (size_t{d[1]} + 1) * kExFatEntryBytes;
    const uint8_t* at = d;
    size_t have = available - off;
    if (have < need) {
      const size_t sectors = (off + kMaxSetBytes + sectorSize_ - 1) / sectorSize_;
      extra.assign(sectors * sectorSize_, 0);
      uint32_t got = 0;
      source_.ReadSectors(static_cast<uint32_t>(sectors), extra.data(), sector, sectorSize_, &got);
      at = extra.data() + off;
      have = size_t{got} * sectorSize_ > off ? size_t{got} * sectorSize_ - off : 0;
    }
    ExFatEntrySet set;
    if (ParseExFatEntrySet(at, have, set) != ExFatSetFault::kNone) {
      off += kExFatEntryBytes;
      continue;
    }
    if (sets_.size() >= limits_.sets) {
      ++droppedSets_;
    } else {
      FoundSet f;
      f.sector = sector;
      f.streamSector = sector + (off + set.streamOffset) / sectorSize_;
      f.firstCluster = set.firstCluster;
      f.dataLength = set.dataLength;
      f.created = set.created;
      f.modified = set.modified;
      f.accessed = set.accessed;
      f.attributes = set.attributes;
      f.nameHash = set.nameHash;
      f.deleted = set.deleted;
      f.noFatChain = set.noFatChain;
      f.name = std::move(set.units);
      sets_.push_back(std::move(f));
      if (off == 0 && starts_.size() < limits_.starts) starts_.push_back(sector);
    }
    off += size_t{set.entries} * kExFatEntryBytes;
  }
}

int CProfessionalExFatRecovery::FlushLog() {
  if (!log_ || !log_->IsOpen()) return err::kSuccess;
  return log_->FlushScanLog();
}

// The Stream Extension entry at the record's anchor, read again: how much
// of the file was ever written. Bytes past that read as zeros.
bool CProfessionalExFatRecovery::ValidLength(const FoundFileRecord& record,
                                             uint64_t& validLength) const {
  const uint64_t fileSize = record.fileSize;
  validLength = fileSize;
  std::vector<uint8_t> sector(sectorSize_);
  uint32_t got = 0;
  if (source_.ReadSectors(1, sector.data(), record.anchorSector, sectorSize_, &got) != 0 ||
      got != 1)
    return false;
  for (size_t off = 0; off + kExFatEntryBytes <= sectorSize_; off += kExFatEntryBytes) {
    const uint8_t* e = sector.data() + off;
    if ((e[0] | kExFatInUse) != kExFatStreamEntry) continue;
    if (Le32(e + 20) != record.entryId || Le64(e + 24) != fileSize) continue;
    validLength = std::min<uint64_t>(Le64(e + 8), fileSize);
    return true;
  }
  return false;
}

// Whether the volume's own FAT still chains the file: only under the boot
// sector's layout, for a set that asks for a chain, and only while the
// chain runs its whole length.
bool CProfessionalExFatRecovery::FollowsBootFat(const FoundFileRecord& record) const {
  if (!haveBoot_ || record.volumeStartSector != bootGeometry_.volumeStart ||
      record.dataAreaSector != bootGeometry_.heapOffset ||
      record.clusterBytes != bootGeometry_.sectorsPerCluster * sectorSize_)
    return false;
  std::vector<uint8_t> sector(sectorSize_);
  uint32_t got = 0;
  if (source_.ReadSectors(1, sector.data(), record.anchorSector, sectorSize_, &got) != 0 ||
      got != 1)
    return false;
  for (size_t off = 0; off + kExFatEntryBytes <= sectorSize_; off += kExFatEntryBytes) {
    const uint8_t* e = sector.data() + off;
    if ((e[0] | kExFatInUse) != kExFatStreamEntry || Le32(e + 20) != record.entryId) continue;
    if (e[1] & 0x02) return false;  // NoFatChain
    const uint64_t clusters = (record.fileSize + record.clusterBytes - 1) / record.clusterBytes;
    return boot_.ChainIntact(record.entryId, clusters);
  }
  return false;
}

int CProfessionalExFatRecovery::ReadFileContent(const FoundFileRecord& record,
                                                const ContentSink& sink) {
  if (!open_) return err::kInvalidHandle;
  const uint64_t fileSize = record.fileSize;
  if (fileSize == 0) return err::kSuccess;
  const uint32_t clusterBytes = record.clusterBytes;
  if (clusterBytes == kNoClusterChain || clusterBytes == 0 || clusterBytes % sectorSize_ != 0 ||
      clusterBytes > (32u << 20) || record.entryId < 2)
    return err::kInvalidData;
  ExFatDeepGeometry g;
  g.sectorsPerCluster = clusterBytes / sectorSize_;
  g.heapOffset = record.dataAreaSector;
  g.volumeStart = record.volumeStartSector;
  uint64_t validLength = fileSize;
  ValidLength(record, validLength);
  const bool chained = FollowsBootFat(record);
  auto next = [&](uint32_t from, uint32_t& to) {
    if (chained) return boot_.NextInChain(from, to);
    to = from + 1;
    return to > from;
  };
  const uint64_t end = std::min(volumeStart_ + volumeSectors_, source_.totalSectors());
  const uint32_t runClusters = std::max<uint32_t>(1, kContentRunBytes / clusterBytes);
  std::vector<uint8_t> buffer(uint64_t{runClusters} * clusterBytes);
  uint64_t remaining = fileSize, position = 0;
  uint32_t cluster = record.entryId;
  while (remaining > 0) {
    const uint64_t first = g.ClusterSector(cluster);
    if (first >= end) return err::kHandleEof;
    const uint64_t wanted = (remaining + clusterBytes - 1) / clusterBytes;
    const uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(runClusters, wanted));
    uint32_t count = 1, last = cluster, following = 0;
    bool haveNext = next(last, following);
    while (haveNext && count < limit && following == last + 1) {
      last = following;
      ++count;
      haveNext = next(last, following);
    }
    uint64_t sectors = std::min<uint64_t>(uint64_t{count} * g.sectorsPerCluster,
                                          (remaining + sectorSize_ - 1) / sectorSize_);
    sectors = std::min(sectors, end - first);
    std::vector<SectorRange> bad;
    int rc = source_.ReadSectorsFilling(static_cast<uint32_t>(sectors), buffer.data(), first,
                                        sectorSize_, bad);
    if (rc == err::kReadFault) rc = err::kSuccess;
    if (rc != err::kSuccess) return rc == err::kInvalidParameter ? err::kHandleEof : rc;
    for (const SectorRange& r : bad) {
      const uint64_t at = position + (r.first - first) * sectorSize_;
      if (at >= fileSize) break;
      NoteUnreadable(at, std::min<uint64_t>(uint64_t{r.count} * sectorSize_, fileSize - at));
    }
    const uint64_t use = std::min<uint64_t>(sectors * sectorSize_, remaining);
    if (position + use > validLength) {
      const uint64_t keep = validLength > position ? validLength - position : 0;
      std::memset(buffer.data() + keep, 0, static_cast<size_t>(use - keep));
    }
    if (int stop = sink(buffer.data(), static_cast<size_t>(use)); stop != 0) return stop;
    remaining -= use;
    position += use;
    if (remaining == 0) break;
    if (sectors < uint64_t{count} * g.sectorsPerCluster || !haveNext) return err::kHandleEof;
    cluster = following;
  }
  return record.contentOk == kContentSizeCut ? err::kFileCorrupt : err::kSuccess;
}

}  // namespace qm
