// A raw image cut into pieces (disk.img.001, disk.img.002, ...), as split,
// dd-based tools and forensic imagers write them, read as one image.
//
// Naming the first piece (.001) opens the whole set. The pieces are taken in
// order for as long as the next number exists. A gap (a later piece exists
// but one before it does not) is an error naming the missing piece, and so
// is a piece before the last that is shorter than the first: either would
// shift everything after it and give wrong data at the right offsets. A
// missing last piece cannot be told from a set that ends there; the image
// then ends early, which the scans report as a volume cut short.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "disk/images/image_reader.h"
#include "platform/file_handle.h"

namespace qm {

class SplitRawImageSource : public ImageReader {
 public:
  // True when `path` names the first piece of a set of at least two pieces:
  // it ends in .001 (or .0001, ...) and a later piece of the set exists.
  static bool IsFirstPiece(const std::filesystem::path& path);

  // Opens the set whose first piece is `path`. Returns 0 or an error code,
  // with `why` saying what is wrong and what to do.
  static int Open(const std::filesystem::path& path, std::unique_ptr<SplitRawImageSource>& out,
                  std::string& why);

  int ReadAt(uint64_t offset, void* buffer, size_t length, size_t& got) const override;
  uint64_t Size() const override { return total_; }
  std::string Describe() const override;
  std::vector<std::filesystem::path> Files() const override;

 private:
  struct Piece {
    std::filesystem::path path;
    uint64_t start = 0;  // offset in the image
    uint64_t bytes = 0;
  };
  SplitRawImageSource() = default;
  // An open handle of piece `index`. Sets of hundreds of pieces would run
  // out of file descriptors if all were kept open, so a few stay open.
  int HandleOf(size_t index, std::shared_ptr<FileHandle>& handle) const;

  std::vector<Piece> pieces_;
  uint64_t total_ = 0;
  mutable std::mutex openLock_;
  mutable std::vector<std::pair<size_t, std::shared_ptr<FileHandle>>> open_;  // most recent last
};

}  // namespace qm
