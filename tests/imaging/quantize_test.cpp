#include "imaging/quantize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "imaging/image_decode.h"
#include "imaging/png_encode.h"

namespace velto::imaging {
namespace {

namespace fs = std::filesystem;

Raster Picture(int side, const std::function<void(int, int, uint8_t*)>& paint) {
  Raster r = *Raster::Create(side, side);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) paint(x, y, r.view().At(x, y));
  return r;
}

// The chunk types of a PNG file, in order.
std::vector<std::string> Chunks(const std::string& png) {
  std::vector<std::string> out;
  for (size_t at = 8; at + 8 <= png.size();) {
    const uint32_t len = (uint8_t(png[at]) << 24) | (uint8_t(png[at + 1]) << 16) |
                         (uint8_t(png[at + 2]) << 8) | uint8_t(png[at + 3]);
    out.push_back(png.substr(at + 4, 4));
    at += 12 + len;
  }
  return out;
}

// The largest difference of one premultiplied component.
int WorstDeviation(ConstRasterView a, ConstRasterView b) {
  int worst = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const uint8_t* p = a.At(x, y);
      const uint8_t* q = b.At(x, y);
      for (int c = 0; c < 4; ++c) {
        const int u = c == 3 ? p[3] : p[c] * p[3] / 255;
        const int v = c == 3 ? q[3] : q[c] * q[3] / 255;
        worst = std::max(worst, std::abs(u - v));
      }
    }
  return worst;
}

// What a quantised tile becomes: a palette PNG of the smallest bit depth,
// with tRNS exactly when something is not opaque, no other chunks, pixels
// close to the original (exact for few colours) and the same bytes every
// time (a resumed cut writes what an uninterrupted one writes).
TEST(QuantizeTest, TilesBecomePalettePngsCloseToTheirPixels) {
  struct Case {
    const char* what;
    Raster image;
    int depth;
    bool trns;
    int worst;
  };
  Case cases[] = {
      {"four opaque colours",
       Picture(64,
               [](int x, int y, uint8_t* p) {
                 p[0] = x < 32 ? 200 : 10;
                 p[1] = y < 32 ? 150 : 40;
                 p[2] = 90;
                 p[3] = 255;
               }),
       2, false, 1},
      {"translucent steps",
       Picture(256,
               [](int x, int y, uint8_t* p) {
                 p[0] = static_cast<uint8_t>(x / 32 * 32);
                 p[1] = static_cast<uint8_t>(y / 32 * 32);
                 p[2] = static_cast<uint8_t>((x + y) / 64 * 32);
                 p[3] = x < 16 ? 0 : (y < 64 ? 128 : 255);
               }),
       8, true, 24},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto q = QuantizeImage(c.image.view());
    ASSERT_TRUE(q) << q.error().message();
    ASSERT_TRUE(q->has_value());
    const PaletteImage& palette = **q;
    EXPECT_LE(palette.Palette.size(), 256u);
    auto png = EncodePalettePng(palette);
    ASSERT_TRUE(png) << png.error().message();
    EXPECT_EQ(png->at(24), c.depth);
    EXPECT_EQ(png->at(25), 3);
    const std::vector<std::string> want =
        c.trns ? std::vector<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}
               : std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"};
    EXPECT_EQ(Chunks(*png), want);
    auto decoded = DecodeImageBytes(*png);
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_LE(WorstDeviation(c.image.view(), decoded->view()), c.worst);

    auto again = QuantizeImage(c.image.view());
    ASSERT_TRUE(again && again->has_value());
    auto png2 = EncodePalettePng(**again);
    ASSERT_TRUE(png2);
    EXPECT_EQ(*png2, *png);
  }
}

