#include "disk/rescue/rescue_copier.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/errors.h"

namespace qm::rescue {

namespace {

constexpr uint64_t kInitialSkip = 64 * 1024;

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Errors after which nothing more of the source can be read: a disk that
// was unplugged. The copy stops there and can go on once it is back.
bool SourceIsGone(int rc) {
  return rc == err::kNotReady || rc == err::kDeviceRemoved || rc == err::kInvalidHandle;
}

bool AllZero(const unsigned char* data, size_t length) {
  return length == 0 || (data[0] == 0 && std::memcmp(data, data + 1, length - 1) == 0);
}

}  // namespace

RescueCopier::RescueCopier(SourceReader& source, uint64_t base, uint32_t sectorSize,
                           const FileHandle& image, RescueMap& map, std::filesystem::path mapPath,
                           RescueOptions options)
    : source_(source),
      base_(base),
      sectorSize_(sectorSize),
      image_(image),
      map_(map),
      mapPath_(std::move(mapPath)),
      options_(std::move(options)) {}

RescueFigures RescueCopier::Figures() const {
  RescueFigures f;
  f.phase = map_.phase;
  f.pass = map_.pass;
  f.rescuedBytes = map_.BytesWith(BlockStatus::kFinished);
  f.badBytes = map_.BytesWith(BlockStatus::kBadSector);
  f.remainingBytes = map_.size() - f.rescuedBytes - f.badBytes;
  const int64_t elapsed = std::max<int64_t>(1, NowMs() - startMs_);
  f.bytesPerSecond = rescuedThisRun_ * 1000 / static_cast<uint64_t>(elapsed);
  return f;
}

int RescueCopier::SaveMap() {
  // The map must never call finished what is not yet on the disk.
  if (::fdatasync(image_.fd()) != 0) return err::kWriteFault;
  lastSaveMs_ = NowMs();
  return map_.Save(mapPath_, options_.commandLine);
}

void RescueCopier::SetPhase(Phase phase, int pass) {
  map_.phase = phase;
  map_.pass = pass;
  lastStepMs_ = 0;  // show the new phase at once
}

bool RescueCopier::Step() {
  const int64_t now = NowMs();
  if (now - lastSaveMs_ >= static_cast<int64_t>(options_.mapSaveMs)) {
    if (int rc = SaveMap(); rc != 0) {
      rc_ = rc;
      return false;
    }
  }
  if (step_ != nullptr && (lastStepMs_ == 0 || now - lastStepMs_ >= 100)) {
    lastStepMs_ = now;
    if (int stop = step_(user_, Figures()); stop != 0) {
      rc_ = stop;
      return false;
    }
  }
  return true;
}

int64_t RescueCopier::ReadArea(uint64_t pos, uint32_t length, BlockStatus failStatus) {
  map_.currentPos = pos;
  uint32_t got = 0;
  const int rc = source_.Read(base_ + pos, length, got);
  if (got > 0) {
    // A fresh image is all holes: zeros need not be written, which keeps
    // the image of a mostly empty disk sparse.
    if (!options_.sparseImage || !AllZero(source_.data(), got)) {
      if (int writeRc = image_.WriteAt(pos, source_.data(), got); writeRc != 0) {
        rc_ = writeRc;
        return -1;
      }
    }
    map_.Set(pos, got, BlockStatus::kFinished);
    rescuedThisRun_ += got;
  }
  if (rc == err::kSuccess) return got;
  if (SourceIsGone(rc)) {
    rc_ = rc;
    return -1;
  }
  map_.Set(pos + got, length - got, failStatus);
  return got;
}

bool RescueCopier::CopyPass(Direction direction, bool skipping) {
  const uint64_t size = map_.size();
  // Skips grow to a hundredth of the copy, so that a long bad band is
  // crossed in a few dozen failed reads.
  const uint64_t maxSkip =
      std::clamp<uint64_t>(size / 100 / sectorSize_ * sectorSize_, kInitialSkip, uint64_t{1} << 30);
  uint64_t skip = kInitialSkip;
  // The skipping passes read large pieces: what fails is left for later.
  // The last pass reads what is left, mostly the insides of bad areas, in
  // small pieces growing while they read, so that a good run between two
  // bad areas is found (as a small read wholly inside it) without a large
  // read failing across it.
  uint64_t readSize = skipping ? SourceReader::kMaxRead : kInitialSkip;
  auto next = [&](bool read) {
    if (read) {
      skip = kInitialSkip;
      if (!skipping) readSize = std::min<uint64_t>(readSize * 2, SourceReader::kMaxRead);
      return uint64_t{0};
    }
    if (!skipping) {
      readSize = kInitialSkip;
      return uint64_t{0};
    }
    const uint64_t skipped = skip;
    skip = std::min(skip * 2, maxSkip);
    return skipped;
  };
  MapBlock b;
  if (direction == Direction::kForward) {
    uint64_t pos = 0;
    while (pos < size && map_.FindFrom(pos, BlockStatus::kNonTried, b)) {
      const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(readSize, b.size));
      const int64_t got = ReadArea(b.pos, length, BlockStatus::kNonTrimmed);
      if (got < 0) return false;
      pos = b.pos + length + next(got == length);
      if (!Step()) return false;
    }
  } else {
    uint64_t end = size;
    while (end > 0 && map_.FindBefore(end, BlockStatus::kNonTried, b)) {
      const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(readSize, b.size));
      const uint64_t start = b.pos + b.size - length;
      const int64_t got = ReadArea(start, length, BlockStatus::kNonTrimmed);
      if (got < 0) return false;
      const uint64_t skipped = next(got == length);
      end = start > skipped ? start - skipped : 0;
      if (!Step()) return false;
    }
  }
  return true;
}

