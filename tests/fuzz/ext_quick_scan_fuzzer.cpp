// The ext2/3/4 quick scan of a whole mutated image: superblock (or its
// backup), group descriptors, inodes, extent trees and block maps, the walk
// of the directory tree, and the listing and recovery of what it found.
#include <cstddef>
#include <cstdint>

#include "engine_exercise.h"
#include "engines/ext/fast_ext_recovery.h"
#include "fuzz_workspace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qm::fuzz::ClearAfterInput clear;
  qm::CFastExtRecovery engine;
  qm::fuzz::ScanWholeImage(engine, data, size);
  return 0;
}
