#include "disk/rescue/rescue_map.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

#include "platform/errors.h"
#include "platform/file_handle.h"

namespace qm::rescue {

namespace {

bool IsBlockStatus(char c) { return std::strchr("?*/-+", c) != nullptr && c != '\0'; }
// ddrescue also writes F and G while filling or generating a map.
bool IsPhase(char c) { return std::strchr("?*/-FG+", c) != nullptr && c != '\0'; }

// A number as ddrescue writes it: 0x hexadecimal, or decimal.
bool ParseNumber(const std::string& word, uint64_t& value) {
  if (word.empty() || word[0] == '-' || word[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtoull(word.c_str(), &end, 0);
  return errno == 0 && end != word.c_str() && *end == '\0';
}

std::string Hex(uint64_t value, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*" PRIX64, width, value);
  return text;
}

std::string LocalTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace

RescueMap::RescueMap(uint64_t size) : size_(size) {
  if (size_ != 0) blocks_.emplace(0, Extent{size_, BlockStatus::kNonTried});
}

void RescueMap::Set(uint64_t pos, uint64_t size, BlockStatus status) {
  if (pos >= size_ || size == 0) return;
  const uint64_t end = std::min(size_, pos + std::min(size, size_ - pos));
  // Split the block holding `pos` and the one holding `end` at those points.
  auto split = [this](uint64_t at) {
    if (at >= size_) return;
    auto it = blocks_.upper_bound(at);
    --it;
    if (it->first == at) return;
    const Extent tail{it->second.end, it->second.status};
    it->second.end = at;
    blocks_.emplace(at, tail);
  };
  split(pos);
  split(end);
  blocks_.erase(blocks_.lower_bound(pos), blocks_.lower_bound(end));
  auto it = blocks_.emplace(pos, Extent{end, status}).first;
  // Join with the neighbours of the same status.
  auto next = std::next(it);
  if (next != blocks_.end() && next->second.status == status) {
    it->second.end = next->second.end;
    blocks_.erase(next);
  }
  if (it != blocks_.begin()) {
    auto prev = std::prev(it);
    if (prev->second.status == status) {
      prev->second.end = it->second.end;
      blocks_.erase(it);
    }
  }
}

std::vector<MapBlock> RescueMap::Blocks() const {
  std::vector<MapBlock> out;
  out.reserve(blocks_.size());
  for (const auto& [pos, e] : blocks_) out.push_back({pos, e.end - pos, e.status});
  return out;
}

std::vector<MapBlock> RescueMap::BlocksWith(BlockStatus status) const {
  std::vector<MapBlock> out;
  for (const auto& [pos, e] : blocks_)
    if (e.status == status) out.push_back({pos, e.end - pos, e.status});
  return out;
}

MapBlock RescueMap::BlockAt(uint64_t pos) const {
  auto it = blocks_.upper_bound(pos);
  if (it == blocks_.begin()) return {};
  --it;
  return {it->first, it->second.end - it->first, it->second.status};
}

bool RescueMap::FindFrom(uint64_t pos, BlockStatus status, MapBlock& out) const {
  auto it = blocks_.upper_bound(pos);
  if (it != blocks_.begin()) --it;
  for (; it != blocks_.end(); ++it) {
    if (it->second.status != status || it->second.end <= pos) continue;
    const uint64_t start = std::max(pos, it->first);
    out = {start, it->second.end - start, status};
    return true;
  }
  return false;
}

bool RescueMap::FindBefore(uint64_t end, BlockStatus status, MapBlock& out) const {
  auto it = blocks_.lower_bound(end);
  while (it != blocks_.begin()) {
    --it;
    if (it->second.status != status) continue;
    const uint64_t stop = std::min(end, it->second.end);
    out = {it->first, stop - it->first, status};
    return true;
  }
  return false;
}

uint64_t RescueMap::BytesWith(BlockStatus status) const {
  uint64_t total = 0;
  for (const auto& [pos, e] : blocks_)
    if (e.status == status) total += e.end - pos;
  return total;
}

bool RescueMap::Parse(const std::string& text, RescueMap& map, std::string& error) {
  std::istringstream lines(text);
  std::string line;
  int lineNumber = 0;
  bool haveCurrent = false;
  std::vector<MapBlock> blocks;
  uint64_t origin = 0;
  uint64_t currentPos = 0;
  char phase = '?';
  int pass = 1;
  while (std::getline(lines, line)) {
    ++lineNumber;
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) continue;
    if (line[first] == '#') {
      static const std::string kOrigin = "# Image starts at input position ";
      if (line.compare(first, kOrigin.size(), kOrigin) == 0) {
        std::istringstream rest(line.substr(first + kOrigin.size()));
        std::string word;
        if (!(rest >> word) || !ParseNumber(word, origin)) {
          error = "line " + std::to_string(lineNumber) + " has no valid image start";
          return false;
        }
      }
      continue;
    }
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word && w.size() < 4;) w.push_back(word);
    const std::string where = "line " + std::to_string(lineNumber);
    if (!haveCurrent) {
      // "pos status [pass]"; older versions leave out the pass.
      if (w.size() < 2 || w.size() > 3 || !ParseNumber(w[0], currentPos) || w[1].size() != 1 ||
          !IsPhase(w[1][0])) {
        error = where + " is not the current position and status of a map";
        return false;
      }
      phase = w[1][0];
      uint64_t p = 1;
      if (w.size() == 3 && (!ParseNumber(w[2], p) || p == 0 || p > 1000)) {
        error = where + " has no valid pass number";
        return false;
      }
      pass = static_cast<int>(p);
      haveCurrent = true;
      continue;
    }
    MapBlock b;
    if (w.size() != 3 || !ParseNumber(w[0], b.pos) || !ParseNumber(w[1], b.size) ||
        w[2].size() != 1 || !IsBlockStatus(w[2][0]) || b.size == 0 ||
        b.pos > UINT64_MAX - b.size) {
      error = where + " is not a block (position, size and one of ? * / - +)";
      return false;
    }
    if (!blocks.empty() && b.pos < blocks.back().pos + blocks.back().size) {
      error = where + " overlaps the block before it or is out of order";
      return false;
    }
    b.status = static_cast<BlockStatus>(w[2][0]);
    blocks.push_back(b);
  }
  if (!haveCurrent) {
    error = "it holds no map lines";
    return false;
  }
  // Gaps between blocks are areas ddrescue was not asked to read; what lies
  // before the image's start is not in the image.
  const uint64_t end = blocks.empty() ? 0 : blocks.back().pos + blocks.back().size;
  if (end < origin || (end == origin && origin != 0)) {
    error = "its blocks end before the image starts";
    return false;
  }
  map = RescueMap(end - origin);
  for (const MapBlock& b : blocks) {
    if (b.pos + b.size <= origin) continue;
    const uint64_t from = std::max(b.pos, origin);
    map.Set(from - origin, b.pos + b.size - from, b.status);
  }
  map.origin = origin;
  map.currentPos = currentPos >= origin ? currentPos - origin : 0;
  map.phase = phase == 'F' || phase == 'G' ? Phase::kCopying : static_cast<Phase>(phase);
  map.pass = pass;
  return true;
}

bool RescueMap::Fit(uint64_t from, uint64_t size, RescueMap& out, std::string& error) const {
  if (origin > from || origin + size_ < from + size) {
    error = "it covers " + std::to_string(size_) + " bytes from byte " + std::to_string(origin) +
            " of the source, not the " + std::to_string(size) + " bytes from byte " +
            std::to_string(from) + " asked for";
    return false;
  }
  out = RescueMap(size);
  out.origin = from;
  out.phase = phase;
  out.pass = pass;
  for (const auto& [pos, e] : blocks_) {
    const uint64_t start = origin + pos, end = origin + e.end;
    const uint64_t inStart = std::max(start, from), inEnd = std::min(end, from + size);
    if (inStart < inEnd) out.Set(inStart - from, inEnd - inStart, e.status);
    if (e.status != BlockStatus::kNonTried && (start < from || end > from + size)) {
      error = "it holds tried areas outside the " + std::to_string(size) + " bytes from byte " +
              std::to_string(from) + " asked for";
      return false;
    }
  }
  const uint64_t current = origin + currentPos;
  out.currentPos = current >= from && current < from + size ? current - from : 0;
  return true;
}

std::string RescueMap::Format(const std::string& commandLine) const {
  std::string out = "# Mapfile. Created by Quillmark Pro for Linux\n";
  if (!commandLine.empty()) out += "# Command line: " + commandLine + "\n";
  out += "# Current time: " + LocalTime() + "\n";
  if (origin != 0) out += "# Image starts at input position " + Hex(origin, 8) + "\n";
  if (phase == Phase::kFinished) out += "# Finished\n";
  out += "# current_pos  current_status  current_pass\n";
  out += Hex(origin + currentPos, 8) + "     " + static_cast<char>(phase) + "               " +
         std::to_string(pass) + "\n";
  out += "#      pos        size  status\n";
  if (origin != 0) out += Hex(0, 8) + "  " + Hex(origin, 8) + "  ?\n";
  for (const auto& [pos, e] : blocks_)
    out += Hex(origin + pos, 8) + "  " + Hex(e.end - pos, 8) + "  " + static_cast<char>(e.status) +
           "\n";
  return out;
}

int RescueMap::Save(const std::filesystem::path& path, const std::string& commandLine) const {
  const std::string text = Format(commandLine);
  std::filesystem::path temp = path;
  temp += ".new";
  FileHandle file;
  if (int rc = file.CreateForWrite(temp); rc != 0) return rc;
  if (int rc = file.WriteAt(0, text.data(), text.size()); rc != 0) return rc;
  if (::fsync(file.fd()) != 0) return err::kWriteFault;
  file.Close();
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) return err::kWriteFault;
  // The rename itself lives in the folder.
  const std::filesystem::path folder =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return err::kSuccess;
}

int RescueMap::Load(const std::filesystem::path& path, RescueMap& map, std::string& error) {
  FileHandle file;
  if (int rc = file.OpenReadOnly(path); rc != 0) return rc;
  uint64_t bytes = 0;
  if (int rc = file.Size(bytes); rc != 0) return rc;
  // A map of a disk failing all over is large, but not this large.
  if (bytes > (uint64_t{256} << 20)) {
    error = "it is too large to be a map";
    return err::kInvalidData;
  }
  std::string text(bytes, '\0');
  size_t got = 0;
  if (int rc = file.ReadAt(0, text.data(), text.size(), got); rc != 0) return rc;
  text.resize(got);
  return Parse(text, map, error) ? err::kSuccess : err::kInvalidData;
}

}  // namespace qm::rescue
