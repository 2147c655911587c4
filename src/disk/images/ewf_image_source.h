// An Expert Witness (EWF version 1: .E01 with .E02 ..., .s01) disk image,
// read through libewf.
//
// Naming the first segment file opens the whole set. The set is checked
// before libewf sees it (see ewf_segments.h), because libewf would open a
// set missing its later segment files and read zeros for what they held.
// Two kinds of stretch read as unreadable sectors rather than as data: the
// sectors the imaging tool could not read (its "acquiry errors", stored as
// zeros) and chunks whose checksum does not match (damage to the file).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "disk/images/image_reader.h"

namespace qm {

class EwfImageSource : public ImageReader {
 public:
  ~EwfImageSource() override;

  // Opens the set whose first segment file is `path`. Returns 0 or an error
  // code, with `why` saying in the program's words what is wrong and what
  // to do: 2 with the missing segment file's name, 1392 for a damaged or
  // cut-short set, 50 for EWF files that hold no disk image.
  static int Open(const std::string& path, std::unique_ptr<EwfImageSource>& out, std::string& why);

  int ReadAt(uint64_t offset, void* buffer, size_t length, size_t& got) const override;
  uint64_t Size() const override { return mediaBytes_; }
  std::string Describe() const override;
  std::vector<std::filesystem::path> Files() const override { return segments_; }

 private:
  struct ByteRange {
    uint64_t start = 0;
    uint64_t end = 0;
  };
  EwfImageSource() = default;
  // True when [offset, offset + length) touches a stretch without sound data.
  bool TouchesUnsound(uint64_t offset, uint64_t length) const;

  // A libewf_handle_t*; libewf declares its handle type as intptr_t.
  intptr_t* handle_ = nullptr;
  uint64_t mediaBytes_ = 0;
  uint32_t bytesPerSector_ = 512;
  std::vector<std::filesystem::path> segments_;
  uint64_t chunkBytes_ = 32768;
  std::vector<ByteRange> acquiryErrors_;
  // Chunks libewf could not read (a damaged table or compressed data).
  // They are not asked for again: every failed read costs libewf's chunk
  // buffer, which it does not give back on that path.
  mutable std::set<uint64_t> failedChunks_;
  // libewf keeps one read position and chunk cache per handle: every call
  // on the handle takes this lock.
  mutable std::mutex lock_;
};

}  // namespace qm
