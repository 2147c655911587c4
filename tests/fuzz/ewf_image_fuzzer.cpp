// An Expert Witness image over a mutated segment file: our walk of its
// section chain, libewf's open, and reads of its first and last sectors. A
// file with the signature is either refused with a reason for the user or
// read, its damaged chunks as unreadable sectors.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "disk/sector_source.h"
#include "fuzz_workspace.h"
#include "platform/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qm::fuzz::ClearAfterInput clear;
  const auto path = qm::fuzz::FuzzWorkspace::Get().WriteFile("image.E01", data, size);
  qm::SectorSource source;
  if (int rc = source.OpenImageSource(path); rc != 0) {
    // A file with the signature that cannot be read says why.
    if (size >= 8 && data[0] == 'E' && data[1] == 'V' && source.openProblem().empty()) std::abort();
    return 0;
  }
  // The size comes from the volume section, which a mutation can make huge:
  // read its first sectors and its last ones only.
  constexpr uint64_t kSectors = 128;
  std::vector<uint8_t> buffer(kSectors * 512);
  std::vector<qm::SectorRange> unreadable;
  const uint64_t total = source.totalSectors();
  const uint64_t head = std::min(total, kSectors);
  const uint64_t tail = std::min(total - head, kSectors);
  for (const auto& [start, count] : {std::pair{uint64_t{0}, head}, std::pair{total - tail, tail}}) {
    if (count == 0) continue;
    const int rc = source.ReadSectorsFilling(static_cast<uint32_t>(count), buffer.data(), start, 512, unreadable);
    if (rc != qm::err::kSuccess && rc != qm::err::kReadFault) std::abort();
  }
  return 0;
}
