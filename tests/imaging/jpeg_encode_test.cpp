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

TEST(JpegEncodeTest, EmptyImageFails) {
  auto r = EncodeJpeg(ConstRasterView());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "jpeg: empty image");
}

}  // namespace
}  // namespace velto::imaging
