// Mapping pixels onto a palette: the vectorised search finds the entry a
// plain search finds (ties to the lowest position), and an image of few
// colours keeps them all.
#include "imaging/palette_remap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "imaging/image_decode.h"
#include "imaging/png_encode.h"

namespace velto::imaging {
namespace {

int Pm(int c, int a) { return (c * a + 127) / 255; }

// The nearest entry by a plain search over the whole palette.
uint8_t PlainNearest(uint32_t colour, const std::vector<std::array<uint8_t, 4>>& palette) {
  uint8_t p[4];
  std::memcpy(p, &colour, 4);
  long best = -1;
  int at = 0;
  for (size_t i = 0; i < palette.size(); ++i) {
    const auto& q = palette[i];
    long d = 0;
    for (int c = 0; c < 3; ++c) {
      const long diff = Pm(p[c], p[3]) - Pm(q[c], q[3]);
      d += diff * diff;
    }
    d += long(p[3] - q[3]) * (p[3] - q[3]);
    if (best < 0 || d < best) {
      best = d;
      at = static_cast<int>(i);
    }
  }
  return static_cast<uint8_t>(at);
}

TEST(PaletteRemapTest, NearestEntryIsThePlainSearchs) {
  std::mt19937 random(7);
  struct Case {
    const char* what;
    int entries;
    bool translucent;
    bool duplicates;  // the palette holds some colours twice: ties
  } cases[] = {
      {"one entry", 1, false, false},      {"seven, translucent", 7, true, false},
      {"eight", 8, false, true},           {"nine, translucent", 9, true, true},
      {"200, translucent", 200, true, true}, {"256", 256, false, false},
      {"256, translucent", 256, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::array<uint8_t, 4>> palette;
    for (int i = 0; i < c.entries; ++i) {
      if (c.duplicates && i % 5 == 4) {
        palette.push_back(palette[random() % palette.size()]);
        continue;
      }
      const uint8_t a = c.translucent && i % 3 == 0 ? uint8_t(random() % 256) : 255;
      palette.push_back({uint8_t(random()), uint8_t(random()), uint8_t(random()), a});
    }
    std::vector<uint32_t> colours;
    for (int n = 0; n < 3000; ++n) {
      const uint8_t a = c.translucent && n % 4 == 0 ? uint8_t(random() % 256) : 255;
      uint8_t p[4] = {uint8_t(random()), uint8_t(random()), uint8_t(random()), a};
      // Some colours exactly on an entry, some halfway between two.
      if (n % 7 == 0) std::memcpy(p, palette[random() % palette.size()].data(), 4);
      uint32_t colour;
      std::memcpy(&colour, p, 4);
      colours.push_back(colour);
    }
    const std::vector<uint8_t> got = NearestEntries(colours, palette);
    ASSERT_EQ(got.size(), colours.size());
    for (size_t n = 0; n < colours.size(); ++n)
      ASSERT_EQ(int(got[n]), int(PlainNearest(colours[n], palette))) << "colour " << n;
  }
}

Raster Stripes(int colours, bool translucent) {
  Raster r = *Raster::Create(64, 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const int k = (x * 7 + y * 64) % colours;
      uint8_t* p = r.view().At(x, y);
      p[0] = uint8_t(k);
      p[1] = uint8_t(k * 3 + (k >> 8) * 50);
      p[2] = uint8_t(255 - k);
      p[3] = translucent && k % 4 == 0 ? 0 : 255;
      if (translucent && k % 4 == 2) p[3] = uint8_t(100 + k % 100);
      if (p[3] == 0) p[0] = p[1] = p[2] = 0;
    }
  return r;
}

// An image of up to 256 colours is a palette image of exactly them, the
// ones that are not opaque first; decoded, it is the image itself. One
// colour more and there is no exact palette.
TEST(PaletteRemapTest, FewColoursKeepTheirOwnPalette) {
  struct Case {
    int colours;
    bool translucent;
    bool exact;
  } cases[] = {{1, false, true}, {2, true, true}, {17, true, true}, {256, false, true},
               {256, true, true}, {257, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.colours) + (c.translucent ? " translucent" : ""));
    Raster image = Stripes(c.colours, c.translucent);
    auto exact = ExactPaletteImage(image.view());
    ASSERT_EQ(exact.has_value(), c.exact);
    if (!c.exact) continue;
    size_t opaque = 0;
    for (size_t i = 0; i < exact->Palette.size(); ++i) {
      if (exact->Palette[i][3] == 255) ++opaque;
      else EXPECT_EQ(opaque, 0u) << "a translucent entry after an opaque one";
    }
    auto png = EncodePalettePng(*exact);
    ASSERT_TRUE(png) << png.error().message();
    auto decoded = DecodeImageBytes(*png);
    ASSERT_TRUE(decoded) << decoded.error().message();
    for (int y = 0; y < image.height(); ++y)
      ASSERT_EQ(std::memcmp(decoded->view().Row(y), image.view().Row(y), 64 * 4), 0) << "row " << y;
  }
}

}  // namespace
}  // namespace velto::imaging
