// exFAT boot regions and directory entry sets as the classifier and the
// walk meet them: the boot region checksum and geometry from the input's
// start, then an entry set decoded from every 32-byte step.
#include <cstddef>
#include <cstdint>

#include "engines/exfat/exfat_boot_sector.h"
#include "engines/exfat/exfat_entry_set.h"
#include "engines/volume_classifier.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qm::ClassifyVolume(data, size);
  qm::IsExFatBootRegion(data, size);
  qm::ExFatGeometry geometry;
  qm::ParseExFatBootSector(data, size, geometry);

  for (size_t offset = 0; offset + qm::kExFatEntryBytes <= size; offset += qm::kExFatEntryBytes) {
    qm::ExFatEntrySet set;
    if (qm::ParseExFatEntrySet(data + offset, size - offset, set) == qm::ExFatSetFault::kNone &&
        set.entries == 0)
      __builtin_trap();  // a set that takes no entries would stall the walk
  }
  return 0;
}
