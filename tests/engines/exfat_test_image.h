// exFAT images for the tests: formatted by mkfs.exfat, written and deleted
// in by tests/support/exfat_writer.py (no mount needed: this kernel has no
// exFAT driver, and FUSE is not always at hand).
#pragma once

#include <string>
#include <vector>

#include "support/test_support.h"

namespace qm::test {

class ExFatImageBuilder {
 public:
  ExFatImageBuilder(fs::path image, uint64_t mebibytes, uint32_t clusterBytes)
      : image_(std::move(image)), mebibytes_(mebibytes), clusterBytes_(clusterBytes) {}

  static bool Available() { return HaveTool("mkfs.exfat") && HaveTool("python3"); }

  bool Create(const std::string& label = "") const {
    std::string out;
    const std::string path = Quote(image_.string());
    const std::string labelOption = label.empty() ? "" : " -L " + Quote(label);
    return Run("truncate -s " + std::to_string(mebibytes_) + "M " + path + " && mkfs.exfat -c " +
                   std::to_string(clusterBytes_) + labelOption + " " + path,
               &out) == 0;
  }
  bool MakeFolder(const std::string& path) const { return Writer("mkdir " + Quote(path)); }
  // `options`: "--gaps" (a cluster left free after each), "--chain".
  bool AddFile(const std::string& path, const std::string& content,
               const std::string& options = "") const {
    const fs::path source = image_.string() + ".content";
    WriteBytes(source, content);
    const bool ok = Writer("add " + Quote(path) + " " + Quote(source.string()) + " " + options);
    fs::remove(source);
    return ok;
  }
  // `options`: "--keep-fat" leaves the FAT chain as it was.
  bool Delete(const std::string& path, const std::string& options = "") const {
    return Writer("delete " + Quote(path) + " " + options);
  }
  const fs::path& image() const { return image_; }

  // The calls above gathered and run at once: one start of the writer for
  // a whole tree. Run() makes the changes; nothing is written before.
  class Script {
   public:
    explicit Script(const ExFatImageBuilder& builder) : builder_(builder) {}
    void MakeFolder(const std::string& path) { lines_ += "mkdir\t" + path + "\n"; }
    void AddFile(const std::string& path, const std::string& content,
                 const std::string& options = "") {
      const fs::path source =
          builder_.image_.string() + ".content" + std::to_string(contents_.size());
      WriteBytes(source, content);
      contents_.push_back(source);
      lines_ += "add\t" + path + "\t" + source.string() + (options.empty() ? "" : "\t" + options) +
                "\n";
    }
    void Delete(const std::string& path) { lines_ += "delete\t" + path + "\n"; }
    bool Run() {
      const fs::path script = builder_.image_.string() + ".script";
      WriteBytes(script, lines_);
      const bool ok = builder_.Writer("script " + Quote(script.string()));
      fs::remove(script);
      for (const fs::path& p : contents_) fs::remove(p);
      lines_.clear();
      contents_.clear();
      return ok;
    }

   private:
    const ExFatImageBuilder& builder_;
    std::string lines_;
    std::vector<fs::path> contents_;
  };

 private:
  bool Writer(const std::string& arguments) const {
    std::string out;
    const int rc = Run("python3 " QUILLMARK_SOURCE_DIR "/tests/support/exfat_writer.py " +
                           Quote(image_.string()) + " " + arguments,
                       &out);
    if (rc != 0) ADD_FAILURE() << arguments << ": " << out;
    return rc == 0;
  }

  fs::path image_;
  uint64_t mebibytes_;
  uint32_t clusterBytes_;
};

}  // namespace qm::test
