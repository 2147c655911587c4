// The quick scan's search for the pieces of deleted files.
//
// A deletion frees a file's chain, so its content is read from its first
// cluster on through the free clusters. For the formats that can tell their
// own bytes from others', the walk's records are checked once the walk is
// done: a file that fails is searched for its pieces, and its record says
// how many were found (or that none fit). The pieces themselves are not
// stored: reading the file runs the same search again, on the same volume.
#include <algorithm>

#include "engines/fat/fast_fat_recovery.h"
#include "engines/fat/fat_cluster_space.h"
#include "engines/reassembly/content_check.h"
#include "platform/errors.h"
#include "results/categories.h"

namespace qm {

namespace {

// Reads the bytes of the file as the layout places them.
reassembly::ReadAt LayoutReader(reassembly::ClusterSpace& space, const reassembly::Layout& layout) {
  return [&space, &layout](uint64_t offset, size_t length, uint8_t* out) {
    return reassembly::ReadLayoutAt(space, layout, offset, length, out);
  };
}

}  // namespace

// kContentOk, kContentFailsCheck or the reassembled value of a record whose
// contentOk is kContentOk.
uint32_t CFastFatRecovery::PiecesContentOk(const FoundFileRecord& record) {
  const FatGeometry& g = volume_.geometry();
  const uint64_t size = record.fileSize;
  if (!record.isDeleted || record.isDirectory || size <= g.clusterBytes ||
      record.clusterBytes != g.clusterBytes || !g.IsDataCluster(record.entryId))
    return kContentOk;
  const reassembly::FormatCheck* check = reassembly::CheckForExtension(ExtensionOf(record.Name()));
  if (check == nullptr) return kContentOk;
  // The live FAT says which clusters are free: the clusters of older
  // deleted entries are free as well, and may well hold this file's pieces.
  FatClusterSpace space(volume_, nullptr, record.entryId);
  // A first cluster in use again holds another file: nothing to search.
  if (!space.IsFree(record.entryId)) return kContentOk;
  const reassembly::SearchLimits limits;
  if (size > limits.maxFileBytes) return kContentOk;
  const uint64_t clusters = (size + g.clusterBytes - 1) / g.clusterBytes;
  if (check->quick != nullptr) {
    const reassembly::Layout guess = reassembly::ContiguousGuess(space, record.entryId, clusters);
    if (guess.empty() || check->quick(LayoutReader(space, guess), size)) return kContentOk;
  }
  const reassembly::SearchResult found =
      reassembly::FindLayout(space, record.entryId, size, check->full, limits);
  switch (found.outcome) {
    case reassembly::SearchResult::Outcome::kReassembled:
      return ReassembledContent(std::min(found.Pieces(), kMaxReassembledPieces));
    case reassembly::SearchResult::Outcome::kFailed:
      return kContentFailsCheck;
    default:
      return kContentOk;
  }
}

void CFastFatRecovery::CheckPieces() {
  std::vector<FoundFileRecord> candidates;
  log_->VisitRecords([&](const FoundFileRecord& r) {
    if (!r.isDirectory && r.isDeleted && r.contentOk == kContentOk &&
        r.fileSize > volume_.geometry().clusterBytes)
      candidates.push_back(r);
  });
  for (const FoundFileRecord& r : candidates) {
    // A cancel while files are searched leaves the rest as read in one piece.
    if (PeriodicProgress() != 0) return;
    const uint32_t value = PiecesContentOk(r);
    if (value != kContentOk) log_->SetContentOk(r.recordIndex, value);
  }
}

bool CFastFatRecovery::ReassembledLayout(const FoundFileRecord& record, reassembly::Layout& layout) {
  const reassembly::FormatCheck* check = reassembly::CheckForExtension(ExtensionOf(record.Name()));
  if (check == nullptr) return false;
  FatClusterSpace space(volume_, nullptr, record.entryId);
  const reassembly::SearchResult found =
      reassembly::FindLayout(space, record.entryId, record.fileSize, check->full);
  if (found.outcome != reassembly::SearchResult::Outcome::kReassembled) return false;
  layout = found.layout;
  return true;
}

int CFastFatRecovery::ReadLayout(const FoundFileRecord& record, const reassembly::Layout& layout,
                                 const ContentSink& sink) {
  const FatGeometry& g = volume_.geometry();
  uint64_t remaining = record.fileSize;
  const uint32_t sectorBytes = volume_.deviceSectorSize();
  const uint32_t runClusters = std::max<uint32_t>(1, 0x100000 / g.clusterBytes);
  workBuffer_.resize(std::max<size_t>(workBuffer_.size(), uint64_t{runClusters} * g.clusterBytes));
  for (const reassembly::ClusterRun& run : layout) {
    for (uint32_t done = 0; done < run.count && remaining > 0;) {
      const uint32_t count = std::min(run.count - done, runClusters);
      const uint64_t wantedBytes = (remaining + sectorBytes - 1) / sectorBytes * sectorBytes;
      const uint32_t bytes =
          static_cast<uint32_t>(std::min<uint64_t>(uint64_t{count} * g.clusterBytes, wantedBytes));
      uint32_t got = 0;
      if (int rc = volume_.ReadBytes(g.ClusterOffset(run.first + done), bytes, workBuffer_.data(), got);
          rc != 0)
        return rc;
      const uint32_t use = static_cast<uint32_t>(std::min<uint64_t>(got, remaining));
      if (int stop = sink(workBuffer_.data(), use); stop != 0) return stop;
      remaining -= use;
      done += count;
    }
  }
  return remaining == 0 ? err::kSuccess : err::kHandleEof;
}

}  // namespace qm
