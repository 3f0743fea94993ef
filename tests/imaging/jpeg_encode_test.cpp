#include "imaging/jpeg_encode.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "imaging/image_decode.h"

namespace velto::imaging {
namespace {

TEST(JpegEncodeTest, RoundTripIsCloseAndRepeatable) {
  Raster src = *Raster::Create(67, 45);  // sides not multiples of the 16-pixel blocks
  for (int y = 0; y < src.height(); ++y)
    for (int x = 0; x < src.width(); ++x) {
      uint8_t* p = src.view().At(x, y);
      p[0] = static_cast<uint8_t>(x * 3);
      p[1] = static_cast<uint8_t>(y * 5);
      p[2] = 120;
      p[3] = 255;
    }
  auto a = EncodeJpeg(src.view(), 95);
  ASSERT_TRUE(a) << a.error().message();
  auto b = EncodeJpeg(src.view(), 95);
  ASSERT_TRUE(b);
  EXPECT_EQ(*a, *b);
  auto decoded = DecodeImageBytes(*a);
  ASSERT_TRUE(decoded) << decoded.error().message();
  ASSERT_EQ(decoded->width(), 67);
  ASSERT_EQ(decoded->height(), 45);
  int worst = 0;
  for (int y = 0; y < 45; ++y)
    for (int x = 0; x < 67; ++x)
      for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(decoded->view().At(x, y)[c] - src.view().At(x, y)[c]));
  EXPECT_LE(worst, 8);
  // Lower quality, smaller file.
  auto low = EncodeJpeg(src.view(), 30);
  ASSERT_TRUE(low);
  EXPECT_LT(low->size(), a->size());
}

// Pixels that are not opaque are laid over the background by the stated
// arithmetic before encoding; opaque pixels are encoded as they are.
TEST(JpegEncodeTest, TranslucentPixelsAreLaidOverTheBackground) {
  const Rgb8 background{0x33, 0x66, 0x99};
  Raster src = *Raster::Create(64, 48);
  Raster over = *Raster::Create(64, 48);  // the image laid over the background
  for (int y = 0; y < src.height(); ++y)
    for (int x = 0; x < src.width(); ++x) {
      uint8_t* p = src.view().At(x, y);
      p[0] = static_cast<uint8_t>(x * 4);
      p[1] = static_cast<uint8_t>(200 - y * 2);
      p[2] = 30;
      p[3] = static_cast<uint8_t>(y < 16 ? 255 : y < 32 ? 0 : x * 4);
      const uint8_t bg[3] = {background.R, background.G, background.B};
      for (int c = 0; c < 3; ++c) over.view().At(x, y)[c] = static_cast<uint8_t>((p[c] * p[3] + bg[c] * (255 - p[3]) + 127) / 255);
      over.view().At(x, y)[3] = 255;
    }
  auto laid = EncodeJpeg(src.view(), 90, background);
  ASSERT_TRUE(laid) << laid.error().message();
  // The same bytes as the composite encoded plainly.
  EXPECT_EQ(*laid, *EncodeJpeg(over.view(), 90));
  EXPECT_NE(*laid, *EncodeJpeg(src.view(), 90));
  auto decoded = DecodeImageBytes(*laid);
  ASSERT_TRUE(decoded);
  // Fully transparent rows come back as the background.
  EXPECT_NEAR(decoded->view().At(20, 24)[0], 0x33, 3);
  EXPECT_NEAR(decoded->view().At(20, 24)[2], 0x99, 3);
  // An opaque image is unaffected by a background.
  Raster opaque = *Raster::Create(16, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) opaque.view().At(x, y)[0] = uint8_t(x * 16), opaque.view().At(x, y)[3] = 255;
  EXPECT_EQ(*EncodeJpeg(opaque.view(), 85, background), *EncodeJpeg(opaque.view(), 85));
}

TEST(JpegEncodeTest, EmptyImageFails) {
  auto r = EncodeJpeg(ConstRasterView());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "jpeg: empty image");
  EXPECT_FALSE(EncodeJpeg(ConstRasterView(), 85, Rgb8{}));
}

}  // namespace
}  // namespace velto::imaging
