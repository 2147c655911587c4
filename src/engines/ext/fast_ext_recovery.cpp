#include "engines/ext/fast_ext_recovery.h"

#include <algorithm>
#include <cstring>

#include "engines/volume_warnings.h"
#include "platform/errors.h"

namespace qm {

namespace {

// Contiguous blocks are read together, up to this many bytes at a time.
constexpr uint32_t kContentRunBytes = 0x100000;

}  // namespace

CFastExtRecovery::CFastExtRecovery() = default;
CFastExtRecovery::~CFastExtRecovery() = default;

int CFastExtRecovery::FinishOpen(int rc, uint16_t volumeLetter) {
  if (rc == 0) rc = volume_.Open(source_, partitionStartPending_, partitionSectorsPending_);
  if (rc != 0) {
    source_.Close();
    return rc;
  }
  volumeLetter_ = volumeLetter;
  journal_.Clear();
  journalTried_ = false;
  signatureContext_.source = &source_;
  signatureContext_.sectorSize = volume_.deviceSectorSize();
  open_ = true;
  NoteVolumeDamage();
  return err::kSuccess;
}

void CFastExtRecovery::NoteVolumeDamage() {
  if (volume_.missingBytes() > 0)
    AddWarning(VolumeCutShortWarning(volume_.declaredBytes(), volume_.partitionBytes()));
  if (volume_.usedBackupSuperblock())
    AddWarning("The volume's superblock is damaged; its backup copy at the start of block "
               "group 1 was read instead.");
  else if (!volume_.superblock().checksumValid)
    AddWarning("The volume's superblock fails its checksum; it was read all the same. "
               "Running e2fsck -n on a copy of the volume shows what else is wrong.");
  if (const uint32_t bad = volume_.badGroupChecksums(); bad > 0)
    AddWarning(std::to_string(bad) + (bad == 1 ? " block group descriptor fails" :
                                                 " block group descriptors fail") +
               " its checksum; they were read all the same, and files in those groups may "
               "be missing or damaged.");
}

int CFastExtRecovery::OpenImage(const std::string& imagePath, uint16_t volumeLetter) {
  if (open_) return err::kSuccess;
  int rc = source_.OpenImageSource(imagePath);
  partitionStartPending_ = 0;
  partitionSectorsPending_ = source_.totalSectors();
  return FinishOpen(rc, volumeLetter);
}

int CFastExtRecovery::OpenDisk(int driveIndex, uint64_t startSector, uint64_t sectorCount,
                               uint16_t volumeLetter) {
  if (open_) return err::kSuccess;
  int rc = source_.OpenPhysicalDriveSource(Disks(), driveIndex);
  partitionStartPending_ = startSector;
  partitionSectorsPending_ = sectorCount;
  return FinishOpen(rc, volumeLetter);
}

// The block bitmaps are read group by group as the deep scan asks.
int CFastExtRecovery::BuildClusterBitmap() {
  return open_ ? err::kSuccess : err::kInvalidHandle;
}

int CFastExtRecovery::NextFreeExtent(uint64_t* start, uint64_t* length) {
  if (start == nullptr || length == nullptr) return 1;
  *length = 0;
  if (!open_) return 1;
  volume_.NextFreeExtent(*start, *length);
  return 1;
}

ExtBlockMap CFastExtRecovery::Map(uint32_t number, const ExtInode& inode, uint32_t sequence) {
  const uint32_t bs = volume_.blockBytes();
  // A block map cannot reach past logical block 2^32; neither can extents.
  const uint64_t blocks = std::min<uint64_t>((inode.size + bs - 1) / bs, 0xFFFFFFFFull);
  ExtBlockMap map = MapExtBlocks(inode, number, volume_.superblock(), blocks,
                      [this, sequence](uint64_t block, uint8_t* buffer) {
                        if (sequence != 0) {
                          if (const auto* copies = journal_.CopiesOf(block)) {
                            for (const ExtJournalCopy& copy : *copies)
                              if (copy.sequence <= sequence)
                                return journal_.ReadCopy(volume_, copy, buffer) == 0;
                          }
                        }
                        return volume_.ReadBlock(block, buffer) == 0;
                      });
  if (map.checksumFailed) ++badExtentBlocks_;
  return map;
}

namespace {

// Whether the inode still points at blocks: a non-empty extent root, or
// any pointer of its block map.
bool HasBlockList(const ExtInode& inode) {
  if (inode.UsesExtents()) return !ExtExtentRootEmpty(inode);
  for (size_t i = 0; i < kExtInodeBlockBytes; ++i)
    if (inode.block[i] != 0) return true;
  return false;
}

}  // namespace

bool CFastExtRecovery::LastGoodInode(uint32_t number, const ExtInode& current, ExtInode& good,
                                     uint32_t& sequence) {
  good = current;
  sequence = 0;
  if (current.HasInlineData() || (HasBlockList(current) && current.size > 0)) return true;
  if (!journalTried_) {
    journalTried_ = true;
    journal_.Load(volume_);
  }
  if (!journal_.loaded()) return false;
  uint64_t offset = 0;
  if (volume_.InodeOffset(number, offset) != 0) return false;
  const uint32_t bs = volume_.blockBytes();
  const auto* copies = journal_.CopiesOf(offset / bs);
  if (copies == nullptr) return false;
  std::vector<uint8_t> block(bs);
  const size_t within = offset % bs;
  const ExtSuperblock& sb = volume_.superblock();
  for (const ExtJournalCopy& copy : *copies) {
    if (journal_.ReadCopy(volume_, copy, block.data()) != 0) continue;
    ExtInode old;
    ParseExtInode(block.data() + within, sb.inodeBytes, number, sb, old);
    if (old.generation != current.generation || old.size == 0 || !HasBlockList(old)) continue;
    if (current.mode != 0 && (old.mode & kExtModeTypeMask) != (current.mode & kExtModeTypeMask))
      continue;
    const uint32_t at = copy.sequence == 0 ? 1 : copy.sequence;
    if (sequence == 0) {
      good = old;
      sequence = at;
    }
    // The newest copy whose blocks cover its size wins; one taken before
    // delayed allocation gave the file all its blocks does only when no
    // other does.
    const ExtBlockMap map = Map(number, old, at);
    if (!map.broken && map.MappedBlocks() >= (old.size + bs - 1) / bs) {
      good = old;
      sequence = at;
      return true;
    }
  }
  return sequence != 0;
}

// `blocks` blocks from `firstBlock`, as file bytes from `position`.
// Unreadable sectors go out as zeros and are noted.
int CFastExtRecovery::ReadRun(uint64_t firstBlock, uint64_t blocks, uint64_t position,
                              uint64_t fileSize, const ContentSink& sink, uint64_t& delivered) {
  const uint32_t bs = volume_.blockBytes();
  const uint32_t sectorBytes = volume_.deviceSectorSize();
  const uint64_t perChunk = std::max<uint64_t>(1, kContentRunBytes / bs);
  if (workBuffer_.size() < perChunk * bs) workBuffer_.resize(perChunk * bs);
  uint64_t done = 0;
  while (done < blocks && position < fileSize) {
    const uint64_t count = std::min(perChunk, blocks - done);
    const uint64_t want = std::min<uint64_t>(count * bs, fileSize - position);
    const uint32_t bytes = static_cast<uint32_t>((want + sectorBytes - 1) / sectorBytes * sectorBytes);
    const uint64_t offset = (firstBlock + done) * bs;
    if (offset + bytes > volume_.partitionBytes()) return err::kHandleEof;
    int rc = volume_.ReadBytes(offset, bytes, workBuffer_.data());
    if (rc == err::kReadFault) {
      std::vector<SectorRange> bad;
      const uint64_t first = volume_.AbsoluteSector(offset);
      rc = source_.ReadSectorsFilling(bytes / sectorBytes, workBuffer_.data(), first, sectorBytes,
                                      bad);
      if (rc == err::kReadFault) rc = err::kSuccess;
      for (const SectorRange& r : bad) {
        const uint64_t at = position + (r.first - first) * sectorBytes;
        if (at >= fileSize) break;
        NoteUnreadable(at, std::min<uint64_t>(r.count * sectorBytes, fileSize - at));
      }
    }
    if (rc == err::kInvalidParameter) rc = err::kHandleEof;
    if (rc != 0) return rc;
    if (int stop = sink(workBuffer_.data(), want); stop != 0) return stop;
    delivered += want;
    position += want;
    done += count;
  }
  return err::kSuccess;
}

// The file's bytes from the inode the record names: inline ones, or the
// blocks of its extents or block map, holes and unwritten extents as zeros.
int CFastExtRecovery::ReadFileContent(const FoundFileRecord& record, const ContentSink& sink) {
  if (!open_) return err::kInvalidHandle;
  const uint64_t fileSize = record.fileSize;  // the record is packed
  if (fileSize == 0) return err::kSuccess;
  ExtInode inode;
  std::vector<uint8_t> raw;
  uint64_t offset = 0;
  if (int rc = volume_.ReadInode(record.entryId, inode, raw, offset); rc != 0) return rc;
  if (volume_.AbsoluteSector(offset) != record.anchorSector) return err::kInvalidData;
  if (inode.HasInlineData()) {
    std::vector<uint8_t> bytes(inode.block, inode.block + kExtInodeBlockBytes);
    const uint8_t* tail = nullptr;
    size_t tailLength = 0;
    ExtInlineDataTail(raw.data(), raw.size(), tail, tailLength);
    if (tail != nullptr) bytes.insert(bytes.end(), tail, tail + tailLength);
    const size_t use = static_cast<size_t>(std::min<uint64_t>(bytes.size(), fileSize));
    if (int stop = sink(bytes.data(), use); stop != 0) return stop;
    return use == fileSize ? err::kSuccess : err::kHandleEof;
  }
  ExtInode good;
  uint32_t sequence = 0;
  if (!LastGoodInode(record.entryId, inode, good, sequence)) return err::kHandleEof;
  ExtBlockMap map = Map(record.entryId, good, sequence);
  if (map.runs.empty()) return err::kHandleEof;
  const uint32_t bs = volume_.blockBytes();
  uint64_t delivered = 0;
  std::vector<uint8_t> zeros;
  auto zeroFill = [&](uint64_t bytes) {
    if (zeros.size() < kContentRunBytes) zeros.assign(kContentRunBytes, 0);
    while (bytes > 0) {
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(bytes, zeros.size()));
      if (int stop = sink(zeros.data(), piece); stop != 0) return stop;
      delivered += piece;
      bytes -= piece;
    }
    return 0;
  };
  for (const ExtRun& run : map.runs) {
    const uint64_t at = run.logical * bs;
    if (at >= fileSize) break;
    if (at > delivered)
      if (int stop = zeroFill(at - delivered); stop != 0) return stop;
    if (run.unwritten) {
      if (int stop = zeroFill(std::min<uint64_t>(run.count * bs, fileSize - at)); stop != 0)
        return stop;
      continue;
    }
    if (int rc = ReadRun(run.physical, run.count, at, fileSize, sink, delivered); rc != 0)
      return rc;
  }
  // A broken map lost the rest; an intact one ends in a hole.
  if (delivered < fileSize) {
    if (map.broken) return err::kHandleEof;
    if (int stop = zeroFill(fileSize - delivered); stop != 0) return stop;
  }
  return err::kSuccess;
}

}  // namespace qm
