#include "disk/images/image_opener.h"

#include "disk/images/ewf_image_source.h"
#include "disk/images/ewf_segments.h"
#include "disk/images/split_raw_image_source.h"
#include "platform/errors.h"
#include "platform/file_handle.h"

namespace qm {

int OpenImageContainer(const std::filesystem::path& path, std::unique_ptr<ImageReader>& reader,
                       std::string& why) {
  reader.reset();
  why.clear();
  FileHandle file;
  if (int rc = file.OpenReadOnly(path); rc != 0) return rc;
  if (file.IsBlockDevice()) return err::kSuccess;
  unsigned char head[8] = {};
  size_t got = 0;
  // A first sector that cannot be read holds no signature to go by: the
  // file is read as it is, its bad sectors found as any others are.
  if (file.ReadAt(0, head, sizeof head, got) != 0) got = 0;
  switch (EwfSignatureOf(head, got)) {
    case EwfSignature::kEwf1: {
      std::unique_ptr<EwfImageSource> ewf;
      if (int rc = EwfImageSource::Open(path.string(), ewf, why); rc != 0) return rc;
      reader = std::move(ewf);
      return err::kSuccess;
    }
    case EwfSignature::kLogical:
      why = path.string() + " is an Expert Witness logical evidence file (.L01): it holds copies of "
            "files, not an image of a disk, and cannot be scanned; open it with a tool for "
            "evidence files";
      return err::kNotSupported;
    case EwfSignature::kEwf2:
      why = path.string() + " is in the newer Expert Witness format (.Ex01), which cannot be read "
            "here; export it to a raw image or to an .E01 image with the tool that made it";
      return err::kNotSupported;
    case EwfSignature::kNone: break;
  }
  if (SplitRawImageSource::IsFirstPiece(path)) {
    std::unique_ptr<SplitRawImageSource> split;
    if (int rc = SplitRawImageSource::Open(path, split, why); rc != 0) return rc;
    reader = std::move(split);
  }
  return err::kSuccess;
}

}  // namespace qm
