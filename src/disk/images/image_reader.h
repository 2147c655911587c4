// A disk image kept in some container other than one plain file: the bytes
// of the imaged disk, read at any offset, whatever files hold them.
//
// SectorSource reads a plain image or a device through its file handle and
// everything else through one of these. Implementations are read-only and
// their reads may be called from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qm {

class ImageReader {
 public:
  virtual ~ImageReader() = default;

  // Reads up to `length` bytes of the imaged disk at `offset`, as
  // FileHandle::ReadAt reads a file: `got` < `length` only at the end of the
  // disk. A stretch the container holds no sound data for (a damaged chunk,
  // sectors the imaging tool could not read) fails with err::kReadFault.
  virtual int ReadAt(uint64_t offset, void* buffer, size_t length, size_t& got) const = 0;
  // Bytes of the imaged disk, as the container records them.
  virtual uint64_t Size() const = 0;
  // "Expert Witness (E01), 3 segment files", for listings.
  virtual std::string Describe() const = 0;
  // Every file the image is read from, so that nothing is ever written
  // over one of them.
  virtual std::vector<std::filesystem::path> Files() const = 0;
};

}  // namespace qm
