// The state of a rescue copy: which byte ranges of the copied range are
// read, which failed and which are still to be tried, kept in GNU
// ddrescue's mapfile format so that ddrescue and ddrescuelog can go on with
// it, and so that a stopped copy resumes where it was.
//
//   # comment lines
//   0x<current position>  <current status>  <current pass>
//   0x<pos>  0x<size>  <status>        one line per block, in order, no gaps
//
// In the file, as in ddrescue's, positions are those of the source. A copy
// of a range (a partition) that starts at source position P puts that
// position at the image's first byte: the file then starts with a "?" block
// [0, P) and says so in a comment ("# Image starts at input position P"),
// and ddrescue goes on with it as `ddrescue -i P -o 0`. In memory, positions
// count from the image's first byte. A map without that comment starts at
// 0, as ddrescue's own maps do when the output is not moved with -o.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qm::rescue {

// Block statuses, as ddrescue writes them.
enum class BlockStatus : char {
  kNonTried = '?',
  kNonTrimmed = '*',
  kNonScraped = '/',
  kBadSector = '-',
  kFinished = '+',
};

// The phase the copy is in, written as the current status.
enum class Phase : char {
  kCopying = '?',
  kTrimming = '*',
  kScraping = '/',
  kRetrying = '-',
  kFinished = '+',
};

struct MapBlock {
  uint64_t pos = 0;
  uint64_t size = 0;
  BlockStatus status = BlockStatus::kNonTried;
  bool operator==(const MapBlock&) const = default;
};

class RescueMap {
 public:
  // A map of `size` bytes, all not tried.
  explicit RescueMap(uint64_t size = 0);

  uint64_t size() const { return size_; }
  // Sets [pos, pos + size) to `status`, joining equal neighbours.
  void Set(uint64_t pos, uint64_t size, BlockStatus status);
  // The blocks in order, covering [0, size()) without gaps.
  std::vector<MapBlock> Blocks() const;
  // The blocks of one status, in order.
  std::vector<MapBlock> BlocksWith(BlockStatus status) const;
  // The block holding `pos` (pos < size()).
  MapBlock BlockAt(uint64_t pos) const;
  // The first block of `status` ending after `pos`, cut to start at `pos` or
  // later; false when there is none.
  bool FindFrom(uint64_t pos, BlockStatus status, MapBlock& out) const;
  // The last block of `status` starting before `end`, cut to end at `end` or
  // earlier; false when there is none.
  bool FindBefore(uint64_t end, BlockStatus status, MapBlock& out) const;
  uint64_t BytesWith(BlockStatus status) const;

  // The source position of the image's first byte.
  uint64_t origin = 0;
  uint64_t currentPos = 0;
  Phase phase = Phase::kCopying;
  int pass = 1;

  // Reads a mapfile. Returns false with `error` set (a sentence for the
  // user) when the text is not one. Blocks past `size` or a map shorter
  // than it are refused by the caller, who knows the size.
  static bool Parse(const std::string& text, RescueMap& map, std::string& error);
  // This map cut to the `size` bytes from source position `origin`, for a
  // copy of that range to go on with. ddrescue, going on with a map, writes
  // it again for the whole source, marking what lies outside the range as
  // not tried. False with `error` set when the map does not cover the range
  // or has tried anything outside it: then it is the map of another copy.
  bool Fit(uint64_t origin, uint64_t size, RescueMap& out, std::string& error) const;
  std::string Format(const std::string& commandLine) const;
  // Writes the map to a temporary file beside `path`, flushes it to the disk
  // and renames it over `path`, so that a crash leaves the old or the new
  // map, never half of one. 0 or an error code.
  int Save(const std::filesystem::path& path, const std::string& commandLine) const;
  // 0, 2 when there is no file, or 13 with `error` set for a broken one.
  static int Load(const std::filesystem::path& path, RescueMap& map, std::string& error);

 private:
  uint64_t size_ = 0;
  // pos -> (end, status); adjacent blocks never share a status.
  struct Extent {
    uint64_t end;
    BlockStatus status;
  };
  std::map<uint64_t, Extent> blocks_;
};

}  // namespace qm::rescue
