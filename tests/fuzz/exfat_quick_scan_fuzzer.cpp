// The exFAT quick scan of a whole mutated image: boot region, FAT, bitmap,
// the walk of the directory tree, and the listing and recovery of what it
// found.
#include <cstddef>
#include <cstdint>

#include "engine_exercise.h"
#include "engines/exfat/fast_exfat_recovery.h"
#include "fuzz_workspace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qm::fuzz::ClearAfterInput clear;
  qm::CFastExFatRecovery engine;
  qm::fuzz::ScanWholeImage(engine, data, size);
  return 0;
}
