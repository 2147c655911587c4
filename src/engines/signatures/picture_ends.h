// Where pictures end by their own structure, whatever bytes follow them:
// each walk reads only the parts of the file it needs and answers the
// offset just past the file's last byte, or 0 when the structure cannot be
// followed (a damaged or cut file; the caller then falls back to a scan).
// A walk stopped by the progress callback answers 0 with the context's
// cancelResult set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engines/signatures/signature_catalogue.h"

namespace qm::sig {

// JPEG: header segments, entropy-coded data, further tables and scans of a
// progressive file, to the end marker that closes the picture; pictures
// that a Multi-Picture index places after it are part of the file.
uint64_t JpegStructureEnd(const uint8_t* data, size_t len, SignatureScanContext& context);

// PNG: the chunks from IHDR through IEND, each checked against its CRC.
uint64_t PngChunksEnd(const uint8_t* data, size_t len, SignatureScanContext& context);

// TIFF and the raws built on it: the furthest byte reached by any IFD of
// the chain, its sub-IFDs, Exif, GPS and interoperability IFDs, their
// values, strips, tiles and JPEG thumbnails.
uint64_t TiffStructureEnd(const uint8_t* data, size_t len, SignatureScanContext& context);

}  // namespace qm::sig
