/*
 * Turns a map's task settings into a TileEncoding and encodes each drawn tile with it. Of reads
 * the settings once per cut, and Ext names the tile file. EncodeTile skips fully transparent tiles
 * and rounds translucent pixels in place. For quantised PNGs it consults the cut's TileReuse cache
 * when one is passed, then picks the WebP, JPEG, palette PNG or plain PNG encoder.
 */
#include "logic/tile_encoding.h"

#include <utility>

#include "imaging/quantize.h"
#include "imaging/webp_encode.h"
#include "logic/tile_reuse.h"

namespace velto::logic {

namespace {

// Value of one hex digit in either case; -1 for any other character, which makes ParseRgb refuse
// the whole string.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accepts exactly six hex digits as RRGGBB, e.g. "1A2b3C" gives {26, 43, 60}; a leading '#' or any
// other length gives nullopt.
std::optional<imaging::Rgb8> ParseRgb(const std::string& text) {
  if (text.size() != 6) return std::nullopt;
  uint8_t channel[3];
  for (size_t i = 0; i < 3; ++i) {
    const int hi = HexDigit(text[i * 2]), lo = HexDigit(text[i * 2 + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    channel[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return imaging::Rgb8{channel[0], channel[1], channel[2]};
}

}  // namespace

TileEncoding TileEncoding::Of(const models::TaskConfig& settings) {
  TileEncoding e;
  if (settings.TileFormat == models::kTileWebp || settings.TileFormat == models::kTileJpeg)
    e.Format = settings.TileFormat;
  // Compress only matters for PNG, so a WebP or JPEG map with Compress set is never quantised.
  e.Quantize = settings.Compress && e.Format == models::kTilePng;
  // Any other deflate setting leaves the default kStored.
  if (settings.PngDeflate == models::kDeflateFast) e.Deflate = imaging::PngDeflate::kFast;
  if (settings.PngDeflate == models::kDeflateSmallest) e.Deflate = imaging::PngDeflate::kSmallest;
  e.WebpQuality = static_cast<int>(settings.WebpQuality);
  e.JpegQuality = static_cast<int>(settings.JpegQuality);
  // A background that does not parse falls back to white.
  e.Background = ParseRgb(settings.Background).value_or(imaging::Rgb8{255, 255, 255});
  return e;
}

std::string TileEncoding::Ext() const {
  if (Format == models::kTileWebp) return "webp";
  if (Format == models::kTileJpeg) return "jpg";
  return "png";
}

Result<std::optional<EncodedTile>> EncodeTile(const TileEncoding& encoding,
                                              const imaging::RasterView& canvas,
                                              TileReuse* reuse) {
  if (!imaging::HasVisiblePixel(canvas)) return std::optional<EncodedTile>();
  // Rounding comes before the digest, so the reuse key is taken over the rounded pixels that are
  // actually encoded.
  imaging::PremultipliedRoundTrip(canvas);
  // Only quantised tiles are worth a digest: the other encodings cost
  // about what the digest does.
  std::optional<archive::ContentDigest> key;
  if (reuse != nullptr && encoding.Format == models::kTilePng && encoding.Quantize) {
    key = TileReuse::KeyOf(canvas);
    if (auto kept = reuse->Find(*key)) return std::optional<EncodedTile>(std::move(*kept));
  }
  EncodedTile out;
  Result<std::string> encoded;
  if (encoding.Format == models::kTileWebp) {
    encoded = imaging::EncodeWebp(canvas, encoding.WebpQuality);
    out.Kind = TileKind::kWebp;
  } else if (encoding.Format == models::kTileJpeg) {
    encoded = imaging::EncodeJpeg(canvas, encoding.JpegQuality, encoding.Background);
    out.Kind = TileKind::kJpeg;
  } else {
    if (encoding.Quantize) {
      auto quantized = imaging::QuantizeImage(canvas);
      if (!quantized) return Fail(quantized.error());
      // The quantiser can succeed without giving a palette when its quality floor is not reached;
      // Kind then stays kPng, and the plain PNG encode below runs.
      if (quantized->has_value()) {
        // For palette tiles the stored form becomes the fixed zlib level kPaletteTileCompression;
        // the fast and smallest forms pass through.
        encoded = encoding.Deflate == imaging::PngDeflate::kStored
                      ? imaging::EncodePalettePng(**quantized, kPaletteTileCompression)
                      : imaging::EncodePalettePng(**quantized, encoding.Deflate);
        out.Kind = TileKind::kPalettePng;
      }
    }
    if (out.Kind == TileKind::kPng) encoded = imaging::EncodePng(canvas, encoding.Deflate);
  }
  if (!encoded) return Fail(encoded.error());
  out.Bytes = std::move(*encoded);
  // A key exists only when a reuse cache was given and the tile is a quantised PNG; Keep may still
  // refuse it by size or budget.
  if (key) reuse->Keep(*key, out);
  return std::optional<EncodedTile>(std::move(out));
}

}  // namespace velto::logic