// Every deflate form of a palette image, at every bit depth, with and
// without transparent colours, decodes to the pixels of the level form
// (stored: its bytes at level 0) and keeps the chunks and depth it has.
TEST(QuantizeTest, PaletteDeflateFormsDecodeToTheSamePixels) {
  struct Case {
    const char* what;
    int colours;
    int alphaOf0;
    int w, h;
  } cases[] = {
      {"2 colours, odd width", 2, 255, 13, 7},
      {"4 colours, transparent", 4, 0, 64, 64},
      {"16 colours, translucent", 16, 100, 33, 5},
      {"256 colours", 256, 255, 256, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PaletteImage image;
    image.Width = c.w;
    image.Height = c.h;
    for (int i = 0; i < c.colours; ++i)
      image.Palette.push_back({uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 13), uint8_t(i == 0 ? c.alphaOf0 : 255)});
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) image.Indices.push_back(uint8_t((x / 3 + y * 5) % c.colours));
    auto reference = EncodePalettePng(image);
    ASSERT_TRUE(reference) << reference.error().message();
    auto want = DecodeImageBytes(*reference);
    ASSERT_TRUE(want) << want.error().message();
    for (PngDeflate form : {PngDeflate::kStored, PngDeflate::kFast, PngDeflate::kSmallest}) {
      SCOPED_TRACE(int(form));
      auto png = EncodePalettePng(image, form);
      ASSERT_TRUE(png) << png.error().message();
      if (form == PngDeflate::kStored) {
        EXPECT_EQ(*png, *EncodePalettePng(image, kPngNoCompression));
      }
      // The same chunks, however many IDATs.
      auto kinds = [](std::vector<std::string> chunks) {
        chunks.erase(std::unique(chunks.begin(), chunks.end()), chunks.end());
        return chunks;
      };
      EXPECT_EQ(kinds(Chunks(*png)), kinds(Chunks(*reference)));
      EXPECT_EQ(png->at(24), reference->at(24));  // bit depth
      auto got = DecodeImageBytes(*png);
      ASSERT_TRUE(got) << got.error().message();
      for (int y = 0; y < c.h; ++y)
        ASSERT_EQ(std::memcmp(got->view().Row(y), want->view().Row(y), size_t(c.w) * 4), 0) << "row " << y;
    }
  }
}

// Noise holds far more colours than a palette can at the quality floor:
// the image is left to its caller to write as it is.
TEST(QuantizeTest, NoiseCannotReachTheQualityFloor) {
  uint32_t state = 12345;
  Raster noise = Picture(256, [&](int, int, uint8_t* p) {
    for (int c = 0; c < 3; ++c) {
      state = state * 1664525u + 1013904223u;
      p[c] = static_cast<uint8_t>(state >> 24);
    }
    p[3] = 255;
  });
  auto q = QuantizeImage(noise.view());
  ASSERT_TRUE(q) << q.error().message();
  EXPECT_FALSE(q->has_value());
  EXPECT_FALSE(QuantizeImage(ConstRasterView()));
}

// A palette image that does not hold together fails before any file is
// made.
TEST(QuantizeTest, BrokenPaletteImagesAreRefused) {
  PaletteImage good;
  good.Width = 2;
  good.Height = 1;
  good.Palette = {{1, 2, 3, 255}, {4, 5, 6, 0}};
  good.Indices = {0, 1};
  struct Case {
    const char* what;
    std::function<void(PaletteImage&)> spoil;
    std::string error;
  } cases[] = {
      {"index past the palette", [](PaletteImage& p) { p.Indices[1] = 2; },
       "png: palette index 2 out of range"},
      {"no colours", [](PaletteImage& p) { p.Palette.clear(); }, "png: invalid palette of 0 colours"},
      {"too many colours", [](PaletteImage& p) { p.Palette.resize(257); },
       "png: invalid palette of 257 colours"},
      {"indexes short of the size", [](PaletteImage& p) { p.Width = 3; },
       "png: palette image has 2 indexes for 3x1"},
  };
  const std::string path = (fs::path(::testing::TempDir()) / "broken-palette.png").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PaletteImage image = good;
    c.spoil(image);
    Status st = EncodePalettePngFile(path, image);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.error);
    EXPECT_FALSE(fs::exists(path));
    for (PngDeflate form : {PngDeflate::kFast, PngDeflate::kSmallest}) {
      auto png = EncodePalettePng(image, form);
      ASSERT_FALSE(png);
      EXPECT_EQ(png.error().message(), c.error);
    }
  }
  ASSERT_TRUE(EncodePalettePngFile(path, good));
  auto decoded = DecodeImageFile(path);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(decoded->view().At(1, 0)[3], 0);
  fs::remove(path);
}

}  // namespace
}  // namespace velto::imaging
