// JPEG: the entropy-coded data is decoded with libjpeg until the decoder
// meets what cannot be its own (a marker where data should be, a Huffman
// code it does not know, the data ending before the last block). Decoding
// does not tell exactly where the content went wrong, only shortly after:
// the check reports a stretch before the failure as unproven. A long run of
// zero bytes never occurs in entropy-coded data and marks a zeroed gap.
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "engines/reassembly/content_check.h"
#include "engines/reassembly/read_util.h"

namespace qm::reassembly {

namespace {

constexpr size_t kZeroRun = 512;
// How far before the decoder's failure the content may already have gone
// wrong: garbage decodes for a while before a marker or a bad code turns up.
constexpr uint64_t kUnproven = 8192;

struct Trap {
  jpeg_error_mgr manager;
  std::jmp_buf escape;
  bool ranOut = false;
  size_t length = 0;
};

struct Source {
  jpeg_source_mgr manager;
  Trap* trap;
};

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr info) {
  auto* trap = reinterpret_cast<Trap*>(info->err);
  trap->ranOut = true;
  std::longjmp(trap->escape, 1);
}

void SkipInput(j_decompress_ptr info, long count) {
  jpeg_source_mgr* src = info->src;
  if (count <= 0) return;
  if (static_cast<size_t>(count) > src->bytes_in_buffer) FillInput(info);
  src->next_input_byte += count;
  src->bytes_in_buffer -= static_cast<size_t>(count);
}

[[noreturn]] void LeaveOnError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<Trap*>(info->err)->escape, 1);
}

// Any warning is a failure of the content: leave at once, so that the
// position read is where it was met.
void LeaveOnWarning(j_common_ptr info, int level) {
  if (level < 0) std::longjmp(reinterpret_cast<Trap*>(info->err)->escape, 1);
}

void Silent(j_common_ptr) {}

void Decode(jpeg_decompress_struct* info, std::vector<JSAMPLE>* row) {
  jpeg_read_header(info, TRUE);
  info->scale_num = 1;
  info->scale_denom = 8;  // every coefficient is still decoded; little is drawn
  info->dct_method = JDCT_IFAST;
  info->do_fancy_upsampling = FALSE;
  jpeg_start_decompress(info);
  row->resize(static_cast<size_t>(info->output_width) * info->output_components);
  JSAMPROW rows[1] = {row->data()};
  while (info->output_scanline < info->output_height) jpeg_read_scanlines(info, rows, 1);
  jpeg_finish_decompress(info);
}

// Where the first long run of zero bytes starts after the first scan's
// header, or the data's size.
uint64_t ScanZeroRun(std::span<const uint8_t> data) {
  uint64_t at = 2;
  while (at + 4 <= data.size()) {
    if (data[at] != 0xFF) return data.size();
    const uint8_t marker = data[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    const uint64_t end = at + 2 + Be16(&data[at + 2]);
    if (marker == 0xDA)
      return ZeroRunStart(data.data(), std::min<uint64_t>(end, data.size()), data.size(), kZeroRun);
    at = end;
  }
  return data.size();
}

}  // namespace

Verdict CheckJpeg(std::span<const uint8_t> data, uint64_t fileSize) {
  if (data.size() < 3 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF)
    return data.size() < 3 && data.size() < fileSize ? Verdict::Short(0) : Verdict::Broken(0, 3);
  const uint64_t usable = ScanZeroRun(data);
  const bool zeroed = usable < data.size();

  std::vector<JSAMPLE> row;
  jpeg_decompress_struct info{};
  Trap trap{};
  Source source{};
  info.err = jpeg_std_error(&trap.manager);
  trap.manager.error_exit = LeaveOnError;
  trap.manager.emit_message = LeaveOnWarning;
  trap.manager.output_message = Silent;
  jpeg_create_decompress(&info);
  source.manager.init_source = InitSource;
  source.manager.fill_input_buffer = FillInput;
  source.manager.skip_input_data = SkipInput;
  source.manager.resync_to_restart = jpeg_resync_to_restart;
  source.manager.term_source = TermSource;
  source.manager.next_input_byte = data.data();
  source.manager.bytes_in_buffer = usable;
  source.trap = &trap;
  info.src = &source.manager;
  bool finished = false;
  if (setjmp(trap.escape) == 0) {
    Decode(&info, &row);
    finished = true;
  }
  const uint64_t position = usable - source.manager.bytes_in_buffer;
  const bool ranOut = trap.ranOut;
  jpeg_destroy_decompress(&info);

  // Whatever follows the end of the image is not the decoder's business
  // (cameras pad, some programs append); the image itself decoded cleanly.
  if (finished) return Verdict::Whole(fileSize);
  if (ranOut && !zeroed && data.size() < fileSize)
    return Verdict::Short(position > kUnproven ? position - kUnproven : 0);
  const uint64_t failAt = zeroed && ranOut ? usable + 1 : position;
  const uint64_t good = zeroed && ranOut ? usable : (failAt > kUnproven ? failAt - kUnproven : 0);
  return Verdict::Stopped(good, std::min(failAt, fileSize));
}

bool QuickCheckJpeg(const ReadAt& read, uint64_t fileSize) {
  uint8_t end[2];
  return fileSize >= 4 && read(fileSize - 2, 2, end) && end[0] == 0xFF && end[1] == 0xD9;
}

}  // namespace qm::reassembly
