// An image made by a rescue copy holds zeros where the disk could not be
// read, which look like data. The copy's map beside the image says where
// they are, and a source opened on the image treats those ranges as
// unreadable sectors, so that a file over them is reported damaged with
// them, never as whole.
//
// The map is looked for as IMAGE.map (what this program writes: disk.img
// -> disk.img.map), then as the image's name with its extension replaced by
// .map (disk.img -> disk.map, as ddrescue users name theirs). Its positions
// count from the first byte of the image.
#pragma once

#include <filesystem>

namespace qm {
class SectorSource;
}

namespace qm::rescue {

// The map beside `image`, or an empty path when there is none.
std::filesystem::path FindImageMap(const std::filesystem::path& image);

// Marks on `source` every range the map beside `image` does not call
// finished. False when there is no usable map (a file that is not a map is
// passed over: the image is then read as it is).
bool ApplyImageMap(const std::filesystem::path& image, const SectorSource& source);

}  // namespace qm::rescue
