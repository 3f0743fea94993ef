// A map's tile encoding: the PNG deflate forms give the same pixels (plain
// and quantised tiles), stored keeps the bytes tiles have always had, and a
// JPEG tile is the tile laid over the map's background.
#include "logic/tile_encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "imaging/image_decode.h"
#include "imaging/png_encode.h"
#include "imaging/quantize.h"
#include "logic/tile_reuse.h"

namespace velto::logic {
namespace {

// A 256-px tile: gradients with some texture; alpha from `alpha`.
imaging::Raster Tile(int (*alpha)(int x, int y)) {
  imaging::Raster r = *imaging::Raster::Create(256, 256);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      uint8_t* p = r.view().At(x, y);
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(128 + 100 * std::sin((x + y) / 23.0));
      p[2] = static_cast<uint8_t>((x / 32 + y / 32) % 2 ? 200 : 40);
      p[3] = static_cast<uint8_t>(alpha(x, y));
    }
  return r;
}

int Opaque(int, int) { return 255; }
// Transparent on the left, translucent in the middle, opaque on the right.
int Edge(int x, int) { return x < 64 ? 0 : x < 160 ? x : 255; }
// Few colours, so the quantiser reaches its floor.
int Steps(int x, int y) { return (x / 64 + y / 64) % 2 ? 255 : 128; }

std::vector<uint8_t> Decoded(const std::string& bytes) {
  auto image = imaging::DecodeImageBytes(bytes);
  EXPECT_TRUE(image) << (image ? "" : image.error().message());
  std::vector<uint8_t> out;
  if (!image) return out;
  for (int y = 0; y < image->height(); ++y)
    out.insert(out.end(), image->view().Row(y), image->view().Row(y) + image->width() * 4);
  return out;
}

models::TaskConfig Settings(const char* format, const char* deflate, bool compress) {
  models::TaskConfig s;
  s.TileFormat = format;
  s.PngDeflate = deflate;
  s.Compress = compress;
  return s;
}

TEST(TileEncodingTest, DeflateFormsGiveThePixelsOfTheStoredTile) {
  struct Case {
    const char* what;
    int (*alpha)(int, int);
    bool compress;
    TileKind kind;
  } cases[] = {
      {"rgb", Opaque, false, TileKind::kPng},
      {"rgba", Edge, false, TileKind::kPng},
      {"palette", Steps, true, TileKind::kPalettePng},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> stored;
    for (const char* form : {models::kDeflateStored, models::kDeflateFast, models::kDeflateSmallest}) {
      SCOPED_TRACE(form);
      imaging::Raster tile = Tile(c.alpha);
      const TileEncoding encoding = TileEncoding::Of(Settings(models::kTilePng, form, c.compress));
      EXPECT_EQ(encoding.Ext(), "png");
      auto encoded = EncodeTile(encoding, tile.view());
      ASSERT_TRUE(encoded) << encoded.error().message();
      ASSERT_TRUE(encoded->has_value());
      EXPECT_EQ((*encoded)->Kind, c.kind);
      const std::vector<uint8_t> pixels = Decoded((*encoded)->Bytes);
      if (form == std::string(models::kDeflateStored)) {
        stored = pixels;
        // The bytes stored tiles have always had: stored deflate, or for a
        // palette tile zlib at kPaletteTileCompression.
        Result<std::string> before;
        if (c.compress) {
          auto q = imaging::QuantizeImage(tile.view());
          ASSERT_TRUE(q && q->has_value());
          before = imaging::EncodePalettePng(**q, kPaletteTileCompression);
        } else {
          before = imaging::EncodePng(tile.view(), imaging::kPngNoCompression);
        }
        ASSERT_TRUE(before);
        EXPECT_EQ((*encoded)->Bytes, *before);
      } else {
        EXPECT_EQ(pixels, stored);
      }
    }
  }
}

// A compressed cut encodes a tile whose pixels it has already seen once:
// the second time it is the kept result, the same bytes. A tile of one
// colour is its own palette, decoding to its pixels exactly. A tile too
// large to keep is encoded again, to the same bytes; a fully transparent
// tile is neither encoded nor kept.
TEST(TileEncodingTest, RepeatedTilesAreEncodedOnce) {
  const TileEncoding encoding =
      TileEncoding::Of(Settings(models::kTilePng, models::kDeflateStored, true));
  TileReuse reuse;
  auto sea = [] {
    imaging::Raster r = *imaging::Raster::Create(256, 256);
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        uint8_t* p = r.view().At(x, y);
        p[0] = 170, p[1] = 211, p[2] = 223, p[3] = 255;
      }
    return r;
  };
  imaging::Raster first = sea();
  auto once = EncodeTile(encoding, first.view(), &reuse);
  ASSERT_TRUE(once && once->has_value());
  EXPECT_EQ((*once)->Kind, TileKind::kPalettePng);
  EXPECT_EQ(reuse.Reused(), 0);
  imaging::Raster second = sea();
  auto twice = EncodeTile(encoding, second.view(), &reuse);
  ASSERT_TRUE(twice && twice->has_value());
  EXPECT_EQ(reuse.Reused(), 1);
  EXPECT_EQ((*twice)->Bytes, (*once)->Bytes);
  EXPECT_EQ((*twice)->Kind, TileKind::kPalettePng);
  const std::vector<uint8_t> pixels = Decoded((*twice)->Bytes);
  ASSERT_EQ(pixels.size(), 256u * 256u * 4u);
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), first.pixels()));

  imaging::Raster busy = Tile(Opaque);
  auto big = EncodeTile(encoding, busy.view(), &reuse);
  ASSERT_TRUE(big && big->has_value());
  EXPECT_GT((*big)->Bytes.size(), kReusedTileBytes);
  imaging::Raster busyAgain = Tile(Opaque);
  auto bigAgain = EncodeTile(encoding, busyAgain.view(), &reuse);
  ASSERT_TRUE(bigAgain && bigAgain->has_value());
  EXPECT_EQ((*bigAgain)->Bytes, (*big)->Bytes);
  EXPECT_EQ(reuse.Reused(), 1);

  for (int n = 0; n < 2; ++n) {
    imaging::Raster clear = *imaging::Raster::Create(256, 256);
    auto none = EncodeTile(encoding, clear.view(), &reuse);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
  }
  EXPECT_EQ(reuse.Reused(), 1);
}

