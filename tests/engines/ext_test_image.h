// ext2/3/4 images for the tests: populated by mkfs from a staging folder
// (mkfs -d), then changed with debugfs -w, which frees an inode and its
// blocks as the kernel does but leaves its block map or extents in place.
// What the kernel also cuts on deletion is cut by hand (ClearBlocks).
#pragma once

#include <chrono>
#include <string>

#include "support/test_support.h"

namespace qm::test {

class ExtImageBuilder {
 public:
  // `mkfs`: the command and its options, e.g. "mkfs.ext4 -b 1024".
  ExtImageBuilder(fs::path image, uint64_t mebibytes, std::string mkfs)
      : image_(std::move(image)), staging_(image_.string() + ".d"), mebibytes_(mebibytes),
        mkfs_(std::move(mkfs)) {
    fs::create_directories(staging_);
  }
  ~ExtImageBuilder() {
    std::error_code ec;
    fs::remove_all(staging_, ec);
  }

  static bool Available() {
    return Run(std::string(kSbin) + "command -v mkfs.ext4 && command -v debugfs") == 0;
  }

  // Staged before Create; `mtime` in seconds since 1970 when not 0.
  void AddFile(const std::string& path, const std::string& content, int64_t mtime = 0) const {
    const fs::path at = staging_ / fs::u8path(path);
    fs::create_directories(at.parent_path());
    WriteBytes(at, content);
    if (mtime != 0)
      fs::last_write_time(at, fs::file_time_type::clock::from_sys(
                                  std::chrono::sys_seconds(std::chrono::seconds(mtime))));
  }
  void MakeFolder(const std::string& path) const {
    fs::create_directories(staging_ / fs::u8path(path));
  }

  bool Create() const {
    std::string out;
    const int rc = Run(std::string(kSbin) + "truncate -s " + std::to_string(mebibytes_) + "M " +
                           Quote(image_.string()) + " && " + mkfs_ + " -q -F -d " +
                           Quote(staging_.string()) + " " + Quote(image_.string()),
                       &out);
    if (rc != 0) ADD_FAILURE() << mkfs_ << ": " << out;
    return rc == 0;
  }

  // debugfs requests on the image (one a line), written to it.
  bool Debugfs(const std::string& request, std::string* output = nullptr) const {
    std::string out;
    const fs::path script = image_.string() + ".debugfs";
    WriteBytes(script, request + "\n");
    const int rc = Run(std::string(kSbin) + "debugfs -w -f " + Quote(script.string()) + " " +
                           Quote(image_.string()) + " 2>&1",
                       &out);
    fs::remove(script);
    if (output != nullptr) *output = out;
    // debugfs answers 0 even when a request fails; it says so instead.
    const bool failed = rc != 0 || out.find("not found") != std::string::npos ||
                        out.find("rror") != std::string::npos;
    if (failed) ADD_FAILURE() << request << ": " << out;
    return !failed;
  }
  bool Delete(const std::string& path) const { return Debugfs("rm \"/" + path + "\""); }
  bool RemoveFolder(const std::string& path) const {
    return Debugfs("rmdir \"/" + path + "\"");
  }
  uint32_t Inode(const std::string& path) const {
    std::string out;
    if (!Debugfs("stat \"/" + path + "\"", &out)) return 0;
    const size_t at = out.find("Inode: ");
    return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(out.substr(at + 7)));
  }
  // What ext3 and ext4 do to a deleted inode that debugfs does not: the
  // block map or extent tree emptied and, unless `keepSize`, the size 0.
  bool ClearBlocks(uint32_t inode, bool extents, bool keepSize = false) const {
    const std::string at = "<" + std::to_string(inode) + "> ";
    bool ok = Debugfs("sif " + at + "blocks 0");
    if (!keepSize) ok = ok && Debugfs("sif " + at + "size 0");
    if (extents) return ok && Debugfs("sif " + at + "block[0] 0xF30A");
    for (int i = 0; i < 15; ++i)
      ok = ok && Debugfs("sif " + at + "block[" + std::to_string(i) + "] 0");
    return ok;
  }

  const fs::path& image() const { return image_; }

 private:
  static constexpr char kSbin[] = "PATH=$PATH:/sbin:/usr/sbin ";
  fs::path image_;
  fs::path staging_;
  uint64_t mebibytes_;
  std::string mkfs_;
};

}  // namespace qm::test
