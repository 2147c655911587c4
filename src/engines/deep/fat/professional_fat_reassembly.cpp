// The deep scan's search for the pieces of FAT files found without a chain.
//
// A file whose chain no FAT copy holds any more (deleted, or on a volume
// formatted since) is read as consecutive clusters from its first one. For
// the formats that can tell their own bytes, that guess is checked once the
// scan is done, and a file that fails is searched for its pieces. Nothing
// says which clusters are free on a formatted volume: any cluster may hold a
// piece but the first cluster of another found file.
#include <algorithm>

#include "engines/deep/fat/professional_fat_recovery.h"
#include "engines/reassembly/content_check.h"
#include "engines/reassembly/fragment_search.h"
#include "platform/errors.h"
#include "results/categories.h"

namespace qm {

namespace {

class DeepFatClusterSpace : public reassembly::ClusterSpace {
 public:
  DeepFatClusterSpace(const SectorSource& source, uint32_t sectorBytes, const FatDeepGeometry& g,
                      const std::unordered_set<uint32_t>& starts, uint32_t own)
      : source_(source), sectorBytes_(sectorBytes), g_(g), starts_(starts), own_(own) {
    const uint64_t area = g.DataArea();
    const uint64_t total = source.totalSectors() * 512 / sectorBytes;
    last_ = total > area ? static_cast<uint32_t>(std::min<uint64_t>(
                               (total - area) / g.sectorsPerCluster + 1, UINT32_MAX - 1))
                         : 1;
  }
  uint32_t ClusterBytes() const override { return sectorBytes_ * g_.sectorsPerCluster; }
  uint32_t LastCluster() const override { return last_; }
  bool IsFree(uint32_t cluster) const override { return cluster >= 2 && cluster <= last_; }
  bool IsOtherStart(uint32_t cluster) const override {
    return cluster != own_ && starts_.count(cluster) != 0;
  }
  bool Read(uint32_t first, uint32_t count, uint8_t* out) override {
    uint64_t sector = 0;
    if (first < 2 || uint64_t{first} + count - 1 > last_ || !g_.ClusterSector(first, sector))
      return false;
    const uint64_t sectors = uint64_t{count} * g_.sectorsPerCluster;
    if (sectors > UINT32_MAX) return false;
    uint32_t got = 0;
    return source_.ReadSectors(static_cast<uint32_t>(sectors), out, sector, sectorBytes_, &got) == 0 &&
           got == sectors;
  }

 private:
  const SectorSource& source_;
  uint32_t sectorBytes_;
  FatDeepGeometry g_;
  const std::unordered_set<uint32_t>& starts_;
  uint32_t own_;
  uint32_t last_ = 1;
};

bool GeometryOf(const FoundFileRecord& r, uint32_t sectorBytes, FatDeepGeometry& g) {
  if (r.clusterBytes == kNoClusterChain || r.clusterBytes == 0 || r.clusterBytes % sectorBytes != 0 ||
      r.clusterBytes > kMaxClusterBytes || r.dataAreaSector > UINT32_MAX || r.entryId < 2)
    return false;
  g.sectorsPerCluster = r.clusterBytes / sectorBytes;
  g.dataStart = static_cast<uint32_t>(r.dataAreaSector);
  g.volumeStart = r.volumeStartSector;
  return true;
}

}  // namespace

std::unordered_set<uint32_t> CProfessionalFatRecovery::FileStarts(const FoundFileRecord& of) const {
  std::unordered_set<uint32_t> starts;
  if (const ScanLogStore* current = log(); current != nullptr) {
    current->VisitRecords([&](const FoundFileRecord& r) {
      if (!r.isDirectory && r.fileSize > 0 && r.clusterBytes == of.clusterBytes &&
          r.dataAreaSector == of.dataAreaSector && r.volumeStartSector == of.volumeStartSector)
        starts.insert(uint32_t{r.entryId});  // packed: copied, not bound
    });
  }
  return starts;
}

reassembly::SearchResult CProfessionalFatRecovery::SearchPieces(
    const FoundFileRecord& record, const std::unordered_set<uint32_t>& starts) {
  FatDeepGeometry g;
  const reassembly::FormatCheck* check = reassembly::CheckForExtension(ExtensionOf(record.Name()));
  if (check == nullptr || !GeometryOf(record, bytesPerSector_, g)) return {};
  DeepFatClusterSpace space(source_, bytesPerSector_, g, starts, record.entryId);
  const uint64_t size = record.fileSize;
  if (size <= record.clusterBytes || record.entryId > space.LastCluster()) return {};
  if (check->quick != nullptr) {
    const uint64_t clusters = (size + space.ClusterBytes() - 1) / space.ClusterBytes();
    const reassembly::Layout guess = reassembly::ContiguousGuess(space, record.entryId, clusters);
    reassembly::ReadAt read = [&](uint64_t offset, size_t length, uint8_t* out) {
      return reassembly::ReadLayoutAt(space, guess, offset, length, out);
    };
    if (guess.empty() || check->quick(read, size)) {
      reassembly::SearchResult whole;
      whole.outcome = reassembly::SearchResult::Outcome::kWhole;
      return whole;
    }
  }
  return reassembly::FindLayout(space, record.entryId, size, check->full);
}

void CProfessionalFatRecovery::CheckPieces() {
  std::vector<FoundFileRecord> candidates;
  log_->VisitRecords([&](const FoundFileRecord& r) {
    if (!r.isDirectory && r.contentOk == kContentOk && r.fileSize > r.clusterBytes &&
        r.clusterBytes != kNoClusterChain && SurvivingChain(r) == nullptr &&
        reassembly::CheckForExtension(ExtensionOf(r.Name())) != nullptr)
      candidates.push_back(r);
  });
  for (const FoundFileRecord& r : candidates) {
    const reassembly::SearchResult found = SearchPieces(r, FileStarts(r));
    if (found.outcome == reassembly::SearchResult::Outcome::kReassembled)
      log_->SetContentOk(r.recordIndex,
                         ReassembledContent(std::min(found.Pieces(), kMaxReassembledPieces)));
    else if (found.outcome == reassembly::SearchResult::Outcome::kFailed)
      log_->SetContentOk(r.recordIndex, kContentFailsCheck);
  }
}

int CProfessionalFatRecovery::ReadPieces(const FoundFileRecord& record, const ContentSink& sink) {
  const reassembly::SearchResult found = SearchPieces(record, FileStarts(record));
  if (found.outcome != reassembly::SearchResult::Outcome::kReassembled) return err::kFileCorrupt;
  FatDeepGeometry g;
  GeometryOf(record, bytesPerSector_, g);
  uint64_t remaining = record.fileSize;
  std::vector<uint8_t> buffer(record.clusterBytes);
  for (const reassembly::ClusterRun& run : found.layout) {
    for (uint32_t i = 0; i < run.count && remaining > 0; ++i) {
      uint64_t sector = 0;
      uint32_t got = 0;
      if (!g.ClusterSector(run.first + i, sector)) return err::kInvalidData;
      if (int rc = source_.ReadSectors(g.sectorsPerCluster, buffer.data(), sector, bytesPerSector_, &got);
          rc != 0)
        return rc;
      const uint64_t use = std::min<uint64_t>(record.clusterBytes, remaining);
      if (int stop = sink(buffer.data(), static_cast<size_t>(use)); stop != 0) return stop;
      remaining -= use;
    }
  }
  return remaining == 0 ? err::kSuccess : err::kHandleEof;
}

}  // namespace qm
