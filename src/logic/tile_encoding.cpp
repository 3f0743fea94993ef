#include "logic/tile_encoding.h"

#include <utility>

#include "imaging/png_encode.h"
#include "imaging/quantize.h"
#include "imaging/webp_encode.h"

namespace velto::logic {

TileEncoding TileEncoding::Of(const models::TaskConfig& settings) {
  TileEncoding e;
  e.Format = settings.TileFormat == models::kTileWebp ? models::kTileWebp : models::kTilePng;
  e.Quantize = settings.Compress && e.Format == models::kTilePng;
  e.WebpQuality = static_cast<int>(settings.WebpQuality);
  return e;
}

std::string TileEncoding::Ext() const { return Format == models::kTileWebp ? "webp" : "png"; }

Result<std::optional<EncodedTile>> EncodeTile(const TileEncoding& encoding,
                                              const imaging::RasterView& canvas) {
  if (!imaging::HasVisiblePixel(canvas)) return std::optional<EncodedTile>();
  imaging::PremultipliedRoundTrip(canvas);
  EncodedTile out;
  Result<std::string> encoded;
  if (encoding.Format == models::kTileWebp) {
    encoded = imaging::EncodeWebp(canvas, encoding.WebpQuality);
    out.Kind = TileKind::kWebp;
  } else {
    if (encoding.Quantize) {
      auto quantized = imaging::QuantizeImage(canvas);
      if (!quantized) return Fail(quantized.error());
      if (quantized->has_value()) {
        encoded = imaging::EncodePalettePng(**quantized, kPaletteTileCompression);
        out.Kind = TileKind::kPalettePng;
      }
    }
    if (out.Kind == TileKind::kPng) encoded = imaging::EncodePng(canvas, imaging::kPngNoCompression);
  }
  if (!encoded) return Fail(encoded.error());
  out.Bytes = std::move(*encoded);
  return std::optional<EncodedTile>(std::move(out));
}

}  // namespace velto::logic
