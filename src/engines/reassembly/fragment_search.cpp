#include "engines/reassembly/fragment_search.h"

#include <algorithm>
#include <cstring>

namespace qm::reassembly {

namespace {

// A continuation is first tried on this many bytes after the cut; only one
// that holds there is checked to the file's end.
constexpr uint64_t kTrialWindow = 64 * 1024;

void Append(Layout& layout, uint32_t cluster) {
  if (!layout.empty() && layout.back().first + layout.back().count == cluster)
    ++layout.back().count;
  else
    layout.push_back({cluster, 1});
}

// The first `clusters` clusters of `layout`.
Layout Prefix(const Layout& layout, uint64_t clusters) {
  Layout out;
  for (const ClusterRun& run : layout) {
    if (clusters == 0) break;
    const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(run.count, clusters));
    out.push_back({run.first, take});
    clusters -= take;
  }
  return out;
}

// The cluster at position `index` of the layout.
uint32_t ClusterAt(const Layout& layout, uint64_t index) {
  for (const ClusterRun& run : layout) {
    if (index < run.count) return run.first + static_cast<uint32_t>(index);
    index -= run.count;
  }
  return 0;
}

// Grows `layout` by the free clusters from `start` on until it has `total`.
bool ExtendWithFree(ClusterSpace& space, Layout& layout, uint32_t start, uint64_t total) {
  uint64_t have = 0;
  for (const ClusterRun& run : layout) have += run.count;
  for (uint64_t c = start; have < total; ++c) {
    if (c > space.LastCluster()) return false;
    if (c != start && !space.IsFree(static_cast<uint32_t>(c))) continue;
    Append(layout, static_cast<uint32_t>(c));
    ++have;
  }
  return true;
}

class Search {
 public:
  Search(ClusterSpace& space, uint64_t fileSize, FullCheck check, const SearchLimits& limits)
      : space_(space), size_(fileSize), check_(check), limits_(limits),
        clusterBytes_(space.ClusterBytes()),
        clusters_((fileSize + clusterBytes_ - 1) / clusterBytes_) {}

  bool Run(const Layout& layout, const Verdict& verdict, uint64_t lastCut, uint32_t depth) {
    if (verdict.kind == Verdict::Kind::kWhole) {
      found_ = layout;
      return true;
    }
    if (depth + 1 >= limits_.maxPieces || trials_ >= limits_.maxTrials) return false;
    std::vector<uint8_t> current;
    if (!ReadLayout(space_, layout, size_, current)) return false;

    // Cuts lie on cluster boundaries after the last one, from the failure
    // back to the last byte known good.
    const uint64_t low = std::max(lastCut + 1, verdict.goodUpTo / clusterBytes_);
    uint64_t high = std::min<uint64_t>(verdict.failAt / clusterBytes_, clusters_ - 1);
    if (high < low) return false;
    const uint64_t lowest = high - std::min<uint64_t>(high - low, limits_.maxCutsPerBreak - 1);

    // Nearest continuations first, each with every cut.
    const uint32_t after = ClusterAt(layout, lowest - 1);
    const uint64_t farthest =
        std::min<uint64_t>(uint64_t{after} + limits_.maxGap, space_.LastCluster());
    std::vector<uint8_t> trial;
    // Each break gets a share of the trials, so that a wrong continuation
    // kept for a decoder that went on a while leaves room to try others.
    const uint32_t levelEnd = trials_ + limits_.maxTrialsPerBreak;
    for (uint64_t s = uint64_t{after} + 1; s <= farthest && trials_ < levelEnd; ++s) {
      const uint32_t start = static_cast<uint32_t>(s);
      if (!space_.IsFree(start) || space_.IsOtherStart(start)) continue;
      for (uint64_t cut = high; cut >= lowest && trials_ < levelEnd; --cut) {
        const uint32_t before = ClusterAt(layout, cut - 1);
        if (start <= before || start == ClusterAt(layout, cut)) continue;
        if (++trials_ > limits_.maxTrials) return false;
        Layout candidate = Prefix(layout, cut);
        if (!ExtendWithFree(space_, candidate, start, clusters_)) continue;
        const uint64_t cutBytes = cut * clusterBytes_;
        const uint64_t window = std::min(size_, cutBytes + kTrialWindow);
        if (!Assemble(current, cutBytes, candidate, cut, window, trial)) continue;
        Verdict v = check_({trial.data(), trial.size()}, size_);
        if (!Promising(v, verdict, cutBytes)) continue;
        if (window < size_) {
          if (!Assemble(current, cutBytes, candidate, cut, size_, trial)) continue;
          v = check_({trial.data(), trial.size()}, size_);
          if (!Promising(v, verdict, cutBytes)) continue;
        }
        if (Run(candidate, v, cut, depth + 1)) return true;
        if (trials_ >= limits_.maxTrials) return false;
      }
    }
    return false;
  }

  const Layout& found() const { return found_; }

 private:
  // The check got past the cut and past where the layout failed before: the
  // bytes after the cut belong to the file as far as the check can tell, or
  // the decoder now fails clearly further on. (Dropping some of the file's
  // own clusters lets a decoder run on for a while, but never as far.)
  bool Promising(const Verdict& v, const Verdict& before, uint64_t cutBytes) const {
    // Whole, or nothing wrong as far as the trial window goes.
    if (v.kind != Verdict::Kind::kBroken) return true;
    if (v.failAt <= before.failAt) return false;
    // Bytes proven good beyond the cut, and beyond what was proven before.
    if (v.goodUpTo > cutBytes && v.goodUpTo > before.goodUpTo) return true;
    const uint64_t margin = std::max<uint64_t>(clusterBytes_, 2048);
    return v.located && v.failAt >= cutBytes + margin;
  }

