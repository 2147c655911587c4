// Reads of the source of a rescue copy. A block device is opened for direct
// I/O (O_DIRECT): the read goes to the disk as asked, with no readahead and
// no page-sized rounding, so a one-sector read of a failing disk asks for
// that sector alone and an unreadable sector costs one failed read, not a
// page's worth of them. Files are read through the page cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_handle.h"

namespace qm::rescue {

class SourceReader {
 public:
  // Largest single read.
  static constexpr uint32_t kMaxRead = 1 << 20;

  // 0 or an error code.
  int Open(const std::string& path, uint32_t sectorSize);
  bool direct() const { return direct_; }

  // Reads [offset, offset + length) into the reader's own aligned buffer;
  // length is at most kMaxRead and whole sectors. `got` is the whole sectors
  // that arrived before an error or the end of the source. 0 when all
  // arrived, else the error's code (the end of the source is 38, a source
  // that is gone 21).
  int Read(uint64_t offset, uint32_t length, uint32_t& got);
  const unsigned char* data() const { return buffer_.get(); }

 private:
  struct FreeAligned {
    void operator()(unsigned char* p) const;
  };
  FileHandle handle_;
  uint32_t sectorSize_ = 512;
  bool direct_ = false;
  uint64_t bytes_ = 0;
  std::unique_ptr<unsigned char, FreeAligned> buffer_;
};

}  // namespace qm::rescue
