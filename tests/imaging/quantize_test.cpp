#include "imaging/quantize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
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

// A photo-like tile: smooth terrain from a few octaves of value noise,
// grain on every pixel and two roads; with `edge`, the left part fades out
// to fully transparent, as the mosaic's edge does.
Raster Terrain(int side, uint32_t seed, bool edge) {
  std::mt19937 random(seed);
  auto grid = [&](int cells) {
    std::vector<double> g(size_t(cells + 1) * (cells + 1));
    for (double& v : g) v = std::uniform_real_distribution<double>(0, 1)(random);
    return g;
  };
  const int cells[3] = {3, 9, 27};
  std::vector<double> grids[3] = {grid(3), grid(9), grid(27)};
  auto noise = [&](int o, double x, double y) {
    const int n = cells[o];
    const double gx = x * n, gy = y * n;
    const int ix = std::min(int(gx), n - 1), iy = std::min(int(gy), n - 1);
    const double fx = gx - ix, fy = gy - iy;
    auto at = [&](int i, int j) { return grids[o][size_t(j) * (n + 1) + i]; };
    return (at(ix, iy) * (1 - fx) + at(ix + 1, iy) * fx) * (1 - fy) +
           (at(ix, iy + 1) * (1 - fx) + at(ix + 1, iy + 1) * fx) * fy;
  };
  std::normal_distribution<double> grain(0, 4);
  return Picture(side, [&](int x, int y, uint8_t* p) {
    const double u = double(x) / side, v = double(y) / side;
    const double h = 0.55 * noise(0, u, v) + 0.3 * noise(1, u, v) + 0.15 * noise(2, u, v);
    double rgb[3] = {60 + 120 * h, 90 + 110 * (1 - h) * h * 3, 40 + 60 * h};
    if (h < 0.35) rgb[0] = 40, rgb[1] = 80 + 60 * h, rgb[2] = 140 + 150 * h;  // water
    if (std::abs(y - (x * 0.6 + side * 0.2)) < 2.5 || std::abs(x - side * 0.7) < 2)  // roads
      rgb[0] = rgb[1] = rgb[2] = 200;
    for (int c = 0; c < 3; ++c) p[c] = uint8_t(std::clamp(rgb[c] + grain(random), 0.0, 255.0));
    p[3] = 255;
    if (edge && x < side / 3) p[3] = uint8_t(std::max(0, x * 3 * 255 / side - 40));
    if (p[3] == 0) p[0] = p[1] = p[2] = 0;
  });
}

// PSNR of premultiplied RGBA (what a pixel adds over any background, and
// its alpha): for opaque pixels plain RGB(A) PSNR.
double PremultipliedPsnr(ConstRasterView a, ConstRasterView b) {
  double squares = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const uint8_t* p = a.At(x, y);
      const uint8_t* q = b.At(x, y);
      for (int c = 0; c < 4; ++c) {
        const double u = c == 3 ? p[3] : p[c] * p[3] / 255.0;
        const double v = c == 3 ? q[3] : q[c] * q[3] / 255.0;
        squares += (u - v) * (u - v);
      }
    }
  const double mse = squares / (double(a.width()) * a.height() * 4);
  return 10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-12));
}

// A photo-like tile, opaque or at the mosaic's edge, maps onto the
// library's palette at least as faithfully as the library's own remap
// does (which refines the palette as it goes).
TEST(QuantizeTest, PhotoLikeTilesAreAtLeastAsCloseAsTheLibrarysRemap) {
  for (bool edge : {false, true}) {
    for (uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(std::to_string(seed) + (edge ? " edge" : ""));
      const Raster tile = Terrain(256, seed, edge);
      auto ours = QuantizeImage(tile.view());
      auto library = QuantizeImage(tile.view(), {.LibraryRemap = true});
      ASSERT_TRUE(ours && library);
      ASSERT_TRUE(ours->has_value() && library->has_value());
      EXPECT_GT((*ours)->Palette.size(), 64u);
      auto decode = [](const PaletteImage& image) {
        auto png = EncodePalettePng(image);
        EXPECT_TRUE(png);
        auto decoded = DecodeImageBytes(png ? *png : std::string());
        EXPECT_TRUE(decoded);
        return decoded ? std::move(*decoded) : Raster();
      };
      const Raster mine = decode(**ours);
      const Raster theirs = decode(**library);
      const double psnr = PremultipliedPsnr(tile.view(), mine.view());
      EXPECT_GE(psnr, PremultipliedPsnr(tile.view(), theirs.view()));
      EXPECT_GT(psnr, 30.0);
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
