#include "disk/images/ewf_image_source.h"

#include <libewf.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "disk/images/ewf_segments.h"
#include "platform/errors.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

// libewf's innermost complaint ("unable to read section: header2"), without
// the function names of its backtrace; frees the error.
std::string TakeLibewfError(libewf_error_t*& error) {
  if (error == nullptr) return {};
  char text[1024] = {};
  libewf_error_sprint(error, text, sizeof text);
  libewf_error_free(&error);
  std::string line(text);
  line = line.substr(0, line.find('\n'));
  if (const size_t colon = line.find(": "); colon != std::string::npos && line.rfind("lib", 0) == 0)
    line = line.substr(colon + 2);
  while (!line.empty() && (line.back() == '.' || line.back() == ' ')) line.pop_back();
  return line;
}

struct GlobbedNames {
  char** names = nullptr;
  int count = 0;
  ~GlobbedNames() {
    libewf_error_t* error = nullptr;
    if (names) libewf_glob_free(names, count, &error);
    if (error) libewf_error_free(&error);
  }
};

const char kVerifyHint[] = "; check the set with ewfverify, and copy its segment files again from where they came";

// Checks every segment file of the set as globbed: numbered 1, 2, ... in
// order, and the last one ending with "done". Returns 0 or the error, with
// `why` set.
int CheckSegmentChain(const std::string& first, const std::vector<std::string>& names, std::string& why) {
  for (size_t i = 0; i < names.size(); ++i) {
    const fs::path segment = names[i];
    const bool last = i + 1 == names.size();
    const EwfSegmentEnd end = WalkEwfSegmentFile(segment);
    if (end.kind == EwfSegmentEnd::Kind::kCutShort) {
      why = segment.string() + " is cut short: the Expert Witness image ends inside it" + kVerifyHint;
      return err::kFileCorrupt;
    }
    if (end.kind == EwfSegmentEnd::Kind::kDamaged || end.segmentNumber != i + 1) {
      why = segment.string() + " is damaged, or is no segment file " + std::to_string(i + 1) +
            " of " + first + kVerifyHint;
      return err::kFileCorrupt;
    }
    if (last && end.kind == EwfSegmentEnd::Kind::kNext) {
      const fs::path missing = NextEwfSegmentName(segment);
      why = "the Expert Witness image " + first + " goes on in " +
            (missing.empty() ? std::string("a further segment file") : missing.string()) +
            ", which is missing; put all its segment files in one folder";
      return err::kFileNotFound;
    }
    if (!last && end.kind == EwfSegmentEnd::Kind::kDone) {
      why = segment.string() + " says it is the last segment file, yet " + names[i + 1] +
            " follows it" + kVerifyHint;
      return err::kFileCorrupt;
    }
  }
  return err::kSuccess;
}

}  // namespace

EwfImageSource::~EwfImageSource() {
  if (handle_ == nullptr) return;
  libewf_error_t* error = nullptr;
  libewf_handle_close(handle_, &error);
  if (error) libewf_error_free(&error);
  libewf_handle_free(&handle_, &error);
  if (error) libewf_error_free(&error);
}

