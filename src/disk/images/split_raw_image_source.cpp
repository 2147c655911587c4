#include "disk/images/split_raw_image_source.h"

#include <algorithm>

#include "platform/errors.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

constexpr size_t kOpenPieces = 16;

// "disk.img.001" -> stem "disk.img.", digits 3; false when the name does not
// end in a dot and three or more digits.
bool SplitName(const fs::path& path, std::string& stem, size_t& digits, uint64_t& number) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.size() - dot - 1 < 3 || name.size() - dot - 1 > 6)
    return false;
  number = 0;
  for (size_t i = dot + 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    number = number * 10 + static_cast<uint64_t>(name[i] - '0');
  }
  stem = name.substr(0, dot + 1);
  digits = name.size() - dot - 1;
  return true;
}

fs::path PieceName(const fs::path& first, const std::string& stem, size_t digits, uint64_t number) {
  std::string n = std::to_string(number);
  if (n.size() < digits) n.insert(0, digits - n.size(), '0');
  return first.parent_path() / (stem + n);
}

bool IsRegularFile(const fs::path& path, uint64_t& bytes) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  bytes = fs::file_size(path, ec);
  return !ec;
}

// A piece of the same set numbered above `above`, if any: its name.
fs::path LaterPiece(const fs::path& first, const std::string& stem, size_t digits, uint64_t above) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(first.parent_path().empty() ? "." : first.parent_path(), ec)) {
    std::string otherStem;
    size_t otherDigits = 0;
    uint64_t other = 0;
    if (SplitName(entry.path(), otherStem, otherDigits, other) && otherStem == stem && otherDigits == digits &&
        other > above)
      return entry.path();
  }
  return {};
}

}  // namespace

bool SplitRawImageSource::IsFirstPiece(const fs::path& path) {
  std::string stem;
  size_t digits = 0;
  uint64_t number = 0, bytes = 0;
  if (!SplitName(path, stem, digits, number) || number != 1) return false;
  return IsRegularFile(PieceName(path, stem, digits, 2), bytes) || !LaterPiece(path, stem, digits, 1).empty();
}

int SplitRawImageSource::Open(const fs::path& path, std::unique_ptr<SplitRawImageSource>& out,
                              std::string& why) {
  out.reset();
  std::string stem;
  size_t digits = 0;
  uint64_t number = 0;
  if (!SplitName(path, stem, digits, number) || number != 1) {
    why = path.string() + " is not the first piece of a split image (it would end in .001)";
    return err::kInvalidParameter;
  }
  std::unique_ptr<SplitRawImageSource> image(new SplitRawImageSource);
  uint64_t bytes = 0;
  for (uint64_t n = 1; IsRegularFile(PieceName(path, stem, digits, n), bytes); ++n) {
    image->pieces_.push_back({PieceName(path, stem, digits, n), image->total_, bytes});
    image->total_ += bytes;
  }
  if (image->pieces_.empty()) {
    why = "cannot open " + path.string() + ": " + ErrorText(err::kFileNotFound);
    return err::kFileNotFound;
  }
  // A later piece beyond the first missing number means a gap, not the end.
  const uint64_t missing = image->pieces_.size() + 1;
  if (const fs::path later = LaterPiece(path, stem, digits, missing); !later.empty()) {
    why = "the split image " + path.string() + " lacks its piece " +
          PieceName(path, stem, digits, missing).string() + " (" + later.filename().string() +
          " comes later); put all its pieces in one folder";
    return err::kFileNotFound;
  }
  const uint64_t pieceBytes = image->pieces_.front().bytes;
  for (size_t i = 1; i + 1 < image->pieces_.size(); ++i) {
    if (image->pieces_[i].bytes != pieceBytes) {
      why = "the pieces of the split image " + path.string() + " differ in size: " +
            image->pieces_[i].path.string() + " holds " + std::to_string(image->pieces_[i].bytes) +
            " bytes, the first piece " + std::to_string(pieceBytes) +
            "; a piece may be cut short. Copy it again, or join the pieces with cat if they are "
            "meant to differ";
      return err::kFileCorrupt;
    }
  }
  if (image->pieces_.size() > 1 && image->pieces_.back().bytes > pieceBytes) {
    why = "the last piece of the split image " + path.string() + ", " + image->pieces_.back().path.string() +
          ", is longer than the others; join the pieces with cat if they are meant to differ";
    return err::kFileCorrupt;
  }
  // Every piece must open now: a set that cannot be read whole is no image.
  for (size_t i = 0; i < image->pieces_.size(); ++i) {
    std::shared_ptr<FileHandle> handle;
    if (int rc = image->HandleOf(i, handle); rc != 0) {
      why = "cannot open " + image->pieces_[i].path.string() + ": " + ErrorText(rc);
      return rc;
    }
  }
  out = std::move(image);
  return err::kSuccess;
}

int SplitRawImageSource::HandleOf(size_t index, std::shared_ptr<FileHandle>& handle) const {
  std::lock_guard lock(openLock_);
  auto it = std::find_if(open_.begin(), open_.end(), [index](const auto& e) { return e.first == index; });
  if (it != open_.end()) {
    handle = it->second;
    std::rotate(it, it + 1, open_.end());
    return err::kSuccess;
  }
  auto opened = std::make_shared<FileHandle>();
  if (int rc = opened->OpenReadOnly(pieces_[index].path); rc != 0) return rc;
  // A reader still holding an evicted handle keeps it open until it is done.
  if (open_.size() >= kOpenPieces) open_.erase(open_.begin());
  open_.emplace_back(index, opened);
  handle = std::move(opened);
  return err::kSuccess;
}

int SplitRawImageSource::ReadAt(uint64_t offset, void* buffer, size_t length, size_t& got) const {
  got = 0;
  auto* out = static_cast<unsigned char*>(buffer);
  // The piece holding `offset`: the last one starting at or before it.
  auto it = std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                             [](uint64_t at, const Piece& p) { return at < p.start; });
  if (it == pieces_.begin()) return err::kSuccess;
  for (size_t index = static_cast<size_t>(it - pieces_.begin()) - 1; index < pieces_.size() && got < length;
       ++index) {
    const Piece& piece = pieces_[index];
    const uint64_t at = offset + got - piece.start;
    if (at >= piece.bytes) continue;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(length - got, piece.bytes - at));
    std::shared_ptr<FileHandle> handle;
    if (int rc = HandleOf(index, handle); rc != 0) return rc;
    size_t n = 0;
    if (int rc = handle->ReadAt(at, out + got, want, n); rc != 0) return rc;
    got += n;
    // A piece shorter now than when the set was opened ends the image here.
    if (n < want) return err::kSuccess;
  }
  return err::kSuccess;
}

std::vector<fs::path> SplitRawImageSource::Files() const {
  std::vector<fs::path> files;
  for (const Piece& piece : pieces_) files.push_back(piece.path);
  return files;
}

std::string SplitRawImageSource::Describe() const {
  return "split raw image, " + std::to_string(pieces_.size()) + " pieces";
}

}  // namespace qm
