// How a map's tiles are encoded: one function that turns a drawn tile into
// the bytes the tile sink stores, used by final cutting and by anything
// that needs to know what a tile of this map will be (the estimate).
//
// A tile whose pixels are all fully transparent is not encoded (it is not
// written, and never quantised). Otherwise its translucent colour is first quantised the way an
// 8-bit premultiplied canvas stores it (imaging::PremultipliedRoundTrip), so
// a tile does not depend on which path drew it, and then:
// - PNG: a PNG of RGB (all opaque) or RGBA pixels; with quantisation, a
//   palette PNG when the quantiser reaches its quality floor (a tile of at
//   most 256 colours always does: its palette is its own colours), the
//   plain PNG otherwise. The map's deflate form (imaging::PngDeflate) applies to both;
//   a palette tile's stored form is the zlib level kPaletteTileCompression
//   it has always had.
// - WebP: imaging::EncodeWebp at the map's quality (0 lossless); never
//   quantised.
// - JPEG: imaging::EncodeJpeg at the map's quality, a tile with pixels that
//   are not opaque laid over the map's background colour (the arithmetic is
//   in imaging/jpeg_encode.h); never quantised.
//
// Threads: any number of encodes may run at once.
#pragma once

#include <optional>
#include <string>

#include "imaging/jpeg_encode.h"
#include "imaging/png_encode.h"
#include "imaging/raster.h"
#include "logic/tile_sink.h"
#include "models/task_config.h"
#include "util/result.h"

namespace velto::logic {

// zlib level of palette tiles: pngquant's own at its fastest speed, which
// gives its file sizes; a higher level saves about a tenth of the bytes at
// twice the deflate time.
inline constexpr int kPaletteTileCompression = 1;

// The encoding settings of a map, read once per cut.
struct TileEncoding {
  std::string Format = models::kTilePng;  // models::kTilePng, kTileWebp, kTileJpeg
  bool Quantize = false;                  // PNG tiles only
  imaging::PngDeflate Deflate = imaging::PngDeflate::kStored;
  int WebpQuality = 0;
  int JpegQuality = 85;
  imaging::Rgb8 Background{255, 255, 255};

  // An unknown format is PNG, an unknown deflate form stored, a background
  // that is not RRGGBB white (the settings check refuses them at a save).
  static TileEncoding Of(const models::TaskConfig& settings);
  // The file extension of a tile: "png", "webp", "jpg".
  std::string Ext() const;
};

struct EncodedTile {
  std::string Bytes;
  TileKind Kind = TileKind::kPng;
};

class TileReuse;

// Encodes `canvas` (whose translucent pixels it rounds in place); nullopt
// for a fully transparent tile. A quantised tile is looked up in `reuse`
// (the cut's, tile_reuse.h) when one is given, and kept there once encoded.
// Fails with the encoder's or quantiser's error.
Result<std::optional<EncodedTile>> EncodeTile(const TileEncoding& encoding,
                                              const imaging::RasterView& canvas,
                                              TileReuse* reuse = nullptr);

}  // namespace velto::logic
