#include "engines/extraction/content_starts.h"

#include <algorithm>

#include "results/scan_log_store.h"

namespace qm {

uint64_t ContentStarts::NextAfter(const ScanLogStore* log, uint64_t start) {
  std::lock_guard lock(mutex_);
  if (log == nullptr) return UINT64_MAX;
  const uint64_t records = log->RecordCount();
  if (log != log_ || records != records_) {
    starts_.clear();
    // A log that cannot be read gives no starts: reads are then bounded only
    // by the volume, as they were before any file was known.
    log->VisitRecords([&](const FoundFileRecord& r) {
      uint64_t at = 0;
      if (r.fileSize > 0 || r.isDirectory) {
        if (startOf_(r, at)) starts_.push_back(at);
      }
    });
    std::sort(starts_.begin(), starts_.end());
    starts_.erase(std::unique(starts_.begin(), starts_.end()), starts_.end());
    log_ = log;
    records_ = records;
  }
  const auto it = std::upper_bound(starts_.begin(), starts_.end(), start);
  return it == starts_.end() ? UINT64_MAX : *it;
}

}  // namespace qm
