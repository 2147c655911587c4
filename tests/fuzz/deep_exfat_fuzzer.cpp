// The exFAT side of the deep scan, fed the sectors of a mutated image where
// entry sets begin, then finished, listed and recovered from.
#include <cstddef>
#include <cstdint>

#include "deep_feed.h"
#include "engines/deep/exfat/professional_exfat_recovery.h"
#include "fuzz_workspace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qm::fuzz::ClearAfterInput clear;
  qm::CProfessionalExFatRecovery engine;
  qm::fuzz::RunDeepEngine(engine, data, size);
  return 0;
}
