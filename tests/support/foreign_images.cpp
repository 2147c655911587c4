#include "support/foreign_images.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/test_support.h"

namespace qm::test {

namespace fs = std::filesystem;

std::string MissingEwfacquire() {
  return HaveTool("ewfacquire") ? "" : "ewfacquire is missing (Debian package ewf-tools)";
}

fs::path MakeEwfImage(const fs::path& raw, const fs::path& base, uint64_t segmentBytes, bool compress) {
  std::string output;
  // -u: no questions; -q: no progress; the case data stays at its defaults.
  const std::string command = "ewfacquire -u -q -f encase6 -c " + std::string(compress ? "fast" : "none") +
                              " -S " + std::to_string(segmentBytes) + " -t " + Quote(base.string()) + " " +
                              Quote(raw.string());
  if (Run(command, &output) != 0) {
    ADD_FAILURE() << command << "\n" << output;
    return {};
  }
  fs::path first = base;
  first += ".E01";
  if (!fs::exists(first)) ADD_FAILURE() << command << " made no " << first << "\n" << output;
  return first;
}

std::vector<fs::path> SplitImage(const fs::path& raw, uint64_t pieceBytes) {
  const std::string command = "split -b " + std::to_string(pieceBytes) + " -a 3 --numeric-suffixes=1 " +
                              Quote(raw.string()) + " " + Quote(raw.string() + ".");
  std::string output;
  if (Run(command, &output) != 0) ADD_FAILURE() << command << "\n" << output;
  std::vector<fs::path> pieces;
  for (const auto& entry : fs::directory_iterator(raw.parent_path())) {
    const std::string name = entry.path().filename().string();
    const std::string prefix = raw.filename().string() + ".";
    if (name.size() == prefix.size() + 3 && name.rfind(prefix, 0) == 0 &&
        std::all_of(name.begin() + prefix.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      pieces.push_back(entry.path());
  }
  std::sort(pieces.begin(), pieces.end());
  return pieces;
}

}  // namespace qm::test
