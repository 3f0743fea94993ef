// The stored PNG form of an RGBA view (png_encode.h's kPngNoCompression),
// written directly: signature, IHDR, the zlib stream of stored deflate
// blocks in IDAT chunks, IEND, with libdeflate's CRC-32 and Adler-32.
//
// The bytes are those libpng 1.6 and zlib 1.2.13 write at level 0 with the
// settings png_encode.cpp gives them (row filter None, a 256 KiB
// compression buffer, zlib's default window and memory level): the same
// IDAT chunk sizes, the same stored block boundaries, the same zlib
// header. Tiles of an existing map stay byte for byte what they were.
//
// Each pixel byte is copied once, from the view into the result (the
// checksums read it there while it is still in cache).
//
// Threads: any number of encodes may run at once.
#pragma once

#include <string>

#include "imaging/raster.h"
#include "util/result.h"

namespace velto::imaging {

// 8-bit RGB when every pixel is opaque, RGBA otherwise, as EncodePng.
// Fails on an empty view ("png: invalid image size WxH") or when memory
// runs out.
Result<std::string> EncodeStoredPng(const ConstRasterView& image);

}  // namespace velto::imaging