// A JPEG tile of a tile with transparent and translucent pixels decodes
// within 30 dB PSNR of the tile laid over the background (in practice
// about 40 dB at quality 85), the transparent part as the background.
TEST(TileEncodingTest, JpegTilesAreLaidOverTheBackground) {
  models::TaskConfig settings = Settings(models::kTileJpeg, models::kDeflateStored, true);
  settings.JpegQuality = 85;
  settings.Background = "3366cc";
  const TileEncoding encoding = TileEncoding::Of(settings);
  EXPECT_EQ(encoding.Ext(), "jpg");
  EXPECT_FALSE(encoding.Quantize);
  imaging::Raster tile = Tile(Edge);
  auto encoded = EncodeTile(encoding, tile.view());
  ASSERT_TRUE(encoded) << encoded.error().message();
  ASSERT_TRUE(encoded->has_value());
  EXPECT_EQ((*encoded)->Kind, TileKind::kJpeg);
  EXPECT_TRUE((*encoded)->Bytes.starts_with("\xFF\xD8\xFF"));
  const std::vector<uint8_t> got = Decoded((*encoded)->Bytes);
  ASSERT_EQ(got.size(), 256u * 256u * 4u);
  // The canvas holds the rounded pixels the tile was made of.
  const int bg[3] = {0x33, 0x66, 0xcc};
  double squares = 0;
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      const uint8_t* p = tile.view().At(x, y);
      const uint8_t* q = got.data() + (size_t(y) * 256 + x) * 4;
      EXPECT_EQ(q[3], 255);
      for (int c = 0; c < 3; ++c) {
        const int want = (p[c] * p[3] + bg[c] * (255 - p[3]) + 127) / 255;
        squares += double(q[c] - want) * (q[c] - want);
      }
    }
  const double mse = squares / (256.0 * 256.0 * 3.0);
  const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9));
  EXPECT_GT(psnr, 30.0);
  EXPECT_NEAR(got[(size_t(10) * 256 + 10) * 4 + 2], 0xcc, 3);

  // A background that is not RRGGBB is white; an unknown format PNG.
  settings.Background = "#fff";
  const TileEncoding white = TileEncoding::Of(settings);
  EXPECT_EQ(white.Background.R, 255);
  EXPECT_EQ(white.Background.B, 255);
  EXPECT_EQ(TileEncoding::Of(Settings("gif", "", false)).Ext(), "png");
}

}  // namespace
}  // namespace velto::logic
