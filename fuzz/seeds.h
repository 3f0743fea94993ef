// The valid inputs mutation starts from, generated on the spot: PNGs of
// every colour type and bit depth, interlaced or not, with tRNS, metadata
// chunks and image data split over many IDAT chunks; JPEGs grey, YCbCr at
// several subsamplings, RGB, CMYK, baseline, progressive and arithmetic,
// with restart intervals; config.ini files as written and as hand-edited.
#pragma once

#include <string>
#include <vector>

#include "mutator.h"

namespace velto::fuzz {

std::vector<std::string> SeedsFor(Format format);

}  // namespace velto::fuzz
