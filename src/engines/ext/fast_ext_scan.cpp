// The quick scan's walk of the directory tree.
#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "engines/ext/fast_ext_recovery.h"
#include "engines/volume_warnings.h"
#include "platform/errors.h"
#include "platform/filetime.h"
#include "results/categories.h"

namespace qm {

namespace {

// The most directory blocks read for one folder (large_dir aside, a
// directory stops at 2 GiB; millions of names are more than any walk needs).
constexpr uint64_t kMaxFolderBlocks = 1u << 16;
// Inode 1 holds the list of bad blocks and is never a folder: its number
// files the deleted files found by inode alone.
constexpr uint32_t kLostFilesId = 1;

uint64_t FileTimeOf(const ExtTime& t) {
  if (t.seconds <= 0 && t.nanoseconds == 0) return 0;
  return UnixToFileTime(t.seconds, t.nanoseconds);
}

}  // namespace

int CFastExtRecovery::Scan(const char* scanLogName) {
  if (!open_) return err::kInvalidHandle;
  folders_.clear();
  foldersToWrite_.clear();
  markedToWrite_.clear();
  walked_.clear();
  named_.clear();
  queue_.clear();
  filesFound_ = 0;
  fromJournal_ = 0;
  journalReused_ = 0;
  stopResult_ = 0;
  ClearWarnings();
  NoteVolumeDamage();
  NewLog();
  if (scanLogName != nullptr) return OpenLog(scanLogName);
  const std::string baseName = MakeLogBaseName("Fast_", volume_.partitionStart(), LocalNow());
  if (int rc = OpenLog(baseName); rc != 0) return rc;

  pacer_.Start();
  skipped_.Clear();
  const uint64_t badInodesBefore = volume_.badInodeChecksums();
  badExtentBlocks_ = 0;
  if (!journalTried_) {
    journalTried_ = true;
    journal_.Load(volume_);
  }
  int result = ReportProgress(1, -1);
  if (result == 0) result = WalkAll();
  if (!skipped_.empty()) AddWarning(skipped_.Sentence("directory block", "directory blocks"));
  if (journalReused_ > 0)
    AddWarning(std::to_string(journalReused_) +
               (journalReused_ == 1 ? " deleted file whose block list was found in the journal "
                                      "lies partly in blocks another file uses now; it is"
                                    : " deleted files whose block lists were found in the journal "
                                      "lie partly in blocks other files use now; they are") +
               " marked damaged and copied only when damaged files are asked for.");
  if (badExtentBlocks_ > 0)
    AddWarning(std::to_string(badExtentBlocks_) +
               (badExtentBlocks_ == 1 ? " file's extent tree fails" : " files' extent trees fail") +
               " a checksum; the extents were used all the same and may lead to wrong blocks.");
  if (const uint64_t bad = volume_.badInodeChecksums() - badInodesBefore; bad > 0)
    AddWarning(std::to_string(bad) + (bad == 1 ? " inode fails" : " inodes fail") +
               " its checksum; what they hold was used all the same and may be wrong.");
  const int flushed = log_->FlushScanLog();
  if (result == 0) result = flushed;
  return result;
}

// A damaged sub-folder is skipped and the walk goes on; a root folder that
// cannot be read means the volume could not be scanned at all.
int CFastExtRecovery::WalkAll() {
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
  if (int rc = ReportProgress(70, 20); rc != 0) return rc;
  if (int rc = AddUnnamed(); rc != 0) return rc;
  if (int rc = ReportProgress(80, 10); rc != 0) return rc;
  if (int rc = WriteFolderRecords(); rc != 0) return rc;
  if (rootError != 0) {
    if (volume_.missingBytes() == 0) AddWarning(DamagedMetadataWarning("The root folder"));
    return rootError;
  }
  return ReportProgress(100, 0);
}

int CFastExtRecovery::ReportProgress(int step, int64_t secondsLeft) {
  if (scanProgress_ == nullptr) return 0;
  const uint64_t done = walked_.size();
  const uint64_t total = done + queue_.size();
  int rc = scanProgress_(user_, step, scale_, secondsLeft, done, total, filesFound_, 0);
  if (rc != 0) stopResult_ = rc;
  return rc;
}

// Paced as every folder-tree walk is (engines/walk_progress_pacer.h).
int CFastExtRecovery::PeriodicProgress() {
  const std::optional<WalkProgressStep> due = pacer_.Due(scale_, walked_.size(), queue_.size());
  return due ? ReportProgress(due->step, due->secondsLeft) : 0;
}

int CFastExtRecovery::ReadEntries(uint32_t number, const ExtInode& inode,
                                  const std::vector<uint8_t>& raw,
                                  std::vector<ExtDirEntry>& entries) {
  const ExtSuperblock& sb = volume_.superblock();
  ExtDirParse how;
  how.hasFiletype = sb.HasFiletype();
  how.inodesCount = sb.inodesCount;
  if (inode.HasInlineData()) {
    // The parent's number comes first, then entries; more may follow in
    // the inode's "system.data" attribute.
    ParseExtDirBlock(inode.block + 4, kExtInodeBlockBytes - 4, how, entries);
    const uint8_t* tail = nullptr;
    size_t tailLength = 0;
    ExtInlineDataTail(raw.data(), raw.size(), tail, tailLength);
    if (tail != nullptr) ParseExtDirBlock(tail, tailLength, how, entries);
    return err::kSuccess;
  }
  // A deleted folder's blocks may be known only from the journal.
  ExtInode good;
  uint32_t sequence = 0;
  if (!LastGoodInode(number, inode, good, sequence)) return err::kSuccess;
  ExtBlockMap map = Map(number, good, sequence);
  if (map.runs.empty()) return map.broken ? err::kInvalidData : err::kSuccess;
  const uint32_t bs = volume_.blockBytes();
  std::vector<uint8_t> block(bs);
  uint64_t read = 0;
  // Older copies of a directory block in the journal hold the names that
  // were removed from it since, even where the kernel wiped them in the
  // block itself. Each name is taken once.
  std::set<std::pair<uint32_t, std::string>> seen;
  auto take = [&](std::vector<ExtDirEntry>& found, bool fromJournal) {
    for (ExtDirEntry& e : found) {
      if (fromJournal) e.deleted = true;
      if (seen.emplace(e.inode, e.name).second) entries.push_back(std::move(e));
    }
    found.clear();
  };
  std::vector<ExtDirEntry> found;
  for (const ExtRun& run : map.runs) {
    if (run.unwritten) continue;
    for (uint64_t i = 0; i < run.count && read < kMaxFolderBlocks; ++i, ++read) {
      const uint64_t physical = run.physical + i;
      how.indexRoot = (good.flags & kExtInodeIndexFlag) != 0 && run.logical + i == 0;
      if (volume_.ReadBlock(physical, block.data()) != 0) {
        skipped_.Add(volume_.AbsoluteSector(physical * bs), bs / volume_.deviceSectorSize());
      } else {
        ParseExtDirBlock(block.data(), bs, how, found);
        take(found, false);
      }
      const auto* copies = journal_.CopiesOf(physical);
      if (copies == nullptr) continue;
      for (const ExtJournalCopy& copy : *copies) {
        if (journal_.ReadCopy(volume_, copy, block.data()) != 0) continue;
        ParseExtDirBlock(block.data(), bs, how, found);
        take(found, true);
      }
    }
  }
  return err::kSuccess;
}

int CFastExtRecovery::WalkFolder(uint32_t folderInode) {
  const bool isRoot = folderInode == RootId();
  bool inheritedDeleted = false;
  uint32_t depth = 0;
  if (!isRoot) {
    auto it = folders_.find(folderInode);
    if (it == folders_.end()) return err::kSuccess;
    inheritedDeleted = it->second.record.isDeleted != 0;
    depth = it->second.depth;
  }
  ExtInode inode;
  std::vector<uint8_t> raw;
  uint64_t offset = 0;
  if (int rc = volume_.ReadInode(folderInode, inode, raw, offset); rc != 0) return rc;
  if (!inode.IsDirectory()) return err::kInvalidData;
  std::vector<ExtDirEntry> entries;
  if (int rc = ReadEntries(folderInode, inode, raw, entries); rc != 0) return rc;
  for (const ExtDirEntry& entry : entries) {
    HandleEntry(entry, folderInode, depth, inheritedDeleted);
    if (stopResult_ != 0) return stopResult_;
  }
  return err::kSuccess;
}

void CFastExtRecovery::HandleEntry(const ExtDirEntry& entry, uint32_t folderInode, uint32_t depth,
                                   bool inheritedDeleted) {
  if (entry.inode == folderInode || entry.inode == RootId()) return;
  const bool deletedName = entry.deleted || inheritedDeleted;
  // A live name of a known type other than a folder leads nowhere.
  if (!deletedName && entry.type != kExtTypeUnknown && entry.type != kExtTypeDirectory) return;
  ExtInode inode;
  std::vector<uint8_t> raw;
  uint64_t offset = 0;
  if (volume_.ReadInode(entry.inode, inode, raw, offset) != 0) return;
  uint8_t type = entry.type;
  if (type == kExtTypeUnknown) {
    if (inode.IsDirectory()) type = kExtTypeDirectory;
    else if (inode.IsRegular()) type = kExtTypeRegular;
  }
  if (!deletedName) {
    if (type == kExtTypeDirectory && inode.IsLive() && inode.IsDirectory())
      AddFolder(entry, inode, offset, folderInode, depth, false);
    return;
  }
  // A removed name whose inode is in use again belongs to a file that
  // lives on (renamed, or another link) or to a new file: nothing was lost.
  if (inode.IsLive()) return;
  if (type == kExtTypeDirectory) {
    if (inode.IsDirectory()) AddFolder(entry, inode, offset, folderInode, depth, true);
  } else if (type == kExtTypeRegular) {
    AddFile(entry, inode, raw, offset, folderInode, depth);
  }
}

void CFastExtRecovery::FillCommon(FoundFileRecord& r, const ExtInode& inode,
                                  uint64_t inodeOffset) const {
  r.volumeLetter = volumeLetter_;
  r.engineKind = static_cast<uint32_t>(EngineKind::kExtQuick);
  r.clusterBytes = volume_.blockBytes();
  r.creationTime = FileTimeOf(inode.hasCrtime ? inode.crtime : inode.ctime);
  r.accessTime = FileTimeOf(inode.atime);
  r.writeTime = FileTimeOf(inode.mtime);
  r.dataAreaSector = 0;
  r.anchorSector = volume_.AbsoluteSector(inodeOffset);
  r.volumeStartSector = volume_.partitionStart();
}

void CFastExtRecovery::AddFolder(const ExtDirEntry& entry, const ExtInode& inode,
                                 uint64_t inodeOffset, uint32_t folderInode, uint32_t depth,
                                 bool deleted) {
  // A folder already walked keeps the record it was walked with: replacing
  // it could make a folder its own ancestor on a damaged volume.
  if (walked_.count(entry.inode)) return;
  FolderInfo info;
  std::memset(&info.record, 0, sizeof info.record);
  FillCommon(info.record, inode, inodeOffset);
  info.record.isDirectory = 1;
  info.record.isDeleted = deleted ? 1 : 0;
  info.record.contentOk = kContentOk;
  info.record.entryId = entry.inode;
  info.record.SetName(entry.name);
  info.parent = folderInode;
  info.depth = depth + 1;
  auto [it, inserted] = folders_.try_emplace(entry.inode, info);
  if (inserted) {
    queue_.push_back(entry.inode);
  } else if (!(it->second.record.isDeleted == 0 && deleted)) {
    // A live folder's name wins over a stale removed one.
    it->second = info;
  }
}

// Why a removed file's content cannot be trusted, or kContentOk, and the
// size it had. A file with no blocks left, in the inode or in the
// journal, has no content (ext3 and ext4 cut the size with the blocks, so
// an empty size there tells nothing); one whose blocks are in use again
// was overwritten.
uint32_t CFastExtRecovery::ContentState(uint32_t number, const ExtInode& inode,
                                        const std::string& name, uint64_t& firstBlock,
                                        uint64_t& size) {
  firstBlock = 0;
  size = inode.mode == 0 || inode.IsRegular() ? inode.size : 0;
  if (inode.mode != 0 && !inode.IsRegular()) return kContentMismatch;
  if (inode.HasInlineData()) return kContentOk;
  ExtInode good;
  uint32_t sequence = 0;
  if (!LastGoodInode(number, inode, good, sequence)) {
    const bool emptyExt2File = inode.size == 0 && inode.blocks512 == 0 && !inode.UsesExtents() &&
                               !volume_.superblock().HasJournal();
    return emptyExt2File ? kContentOk : kContentMismatch;
  }
  size = good.size;
  if (sequence != 0) ++fromJournal_;
  const ExtBlockMap map = Map(number, good, sequence);
  if (map.runs.empty() || map.broken) return kContentMismatch;
  // More blocks than the volume holds: the map was made up.
  const uint64_t volumeBlocks =
      std::min(volume_.superblock().blocksCount, volume_.partitionBytes() / volume_.blockBytes());
  if (map.MappedBlocks() > volumeBlocks) return kContentMismatch;
  // A copy from the journal may predate the file's allocation (delayed
  // allocation sets the size first): its blocks must cover that size.
  const uint32_t bs = volume_.blockBytes();
  if (sequence != 0 && map.MappedBlocks() < (size + bs - 1) / bs) return kContentMismatch;
  for (const ExtRun& run : map.runs) {
    if (run.unwritten) continue;
    for (uint64_t i = 0; i < run.count; ++i) {
      if (volume_.IsBlockAllocated(run.physical + i)) {
        if (sequence != 0) ++journalReused_;
        return kContentMismatch;
      }
    }
  }
  const ExtRun& first = map.runs.front();
  if (first.logical != 0 || first.unwritten) return kContentOk;
  firstBlock = first.physical;
  const std::string extension = ExtensionOf(name);
  if (extension.empty()) return kContentOk;
  std::vector<uint8_t> bytes(volume_.blockBytes());
  if (volume_.ReadBlock(first.physical, bytes.data()) != 0) return kContentOk;
  signatureContext_.startSector = volume_.AbsoluteSector(first.physical * volume_.blockBytes());
  signatureContext_.currentSector = signatureContext_.startSector;
  return CheckContentByExtension(bytes.data(), bytes.size(), extension, signatureContext_) == 1
             ? kContentOk
             : kContentMismatch;
}

bool CFastExtRecovery::AddFile(const ExtDirEntry& entry, const ExtInode& inode,
                               const std::vector<uint8_t>& raw, uint64_t inodeOffset,
                               uint32_t folderInode, uint32_t depth, bool onlyWhole) {
  (void)raw;
  uint64_t firstBlock = 0;
  uint64_t size = 0;
  const uint32_t contentOk = ContentState(entry.inode, inode, entry.name, firstBlock, size);
  if (onlyWhole && (contentOk != kContentOk || size == 0)) return false;
  FoundFileRecord* r = log_->ReserveRecord();
  if (r == nullptr) return false;
  FillCommon(*r, inode, inodeOffset);
  r->isDirectory = 0;
  r->isDeleted = 1;
  r->entryId = entry.inode;
  r->fileSize = size;
  if (contentOk == kContentOk)
    r->dataAreaSector = firstBlock * volume_.blockBytes() / volume_.deviceSectorSize();
  r->SetName(entry.name);
  r->recordIndex = static_cast<uint32_t>(log_->RecordCount());
  r->contentOk = contentOk;
  log_->AddRelation(DirectoryKey(depth, folderInode), r->recordIndex, r->entryId, nullptr);
  ++filesFound_;
  named_.insert(entry.inode);
  MarkPathToWrite(folderInode);
  return true;
}

int CFastExtRecovery::AddUnnamed() {
  const ExtSuperblock& sb = volume_.superblock();
  const uint32_t bs = volume_.blockBytes();
  const std::vector<ExtGroupDescriptor>& groups = volume_.groups();
  std::vector<uint8_t> table;
  FolderInfo lost;
  std::memset(&lost.record, 0, sizeof lost.record);
  lost.record.volumeLetter = volumeLetter_;
  lost.record.engineKind = static_cast<uint32_t>(EngineKind::kExtQuick);
  lost.record.clusterBytes = bs;
  lost.record.isDirectory = 1;
  lost.record.isDeleted = 1;
  lost.record.contentOk = kContentOk;
  lost.record.entryId = kLostFilesId;
  lost.record.volumeStartSector = volume_.partitionStart();
  lost.record.SetName("LostFiles");
  lost.parent = RootId();
  lost.depth = 1;
  folders_[kLostFilesId] = lost;
  for (uint32_t g = 0; g < groups.size(); ++g) {
    if (groups[g].flags & kExtGroupInodeUninit) continue;
    const uint32_t used = sb.inodesPerGroup - std::min(groups[g].unusedInodes, sb.inodesPerGroup);
    const uint64_t firstNumber = uint64_t{g} * sb.inodesPerGroup + 1;
    uint64_t offset = 0;
    if (used == 0 || volume_.InodeOffset(static_cast<uint32_t>(firstNumber), offset) != 0) continue;
    // The group's table a block's worth of inodes at a time.
    const uint32_t perRead = std::max<uint32_t>(1, bs / sb.inodeBytes);
    for (uint32_t i = 0; i < used; i += perRead) {
      const uint32_t count = std::min(perRead, used - i);
      table.resize(size_t{count} * sb.inodeBytes);
      const uint64_t at = offset + uint64_t{i} * sb.inodeBytes;
      if (volume_.ReadBytes(at, static_cast<uint32_t>(table.size()), table.data()) != 0) continue;
      for (uint32_t k = 0; k < count; ++k) {
        const uint64_t number = firstNumber + i + k;
        if (number < sb.firstInode || number > sb.inodesCount || named_.count(number)) continue;
        const uint8_t* raw = table.data() + size_t{k} * sb.inodeBytes;
        ExtInode inode;
        ParseExtInode(raw, sb.inodeBytes, static_cast<uint32_t>(number), sb, inode);
        if (!inode.IsRegular() || inode.IsLive() || inode.dtime == 0) continue;
        ExtDirEntry entry;
        entry.inode = static_cast<uint32_t>(number);
        entry.name = "inode " + std::to_string(number);
        AddFile(entry, inode, {}, at + uint64_t{k} * sb.inodeBytes, kLostFilesId, 1, true);
      }
      if (int rc = PeriodicProgress(); rc != 0) return rc;
    }
  }
  return err::kSuccess;
}

void CFastExtRecovery::MarkPathToWrite(uint32_t folderInode) {
  uint32_t id = folderInode;
  while (id != RootId() && markedToWrite_.insert(id).second) {
    auto it = folders_.find(id);
    if (it == folders_.end()) break;
    foldersToWrite_.push_back(id);
    id = it->second.parent;
  }
}

int CFastExtRecovery::WriteFolderRecords() {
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

}  // namespace qm
