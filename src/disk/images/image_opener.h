// Tells the kinds of image file apart and opens the ones that are more
// than a plain copy of a disk.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "disk/images/image_reader.h"

namespace qm {

// Opens `path` as an Expert Witness image (by its signature) or as the
// first piece of a split raw image (by its name and the piece after it).
// Returns 0 with `reader` set for those, 0 with `reader` empty for any other
// file (a plain raw image, read as it is), or an error code with `why`
// saying what is wrong and what to do.
int OpenImageContainer(const std::filesystem::path& path, std::unique_ptr<ImageReader>& reader,
                       std::string& why);

}  // namespace qm
