#include "engines/exfat/fast_exfat_recovery.h"

#include <algorithm>
#include <cstring>

#include "engines/volume_warnings.h"
#include "platform/byte_order.h"
#include "platform/errors.h"

namespace qm {

namespace {

// Contiguous clusters are read together, up to this many bytes at a time.
constexpr uint32_t kContentRunBytes = 0x100000;
// The root folder is at most 256 MiB like every exFAT folder.
constexpr uint64_t kMaxFolderBytes = 256ull << 20;

}  // namespace

CFastExFatRecovery::CFastExFatRecovery() = default;
CFastExFatRecovery::~CFastExFatRecovery() = default;

int CFastExFatRecovery::FinishOpen(int rc, uint16_t volumeLetter) {
  if (rc == 0) rc = volume_.Open(source_, partitionStartPending_, partitionSectorsPending_);
  if (rc != 0) {
    source_.Close();
    return rc;
  }
  volumeLetter_ = volumeLetter;
  signatureContext_.source = &source_;
  signatureContext_.sectorSize = volume_.deviceSectorSize();
  bitmap_.Clear();
  open_ = true;
  NoteVolumeDamage();
  return err::kSuccess;
}

void CFastExFatRecovery::NoteVolumeDamage() {
  if (volume_.missingBytes() > 0)
    AddWarning(VolumeCutShortWarning(volume_.declaredBytes(), volume_.partitionBytes()));
  if (volume_.usedBackupBoot())
    AddWarning("The volume's boot sector is damaged; its backup copy (sector 12) was read "
               "instead.");
}

int CFastExFatRecovery::OpenImage(const std::string& imagePath, uint16_t volumeLetter) {
  if (open_) return err::kSuccess;
  int rc = source_.OpenImageSource(imagePath);
  partitionStartPending_ = 0;
  partitionSectorsPending_ = source_.totalSectors();
  return FinishOpen(rc, volumeLetter);
}

int CFastExFatRecovery::OpenDisk(int driveIndex, uint64_t startSector, uint64_t sectorCount,
                                 uint16_t volumeLetter) {
  if (open_) return err::kSuccess;
  int rc = source_.OpenPhysicalDriveSource(Disks(), driveIndex);
  partitionStartPending_ = startSector;
  partitionSectorsPending_ = sectorCount;
  return FinishOpen(rc, volumeLetter);
}

// The bitmap's place is in the root folder, in the first of its entries
// (a second one belongs to a second FAT, which is not read).
int CFastExFatRecovery::LoadBitmap() {
  const ExFatGeometry& g = volume_.geometry();
  std::vector<uint32_t> clusters;
  volume_.RootClusters(std::max<uint64_t>(1, kMaxFolderBytes / g.clusterBytes), clusters);
  std::vector<uint8_t> buffer(g.clusterBytes);
  for (uint32_t cluster : clusters) {
    uint32_t got = 0;
    if (volume_.ReadBytes(g.ClusterOffset(cluster), g.clusterBytes, buffer.data(), got) != 0)
      return err::kReadFault;
    for (size_t off = 0; off + kExFatEntryBytes <= g.clusterBytes; off += kExFatEntryBytes) {
      const uint8_t* e = buffer.data() + off;
      if (e[0] == 0) return err::kInvalidData;
      if (e[0] == kExFatBitmapEntry && (e[1] & 1) == 0)
        return bitmap_.Load(volume_, Le32(e + 20), Le64(e + 24));
    }
  }
  return err::kInvalidData;
}

// The up-case table the names' hashes were taken through; without it only
// names in ASCII are checked.
void CFastExFatRecovery::LoadUpcase() {
  const ExFatGeometry& g = volume_.geometry();
  std::vector<uint32_t> clusters;
  volume_.RootClusters(std::max<uint64_t>(1, kMaxFolderBytes / g.clusterBytes), clusters);
  std::vector<uint8_t> buffer(g.clusterBytes);
  for (uint32_t cluster : clusters) {
    uint32_t got = 0;
    if (volume_.ReadBytes(g.ClusterOffset(cluster), g.clusterBytes, buffer.data(), got) != 0) return;
    for (size_t off = 0; off + kExFatEntryBytes <= g.clusterBytes; off += kExFatEntryBytes) {
      const uint8_t* e = buffer.data() + off;
      if (e[0] == 0) return;
      if (e[0] != kExFatUpcaseEntry) continue;
      const uint32_t first = Le32(e + 20);
      const uint64_t length = Le64(e + 24);
      // The table is 128 KiB uncompressed.
      if (!g.IsDataCluster(first) || length == 0 || length > (256u << 10)) return;
      const uint32_t bytes = static_cast<uint32_t>(
          (length + volume_.deviceSectorSize() - 1) / volume_.deviceSectorSize() *
          volume_.deviceSectorSize());
      std::vector<uint8_t> table(bytes);
      if (volume_.ReadBytes(g.ClusterOffset(first), bytes, table.data(), got) != 0) return;
      upcase_.Load(table.data(), static_cast<size_t>(length), Le32(e + 4));
      return;
    }
  }
}

int CFastExFatRecovery::BuildClusterBitmap() {
  if (!open_) return err::kInvalidHandle;
  if (bitmap_.IsLoaded()) return err::kSuccess;
  return LoadBitmap();
}

int CFastExFatRecovery::NextFreeExtent(uint64_t* start, uint64_t* length) {
  if (start == nullptr || length == nullptr) return 1;
  *length = 0;
  if (!open_) return 1;
  if (!bitmap_.IsLoaded()) LoadBitmap();
  bitmap_.NextFreeExtent(volume_, *start, *length);
  return 1;
}

bool CFastExFatRecovery::StreamAt(const FoundFileRecord& record, bool& noFatChain,
                                  uint64_t& validLength) {
  noFatChain = false;
  const uint64_t fileSize = record.fileSize;  // the record is packed
  validLength = fileSize;
  const uint32_t sectorSize = volume_.deviceSectorSize();
  if (record.anchorSector < volume_.partitionStart()) return false;
  std::vector<uint8_t> sector(sectorSize);
  uint32_t got = 0;
  const uint64_t offset = (record.anchorSector - volume_.partitionStart()) * sectorSize;
  if (volume_.ReadBytes(offset, sectorSize, sector.data(), got) != 0) return false;
  for (size_t off = 0; off + kExFatEntryBytes <= sectorSize; off += kExFatEntryBytes) {
    const uint8_t* e = sector.data() + off;
    if ((e[0] | kExFatInUse) != kExFatStreamEntry) continue;
    if (Le32(e + 20) != record.entryId || Le64(e + 24) != fileSize) continue;
    noFatChain = (e[1] & 0x02) != 0;
    validLength = std::min<uint64_t>(Le64(e + 8), fileSize);
    return true;
  }
  return false;
}

bool CFastExFatRecovery::NextFreeCluster(uint32_t cluster, uint32_t& next) {
  if (!bitmap_.IsLoaded()) return false;
  const ExFatGeometry& g = volume_.geometry();
  for (uint64_t c = uint64_t{cluster} + 1; c <= g.LastCluster(); ++c) {
    if (!bitmap_.IsAllocated(static_cast<uint32_t>(c))) {
      next = static_cast<uint32_t>(c);
      return true;
    }
  }
  return false;
}

// Content of a file: one contiguous run for a NoFatChain file, else the
// clusters the FAT leads through. Deleting a chained file clears its FAT
// entries; it is then taken to go on in the clusters the allocation bitmap
// shows free (the gaps it was laid around live data in), or contiguous when
// the bitmap cannot be read. Contiguous clusters are read together. Bytes
// past the valid data length were never written and read as zeros.
int CFastExFatRecovery::ReadFileContent(const FoundFileRecord& record, const ContentSink& sink) {
  if (!open_) return err::kInvalidHandle;
  const uint64_t fileSize = record.fileSize;  // the record is packed
  if (fileSize == 0) return err::kSuccess;
  const ExFatGeometry& g = volume_.geometry();
  if (!g.IsDataCluster(record.entryId)) return err::kInvalidData;
  bool noFatChain = false;
  uint64_t validLength = fileSize;
  StreamAt(record, noFatChain, validLength);
  const uint32_t clusterBytes = g.clusterBytes;
  const uint64_t clusterTotal = (fileSize + clusterBytes - 1) / clusterBytes;
  enum class Layout { kContiguous, kChain, kFreeClusters } layout = Layout::kContiguous;
  if (!noFatChain) {
    if (volume_.ChainIntact(record.entryId, clusterTotal)) layout = Layout::kChain;
    else if (bitmap_.IsLoaded() || LoadBitmap() == err::kSuccess) layout = Layout::kFreeClusters;
  }
  auto advance = [&](uint32_t from, uint32_t& to) {
    switch (layout) {
      case Layout::kChain: return volume_.NextInChain(from, to);
      case Layout::kFreeClusters: return NextFreeCluster(from, to);
      default:
        to = from + 1;
        return g.IsDataCluster(to);
    }
  };
  const uint32_t runClusters = std::max<uint32_t>(1, kContentRunBytes / clusterBytes);
  if (workBuffer_.size() < uint64_t{runClusters} * clusterBytes)
    workBuffer_.resize(uint64_t{runClusters} * clusterBytes);

  const uint32_t sectorBytes = volume_.deviceSectorSize();
  uint64_t remaining = fileSize;
  uint64_t position = 0;
  uint32_t cluster = record.entryId;
  while (remaining > 0) {
    if (!g.IsDataCluster(cluster)) return err::kHandleEof;
    const uint64_t wanted = (remaining + clusterBytes - 1) / clusterBytes;
    const uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(runClusters, wanted));
    uint32_t count = 1;
    uint32_t last = cluster, next = 0;
    bool haveNext = advance(last, next);
    while (haveNext && count < limit && next == last + 1) {
      last = next;
      ++count;
      haveNext = advance(last, next);
    }
    const uint64_t wantedBytes = (remaining + sectorBytes - 1) / sectorBytes * sectorBytes;
    const uint32_t bytes =
        static_cast<uint32_t>(std::min<uint64_t>(uint64_t{count} * clusterBytes, wantedBytes));
    const uint64_t offset = g.ClusterOffset(cluster);
    uint32_t got = 0;
    int rc = volume_.ReadBytes(offset, bytes, workBuffer_.data(), got);
    if (rc == err::kReadFault && got < bytes) {
      // Unreadable sectors become zeros and are noted as parts of the file.
      std::vector<SectorRange> bad;
      const uint64_t first = volume_.AbsoluteSector(offset);
      rc = source_.ReadSectorsFilling((bytes - got) / sectorBytes, workBuffer_.data() + got,
                                      first + got / sectorBytes, sectorBytes, bad);
      if (rc == err::kReadFault) rc = err::kSuccess;
      if (rc == err::kSuccess) {
        got = bytes;
        for (const SectorRange& r : bad) {
          const uint64_t at = position + (r.first - first) * sectorBytes;
          if (at >= fileSize) break;
          NoteUnreadable(at, std::min<uint64_t>(uint64_t{r.count} * sectorBytes, fileSize - at));
        }
      }
    }
    if (rc == err::kInvalidParameter) rc = err::kReadFault;  // past the end of the source
    const uint32_t use = static_cast<uint32_t>(std::min<uint64_t>(got, remaining));
    if (use > 0) {
      if (position + use > validLength) {
        const uint64_t keep = validLength > position ? validLength - position : 0;
        std::memset(workBuffer_.data() + keep, 0, use - keep);
      }
      if (int stop = sink(workBuffer_.data(), use); stop != 0) return stop;
      remaining -= use;
      position += use;
    }
    if (rc != 0) return rc;
    if (got < bytes) return err::kReadFault;
    if (remaining == 0) break;
    if (!haveNext) return err::kHandleEof;
    cluster = next;
  }
  return err::kSuccess;
}

}  // namespace qm
