// Size finders of the pictures measured by their own structure: TIFF and
// the raws built on it, and the ISO media pictures (HEIF, AVIF, CR3).
#include "engines/signatures/iso_media.h"
#include "engines/signatures/picture_ends.h"
#include "engines/signatures/signature_scan.h"
#include "engines/signatures/signature_size_finders.h"

namespace qm::sig {

namespace {
constexpr uint64_t kPictureScanLimit = uint64_t{128} << 20;
constexpr uint64_t kIsoPictureLimit = uint64_t{2} << 30;
}  // namespace

// A TIFF whose IFDs cannot be followed runs to the next recognised start.
uint64_t tif_size(const uint8_t* data, size_t len, SignatureScanContext& context) {
  if (const uint64_t end = TiffStructureEnd(data, len, context); end != 0) return end;
  if (context.cancelResult != 0) return context.sectorSize;
  return PlainScan(context, kPictureScanLimit);
}

// The ftyp box and at least one more (meta, moov, mdat) end where the run
// of boxes does. An open-ended last box says nothing about the end.
uint64_t heif_size(const uint8_t* data, size_t len, SignatureScanContext& context) {
  const IsoBoxRun run = WalkIsoBoxes(data, len, context, kIsoPictureLimit);
  if (context.cancelResult != 0) return context.sectorSize;
  if (run.boxes >= 2 && !run.openEnded) return run.end;
  return PlainScan(context, kIsoPictureLimit);
}

}  // namespace qm::sig
