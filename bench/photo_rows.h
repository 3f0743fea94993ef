// Photo-like mosaic content for the benchmark: terrain seen from the air.
//
// Rolling ground from several octaves of value noise, shaded by its slope,
// coloured by height (water, fields in parcels of their own tint, forest,
// rock), crossed by roads of a few directions and widths, with per-pixel
// sensor noise on top. Written as RGB PNG at zlib level 6 with libpng's
// adaptive filters, pieces of it compress to roughly two thirds of their
// raw size, as aerial and scanned imagery does; the plain synthetic
// content compresses far better and so flatters decoding.
//
// A pure function of the mosaic pixel, so neighbouring pieces continue each
// other and every run makes the same mosaic.
#pragma once

#include <cstdint>

namespace velto::bench {

// A 32-bit integer hash (a full-avalanche mix): the generated contents'
// noise and cell colours.
uint32_t Mix(uint32_t h);

// Fills `count` RGB pixels of mosaic row `y`, starting at mosaic column
// `x0`. Any number of threads may call it at once.
void FillPhotoRow(uint8_t* out, int64_t x0, int64_t y, int64_t count);

}  // namespace velto::bench
