#include "disk/rescue/image_map.h"

#include "disk/rescue/rescue_map.h"
#include "disk/sector_source.h"

namespace qm::rescue {

std::filesystem::path FindImageMap(const std::filesystem::path& image) {
  std::error_code ec;
  std::filesystem::path own = image;
  own += ".map";
  if (std::filesystem::is_regular_file(own, ec)) return own;
  if (image.has_extension()) {
    std::filesystem::path theirs = image;
    theirs.replace_extension(".map");
    if (std::filesystem::is_regular_file(theirs, ec)) return theirs;
  }
  return {};
}

bool ApplyImageMap(const std::filesystem::path& image, const SectorSource& source) {
  const std::filesystem::path path = FindImageMap(image);
  if (path.empty()) return false;
  RescueMap map;
  std::string error;
  if (RescueMap::Load(path, map, error) != 0) return false;
  for (const MapBlock& b : map.Blocks())
    if (b.status != BlockStatus::kFinished) source.MarkUnreadable(b.pos, b.size, 1);
  return true;
}

}  // namespace qm::rescue
