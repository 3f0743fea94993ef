// The directly written stored PNG against libpng's own level-0 output with
// the settings the program always gave it: the two must be the same bytes
// for every size, whichever way zlib would have cut the blocks (rows
// gathered in its window, rows long enough to be copied straight out,
// blocks and rows crossing IDAT chunk edges, the small window of a small
// image).
#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <random>
#include <string>

#include "imaging/png_encode.h"
#include "imaging/png_stored_encode.h"
#include "imaging/raster.h"

namespace velto::imaging {
namespace {

void AppendBytes(png_structp png, png_bytep data, size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), n);
}

// libpng and zlib at level 0 as png_encode.cpp drove them before the
// stored form was written directly: filter None, a 256 KiB compression
// buffer, the fourth byte dropped for an opaque image.
std::string LibpngStored(const ConstRasterView& image) {
  std::string out;
  const bool opaque = IsOpaque(image);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    ADD_FAILURE() << "libpng failed";
  } else {
    png_set_write_fn(png, &out, AppendBytes, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width()),
                 static_cast<png_uint_32>(image.height()), 8,
                 opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 0);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_buffer_size(png, 1 << 18);
    png_write_info(png, info);
    if (opaque) png_set_filler(png, 0, PNG_FILLER_AFTER);
    for (int y = 0; y < image.height(); ++y) png_write_row(png, const_cast<png_bytep>(image.Row(y)));
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  return out;
}

// Noise, opaque or with every alpha value.
Raster Noise(int width, int height, bool opaque, unsigned seed) {
  Raster r = *Raster::Create(width, height);
  std::mt19937 rng(seed);
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  for (size_t i = 0; i < bytes; ++i) {
    r.pixels()[i] = (opaque && i % 4 == 3) ? 255 : static_cast<uint8_t>(rng());
  }
  if (!opaque) r.pixels()[3] = 7;  // at least one pixel not opaque
  return r;
}

TEST(PngStoredEncodeTest, SameBytesAsLibpngForEverySize) {
  struct Size {
    int width, height;
    const char* why;
  };
  const Size sizes[] = {
      {1, 1, "one pixel: the smallest window"},
      {3, 1, "one short row"},
      {1, 300, "a column"},
      {7, 5, "odd sides"},
      {60, 60, "data just under 16 KiB: a reduced window"},
      {64, 64, "data just over 16 KiB: the full window"},
      {255, 255, "odd tile side"},
      {256, 256, "a tile"},
      {257, 257, "one past a tile"},
      {256, 300, "rows crossing block edges at shifting offsets"},
      {512, 512, "a 512 tile: several IDAT chunks"},
      {700, 411, "a block and a row crossing a chunk edge"},
      {8193, 9, "RGBA rows longer than the window: copied straight out"},
      {10923, 4, "RGB rows just over the window"},
      {17000, 7, "rows longer than a stored block"},
      {30000, 3, "rows longer than the pending buffer and a block"},
      {90000, 4, "rows longer than an IDAT chunk"},
  };
  unsigned seed = 1;
  for (const Size& s : sizes) {
    for (bool opaque : {true, false}) {
      const Raster image = Noise(s.width, s.height, opaque, seed++);
      auto ours = EncodeStoredPng(image.view());
      ASSERT_TRUE(ours.has_value()) << ours.error().message();
      EXPECT_TRUE(*ours == LibpngStored(image.view()))
          << s.width << "x" << s.height << (opaque ? " RGB" : " RGBA") << ": " << s.why;
    }
  }
}

TEST(PngStoredEncodeTest, ViewIntoLargerRasterAndPublicEntryPoints) {
  // A view whose rows are not packed: the stride of the raster it is in.
  const Raster big = Noise(300, 280, true, 99);
  const ConstRasterView view = big.view().Sub(13, 7, 13 + 256, 7 + 256);
  const std::string expected = LibpngStored(view);
  EXPECT_TRUE(*EncodeStoredPng(view) == expected);
  EXPECT_TRUE(*EncodePng(view, kPngNoCompression) == expected);
  EXPECT_TRUE(*EncodePng(view, PngDeflate::kStored) == expected);
}

TEST(PngStoredEncodeTest, EmptyViewFails) {
  auto empty = EncodeStoredPng(ConstRasterView());
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "png: invalid image size 0x0");
}

}  // namespace
}  // namespace velto::imaging
