// Image dimensions from the file header alone, format recognised by content
// (not by extension): PNG, JPEG, GIF, BMP and TIFF. Never decodes pixels.
#pragma once

#include <cstdint>
#include <string>

#include "util/result.h"

namespace velto::imaging {

enum class ImageFormat { kPng, kJpeg, kGif, kBmp, kTiff };

struct ImageHeader {
  ImageFormat format;
  int64_t width = 0;
  int64_t height = 0;
};

// Fails with the reason for an unknown format or a broken header.
Result<ImageHeader> ReadImageHeader(const std::string& path);

}  // namespace velto::imaging
