// Where the content of every file and folder of one scan begins. A file
// whose entry claims more than the volume can hold, read as consecutive
// clusters, stops at the first cluster of the next found entry: it cannot
// be known to own more, and ten such entries must not copy the volume ten
// times over. (Files of plausible size are not bounded so: an older deleted
// entry often points into the clusters of a newer file.)
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "results/found_file_record.h"

namespace qm {

class ScanLogStore;

class ContentStarts {
 public:
  // Where a record's content begins, in a unit the engine chooses (its
  // absolute first sector, or its first cluster); false for records that
  // have none (carved files, lost folders, empty files).
  using StartOf = std::function<bool(const FoundFileRecord&, uint64_t&)>;

  explicit ContentStarts(StartOf startOf) : startOf_(std::move(startOf)) {}

  // The first start after `start` among the log's records, or UINT64_MAX.
  // The starts are read again whenever the log has grown or been replaced.
  uint64_t NextAfter(const ScanLogStore* log, uint64_t start);

 private:
  StartOf startOf_;
  std::mutex mutex_;
  const ScanLogStore* log_ = nullptr;
  uint64_t records_ = 0;
  std::vector<uint64_t> starts_;
};

}  // namespace qm
