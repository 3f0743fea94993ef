// Mapping an RGBA image onto a palette, without dithering.
//
// Colours are compared by their 8-bit premultiplied form: R·A, G·A, B·A
// (each divided by 255 and rounded) and A. The distance is the plain sum of
// the four squared differences, so for a given palette each pixel gets the
// entry that adds the least squared error to what it shows over any
// background, and the PSNR of premultiplied RGBA is the highest the palette
// allows. For opaque pixels that is plain squared RGB error. Ties go to the
// lowest palette position, so the result depends only on the pixels and the
// palette.
//
// A tile has far fewer distinct colours than pixels: each distinct colour
// is searched once (an exact search over every entry, vectorised over the
// entries), then the pixels take their colour's entry.
//
// Threads: any number of calls may run at once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "imaging/png_encode.h"
#include "imaging/raster.h"

namespace velto::imaging {

// The distinct colours of an image (RGBA as stored, one uint32 each in
// memory order) and, for each pixel, the position of its colour in that
// list; colours in order of first appearance.
struct DistinctColours {
  std::vector<uint32_t> Colours;
  std::vector<uint32_t> PixelColour;  // width * height, rows packed
};

// The distinct colours of `image`, or nullopt as soon as there are more
// than `limit` (the pixels' list is then left incomplete).
std::optional<DistinctColours> CountColours(const ConstRasterView& image, size_t limit);

// The image as a palette image of exactly its own colours (lossless), or
// nullopt when it has more than 256. Colours that are not opaque come
// first, so the tRNS chunk is as short as it can be; otherwise in order of
// first appearance.
std::optional<PaletteImage> ExactPaletteImage(const ConstRasterView& image);

// The palette position (0 to palette.size() - 1) nearest to each colour of
// `colours`, by the distance above. `palette` holds 1 to 256 entries.
std::vector<uint8_t> NearestEntries(const std::vector<uint32_t>& colours,
                                    const std::vector<std::array<uint8_t, 4>>& palette);

// `image` mapped onto `palette` (1 to 256 entries).
PaletteImage RemapToPalette(const ConstRasterView& image,
                            std::vector<std::array<uint8_t, 4>> palette);

}  // namespace velto::imaging
