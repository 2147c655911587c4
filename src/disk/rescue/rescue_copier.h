// The phases of a rescue copy, in the order that gets the most good data
// off a failing disk soonest while asking its bad areas as little as
// possible:
//   copying  - large reads; at an error the rest of the read is left
//              "non-trimmed" and the copy skips ahead (further while errors
//              go on), then a pass the other way reads the skipped areas
//              from their far end, then a last pass reads what is left
//              without skipping;
//   trimming - each non-trimmed area is read sector by sector from both of
//              its edges up to the first bad sector; its inside becomes
//              "non-scraped";
//   scraping - the non-scraped insides are read sector by sector;
//   retrying - the bad sectors are read again, a chosen number of times.
// Every step is written to the map, which is saved every few seconds, so a
// copy stopped at any point goes on from there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "disk/rescue/rescue_map.h"
#include "disk/rescue/source_reader.h"
#include "platform/file_handle.h"

namespace qm::rescue {

struct RescueOptions {
  int retries = 1;       // passes over the bad sectors at the end
  bool reverse = false;  // read backwards first
  bool scrape = true;    // false leaves the insides of bad areas untried
  uint32_t mapSaveMs = 5000;
  // The image holds zeros wherever the map is not finished (it was made by
  // this copy), so zeros read need not be written.
  bool sparseImage = false;
  std::string commandLine;  // for the map's comment
};

// What the copy has reached, for a progress display.
struct RescueFigures {
  Phase phase = Phase::kCopying;
  int pass = 1;
  uint64_t rescuedBytes = 0;
  uint64_t badBytes = 0;        // sectors found bad
  uint64_t remainingBytes = 0;  // not tried, or in an area still to trim or scrape
  uint64_t bytesPerSecond = 0;  // data rescued by this run over its time
};

// Called between reads; non-zero stops the copy and becomes its result.
using RescueStepFn = int (*)(void* user, const RescueFigures& figures);

class RescueCopier {
 public:
  // Copies source bytes [base, base + map.size()) into `image` at 0.
  RescueCopier(SourceReader& source, uint64_t base, uint32_t sectorSize, const FileHandle& image,
               RescueMap& map, std::filesystem::path mapPath, RescueOptions options);

  // Runs the phases the map has not finished. 0 when every phase ran (bad
  // sectors may remain: see the map), else the code that stopped it; the
  // map is saved either way.
  int Run(RescueStepFn step, void* user);
  RescueFigures Figures() const;

 private:
  enum class Direction { kForward, kBackward };
  // Reads [pos, pos + length) and files the outcome in the map: what arrived
  // as finished, the rest as `failStatus`. Returns the bytes that arrived,
  // or -1 when the copy must stop (rc_ says why).
  int64_t ReadArea(uint64_t pos, uint32_t length, BlockStatus failStatus);
  bool CopyPass(Direction direction, bool skipping);
  bool Trim();
  bool ScrapeOrRetry(BlockStatus status, Direction direction);
  // Sector by sector; false when the copy must stop.
  bool ReadSectorsOf(const MapBlock& block, Direction direction);
  bool Step();
  int SaveMap();
  void SetPhase(Phase phase, int pass);

  SourceReader& source_;
  uint64_t base_;
  uint32_t sectorSize_;
  const FileHandle& image_;
  RescueMap& map_;
  std::filesystem::path mapPath_;
  RescueOptions options_;
  RescueStepFn step_ = nullptr;
  void* user_ = nullptr;
  int rc_ = 0;
  int64_t startMs_ = 0;
  int64_t lastSaveMs_ = 0;
  int64_t lastStepMs_ = 0;
  uint64_t rescuedAtStart_ = 0;
  uint64_t rescuedThisRun_ = 0;
};

}  // namespace qm::rescue
