// The end of the pass: the layout is settled and the sets found become
// folders and files.
#include <algorithm>
#include <cstring>
#include <deque>

#include "engines/deep/exfat/professional_exfat_recovery.h"
#include "engines/exfat/exfat_entry_set.h"
#include "platform/byte_order.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "results/categories.h"
#include "results/scan_log_store.h"

namespace qm {

namespace {

// No exFAT folder is larger than 256 MiB.
constexpr uint64_t kMaxFolderBytes = 256ull << 20;
// The up-case table is 128 KiB uncompressed; a stored one larger than
// this is damage.
constexpr uint64_t kMaxUpcaseBytes = 256ull << 10;
// Sets and files looked at to weigh a layout.
constexpr size_t kEvidenceSets = 4096;
constexpr size_t kEvidenceContentChecks = 16;
// Clusters of the live tree remembered (4 bytes and some each).
constexpr size_t kMaxLiveClusters = 4u << 20;

bool HasSignature(const std::string& extension) {
  for (const SignatureEntry& entry : SignatureTable())
    if (entry.extension.size() == extension.size() &&
        std::equal(extension.begin(), extension.end(), entry.extension.begin(),
                   [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b; }))
      return true;
  return false;
}

}  // namespace

int CProfessionalExFatRecovery::FinishDeepScan() {
  if (!log_ || !log_->IsOpen()) return err::kSuccess;
  if (!sets_.empty()) {
    MarkLiveTree();
    if (!liveClusters_.empty()) {
      std::erase_if(sets_, [&](const FoundSet& s) {
        uint32_t cluster = 0;
        return bootGeometry_.ClusterHolding(s.sector, cluster) && liveClusters_.count(cluster);
      });
    }
    // A root folder begins with no file's set, but its sets lie in it.
    for (const RootSighting& root : roots_) starts_.push_back(root.sector);
    std::sort(starts_.begin(), starts_.end());
    starts_.erase(std::unique(starts_.begin(), starts_.end()), starts_.end());
    LoadUpcase();
    for (FoundSet& s : sets_) s.hash = upcase_.Check(s.name, s.nameHash);
    ChooseGeometry();
    if (!upcase_.loaded() && geometry_.valid()) {
      LoadUpcase();
      if (upcase_.loaded())
        for (FoundSet& s : sets_) s.hash = upcase_.Check(s.name, s.nameHash);
    }
    if (int rc = WriteRecords(); rc != 0) return rc;
  }
  if (droppedSets_ > 0)
    AddWarning(std::to_string(droppedSets_) +
               " exFAT entry sets were left out: more were found than the scan keeps in memory.");
  sets_ = {};
  starts_ = {};
  roots_.clear();
  owner_.clear();
  folders_.clear();
  liveClusters_.clear();
  return log_->FlushScanLog();
}

// The folders the quick scan walks: from the root down, live and deleted
// ones, each through the clusters its entry set and the FAT give.
void CProfessionalExFatRecovery::MarkLiveTree() {
  liveClusters_.clear();
  if (!haveBoot_) return;
  const ExFatGeometry& g = boot_.geometry();
  const uint64_t maxClusters = std::max<uint64_t>(1, kMaxFolderBytes / g.clusterBytes);
  std::deque<std::vector<uint32_t>> queue(1);
  boot_.RootClusters(maxClusters, queue.front());
  std::vector<uint8_t> data;
  while (!queue.empty() && liveClusters_.size() < kMaxLiveClusters) {
    const std::vector<uint32_t> clusters = std::move(queue.front());
    queue.pop_front();
    // A folder met before (a loop on a damaged volume) is not read again.
    if (clusters.empty() || liveClusters_.count(clusters.front())) continue;
    data.assign(clusters.size() * uint64_t{g.clusterBytes}, 0);
    size_t read = 0;
    for (uint32_t c : clusters) {
      liveClusters_.insert(c);
      uint32_t got = 0;
      if (boot_.ReadBytes(g.ClusterOffset(c), g.clusterBytes, data.data() + read, got) != 0)
        std::memset(data.data() + read, 0xFF, g.clusterBytes);
      read += g.clusterBytes;
    }
    for (size_t off = 0; off + kExFatEntryBytes <= data.size();) {
      if (data[off] == 0) break;
      ExFatEntrySet set;
      if (ParseExFatEntrySet(data.data() + off, data.size() - off, set) != ExFatSetFault::kNone) {
        off += kExFatEntryBytes;
        continue;
      }
      off += size_t{set.entries} * kExFatEntryBytes;
      if (!set.IsDirectory() || !g.IsDataCluster(set.firstCluster)) continue;
      const uint64_t count = std::clamp<uint64_t>(
          (set.dataLength + g.clusterBytes - 1) / g.clusterBytes, 1, maxClusters);
      std::vector<uint32_t> sub;
      bool broken = false;
      boot_.DataClusters(set.firstCluster, count, set.noFatChain, sub, broken);
      if (broken || sub.empty()) sub.assign(1, set.firstCluster);
      queue.push_back(std::move(sub));
    }
  }
}

// Folders land on their first sectors under more layouts than one when they
// were made one after another; what tells the true one: every set lies in a
// cluster whose first sector begins a set (its folder's, or a root's), no
// folder's set lies in the folder itself, sets lie before the clusters they
// name, no file's data begins where a set does, and files whose type has a
// signature carry it where they begin.
int64_t CProfessionalExFatRecovery::LayoutEvidence(const ExFatDeepGeometry& g) {
  int64_t score = 0;
  const size_t step = std::max<size_t>(1, sets_.size() / kEvidenceSets);
  size_t contentChecks = 0;
  std::vector<uint8_t> sector(sectorSize_);
  const uint64_t end = std::min(volumeStart_ + volumeSectors_, source_.totalSectors());
  auto isStart = [&](uint64_t at) {
    return std::binary_search(starts_.begin(), starts_.end(), at);
  };
  for (size_t i = 0; i < sets_.size(); i += step) {
    const FoundSet& s = sets_[i];
    uint32_t holding = 0;
    if (!g.ClusterHolding(s.sector, holding) || (s.IsDirectory() && holding == s.firstCluster)) {
      --score;
      continue;
    }
    if (isStart(g.ClusterSector(holding))) ++score;
    // Clusters are handed out first fit: a folder is made before what is
    // put in it, so it mostly lies before the clusters its sets name.
    if (s.firstCluster >= 2 && holding < s.firstCluster) ++score;
    if (s.IsDirectory() || s.dataLength == 0 || s.firstCluster < 2) continue;
    const uint64_t data = g.ClusterSector(s.firstCluster);
    if (data >= end || isStart(data)) {
      --score;
      continue;
    }
    if (contentChecks >= kEvidenceContentChecks) continue;
    const std::string ext = ExtensionOf(Utf16ToUtf8(s.name));
    if (ext.empty() || !HasSignature(ext)) continue;
    ++contentChecks;
    uint32_t got = 0;
    if (source_.ReadSectors(1, sector.data(), data, sectorSize_, &got) != 0 || got != 1) continue;
    signatureContext_.startSector = signatureContext_.currentSector = data;
    if (CheckContentByExtension(sector.data(), sector.size(), ext, signatureContext_) == 1) ++score;
  }
  return score;
}

// The boot sector's layout when the folders found fit it at least as well
// as any other; a volume formatted since with another cluster size does not
// fit, and its old layout is solved from its folders.
void CProfessionalExFatRecovery::ChooseGeometry() {
  if (earlierGeometry_.valid()) {
    geometry_ = earlierGeometry_;
    geometryIsBoot_ = haveBoot_ && geometry_ == bootGeometry_;
    return;
  }
  std::vector<ExFatFolderSighting> folders;
  for (const FoundSet& s : sets_)
    if (s.IsDirectory() && s.hash != ExFatHashCheck::kDiffers)
      folders.push_back({s.firstCluster, s.dataLength});
  const auto evidence = [this](const ExFatDeepGeometry& g) { return LayoutEvidence(g); };
  int64_t solvedScore = 0;
  const ExFatDeepGeometry solved = SolveExFatGeometry(
      folders, starts_, volumeStart_, volumeSectors_, sectorSize_, evidence, &solvedScore);
  geometry_ = {};
  geometryIsBoot_ = false;
  if (haveBoot_) {
    // Folders of the boot sector's own volume that hold nothing score nothing,
    // so its layout keeps its place unless another places more.
    std::vector<ExFatFolderSighting> distinct = folders;
    std::sort(distinct.begin(), distinct.end(),
              [](const auto& a, const auto& b) { return a.firstCluster < b.firstCluster; });
    distinct.erase(
        std::unique(distinct.begin(), distinct.end(),
                    [](const auto& a, const auto& b) { return a.firstCluster == b.firstCluster; }),
        distinct.end());
    const int64_t bootScore = int64_t{ScoreExFatGeometry(bootGeometry_, distinct, starts_)} +
                              LayoutEvidence(bootGeometry_);
    if (!solved.valid() || solvedScore <= bootScore || solved == bootGeometry_) {
      geometry_ = bootGeometry_;
      geometryIsBoot_ = true;
      return;
    }
  }
  geometry_ = solved;
  if (geometry_.valid() && haveBoot_)
    AddWarning(
        "The exFAT folders found belong to an earlier volume laid out with " +
        std::to_string(uint64_t{geometry_.sectorsPerCluster} * sectorSize_) +
        "-byte clusters, not as the boot sector says; they were placed by that earlier "
        "layout.");
}

bool CProfessionalExFatRecovery::LoadUpcaseAt(uint32_t cluster, uint64_t length,
                                              uint32_t checksum) {
  if (!geometry_.valid() && !haveBoot_) return false;
  const ExFatDeepGeometry& g = geometry_.valid() ? geometry_ : bootGeometry_;
  if (cluster < 2 || length == 0 || length > kMaxUpcaseBytes) return false;
  const uint64_t first = g.ClusterSector(cluster);
  const uint64_t sectors = (length + sectorSize_ - 1) / sectorSize_;
  if (first + sectors > std::min(volumeStart_ + volumeSectors_, source_.totalSectors()))
    return false;
  std::vector<uint8_t> table(sectors * sectorSize_);
  uint32_t got = 0;
  if (source_.ReadSectors(static_cast<uint32_t>(sectors), table.data(), first, sectorSize_, &got) !=
          0 ||
      got != sectors)
    return false;
  return upcase_.Load(table.data(), static_cast<size_t>(length), checksum);
}

// The volume's up-case table: through the root folder of the boot sector's
// volume, else through a root folder the pass met (which the layout must
// place first).
void CProfessionalExFatRecovery::LoadUpcase() {
  if (upcase_.loaded()) return;
  if (haveBoot_ && !geometry_.valid()) {
    const ExFatGeometry& g = boot_.geometry();
    std::vector<uint8_t> root(g.clusterBytes);
    uint32_t got = 0;
    if (boot_.ReadBytes(g.ClusterOffset(g.rootCluster), g.clusterBytes, root.data(), got) == 0) {
      for (size_t off = 0; off + kExFatEntryBytes <= root.size(); off += kExFatEntryBytes) {
        const uint8_t* e = root.data() + off;
        if (e[0] == 0) break;
        if (e[0] == kExFatUpcaseEntry && LoadUpcaseAt(Le32(e + 20), Le64(e + 24), Le32(e + 4)))
          return;
      }
    }
  }
  for (const RootSighting& root : roots_) {
    if (geometry_.valid()) {
      uint32_t cluster = 0;
      if (!geometry_.ClusterHolding(root.sector, cluster) ||
          geometry_.ClusterSector(cluster) != root.sector)
        continue;
    }
    if (LoadUpcaseAt(root.upcaseCluster, root.upcaseLength, root.upcaseChecksum)) return;
  }
}

// The root's clusters file their sets in the root: under the boot sector's
// layout its chain, else the first cluster of a root folder the pass met
// on that layout (not the boot sector's new one).
void CProfessionalExFatRecovery::FindRoot() {
  if (geometryIsBoot_) {
    std::vector<uint32_t> chain;
    const ExFatGeometry& g = boot_.geometry();
    boot_.RootClusters(std::max<uint64_t>(1, kMaxFolderBytes / g.clusterBytes), chain);
    for (uint32_t c : chain) owner_.emplace(c, RootId());
    return;
  }
  const uint64_t bootRoot =
      haveBoot_ ? bootGeometry_.ClusterSector(boot_.geometry().rootCluster) : UINT64_MAX;
  for (const RootSighting& root : roots_) {
    uint32_t cluster = 0;
    if (root.sector == bootRoot || !geometry_.ClusterHolding(root.sector, cluster) ||
        geometry_.ClusterSector(cluster) != root.sector)
      continue;
    owner_.emplace(cluster, RootId());
    return;
  }
}

// Every folder's clusters: the run from its first one when it is
// contiguous, its chain when the volume's FAT still holds it, else only the
// first (the rest turn up as lost folders). Live sets claim first: a stale
// deleted set never takes a cluster from a folder that reused it.
void CProfessionalExFatRecovery::ClaimFolderClusters() {
  const uint32_t clusterBytes = geometry_.sectorsPerCluster * sectorSize_;
  const uint64_t end = volumeStart_ + volumeSectors_;
  std::vector<const FoundSet*> order;
  for (const FoundSet& s : sets_)
    if (s.IsDirectory() && s.firstCluster >= 2) order.push_back(&s);
  std::stable_sort(order.begin(), order.end(),
                   [](const FoundSet* a, const FoundSet* b) { return !a->deleted && b->deleted; });
  for (const FoundSet* s : order) {
    const uint32_t first = s->firstCluster;
    if (geometry_.ClusterSector(first) >= end || owner_.count(first)) continue;
    const uint64_t count =
        std::clamp<uint64_t>(s->dataLength / clusterBytes, 1, kMaxFolderBytes / clusterBytes);
    owner_.emplace(first, first);
    if (s->noFatChain) {
      for (uint64_t i = 1; i < count && first + i <= UINT32_MAX; ++i)
        owner_.emplace(static_cast<uint32_t>(first + i), first);
    } else if (geometryIsBoot_ && boot_.ChainIntact(first, count)) {
      uint32_t c = first, next = 0;
      for (uint64_t i = 1; i < count && boot_.NextInChain(c, next); ++i, c = next)
        owner_.emplace(next, first);
    }
  }
}

CProfessionalExFatRecovery::Folder& CProfessionalExFatRecovery::FolderAt(uint32_t id) {
  auto [it, inserted] = folders_.try_emplace(id);
  if (inserted) {
    FoundFileRecord& r = it->second.record;
    std::memset(&r, 0, sizeof r);
    r.volumeLetter = volumeLetter_;
    r.engineKind = EngineKind();
    r.isDirectory = 1;
    r.contentOk = kContentOk;
    r.entryId = id;
    r.clusterBytes = kNoClusterChain;
    r.dataAreaSector = geometry_.heapOffset;
    r.volumeStartSector = geometry_.volumeStart;
    r.anchorSector = geometry_.ClusterSector(id);
    r.SetName("LostFolder" + std::to_string(id));
    if (auto earlier = earlierDepths_.find(id); earlier != earlierDepths_.end())
      it->second.depth = earlier->second;
  }
  return it->second;
}

// The folder a set lies in (0 for the root), or UINT32_MAX when the layout
// cannot place its sector.
uint32_t CProfessionalExFatRecovery::FolderOf(const FoundSet& set) {
  uint32_t cluster = 0;
  if (!geometry_.ClusterHolding(set.sector, cluster)) return UINT32_MAX;
  auto it = owner_.find(cluster);
  return it == owner_.end() ? cluster : it->second;
}

// Depth of a folder below the root; a parent chain that comes back to a
// folder it passed is cut there, and that folder moves to the root.
int64_t CProfessionalExFatRecovery::Depth(uint32_t id) {
  std::vector<uint32_t> path;
  std::unordered_set<uint32_t> onPath;
  uint32_t at = id;
  int64_t base = 0;
  while (at != RootId()) {
    Folder& f = FolderAt(at);
    if (f.depth >= 0) {
      base = f.depth;
      break;
    }
    if (!onPath.insert(at).second) {
      // `at` closes a loop: it becomes a top folder.
      f.parent = RootId();
      while (!path.empty() && path.back() != at) path.pop_back();
      path.pop_back();
      f.depth = 1;
      base = 1;
      break;
    }
    path.push_back(at);
    at = f.parent;
  }
  for (auto it = path.rbegin(); it != path.rend(); ++it) folders_[*it].depth = ++base;
  return id == RootId() ? 0 : folders_[id].depth;
}

bool CProfessionalExFatRecovery::DeletedAbove(uint32_t id) {
  for (size_t steps = 0; id != RootId() && steps < folders_.size() + 1; ++steps) {
    const Folder& f = FolderAt(id);
    if (f.record.isDeleted) return true;
    id = f.parent;
  }
  return false;
}

void CProfessionalExFatRecovery::FillRecord(FoundFileRecord& r, const FoundSet& set) const {
  std::memset(&r, 0, sizeof r);
  r.volumeLetter = volumeLetter_;
  r.engineKind = EngineKind();
  r.isDeleted = set.deleted ? 1 : 0;
  r.contentOk = kContentOk;
  r.entryId = set.firstCluster;
  r.clusterBytes = geometry_.sectorsPerCluster * sectorSize_;
  r.creationTime = set.created;
  r.accessTime = set.accessed;
  r.writeTime = set.modified;
  r.fileSize = set.dataLength;
  r.dataAreaSector = geometry_.heapOffset;
  r.anchorSector = set.streamSector;
  r.volumeStartSector = geometry_.volumeStart;
  r.SetName(Utf16ToUtf8(set.name));
}

// A file whose clusters now hold something else than its extension
// promises is marked; one the volume cannot hold from its first cluster on
// is cut to what can be there and marked.
uint32_t CProfessionalExFatRecovery::ContentOk(const FoundFileRecord& r) {
  const uint64_t end = std::min(volumeStart_ + volumeSectors_, source_.totalSectors());
  const uint64_t first = geometry_.ClusterSector(r.entryId);
  const uint64_t room = (end - first) * sectorSize_;
  if (r.fileSize > room) return kContentSizeCut;
  const std::string ext = ExtensionOf(r.Name());
  if (ext.empty() || !HasSignature(ext)) return kContentOk;
  std::vector<uint8_t> sector(sectorSize_);
  uint32_t got = 0;
  if (source_.ReadSectors(1, sector.data(), first, sectorSize_, &got) != 0 || got != 1)
    return kContentOk;
  signatureContext_.startSector = first;
  signatureContext_.currentSector = first;
  return CheckContentByExtension(sector.data(), sector.size(), ext, signatureContext_) == 1
             ? kContentOk
             : kContentMismatch;
}

int CProfessionalExFatRecovery::WriteRecords() {
  owner_.clear();
  folders_.clear();
  uint64_t unplaced = 0, hashDiffers = 0;
  for (const FoundSet& s : sets_)
    if (s.hash == ExFatHashCheck::kDiffers) ++hashDiffers;
  if (hashDiffers > 0) AddWarning(ExFatNameHashWarning(hashDiffers));
  if (!geometry_.valid()) {
    AddWarning(std::to_string(sets_.size()) +
               " exFAT entries were found, but no volume layout places them; their files cannot "
               "be read back.");
    return err::kSuccess;
  }
  FindRoot();
  ClaimFolderClusters();

  // Folders named by their own sets, each under the folder its set lies in.
  for (const FoundSet& s : sets_) {
    if (!s.IsDirectory() || s.firstCluster < 2) continue;
    auto own = owner_.find(s.firstCluster);
    if (own == owner_.end() || own->second != s.firstCluster) continue;
    const uint32_t parent = FolderOf(s);
    if (parent == UINT32_MAX || parent == s.firstCluster) continue;
    Folder& f = FolderAt(s.firstCluster);
    // A live set names the folder before a deleted one that once did.
    if (f.named && (f.namedByLiveSet || s.deleted)) continue;
    FillRecord(f.record, s);
    f.record.isDirectory = 1;
    f.record.clusterBytes = kNoClusterChain;
    f.record.fileSize = 0;
    f.record.entryId = s.firstCluster;
    f.parent = parent;
    f.named = true;
    f.namedByLiveSet = !s.deleted;
  }

  const uint64_t end = std::min(volumeStart_ + volumeSectors_, source_.totalSectors());
  for (const FoundSet& s : sets_) {
    if (s.IsDirectory()) continue;
    const uint32_t folder = FolderOf(s);
    if (folder == UINT32_MAX) {
      ++unplaced;
      continue;
    }
    // Data outside the volume is no file of this layout.
    if (s.dataLength > 0 && (s.firstCluster < 2 || geometry_.ClusterSector(s.firstCluster) >= end))
      continue;
    FoundFileRecord* r = log_->ReserveRecord();
    if (r == nullptr) return err::kNotEnoughMemory;
    FillRecord(*r, s);
    if (folder != RootId() && DeletedAbove(folder)) r->isDeleted = 1;
    if (s.dataLength > 0) r->contentOk = ContentOk(*r);
    if (r->contentOk == kContentSizeCut)
      r->fileSize = (end - geometry_.ClusterSector(s.firstCluster)) * sectorSize_;
    r->recordIndex = static_cast<uint32_t>(log_->RecordCount());
    const int64_t depth = folder == RootId() ? 0 : Depth(folder);
    log_->AddRelation(DirectoryKey(static_cast<uint32_t>(depth), folder), r->recordIndex,
                      r->entryId, nullptr);
    for (uint32_t id = folder; id != RootId();) {
      Folder& f = FolderAt(id);
      if (f.holdsFiles) break;
      f.holdsFiles = true;
      id = f.parent;
    }
  }

  // The folders on the way to a file, each once.
  std::vector<uint32_t> ids;
  for (const auto& [id, f] : folders_)
    if (f.holdsFiles) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  for (uint32_t id : ids) {
    if (!writtenFolders_.insert(id).second) continue;
    const int64_t depth = Depth(id);
    Folder& f = folders_[id];
    if (DeletedAbove(f.parent)) f.record.isDeleted = 1;
    FoundFileRecord* r = log_->ReserveRecord();
    if (r == nullptr) return err::kNotEnoughMemory;
    *r = f.record;
    r->recordIndex = static_cast<uint32_t>(log_->RecordCount());
    log_->AddRelation(DirectoryKey(static_cast<uint32_t>(depth - 1), f.parent), r->recordIndex, id,
                      r->name);
  }
  if (unplaced > 0)
    AddWarning(std::to_string(unplaced) +
               " exFAT entries lay before the cluster heap of the volume layout found and were "
               "left out.");
  return err::kSuccess;
}

}  // namespace qm