int EwfImageSource::Open(const std::string& path, std::unique_ptr<EwfImageSource>& out,
                         std::string& why) {
  out.reset();
  libewf_error_t* error = nullptr;
  GlobbedNames set;
  std::vector<std::string> names;
  // libewf finds the set by the name's extension (.E01, .s01, ...); a file
  // named otherwise is taken alone, which holds when it is the only one.
  if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &set.names, &set.count, &error) == 1 &&
      set.count >= 1)
    names.assign(set.names, set.names + set.count);
  else
    names = {path};
  if (error) libewf_error_free(&error);
  if (fs::path(names[0]) != fs::path(path)) {
    why = path + " is not the first segment file of its Expert Witness image; name " + names[0] +
          " instead";
    return err::kInvalidParameter;
  }
  if (int rc = CheckSegmentChain(path, names, why); rc != 0) return rc;

  std::unique_ptr<EwfImageSource> image(new EwfImageSource);
  image->segments_.assign(names.begin(), names.end());
  if (libewf_handle_initialize(&image->handle_, &error) != 1) {
    why = "cannot read the Expert Witness image " + path + ": " + TakeLibewfError(error);
    return err::kNotEnoughMemory;
  }
  std::vector<char*> list;
  for (std::string& name : names) list.push_back(name.data());
  if (libewf_handle_open(image->handle_, list.data(), static_cast<int>(list.size()), LIBEWF_OPEN_READ, &error) != 1) {
    why = "cannot read the Expert Witness image " + path + ": its segment files are damaged (libewf: " +
          TakeLibewfError(error) + ")" + kVerifyHint;
    return err::kFileCorrupt;
  }
  size64_t mediaBytes = 0;
  uint32_t bytesPerSector = 0;
  if (libewf_handle_get_media_size(image->handle_, &mediaBytes, &error) != 1 ||
      libewf_handle_get_bytes_per_sector(image->handle_, &bytesPerSector, &error) != 1 ||
      bytesPerSector == 0) {
    why = "cannot read the size of the disk in the Expert Witness image " + path + " (libewf: " +
          TakeLibewfError(error) + ")" + kVerifyHint;
    return err::kFileCorrupt;
  }
  image->mediaBytes_ = mediaBytes;
  image->bytesPerSector_ = bytesPerSector;
  if (uint32_t chunkBytes = 0; libewf_handle_get_chunk_size(image->handle_, &chunkBytes, &error) == 1 && chunkBytes != 0)
    image->chunkBytes_ = chunkBytes;
  uint32_t errors = 0;
  if (libewf_handle_get_number_of_acquiry_errors(image->handle_, &errors, &error) == 1) {
    for (uint32_t i = 0; i < errors; ++i) {
      uint64_t first = 0, count = 0;
      if (libewf_handle_get_acquiry_error(image->handle_, i, &first, &count, &error) != 1) break;
      image->acquiryErrors_.push_back({first * bytesPerSector, (first + count) * bytesPerSector});
    }
  }
  if (error) libewf_error_free(&error);
  out = std::move(image);
  return err::kSuccess;
}

bool EwfImageSource::TouchesUnsound(uint64_t offset, uint64_t length) const {
  const uint64_t end = offset + length;
  for (const ByteRange& r : acquiryErrors_)
    if (r.start < end && offset < r.end) return true;
  // Checksum errors are found as chunks are read, so the list grows.
  libewf_error_t* error = nullptr;
  uint32_t count = 0;
  if (libewf_handle_get_number_of_checksum_errors(handle_, &count, &error) != 1) {
    if (error) libewf_error_free(&error);
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t first = 0, sectors = 0;
    if (libewf_handle_get_checksum_error(handle_, i, &first, &sectors, &error) != 1) break;
    if (first * bytesPerSector_ < end && offset < (first + sectors) * bytesPerSector_) return true;
  }
  if (error) libewf_error_free(&error);
  return false;
}

int EwfImageSource::ReadAt(uint64_t offset, void* buffer, size_t length, size_t& got) const {
  got = 0;
  if (offset >= mediaBytes_ || length == 0) return err::kSuccess;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(length, mediaBytes_ - offset));
  const uint64_t firstChunk = offset / chunkBytes_;
  const uint64_t lastChunk = (offset + want - 1) / chunkBytes_;
  std::lock_guard lock(lock_);
  if (auto it = failedChunks_.lower_bound(firstChunk); it != failedChunks_.end() && *it <= lastChunk)
    return err::kReadFault;
  libewf_error_t* error = nullptr;
  const ssize_t n = libewf_handle_read_random(handle_, buffer, want, static_cast<off64_t>(offset), &error);
  if (error) libewf_error_free(&error);
  if (n < 0) {
    // Which chunk of a longer read failed is found as the caller retries
    // it sector by sector.
    if (firstChunk == lastChunk) failedChunks_.insert(firstChunk);
    return err::kReadFault;
  }
  if (TouchesUnsound(offset, static_cast<uint64_t>(n))) return err::kReadFault;
  got = static_cast<size_t>(n);
  return err::kSuccess;
}

std::string EwfImageSource::Describe() const {
  return "Expert Witness (E01), " + std::to_string(segments_.size()) +
         (segments_.size() == 1 ? " segment file" : " segment files");
}

}  // namespace qm
