// MPEG audio (MP3, MP2) measured frame by frame: an ID3v2 tag, then frames
// whose headers give their lengths, then an optional ID3v1 tag.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engines/signatures/signature_catalogue.h"

namespace qm::sig {

// Length of one MPEG audio frame from its 4-byte header, 0 when the bytes
// are not a frame header (no sync, reserved or free values).
uint32_t MpegAudioFrameBytes(const uint8_t* header);

// Where the MP3 that starts at context.startSector ends: its ID3v2 tag, at
// least a few frames of one stream (a damaged frame is stepped over where
// the stream goes on soon after), then APEv2 and ID3v1 tags. Whatever
// follows the last of these is not part of the file. 0 when the frames do
// not show the end.
uint64_t Mp3FramesEnd(const uint8_t* data, size_t len, SignatureScanContext& context);
// The same for a stream without an ID3v2 tag, whose first frame is at
// `offset`.
uint64_t Mp3FramesEndFrom(const uint8_t* data, size_t len, SignatureScanContext& context,
                          uint64_t offset);

}  // namespace qm::sig
