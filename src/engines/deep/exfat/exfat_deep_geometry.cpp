#include "engines/deep/exfat/exfat_deep_geometry.h"

#include <algorithm>
#include <climits>
#include <map>
#include <unordered_map>

namespace qm {

namespace {

// Both boot regions come before the FAT, and the FAT before the heap.
constexpr uint64_t kBootRegionSectors = 24;
// Clusters are at most 32 MiB.
constexpr uint64_t kMaxClusterBytes = 32ull << 20;
// How many cluster sizes are tried, and how many folders and starts from
// each end are paired to propose heap offsets: a volume filled from empty
// hands out clusters in rising order, so its lowest folders begin at its
// lowest starts and its highest at its highest.
constexpr size_t kSizesTried = 4;
constexpr size_t kFoldersPaired = 24;
constexpr size_t kStartsPaired = 512;
constexpr size_t kOffsetsScored = 8;
constexpr size_t kRemaindersTried = 4;

// The first and last `n` of `items` (all of them when there are fewer).
template <typename T>
std::vector<T> Ends(const std::vector<T>& items, size_t n) {
  if (items.size() <= 2 * n) return items;
  std::vector<T> out(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(n));
  out.insert(out.end(), items.end() - static_cast<std::ptrdiff_t>(n), items.end());
  return out;
}

}  // namespace

bool ExFatDeepGeometry::ClusterHolding(uint64_t sector, uint32_t& cluster) const {
  if (!valid() || sector < HeapStart()) return false;
  const uint64_t n = (sector - HeapStart()) / sectorsPerCluster + 2;
  if (n > UINT32_MAX) return false;
  cluster = static_cast<uint32_t>(n);
  return true;
}

uint32_t ScoreExFatGeometry(const ExFatDeepGeometry& g,
                            const std::vector<ExFatFolderSighting>& folders,
                            const std::vector<uint64_t>& starts) {
  if (!g.valid()) return 0;
  uint32_t score = 0;
  for (const ExFatFolderSighting& f : folders) {
    if (f.firstCluster < 2) continue;
    if (std::binary_search(starts.begin(), starts.end(), g.ClusterSector(f.firstCluster))) ++score;
  }
  return score;
}

ExFatDeepGeometry SolveExFatGeometry(const std::vector<ExFatFolderSighting>& sightings,
                                     const std::vector<uint64_t>& starts, uint64_t volumeStart,
                                     uint64_t volumeSectors, uint32_t sectorSize,
                                     const ExFatLayoutEvidence& evidence, int64_t* scoreOut) {
  ExFatDeepGeometry best;
  int64_t bestScore = INT64_MIN;
  if (sectorSize == 0 || starts.empty()) return best;

  // One sighting per first cluster, and the cluster sizes their sizes allow.
  std::vector<ExFatFolderSighting> folders;
  std::map<uint32_t, ExFatFolderSighting> byCluster;
  std::map<uint64_t, size_t> sizeVotes;
  for (const ExFatFolderSighting& f : sightings) {
    if (f.firstCluster < 2 || f.dataLength == 0) continue;
    byCluster.emplace(f.firstCluster, f);
    const uint64_t lowest = f.dataLength & (~f.dataLength + 1);
    if (lowest % sectorSize != 0 || lowest > kMaxClusterBytes) continue;
    ++sizeVotes[lowest / sectorSize];
  }
  for (const auto& [cluster, f] : byCluster) folders.push_back(f);
  if (folders.size() < 2) return best;
  std::vector<std::pair<size_t, uint64_t>> sizes;
  for (const auto& [spc, votes] : sizeVotes) sizes.emplace_back(votes, spc);
  std::sort(sizes.rbegin(), sizes.rend());
  if (sizes.size() > kSizesTried) sizes.resize(kSizesTried);

  for (const auto& [votes, spc] : sizes) {
    // First sectors of clusters all lie at one remainder of the cluster
    // size; starts elsewhere are sets that merely begin a later sector. The
    // remainders most starts share are tried, each with its own starts.
    std::vector<std::vector<uint64_t>> alignedSets;
    if (spc > 1) {
      std::unordered_map<uint64_t, size_t> remainders;
      for (uint64_t s : starts)
        if (s >= volumeStart) ++remainders[(s - volumeStart) % spc];
      std::vector<std::pair<size_t, uint64_t>> common;
      for (const auto& [r, n] : remainders) common.emplace_back(n, r);
      const size_t tried = std::min(kRemaindersTried, common.size());
      std::partial_sort(common.begin(), common.begin() + static_cast<std::ptrdiff_t>(tried),
                        common.end(), [](const auto& a, const auto& b) {
                          return a.first != b.first ? a.first > b.first : a.second < b.second;
                        });
      for (size_t i = 0; i < tried; ++i) {
        std::vector<uint64_t> aligned;
        for (uint64_t s : starts)
          if (s >= volumeStart && (s - volumeStart) % spc == common[i].second) aligned.push_back(s);
        alignedSets.push_back(std::move(aligned));
      }
    } else {
      alignedSets.push_back(starts);
    }
    std::unordered_map<uint64_t, uint32_t> offsets;
    for (const std::vector<uint64_t>& aligned : alignedSets) {
      for (const ExFatFolderSighting& f : Ends(folders, kFoldersPaired)) {
        const uint64_t before = uint64_t{f.firstCluster - 2} * spc;
        for (uint64_t s : Ends(aligned, kStartsPaired)) {
          if (s < volumeStart || s - volumeStart < before + kBootRegionSectors) continue;
          const uint64_t heap = s - volumeStart - before;
          if (heap >= volumeSectors) continue;
          ++offsets[heap];
        }
      }
    }
    std::vector<std::pair<uint32_t, uint64_t>> ranked;
    for (const auto& [heap, n] : offsets) ranked.emplace_back(n, heap);
    const size_t keep = std::min(kOffsetsScored, ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep),
                      ranked.end(), [](const auto& a, const auto& b) {
                        return a.first != b.first ? a.first > b.first : a.second < b.second;
                      });
    for (size_t i = 0; i < keep; ++i) {
      ExFatDeepGeometry g;
      g.sectorsPerCluster = static_cast<uint32_t>(spc);
      g.heapOffset = ranked[i].second;
      g.volumeStart = volumeStart;
      const uint32_t landed = ScoreExFatGeometry(g, folders, starts);
      if (landed < 2) continue;
      const int64_t score = int64_t{landed} + (evidence ? evidence(g) : 0);
      if (score > bestScore || (score == bestScore && g.heapOffset < best.heapOffset))
        best = g, bestScore = score;
    }
  }
  if (!best.valid()) return best;
  if (scoreOut) *scoreOut = bestScore;
  return best;
}

}  // namespace qm
