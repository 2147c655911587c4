// The search for the pieces of a deleted file whose clusters are not known.
//
// The file is first taken to lie in one piece: its first cluster and the
// free clusters after it. Where the format's check finds that guess going
// wrong before the file's end, the piece is cut at a cluster boundary before
// the failure and the continuation is looked for among the free clusters
// after it, nearest first; a continuation is kept when the check gets past
// the cut, and the search goes on from the next failure. Only a layout that
// passes the check to the file's end is accepted; anything else gives up and
// leaves the contiguous guess, known to be wrong.
#pragma once

#include <cstdint>
#include <vector>

#include "engines/reassembly/content_check.h"

namespace qm::reassembly {

struct ClusterRun {
  uint32_t first = 0;
  uint32_t count = 0;
  bool operator==(const ClusterRun&) const = default;
};
using Layout = std::vector<ClusterRun>;

// The clusters a deleted file may have used.
class ClusterSpace {
 public:
  virtual ~ClusterSpace() = default;
  virtual uint32_t ClusterBytes() const = 0;
  virtual uint32_t LastCluster() const = 0;
  // Not used by the live file system (free in its allocation table).
  virtual bool IsFree(uint32_t cluster) const = 0;
  // Where another found file begins: never taken for a continuation.
  virtual bool IsOtherStart(uint32_t cluster) const = 0;
  // `count` consecutive clusters from `first` into `out`.
  virtual bool Read(uint32_t first, uint32_t count, uint8_t* out) = 0;
};

struct SearchLimits {
  uint32_t maxGap = 8192;           // clusters searched after a cut
  uint32_t maxPieces = 16;
  uint32_t maxCutsPerBreak = 64;    // cluster boundaries tried before one failure
  uint32_t maxTrials = 6000;        // continuations tried for one file
  uint32_t maxTrialsPerBreak = 1500;
  uint64_t maxFileBytes = 64ull << 20;
};

struct SearchResult {
  enum class Outcome {
    kWhole,        // the contiguous guess passes the check
    kReassembled,  // a layout in several pieces passes it
    kFailed,       // the guess fails and no layout was found
    kNotTried,     // too large, the guess cannot be laid out, or its first
                   // cluster already fails (malformed, not in pieces)
  };
  Outcome outcome = Outcome::kNotTried;
  Layout layout;
  // Pieces as the file lies on the disk (runs of consecutive clusters).
  uint32_t Pieces() const { return static_cast<uint32_t>(layout.size()); }
};

// The contiguous guess: `first`, then the next free clusters, for `clusters`
// clusters in all. Empty when the volume ends first.
Layout ContiguousGuess(ClusterSpace& space, uint32_t first, uint64_t clusters);

// Reads the first `bytes` bytes of a file laid out as `layout`.
bool ReadLayout(ClusterSpace& space, const Layout& layout, uint64_t bytes, std::vector<uint8_t>& out);

// Reads `length` bytes at `offset` of a file laid out as `layout`.
bool ReadLayoutAt(ClusterSpace& space, const Layout& layout, uint64_t offset, size_t length,
                  uint8_t* out);

// Runs the check on the contiguous guess from `first` and, when it fails,
// searches for the layout that passes.
SearchResult FindLayout(ClusterSpace& space, uint32_t first, uint64_t fileSize, FullCheck check,
                        const SearchLimits& limits = {});

}  // namespace qm::reassembly