bool RescueCopier::Trim() {
  for (const MapBlock& b : map_.BlocksWith(BlockStatus::kNonTrimmed)) {
    uint64_t first = b.pos, end = b.pos + b.size;
    while (first < end) {
      const int64_t got = ReadArea(first, sectorSize_, BlockStatus::kBadSector);
      if (got < 0 || !Step()) return false;
      first += sectorSize_;
      if (got == 0) break;
    }
    while (end > first) {
      const int64_t got = ReadArea(end - sectorSize_, sectorSize_, BlockStatus::kBadSector);
      if (got < 0 || !Step()) return false;
      end -= sectorSize_;
      if (got == 0) break;
    }
    if (first < end) map_.Set(first, end - first, BlockStatus::kNonScraped);
  }
  return true;
}

bool RescueCopier::ReadSectorsOf(const MapBlock& block, Direction direction) {
  const uint64_t sectors = block.size / sectorSize_;
  for (uint64_t i = 0; i < sectors; ++i) {
    const uint64_t n = direction == Direction::kForward ? i : sectors - 1 - i;
    if (ReadArea(block.pos + n * sectorSize_, sectorSize_, BlockStatus::kBadSector) < 0) return false;
    if (!Step()) return false;
  }
  return true;
}

bool RescueCopier::ScrapeOrRetry(BlockStatus status, Direction direction) {
  std::vector<MapBlock> blocks = map_.BlocksWith(status);
  if (direction == Direction::kBackward) std::reverse(blocks.begin(), blocks.end());
  for (const MapBlock& b : blocks)
    if (!ReadSectorsOf(b, direction)) return false;
  return true;
}

int RescueCopier::Run(RescueStepFn step, void* user) {
  step_ = step;
  user_ = user;
  startMs_ = lastSaveMs_ = NowMs();
  lastStepMs_ = 0;
  rc_ = 0;
  const Direction first = options_.reverse ? Direction::kBackward : Direction::kForward;
  const Direction other = options_.reverse ? Direction::kForward : Direction::kBackward;
  auto stopped = [this] {
    const int saveRc = SaveMap();
    return rc_ != 0 ? rc_ : saveRc;
  };

  // A map that is past copying still gets a plain pass over anything it
  // left untried (a map from another tool may).
  const Phase reached = map_.phase;
  const int reachedPass = map_.pass;
  const int firstPass = reached == Phase::kCopying ? std::clamp(reachedPass, 1, 3) : 3;
  for (int pass = firstPass; pass <= 3; ++pass) {
    SetPhase(Phase::kCopying, pass);
    if (!CopyPass(pass == 2 ? other : first, pass < 3)) return stopped();
  }
  SetPhase(Phase::kTrimming, 1);
  if (!Trim()) return stopped();
  if (options_.scrape) {
    SetPhase(Phase::kScraping, 1);
    if (!ScrapeOrRetry(BlockStatus::kNonScraped, first)) return stopped();
  }
  const int firstRetry = reached == Phase::kRetrying ? std::max(reachedPass, 1)
                         : reached == Phase::kFinished ? options_.retries + 1
                                                       : 1;
  for (int pass = firstRetry; pass <= options_.retries; ++pass) {
    SetPhase(Phase::kRetrying, pass);
    if (!ScrapeOrRetry(BlockStatus::kBadSector, pass % 2 == 1 ? other : first)) return stopped();
  }
  SetPhase(Phase::kFinished, 1);
  map_.currentPos = 0;
  if (step_ != nullptr) step_(user_, Figures());
  return SaveMap();
}

}  // namespace qm::rescue
