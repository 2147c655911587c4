// The top-level box walk of ISO base media files: MP4, QuickTime, 3GPP,
// HEIF/HEIC, AVIF and Canon's CR3 all lay out as a run of boxes, each
// opening with its 32-bit size (1: a 64-bit size follows the type; 0: the
// box runs to the end of the file) and a four-character type.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engines/signatures/signature_catalogue.h"

namespace qm::sig {

// What the walk from the file's start found.
struct IsoBoxRun {
  // Offset just past the last box of the run (for a cut box: past where its
  // size says it ends, which may lie beyond what can be read).
  uint64_t end = 0;
  // Boxes in the run, the open-ended or cut one included.
  int boxes = 0;
  // The run stopped at a box of size 0: a recorder that never came back to
  // write the size. `end` is where that box starts; the file's real end
  // cannot be told from the boxes.
  bool openEnded = false;
  // The last box is of a known top-level type and reaches past the bytes
  // that can be read (`limit` or the end of the volume): the file was cut.
  bool cut = false;
  // A movie box (moov, or moof of a fragmented file) and media data (mdat)
  // were met. Once both have been, only known top-level types go on: eight
  // bytes of whatever lies behind a movie pass for a box header once in a
  // few hundred tries.
  bool movie = false;
  bool media = false;
};

// True for a box type as writers name them: four letters, digits or
// spaces. Random bytes pass this once in about 270 tries, and a following
// size must also fit, so a random tail is rarely taken for another box.
bool IsIsoBoxType(const uint8_t* type);

// Types that stand at the top level of a file (ftyp, moov, mdat, meta ...).
bool IsKnownTopLevelBox(const uint8_t* type);

// Walks the top-level boxes from offset 0 while each header carries a box
// type and a size that fits in the bytes left (up to `limit` from the
// start), and, after a movie and its media data, a known top-level type.
// Reads only the box headers.
IsoBoxRun WalkIsoBoxes(const uint8_t* data, size_t len, SignatureScanContext& context,
                       uint64_t limit);

}  // namespace qm::sig
