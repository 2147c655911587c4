// Images in the formats other imaging tools write, made at test time from a
// raw image with those tools: an Expert Witness set by ewfacquire, a split
// raw image by split(1).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qm::test {

// "" when ewfacquire is installed, else the skip message.
std::string MissingEwfacquire();

// Acquires `raw` into `base`.E01, .E02, ... with segment files of at most
// `segmentBytes` (1 MiB at least); `compress` stores empty chunks packed.
// Returns the first segment file, empty on failure (reported with ADD_FAILURE).
std::filesystem::path MakeEwfImage(const std::filesystem::path& raw, const std::filesystem::path& base,
                                   uint64_t segmentBytes, bool compress = false);

// Splits `raw` into `raw`.001, .002, ... of `pieceBytes` each (the last
// shorter); returns the pieces in order.
std::vector<std::filesystem::path> SplitImage(const std::filesystem::path& raw, uint64_t pieceBytes);

}  // namespace qm::test
