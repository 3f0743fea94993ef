#include "imaging/raster.h"

#include <gtest/gtest.h>

#include <climits>

namespace velto::imaging {
namespace {

// Pixel (x, y) gets R = x, G = y, B = 7, A = 255.
Raster Numbered(int w, int h) {
  auto r = Raster::Create(w, h);
  EXPECT_TRUE(r.has_value());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = r->view().At(x, y);
      p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(y), p[2] = 7, p[3] = 255;
    }
  }
  return std::move(*r);
}

TEST(ImagingRaster, NewRasterIsTransparentAndSizeGuarded) {
  auto r = Raster::Create(3, 2);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->stride(), 12);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(r->pixels()[i], 0);
  EXPECT_FALSE(HasVisiblePixel(r->view()));
  EXPECT_FALSE(IsOpaque(r->view()));

  // A lying header's size, an int overflow and a negative size fail as
  // values; none throws or aborts.
  auto huge = Raster::Create(99999, 99999);
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().message(), "image too large: 99999x99999");
  EXPECT_FALSE(Raster::Create(INT_MAX, INT_MAX).has_value());
  EXPECT_FALSE(Raster::Create(-1, 5).has_value());
  EXPECT_TRUE(Raster::Create(0, 5).has_value());
  EXPECT_TRUE(CheckRasterSize(30000, 30000).has_value());
}

TEST(ImagingRaster, SubViewsAddressTheSamePixelsAndClip) {
  Raster r = Numbered(10, 8);
  RasterView v = r.Sub(2, 3, 6, 8);
  EXPECT_EQ(v.width(), 4);
  EXPECT_EQ(v.height(), 5);
  EXPECT_EQ(v.At(0, 0)[0], 2);
  EXPECT_EQ(v.At(0, 0)[1], 3);
  EXPECT_EQ(v.At(3, 4)[0], 5);
  EXPECT_EQ(v.At(3, 4)[1], 7);
  v.At(1, 1)[2] = 99;  // writes through to the raster
  EXPECT_EQ(r.view().At(3, 4)[2], 99);

  ConstRasterView nested = ConstRasterView(v).Sub(1, 1, 100, 100);  // clipped to the view
  EXPECT_EQ(nested.width(), 3);
  EXPECT_EQ(nested.height(), 4);
  EXPECT_EQ(nested.At(0, 0)[0], 3);
  EXPECT_TRUE(r.Sub(5, 5, 5, 9).empty());
  EXPECT_TRUE(r.Sub(20, 0, 30, 8).empty());
}

TEST(ImagingRaster, DrawSrcReplacesAndClips) {
  struct Case {
    const char* name;
    int dx, dy;
    int firstX, first_y;  // canvas pixel that receives source (0, 0) or the clipped corner
    int srcX, srcY;      // source pixel expected there
    int copied;            // canvas pixels with alpha 255 afterwards
  } cases[] = {
      {"inside", 1, 2, 1, 2, 0, 0, 4 * 3},
      {"right and bottom edges", 4, 4, 4, 4, 0, 0, 2 * 2},
      {"negative offset", -2, -1, 0, 0, 2, 1, 2 * 2},
      {"fully outside", 6, 0, 0, 0, -1, -1, 0},
  };
  for (const auto& c : cases) {
    auto canvas = Raster::Create(6, 6);
    ASSERT_TRUE(canvas.has_value());
    // Translucent colour in the canvas must be replaced, not blended.
    for (int i = 0; i < 36; ++i) canvas->pixels()[i * 4 + 0] = 50, canvas->pixels()[i * 4 + 3] = 0;
    Raster src = Numbered(4, 3);
    DrawSrc(canvas->view(), c.dx, c.dy, src.view());
    int opaque = 0;
    for (int i = 0; i < 36; ++i) opaque += canvas->pixels()[i * 4 + 3] == 255;
    EXPECT_EQ(opaque, c.copied) << c.name;
    if (c.srcX >= 0) {
      const uint8_t* p = canvas->view().At(c.firstX, c.first_y);
      EXPECT_EQ(p[0], c.srcX) << c.name;
      EXPECT_EQ(p[1], c.srcY) << c.name;
    }
  }

  // Copying a view of a transparent-padded pre-tile: the canvas keeps its
  // zeros outside the copied rectangle.
  auto pretile = Raster::Create(5, 5);
  ASSERT_TRUE(pretile.has_value());
  Raster src = Numbered(3, 2);
  DrawSrc(pretile->view(), 0, 0, src.view());
  EXPECT_TRUE(HasVisiblePixel(pretile->view()));
  EXPECT_FALSE(IsOpaque(pretile->view()));
  EXPECT_TRUE(IsOpaque(pretile->Sub(0, 0, 3, 2)));
  EXPECT_FALSE(HasVisiblePixel(pretile->Sub(3, 0, 5, 5)));
  Clear(pretile->Sub(0, 0, 2, 2));
  EXPECT_EQ(pretile->view().At(1, 1)[3], 0);
  EXPECT_EQ(pretile->view().At(2, 1)[3], 255);

  auto copy = Raster::Clone(src.Sub(1, 0, 3, 2));
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->width(), 2);
  EXPECT_EQ(copy->view().At(0, 1)[0], 1);
  EXPECT_EQ(copy->view().At(0, 1)[1], 1);
}

TEST(ImagingRaster, PremultipliedRoundTripQuantisesTranslucentColour) {
  // (r, a) -> r after premultiplying to 8 bits and dividing back:
  // 200 at alpha 1 premultiplies to 0 and is lost; 200 at alpha 128
  // premultiplies to 100 and reads back as 199.
  struct Case {
    int r, a, expected;
  } cases[] = {
      {200, 255, 200}, {200, 0, 0}, {200, 1, 0}, {200, 128, 199}, {255, 128, 255},
      {1, 254, 0},     {77, 3, 0},  {77, 100, 76}, {254, 254, 254}, {10, 10, 0},
  };
  for (const auto& c : cases) {
    auto r = Raster::Create(1, 1);
    ASSERT_TRUE(r.has_value());
    uint8_t* p = r->pixels();
    p[0] = static_cast<uint8_t>(c.r), p[1] = 9, p[2] = 0, p[3] = static_cast<uint8_t>(c.a);
    PremultipliedRoundTrip(r->view());
    EXPECT_EQ(p[0], c.expected) << c.r << "," << c.a;
    EXPECT_EQ(p[3], c.a);
  }
}

}  // namespace
}  // namespace velto::imaging
