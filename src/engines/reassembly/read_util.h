// Byte-order readers for the format checks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qm::reassembly {

inline uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Where the first run of `minRun` zero bytes in [from, to) starts, or `to`.
// Compressed and entropy-coded data never hold such a run: it marks a
// cluster that was zeroed, not the file's own.
inline size_t ZeroRunStart(const uint8_t* data, size_t from, size_t to, size_t minRun) {
  size_t run = 0;
  for (size_t i = from; i < to; ++i) {
    run = data[i] == 0 ? run + 1 : 0;
    if (run == minRun) return i + 1 - minRun;
  }
  return to;
}

}  // namespace qm::reassembly
