// The quick scan's walk of the directory tree.
#include <algorithm>
#include <cstring>

#include "engines/exfat/fast_exfat_recovery.h"
#include "engines/volume_warnings.h"
#include "platform/errors.h"
#include "platform/filetime.h"
#include "results/categories.h"

namespace qm {

namespace {

// No exFAT folder is larger than 256 MiB.
constexpr uint64_t kMaxFolderBytes = 256ull << 20;

}  // namespace

int CFastExFatRecovery::Scan(const char* scanLogName) {
  if (!open_) return err::kInvalidHandle;
  folders_.clear();
  foldersToWrite_.clear();
  markedToWrite_.clear();
  walked_.clear();
  queue_.clear();
  filesFound_ = 0;
  stopResult_ = 0;
  ClearWarnings();
  NoteVolumeDamage();
  NewLog();
  if (scanLogName != nullptr) return OpenLog(scanLogName);
  const std::string baseName = MakeLogBaseName("Fast_", volume_.partitionStart(), LocalNow());
  if (int rc = OpenLog(baseName); rc != 0) return rc;

  pacer_.Start();
  skipped_.Clear();
  // What deleted files and folders whose FAT entries are gone are read by.
  if (!bitmap_.IsLoaded()) LoadBitmap();
  if (!upcase_.loaded()) LoadUpcase();
  hashMismatches_ = 0;
  int result = ReportProgress(1, -1);
  if (result == 0) result = WalkAll();
  if (!skipped_.empty()) AddWarning(skipped_.Sentence("directory block", "directory blocks"));
  if (hashMismatches_ > 0) AddWarning(ExFatNameHashWarning(hashMismatches_));
  const int flushed = log_->FlushScanLog();
  if (result == 0) result = flushed;
  return result;
}

// A damaged sub-folder is skipped and the walk goes on; a root folder that
// cannot be read means the volume could not be scanned at all.
int CFastExFatRecovery::WalkAll() {
  int rootError = 0;
  queue_.push_back(RootId());
  while (!queue_.empty()) {
    const uint32_t folder = queue_.front();
    queue_.pop_front();
    if (walked_.insert(folder).second) {
      const int rc = WalkFolder(folder);
      if (folder == RootId() && rc > 0) rootError = rc;
    }
    if (stopResult_ != 0) return stopResult_;
    if (int rc = PeriodicProgress(); rc != 0) return rc;
  }
  if (int rc = ReportProgress(80, 10); rc != 0) return rc;
  if (int rc = WriteFolderRecords(); rc != 0) return rc;
  if (rootError != 0) {
    if (volume_.missingBytes() == 0) AddWarning(DamagedMetadataWarning("The root folder"));
    return rootError;
  }
  return ReportProgress(100, 0);
}

int CFastExFatRecovery::ReportProgress(int step, int64_t secondsLeft) {
  if (scanProgress_ == nullptr) return 0;
  const uint64_t done = walked_.size();
  const uint64_t total = done + queue_.size();
  int rc = scanProgress_(user_, step, scale_, secondsLeft, done, total, filesFound_, 0);
  if (rc != 0) stopResult_ = rc;
  return rc;
}

// Paced as every folder-tree walk is (engines/walk_progress_pacer.h).
int CFastExFatRecovery::PeriodicProgress() {
  const std::optional<WalkProgressStep> due = pacer_.Due(scale_, walked_.size(), queue_.size());
  return due ? ReportProgress(due->step, due->secondsLeft) : 0;
}

int CFastExFatRecovery::ReadFolder(uint32_t folderId, std::vector<uint32_t>& clusters,
                                   std::vector<uint8_t>& data) {
  const ExFatGeometry& g = volume_.geometry();
  const uint64_t maxClusters = std::max<uint64_t>(1, kMaxFolderBytes / g.clusterBytes);
  if (folderId == RootId()) {
    volume_.RootClusters(maxClusters, clusters);
  } else {
    auto it = folders_.find(folderId);
    if (it == folders_.end()) return err::kSuccess;
    const uint64_t count =
        std::min(maxClusters, (it->second.dataLength + g.clusterBytes - 1) / g.clusterBytes);
    bool broken = false;
    volume_.DataClusters(folderId, count, it->second.noFatChain, clusters, broken);
    // A deleted folder's FAT entries are cleared with it: like a deleted
    // file, it goes on in the clusters the bitmap shows free.
    if (broken && bitmap_.IsLoaded()) {
      clusters.assign(1, folderId);
      uint32_t next = 0;
      while (clusters.size() < count && NextFreeCluster(clusters.back(), next))
        clusters.push_back(next);
    }
  }
  // Clusters past the end of the source are not there to be read: a
  // damaged size or chain must not make the buffer for them.
  const auto beyond = std::find_if(clusters.begin(), clusters.end(), [&](uint32_t c) {
    return g.ClusterOffset(c) + g.clusterBytes > volume_.partitionBytes();
  });
  clusters.erase(beyond, clusters.end());
  if (clusters.empty()) return err::kReadFault;
  data.assign(clusters.size() * uint64_t{g.clusterBytes}, 0);
  for (size_t i = 0; i < clusters.size(); ++i) {
    uint32_t got = 0;
    const uint64_t offset = g.ClusterOffset(clusters[i]);
    const int rc = volume_.ReadBytes(offset, g.clusterBytes, data.data() + i * g.clusterBytes, got);
    if (rc == 0) continue;
    // Past the end of the source: the folder ends here.
    if (rc == err::kInvalidParameter) {
      clusters.resize(i);
      data.resize(i * uint64_t{g.clusterBytes});
      return i == 0 ? err::kReadFault : err::kSuccess;
    }
    if (rc != err::kReadFault) return rc;
    // An unreadable cluster costs only the entries in it.
    // Filled with entries of no type, so that the walk goes on past them
    // rather than take zeros for the end of the folder.
    std::memset(data.data() + i * g.clusterBytes, 0xFF, g.clusterBytes);
    skipped_.Add(volume_.AbsoluteSector(offset), g.clusterBytes / volume_.deviceSectorSize());
  }
  return err::kSuccess;
}

int CFastExFatRecovery::WalkFolder(uint32_t folderId) {
  const bool isRoot = folderId == RootId();
  bool inheritedDeleted = false;
  uint32_t depth = 0;
  if (!isRoot) {
    auto it = folders_.find(folderId);
    if (it == folders_.end()) return err::kSuccess;
    inheritedDeleted = it->second.record.isDeleted != 0;
    depth = it->second.depth;
  }
  std::vector<uint32_t> clusters;
  std::vector<uint8_t> data;
  if (int rc = ReadFolder(folderId, clusters, data); rc != 0) return rc;
  const ExFatGeometry& g = volume_.geometry();
  size_t off = 0;
  while (off + kExFatEntryBytes <= data.size()) {
    const uint8_t type = data[off];
    // The end-of-directory mark: nothing was ever written past it.
    if (type == 0) break;
    ExFatEntrySet set;
    if (ParseExFatEntrySet(data.data() + off, data.size() - off, set) != ExFatSetFault::kNone) {
      off += kExFatEntryBytes;
      continue;
    }
    const size_t stream = off + set.streamOffset;
    const uint64_t streamOffset =
        g.ClusterOffset(clusters[stream / g.clusterBytes]) + stream % g.clusterBytes;
    HandleSet(set, volume_.AbsoluteSector(streamOffset), folderId, depth, inheritedDeleted);
    if (stopResult_ != 0) return stopResult_;
    off += size_t{set.entries} * kExFatEntryBytes;
  }
  return err::kSuccess;
}

void CFastExFatRecovery::HandleSet(const ExFatEntrySet& set, uint64_t streamSector,
                                   uint32_t folderId, uint32_t depth, bool inheritedDeleted) {
  // A set whose checksum holds may still have been written by a faulty
  // driver or made up: data that starts outside the cluster heap, or is
  // larger than the heap, is no file of this volume.
  const ExFatGeometry& g = volume_.geometry();
  if (set.dataLength > uint64_t{g.clusterCount} * g.clusterBytes) return;
  if (set.dataLength > 0 && !g.IsDataCluster(set.firstCluster)) return;
  const bool deleted = set.deleted || inheritedDeleted;
  if (deleted && upcase_.Check(set.units, set.nameHash) == ExFatHashCheck::kDiffers)
    ++hashMismatches_;
  if (set.IsDirectory()) {
    AddFolder(set, streamSector, folderId, depth, deleted);
  } else if (deleted) {
    AddFile(set, streamSector, folderId, depth);
  }
}

void CFastExFatRecovery::FillCommon(FoundFileRecord& r, const ExFatEntrySet& set,
                                    uint64_t streamSector) const {
  r.volumeLetter = volumeLetter_;
  r.engineKind = static_cast<uint32_t>(EngineKind::kExFatQuick);
  r.clusterBytes = volume_.geometry().clusterBytes;
  r.creationTime = set.created;
  r.accessTime = set.accessed;
  r.writeTime = set.modified;
  r.dataAreaSector = volume_.geometry().clusterHeapOffset;
  r.anchorSector = streamSector;
  r.volumeStartSector = volume_.partitionStart();
}

void CFastExFatRecovery::AddFolder(const ExFatEntrySet& set, uint64_t streamSector,
                                   uint32_t folderId, uint32_t depth, bool deleted) {
  const uint32_t cluster = set.firstCluster;
  if (!volume_.geometry().IsDataCluster(cluster) || cluster == folderId || cluster == RootId())
    return;
  // A folder already walked keeps the record it was walked with: replacing
  // it could make a folder its own ancestor on a damaged volume.
  if (walked_.count(cluster)) return;
  FolderInfo info;
  std::memset(&info.record, 0, sizeof info.record);
  FillCommon(info.record, set, streamSector);
  info.record.isDirectory = 1;
  info.record.isDeleted = deleted ? 1 : 0;
  info.record.contentOk = kContentOk;
  info.record.entryId = cluster;
  info.record.SetName(set.name);
  info.parent = folderId;
  info.depth = depth + 1;
  info.noFatChain = set.noFatChain;
  info.dataLength = set.dataLength;
  auto [it, inserted] = folders_.try_emplace(cluster, info);
  if (inserted) {
    queue_.push_back(cluster);
  } else if (!(it->second.record.isDeleted == 0 && deleted)) {
    // A cluster reused by a live folder is that folder's: a stale deleted
    // set never takes it over, or live files would be reported.
    it->second = info;
  }
}

void CFastExFatRecovery::AddFile(const ExFatEntrySet& set, uint64_t streamSector,
                                 uint32_t folderId, uint32_t depth) {
  FoundFileRecord* r = log_->ReserveRecord();
  if (r == nullptr) return;
  FillCommon(*r, set, streamSector);
  r->isDirectory = 0;
  r->isDeleted = 1;
  r->entryId = set.firstCluster;
  r->fileSize = set.dataLength;
  r->SetName(set.name);
  r->recordIndex = static_cast<uint32_t>(log_->RecordCount());
  r->contentOk = set.dataLength == 0 ? kContentOk : ContentOk(set.firstCluster, ExtensionOf(set.name));
  log_->AddRelation(DirectoryKey(depth, folderId), r->recordIndex, r->entryId, nullptr);
  ++filesFound_;
  MarkPathToWrite(folderId);
}

void CFastExFatRecovery::MarkPathToWrite(uint32_t folderId) {
  uint32_t id = folderId;
  while (id != RootId() && markedToWrite_.insert(id).second) {
    auto it = folders_.find(id);
    if (it == folders_.end()) break;
    foldersToWrite_.push_back(id);
    id = it->second.parent;
  }
}

int CFastExFatRecovery::WriteFolderRecords() {
  for (uint32_t id : foldersToWrite_) {
    auto it = folders_.find(id);
    if (it == folders_.end()) continue;
    FoundFileRecord* r = log_->ReserveRecord();
    if (r == nullptr) return err::kNotEnoughMemory;
    *r = it->second.record;
    r->recordIndex = static_cast<uint32_t>(log_->RecordCount());
    const FolderInfo& info = it->second;
    log_->AddRelation(DirectoryKey(info.depth - 1, info.parent), r->recordIndex, id,
                      info.record.name);
  }
  return err::kSuccess;
}

// The first sector of the file against the signature its extension calls
// for; a file whose clusters now hold something else is marked.
int CFastExFatRecovery::ContentOk(uint32_t cluster, const std::string& extension) {
  const ExFatGeometry& g = volume_.geometry();
  if (extension.empty() || !g.IsDataCluster(cluster)) return kContentOk;
  std::vector<uint8_t> sector(g.bytesPerSector);
  uint32_t got = 0;
  if (volume_.ReadBytes(g.ClusterOffset(cluster), g.bytesPerSector, sector.data(), got) != 0)
    return kContentOk;
  signatureContext_.startSector = volume_.AbsoluteSector(g.ClusterOffset(cluster));
  signatureContext_.currentSector = signatureContext_.startSector;
  return CheckContentByExtension(sector.data(), sector.size(), extension, signatureContext_) == 1
             ? kContentOk
             : kContentMismatch;
}

}  // namespace qm