  // The candidate's first `bytes` bytes: the current content before the cut,
  // read from the disk after it.
  bool Assemble(const std::vector<uint8_t>& current, uint64_t cutBytes, const Layout& candidate,
                uint64_t cut, uint64_t bytes, std::vector<uint8_t>& out) {
    out.resize(bytes);
    std::memcpy(out.data(), current.data(), cutBytes);
    uint64_t at = cutBytes;
    uint64_t skip = cut;
    for (const ClusterRun& run : candidate) {
      if (at >= bytes) break;
      if (skip >= run.count) {
        skip -= run.count;
        continue;
      }
      const uint32_t first = run.first + static_cast<uint32_t>(skip);
      const uint32_t count = run.count - static_cast<uint32_t>(skip);
      skip = 0;
      if (!ReadClusters(first, count, at, bytes, out)) return false;
      at += uint64_t{count} * clusterBytes_;
    }
    return true;
  }

  bool ReadClusters(uint32_t first, uint32_t count, uint64_t at, uint64_t bytes,
                    std::vector<uint8_t>& out) {
    const uint64_t wanted = std::min<uint64_t>(uint64_t{count} * clusterBytes_, bytes - at);
    const uint32_t whole = static_cast<uint32_t>((wanted + clusterBytes_ - 1) / clusterBytes_);
    scratch_.resize(uint64_t{whole} * clusterBytes_);
    if (!space_.Read(first, whole, scratch_.data())) return false;
    std::memcpy(out.data() + at, scratch_.data(), wanted);
    return true;
  }

  ClusterSpace& space_;
  uint64_t size_;
  FullCheck check_;
  SearchLimits limits_;
  uint64_t clusterBytes_;
  uint64_t clusters_;
  uint32_t trials_ = 0;
  Layout found_;
  std::vector<uint8_t> scratch_;
};

}  // namespace

Layout ContiguousGuess(ClusterSpace& space, uint32_t first, uint64_t clusters) {
  Layout layout;
  if (clusters == 0 || !ExtendWithFree(space, layout, first, clusters)) return {};
  return layout;
}

bool ReadLayout(ClusterSpace& space, const Layout& layout, uint64_t bytes, std::vector<uint8_t>& out) {
  const uint64_t clusterBytes = space.ClusterBytes();
  out.resize(bytes);
  std::vector<uint8_t> buffer;
  uint64_t at = 0;
  for (const ClusterRun& run : layout) {
    if (at >= bytes) break;
    const uint64_t wanted = std::min<uint64_t>(uint64_t{run.count} * clusterBytes, bytes - at);
    const uint32_t count = static_cast<uint32_t>((wanted + clusterBytes - 1) / clusterBytes);
    buffer.resize(uint64_t{count} * clusterBytes);
    if (!space.Read(run.first, count, buffer.data())) return false;
    std::memcpy(out.data() + at, buffer.data(), wanted);
    at += wanted;
  }
  return at == bytes;
}

bool ReadLayoutAt(ClusterSpace& space, const Layout& layout, uint64_t offset, size_t length,
                  uint8_t* out) {
  const uint64_t clusterBytes = space.ClusterBytes();
  std::vector<uint8_t> buffer;
  uint64_t runStart = 0;  // file offset of the run's first byte
  for (const ClusterRun& run : layout) {
    const uint64_t runBytes = uint64_t{run.count} * clusterBytes;
    if (length > 0 && offset >= runStart && offset < runStart + runBytes) {
      // The clusters of this run that the range touches, in one read.
      const uint64_t within = offset - runStart;
      const uint64_t take = std::min<uint64_t>(runBytes - within, length);
      const uint64_t first = within / clusterBytes;
      const uint64_t last = (within + take - 1) / clusterBytes;
      buffer.resize((last - first + 1) * clusterBytes);
      if (!space.Read(run.first + static_cast<uint32_t>(first), static_cast<uint32_t>(last - first + 1),
                      buffer.data()))
        return false;
      std::memcpy(out, buffer.data() + (within - first * clusterBytes), take);
      out += take;
      offset += take;
      length -= static_cast<size_t>(take);
    }
    if (length == 0) return true;
    runStart += runBytes;
  }
  return length == 0;
}

SearchResult FindLayout(ClusterSpace& space, uint32_t first, uint64_t fileSize, FullCheck check,
                        const SearchLimits& limits) {
  SearchResult result;
  const uint64_t clusterBytes = space.ClusterBytes();
  if (check == nullptr || fileSize == 0 || clusterBytes == 0 || fileSize > limits.maxFileBytes)
    return result;
  const uint64_t clusters = (fileSize + clusterBytes - 1) / clusterBytes;
  result.layout = ContiguousGuess(space, first, clusters);
  if (result.layout.empty()) return result;
  std::vector<uint8_t> data;
  if (!ReadLayout(space, result.layout, fileSize, data)) return result;
  const Verdict verdict = check({data.data(), data.size()}, fileSize);
  if (verdict.kind == Verdict::Kind::kWhole) {
    result.outcome = SearchResult::Outcome::kWhole;
    return result;
  }
  // The first cluster is the file's own: a failure inside it says the file
  // was malformed before it was deleted (or is one the check does not
  // understand), not that it lies in pieces.
  if (verdict.kind == Verdict::Kind::kBroken && verdict.failAt < clusterBytes) return result;
  result.outcome = SearchResult::Outcome::kFailed;
  if (clusters < 2) return result;
  Search search(space, fileSize, check, limits);
  if (search.Run(result.layout, verdict, 0, 0)) {
    result.layout = search.found();
    result.outcome = SearchResult::Outcome::kReassembled;
  }
  return result;
}

}  // namespace qm::reassembly
