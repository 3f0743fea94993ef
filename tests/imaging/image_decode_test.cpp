// PNG/JPEG decoding and PNG encoding. Fixtures are written here with libpng
// and libjpeg directly, so every colour type and layout can be produced.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "imaging/image_decode.h"
#include "imaging/png_encode.h"
#include "imaging/raster.h"
#include "scratch_dir.h"

namespace velto::imaging {
namespace {

using Bytes = std::string;
using Row = std::vector<uint8_t>;

// ---- fixture writers ----------------------------------------------------

struct PngSpec {
  int width = 0;
  int height = 0;
  int colour = PNG_COLOR_TYPE_RGB;
  int depth = 8;
  bool interlaced = false;
  std::vector<Row> rows;              // raw PNG row bytes, packed as the format says
  std::vector<png_color> palette;     // PLTE
  std::vector<png_byte> paletteAlpha;  // tRNS for palettes
  bool hasTrnsColour = false;       // tRNS for grey / RGB
  png_color_16 trnsColour{};
};

// The libpng write callback: png_set_write_fn in WritePng registers the output string as the io
// pointer, so each block of bytes that libpng emits is appended to that string in order.
void AppendBytes(png_structp png, png_bytep data, size_t n) {
  static_cast<Bytes*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), n);
}

// Builds a PNG in memory from the raw rows in the spec. The row pointers point into s.rows, which
// outlives every libpng call here. The spec's colour type and depth must match how the rows are
// packed.
Bytes WritePng(const PngSpec& s) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows;
  for (const Row& r : s.rows) rows.push_back(const_cast<png_bytep>(r.data()));
  // libpng reports errors by longjmp to this buffer. On that path the test is marked failed, and
  // whatever bytes were already appended are still returned after the structs are destroyed.
  if (setjmp(png_jmpbuf(png))) {
    ADD_FAILURE() << "fixture writer failed";
  } else {
    png_set_write_fn(png, &out, AppendBytes, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(s.width), static_cast<png_uint_32>(s.height),
                 s.depth, s.colour, s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // PLTE is set only when the spec gives a palette, so grey and RGB specs leave it empty.
    if (!s.palette.empty()) {
      png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
    }
    // A palette tRNS may be shorter than the palette. Entries past its end are opaque, which the
    // palette case below relies on for its entry 2.
    if (!s.paletteAlpha.empty()) {
      png_set_tRNS(png, info, s.paletteAlpha.data(), static_cast<int>(s.paletteAlpha.size()),
                   nullptr);
    }
    // The single-colour tRNS form for grey and RGB: a pixel equal to trnsColour (gray, or
    // red/green/blue) decodes as fully transparent.
    if (s.hasTrnsColour) png_set_tRNS(png, info, nullptr, 0, &s.trnsColour);
    png_write_info(png, info);
    // Turns on Adam7 pass handling so png_write_image can take full rows and write every pass
    // itself. For a non-interlaced spec it reports a single pass.
    png_set_interlace_handling(png);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
  }
  // Runs on both the success and the longjmp path, so the structs are released either way.
  png_destroy_write_struct(&png, &info);
  return out;
}

struct JpegSpec {
  int width = 0;
  int height = 0;
  // The libjpeg input colour space. `components` must agree with it: 1 for grey, 3 for RGB, 4 for
  // CMYK.
  J_COLOR_SPACE space = JCS_RGB;
  int components = 3;
  bool progressive = false;
  std::vector<Row> rows;  // width * components bytes each
};

// Builds a JPEG in memory from `s.rows`, writing one scanline per call. It uses libjpeg's standard
// error manager, so no error is caught in this function.
Bytes WriteJpeg(const JpegSpec& s) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // jpeg_mem_dest allocates the output buffer itself and fills in `size` when compression
  // finishes. That is why the buffer is copied into a string and then released with std::free.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(s.width);
  cinfo.image_height = static_cast<JDIMENSION>(s.height);
  cinfo.input_components = s.components;
  cinfo.in_color_space = s.space;
  // jpeg_set_defaults reads in_color_space to choose its defaults, so it must follow the two
  // assignments above it.
  jpeg_set_defaults(&cinfo);
  // Quality 100 keeps the round-trip error small enough for the ±2 tolerance in the JPEG test.
  jpeg_set_quality(&cinfo, 100, TRUE);
  // Progressive mode writes several scans, which a band decoder has to buffer whole
  // (BuffersWholeImage is expected to be true for it).
  if (s.progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  for (const Row& r : s.rows) {
    JSAMPROW row = const_cast<JSAMPROW>(r.data());
    // jpeg_write_scanlines takes an array of row pointers; here the array holds one row per call.
    // The spec must supply exactly `height` rows.
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // The buffer is copied before it is freed, so the returned string owns its own bytes.
  Bytes out(reinterpret_cast<char*>(buffer), size);
  std::free(buffer);
  return out;
}

// Deterministic pseudo-random bytes.
uint8_t Noise(int x, int y, int c) {
  // Each coordinate is scaled by its own multiplier and the results are XORed, then mixed, and
  // only the top byte is kept. Being a pure function of (x, y, c), it lets the tests recompute any
  // expected pixel, such as Noise(36, 19, 3) on the canvas below.
  uint32_t v = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^
               static_cast<uint32_t>(c) * 83492791u;
  v ^= v >> 13;
  v *= 0x5bd1e995u;
  return static_cast<uint8_t>(v >> 24);
}

// An RGBA PNG (via the raw writer) of noise with varied alpha.
PngSpec NoisyRgba(int w, int h, bool interlaced) {
  // Aggregate initialisation fills width, height, colour type, depth and interlace in that order;
  // the rows are appended after it.
  PngSpec s{w, h, PNG_COLOR_TYPE_RGB_ALPHA, 8, interlaced};
  for (int y = 0; y < h; ++y) {
    Row r;
    for (int x = 0; x < w; ++x) {
      // Four 8-bit samples per pixel (R, G, B, A), so each row is w * 4 bytes, which matches the
      // RGBA colour type at depth 8.
      for (int c = 0; c < 4; ++c) r.push_back(Noise(x, y, c));
    }
    s.rows.push_back(r);
  }
  return s;
}

// Gradients rather than noise, so lossy JPEG stays close and the compressor has smooth content to
// work with. Pixel (10, 5), for example, is (40, 15, 30). Larger coordinates wrap modulo 256
// through the uint8_t cast.
JpegSpec SmoothRgbJpeg(int w, int h, bool progressive) {
  JpegSpec s{w, h, JCS_RGB, 3, progressive};
  for (int y = 0; y < h; ++y) {
    Row r;
    for (int x = 0; x < w; ++x) {
      r.push_back(static_cast<uint8_t>(x * 4));
      r.push_back(static_cast<uint8_t>(y * 3));
      r.push_back(static_cast<uint8_t>((x + y) * 2));
    }
    s.rows.push_back(r);
  }
  return s;
}

// Copies only width * 4 bytes from each row, skipping any bytes past a row's end. A sub-view of a
// wider raster therefore compares equal to a tight raster holding the same pixels.
std::vector<uint8_t> PixelsOf(const ConstRasterView& v) {
  std::vector<uint8_t> out;
  for (int y = 0; y < v.height(); ++y) out.insert(out.end(), v.Row(y), v.Row(y) + v.width() * 4);
  return out;
}

// The IHDR colour type byte of an encoded PNG.
int ColourType(const Bytes& png) { return static_cast<unsigned char>(png[25]); }

// Sets IHDR's width and height and fixes the chunk's CRC: a header that
// lies about a size its data does not have.
Bytes WithPngSize(Bytes png, uint32_t w, uint32_t h) {
  // IHDR follows the 8-byte signature, a 4-byte length and the "IHDR" type, so width sits
  // big-endian at bytes 16–19 and height at 20–23. For example, 99999 = 0x0001869F is written as
  // 00 01 86 9F.
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<char>(w >> (24 - 8 * i));
    png[20 + i] = static_cast<char>(h >> (24 - 8 * i));
  }
  // The chunk CRC covers the type and the data: 4 + 13 = 17 bytes starting at byte 12. It is
  // stored right after them at bytes 29–32, so the altered header still passes the CRC check.
  const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
  return png;
}

// Sets the size in a JPEG's first SOF0/SOF2 segment.
Bytes WithJpegSize(Bytes jpeg, uint16_t w, uint16_t h) {
  // Starts after the 2-byte SOI. In the matched segment, the marker (2 bytes), length (2) and
  // precision (1) come before height at i+5..i+6 and width at i+7..i+8. The i + 8 < size bound
  // keeps all four writes in range.
  for (size_t i = 2; i + 8 < jpeg.size(); ++i) {
    const auto m = static_cast<unsigned char>(jpeg[i + 1]);
    if (static_cast<unsigned char>(jpeg[i]) == 0xff && (m == 0xc0 || m == 0xc2)) {
      jpeg[i + 5] = static_cast<char>(h >> 8), jpeg[i + 6] = static_cast<char>(h & 0xff);
      jpeg[i + 7] = static_cast<char>(w >> 8), jpeg[i + 8] = static_cast<char>(w & 0xff);
      return jpeg;
    }
  }
  // No SOF0 or SOF2 marker was found: the test fails and the input is returned unchanged.
  ADD_FAILURE() << "no SOF marker";
  return jpeg;
}

// ---- PNG colour types -----------------------------------------------------

TEST(ImagingPngDecode, EveryColourTypeDecodesToRgba) {
  struct Case {
    const char* name;
    PngSpec spec;
    std::vector<uint8_t> rgba;  // the 3 x 1 image's expected pixels
  };
  // Grey 128 is the transparent colour, so the middle pixel decodes with alpha 0 and the others
  // stay opaque.
  PngSpec greyTrns{3, 1, PNG_COLOR_TYPE_GRAY, 8, false, {{0, 128, 255}}};
  greyTrns.hasTrnsColour = true;
  greyTrns.trnsColour.gray = 128;
  // The second pixel (4, 5, 6) matches the tRNS colour exactly, so only its alpha becomes 0.
  PngSpec rgbTrns{3, 1, PNG_COLOR_TYPE_RGB, 8, false, {{1, 2, 3, 4, 5, 6, 7, 8, 9}}};
  rgbTrns.hasTrnsColour = true;
  rgbTrns.trnsColour.red = 4, rgbTrns.trnsColour.green = 5, rgbTrns.trnsColour.blue = 6;
  // Indices 2, 0, 1 combined with alphas {0, 128} give: entry 2 opaque (70, 80, 90, 255), entry 0
  // with alpha 0, entry 1 with alpha 128.
  PngSpec palette{3, 1, PNG_COLOR_TYPE_PALETTE, 8, false, {{2, 0, 1}}};
  palette.palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
  palette.paletteAlpha = {0, 128};  // entry 2 has no alpha: opaque
  // At 2 bits per sample the byte 0b00011000 splits into 00, 01, 10, 00. The first three are the
  // pixels and the last is row padding.
  PngSpec palette2{3, 1, PNG_COLOR_TYPE_PALETTE, 2, false, {{0b00011000}}};  // 0, 1, 2
  palette2.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  // Low depths are scaled up to 8 bits. At 1 bit, 0b011 gives 0, 255, 255. At 4 bits, 0x0f 0x50
  // gives samples 0, 15, 5, and 15 * 17 = 255 while 5 * 17 = 0x55. The 16-bit cases expect only
  // the high byte of each sample.
  Case cases[] = {
      {"grey 8", {3, 1, PNG_COLOR_TYPE_GRAY, 8, false, {{0, 128, 255}}},
       {0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255}},
      {"grey 1", {3, 1, PNG_COLOR_TYPE_GRAY, 1, false, {{0b01100000}}},
       {0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
      {"grey 4", {3, 1, PNG_COLOR_TYPE_GRAY, 4, false, {{0x0f, 0x50}}},
       {0, 0, 0, 255, 255, 255, 255, 255, 0x55, 0x55, 0x55, 255}},
      {"grey 16 keeps the high byte", {3, 1, PNG_COLOR_TYPE_GRAY, 16, false, {{0x12, 0x34, 0xab, 0xcd, 0xff, 0xff}}},
       {0x12, 0x12, 0x12, 255, 0xab, 0xab, 0xab, 255, 255, 255, 255, 255}},
      {"grey with tRNS", greyTrns, {0, 0, 0, 255, 128, 128, 128, 0, 255, 255, 255, 255}},
      {"grey alpha 8", {3, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, {{10, 0, 20, 128, 30, 255}}},
       {10, 10, 10, 0, 20, 20, 20, 128, 30, 30, 30, 255}},
      {"grey alpha 16",
       {3, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}},
       {1, 1, 1, 3, 5, 5, 5, 7, 9, 9, 9, 11}},
      {"rgb 8", {3, 1, PNG_COLOR_TYPE_RGB, 8, false, {{1, 2, 3, 4, 5, 6, 7, 8, 9}}},
       {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255}},
      {"rgb with tRNS", rgbTrns, {1, 2, 3, 255, 4, 5, 6, 0, 7, 8, 9, 255}},
      {"rgb 16",
       {3, 1, PNG_COLOR_TYPE_RGB, 16, false,
        {{1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0xff}}},
       {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255}},
      {"rgba 8", {3, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, {{1, 2, 3, 0, 4, 5, 6, 7, 8, 9, 10, 255}}},
       {1, 2, 3, 0, 4, 5, 6, 7, 8, 9, 10, 255}},
      {"rgba 16",
       {3, 1, PNG_COLOR_TYPE_RGB_ALPHA, 16, false,
        {{1, 9, 2, 9, 3, 9, 4, 9, 5, 9, 6, 9, 7, 9, 8, 9, 9, 9, 10, 9, 11, 9, 12, 9}}},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"palette with tRNS", palette, {70, 80, 90, 255, 10, 20, 30, 0, 40, 50, 60, 128}},
      {"palette 2 bit", palette2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255}},
  };
  for (auto& c : cases) {
    const Bytes file = WritePng(c.spec);
    auto img = DecodeImageBytes(file);
    // ASSERT stops the whole test at the first failing case, because the lines after it
    // dereference the result.
    ASSERT_TRUE(img.has_value()) << c.name << ": " << img.error().message();
    EXPECT_EQ(img->width(), 3) << c.name;
    EXPECT_EQ(img->height(), 1) << c.name;
    EXPECT_EQ(PixelsOf(img->view()), c.rgba) << c.name;

    // The same file interlaced decodes to the same pixels.
    c.spec.interlaced = true;
    // Re-encodes the same case with Adam7. In a 3 × 1 image, x = 0, 1 and 2 fall in passes 1, 6
    // and 4, and the other passes are empty, so pass reassembly gets exercised.
    auto laced = DecodeImageBytes(WritePng(c.spec));
    ASSERT_TRUE(laced.has_value()) << c.name << " interlaced: " << laced.error().message();
    EXPECT_EQ(PixelsOf(laced->view()), c.rgba) << c.name << " interlaced";
  }
}

// ---- JPEG -------------------------------------------------------------------

TEST(ImagingJpegDecode, GreyRgbAndCmykDecodeToOpaqueRgba) {
  struct Case {
    const char* name;
    J_COLOR_SPACE space;
    int components;
    std::vector<uint8_t> pixel;    // the flat colour written
    std::vector<uint8_t> expected; // RGBA read back (within 2)
  } cases[] = {
      {"grey", JCS_GRAYSCALE, 1, {90}, {90, 90, 90, 255}},
      {"rgb", JCS_RGB, 3, {200, 100, 30}, {200, 100, 30, 255}},
      // Adobe CMYK stores inverted inks: 255 is no ink. No cyan, half
      // magenta, no yellow, no black.
      {"cmyk", JCS_CMYK, 4, {255, 128, 255, 255}, {255, 128, 255, 255}},
      {"cmyk black", JCS_CMYK, 4, {255, 255, 255, 0}, {0, 0, 0, 255}},
  };
  for (const auto& c : cases) {
    // A 16 × 8 image of one flat colour, so chroma subsampling and the DCT have nothing to blur,
    // and values come back within 2.
    JpegSpec s{16, 8, c.space, c.components};
    for (int y = 0; y < 8; ++y) {
      Row r;
      for (int x = 0; x < 16; ++x) r.insert(r.end(), c.pixel.begin(), c.pixel.end());
      s.rows.push_back(r);
    }
    auto img = DecodeImageBytes(WriteJpeg(s));
    ASSERT_TRUE(img.has_value()) << c.name << ": " << img.error().message();
    ASSERT_EQ(img->width(), 16) << c.name;
    ASSERT_EQ(img->height(), 8) << c.name;
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 16; ++x) {
        for (int k = 0; k < 4; ++k) {
          // Every pixel and every channel, alpha included, is checked against the expected value
          // with ±2 tolerance for lossy coding. For the CMYK cases the expected RGB equals each
          // channel × K / 255: 128 × 255 / 255 = 128, and any channel × 0 = 0.
          ASSERT_NEAR(img->view().At(x, y)[k], c.expected[static_cast<size_t>(k)], 2)
              << c.name << " at " << x << "," << y << " component " << k;
        }
      }
    }
  }
}

// ---- bands ------------------------------------------------------------------

TEST(ImagingBandDecode, BandsEqualWholeDecode) {
  // `buffersWhole` is the expected BuffersWholeImage() value: true for the interlaced PNG and the
  // progressive JPEG, false for the sequential ones.
  struct Case {
    const char* name;
    Bytes file;
    bool buffersWhole;
  } cases[] = {
      {"png", WritePng(NoisyRgba(37, 53, false)), false},
      {"interlaced png", WritePng(NoisyRgba(37, 53, true)), true},
      {"baseline jpeg", WriteJpeg(SmoothRgbJpeg(37, 53, false)), false},
      {"progressive jpeg", WriteJpeg(SmoothRgbJpeg(37, 53, true)), true},
  };
  testutil::ScratchDir dir;
  for (const auto& c : cases) {
    auto whole = DecodeImageBytes(c.file);
    ASSERT_TRUE(whole.has_value()) << c.name << ": " << whole.error().message();
    // Band heights: 1; 7, which does not divide 53 and so leaves a last band of 4 rows (7 × 7 +
    // 4); 53, exactly the height; and 100, larger than the image, giving one 53-row band.
    for (int band : {1, 7, 53, 100}) {
      // The file has no extension, so the decoder must recognise the format from the content.
      const std::string path = dir / "band.img";  // no telling extension
      testutil::WriteText(path, c.file);
      // A new decoder for each band size, since reading bands consumes the decoder's rows.
      auto dec = BandDecoder::OpenFile(path);
      ASSERT_TRUE(dec.has_value()) << c.name;
      EXPECT_EQ(dec->width(), 37);
      EXPECT_EQ(dec->height(), 53);
      EXPECT_EQ(dec->BuffersWholeImage(), c.buffersWhole) << c.name;
      std::vector<uint8_t> joined;
      while (dec->rows_left() > 0) {
        auto part = dec->ReadBand(band);
        ASSERT_TRUE(part.has_value()) << c.name << " band " << band << ": " << part.error().message();
        // Rows already read are joined.size() / (37 * 4). After 49 rows with band 7, for example,
        // the last band must be min(7, 4) = 4 rows.
        ASSERT_EQ(part->height(), std::min(band, 53 - static_cast<int>(joined.size() / (37 * 4))));
        auto px = PixelsOf(part->view());
        joined.insert(joined.end(), px.begin(), px.end());
      }
      EXPECT_EQ(joined, PixelsOf(whole->view())) << c.name << " band " << band;
    }
  }

  // Rows can also go straight into a view of a bigger raster.
  const Bytes png = WritePng(NoisyRgba(37, 53, false));
  auto dec = BandDecoder::OpenBytes(png);
  ASSERT_TRUE(dec.has_value());
  // A 50 × 60 canvas. The 37 × 20 sub-view from (5, 2) to (42, 22) receives the first 20 image
  // rows.
  auto canvas = Raster::Create(50, 60);
  ASSERT_TRUE(canvas.has_value());
  ASSERT_TRUE(dec->ReadRows(canvas->Sub(5, 2, 42, 22)).has_value());
  // A width mismatch is rejected.
  EXPECT_FALSE(dec->ReadRows(canvas->Sub(0, 0, 36, 5)).has_value());  // wrong width
  // After 20 rows only 33 of the 53 remain, so this larger request is rejected. The checks below
  // show the rejected calls wrote nothing over the pixels already placed.
  EXPECT_FALSE(dec->ReadRows(canvas->Sub(5, 0, 42, 40)).has_value());  // 34 rows, 33 left
  // Canvas (5, 2) holds image pixel (0, 0), and canvas (41, 21) holds image pixel (36, 19), the
  // last one written.
  EXPECT_EQ(canvas->view().At(5, 2)[0], Noise(0, 0, 0));
  EXPECT_EQ(canvas->view().At(41, 21)[3], Noise(36, 19, 3));
  // The column left of the sub-view stays 0, so ReadRows writes only inside its view.
  EXPECT_EQ(canvas->view().At(4, 2)[3], 0);
}

// ---- broken files -----------------------------------------------------------

TEST(ImagingDecodeErrors, BrokenFilesFailAsValues) {
  const Bytes png = WritePng(NoisyRgba(20, 12, false));
  const Bytes jpeg = WriteJpeg(SmoothRgbJpeg(20, 12, false));
  Bytes badCrc = png;
  badCrc[40] = static_cast<char>(badCrc[40] ^ 0x55);  // inside IDAT
  // Keeps the 2-byte SOI and follows it with 200 identical bytes that form no valid segment.
  Bytes jpegGarbage = jpeg.substr(0, 2) + Bytes(200, '\x17');
  struct Case {
    const char* name;
    Bytes file;
    // A prefix of the expected error message. The check below uses rfind(prefix, 0), which can
    // match only at position 0, so it is a starts-with test.
    const char* messageStart;
  } cases[] = {
      {"empty", "", "image: unknown format"},
      {"gif", "GIF89a\x01\x00\x01\x00", "image: unknown format"},
      {"png signature only", png.substr(0, 8), "png: unexpected EOF"},
      {"png half", png.substr(0, png.size() / 2), "png: "},
      {"png without IEND", png.substr(0, png.size() - 12), "png: "},
      {"png bad IDAT crc", badCrc, "png: "},
      {"png lying size", WithPngSize(png, 99999, 99999), "image too large: 99999x99999"},
      {"jpeg half", jpeg.substr(0, jpeg.size() / 2), "jpeg: Premature end of JPEG file"},
      {"jpeg without EOI", jpeg.substr(0, jpeg.size() - 2), "jpeg: Premature end of JPEG file"},
      {"jpeg garbage", jpegGarbage, "jpeg: "},
  };
  // Whole-image decoding must refuse the lying size before allocating: 99999 × 99999 × 4 bytes is
  // about 40 GB.
  for (const auto& c : cases) {
    auto img = DecodeImageBytes(c.file);
    ASSERT_FALSE(img.has_value()) << c.name;
    EXPECT_EQ(img.error().message().rfind(c.messageStart, 0), 0u)
        << c.name << ": " << img.error().message();
  }

  // Headers that claim far more rows than there are: band reading fails at
  // the end of the data, with memory for one band only.
  for (const Bytes& liar : {WithPngSize(png, 99999, 99999), WithJpegSize(jpeg, 60000, 60000)}) {
    auto dec = BandDecoder::OpenBytes(liar);
    ASSERT_TRUE(dec.has_value()) << dec.error().message();
    // Both altered widths (99999 and 60000) exceed 59999, which shows the decoder took its size
    // from the edited header.
    EXPECT_GT(dec->width(), 59999);
    Status st = Ok();
    // Reads bands until one fails or no rows are left, converting the band's error into a Status
    // so the loop can stop on it.
    while (st && dec->rows_left() > 0) {
      auto band = dec->ReadBand(16);
      st = band ? Ok() : Status(std::unexpected(band.error()));
    }
    // Some read must have failed, since the header claims far more rows than the data holds.
    ASSERT_FALSE(st.has_value());
    // The decoder is spent: the same error again, no library call.
    auto again = dec->ReadBand(16);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message(), st.error().message());
  }

  // The error text has the form "open <path>: " followed by the system's message.
  auto missing = DecodeImageFile("/nonexistent-velto/1-1.png");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "open /nonexistent-velto/1-1.png: No such file or directory");
}

// Every truncation fails; every single-byte corruption either fails or
// decodes, but never aborts, hangs or crashes the process.
TEST(ImagingDecodeErrors, EveryTruncationFailsAndNoCorruptionCrashes) {
  // Small 9 × 7 images keep the byte-by-byte loops cheap. Each file costs one decode per prefix
  // and one band read-through per corrupted byte.
  const Bytes files[] = {WritePng(NoisyRgba(9, 7, false)), WritePng(NoisyRgba(9, 7, true)),
                         WriteJpeg(SmoothRgbJpeg(9, 7, false)), WriteJpeg(SmoothRgbJpeg(9, 7, true))};
  for (const Bytes& file : files) {
    ASSERT_TRUE(DecodeImageBytes(file).has_value());
    // Every strict prefix must fail, from the empty string to the file minus its last byte.
    for (size_t n = 0; n < file.size(); ++n) {
      EXPECT_FALSE(DecodeImageBytes(file.substr(0, n)).has_value()) << "prefix " << n;
    }
    for (size_t i = 0; i < file.size(); ++i) {
      Bytes bad = file;
      // XOR with 0xa5 changes four bits of one byte at a time.
      bad[i] = static_cast<char>(bad[i] ^ 0xa5);
      // Bands keep memory bounded whatever size a corrupted header claims.
      auto dec = BandDecoder::OpenBytes(bad);
      // Band results are ignored. The loop stops at the first failure, and the test asserts only
      // that the process survives.
      while (dec && dec->rows_left() > 0) {
        if (!dec->ReadBand(4)) break;
      }
    }
  }
}

// ---- encoder ------------------------------------------------------------------

TEST(ImagingPngEncode, ColourTypeFollowsAlphaAndPixelsRoundTrip) {
  auto img = Raster::Create(5, 4);
  ASSERT_TRUE(img.has_value());
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 5; ++x) {
      uint8_t* p = img->view().At(x, y);
      // Every pixel is opaque, and each case below changes only the alpha of pixel (3, 2).
      p[0] = Noise(x, y, 0), p[1] = Noise(x, y, 1), p[2] = Noise(x, y, 2), p[3] = 255;
    }
  }
  struct Case {
    const char* name;
    int alphaAt32;  // alpha of pixel (3, 2)
    int colourType;
  } cases[] = {
      {"opaque", 255, PNG_COLOR_TYPE_RGB},
      {"translucent pixel", 77, PNG_COLOR_TYPE_RGB_ALPHA},
      {"transparent pixel", 0, PNG_COLOR_TYPE_RGB_ALPHA},
  };
  for (const auto& c : cases) {
    // The cases run in order, so "opaque" goes first and sees a fully opaque image.
    img->view().At(3, 2)[3] = static_cast<uint8_t>(c.alphaAt32);
    for (int level : {kPngNoCompression, 6, kPngDefaultCompression}) {
      auto png = EncodePng(img->view(), level);
      ASSERT_TRUE(png.has_value()) << c.name;
      // Expects RGB when every alpha is 255 and RGBA otherwise. The round trip still matches,
      // since the opaque RGB file is expected to decode with alpha 255.
      EXPECT_EQ(ColourType(*png), c.colourType) << c.name;
      // Byte 24 of the file is the IHDR bit depth, which directly precedes the colour type byte.
      EXPECT_EQ(static_cast<unsigned char>((*png)[24]), 8) << c.name;  // bit depth
      auto back = DecodeImageBytes(*png);
      ASSERT_TRUE(back.has_value()) << c.name;
      EXPECT_EQ(PixelsOf(back->view()), PixelsOf(img->view())) << c.name << " level " << level;
    }
  }
  // A sub-view encodes only its own pixels.
  auto part = EncodePng(img->Sub(1, 1, 4, 3));
  ASSERT_TRUE(part.has_value());
  auto back = DecodeImageBytes(*part);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(PixelsOf(back->view()), PixelsOf(img->Sub(1, 1, 4, 3)));
}

TEST(ImagingPngEncode, LevelZeroStoresRowsUnfiltered) {
  auto img = Raster::Create(300, 200);
  ASSERT_TRUE(img.has_value());
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 300; ++x) {
      uint8_t* p = img->view().At(x, y);
      // The alpha of 200 keeps the file RGBA, at 4 bytes per pixel.
      p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(y), p[2] = 9, p[3] = 200;
    }
  }
  auto stored = EncodePng(img->view(), kPngNoCompression);
  auto packed = EncodePng(img->view(), kPngBestCompression);
  ASSERT_TRUE(stored.has_value());
  ASSERT_TRUE(packed.has_value());
  // Each row is one filter byte plus 300 × 4 pixel bytes: 200 × 1201 = 240,200. Stored deflate
  // adds only block and stream headers, so the file stays under raw + 2,402.
  const size_t raw = 200 * (1 + 300 * 4);
  EXPECT_GE(stored->size(), raw);
  EXPECT_LT(stored->size(), raw + raw / 100);
  // The level-9 file must be under 60,050 bytes for the same gradient image.
  EXPECT_LT(packed->size(), raw / 4);
  // Filter None (0) and the row bytes verbatim in the stream.
  Bytes row(1, '\0');
  row.append(reinterpret_cast<const char*>(img->view().Row(123)), 40);
  EXPECT_NE(stored->find(row), Bytes::npos);
  // The out-of-range level 10 and an empty view are both rejected.
  EXPECT_FALSE(EncodePng(img->view(), 10).has_value());
  EXPECT_FALSE(EncodePng(ConstRasterView()).has_value());
}

// The row filters of a PNG of one IDAT stream: the first byte of each of
// `rows` rows of rowBytes bytes, after inflating.
std::vector<int> RowFilters(const Bytes& png, int rows, size_t rowBytes) {
  // Walks the chunks after the 8-byte signature. Each chunk is 4 bytes of length, 4 of type, the
  // data and a 4-byte CRC, hence the step of 12 + len. The IDAT data is concatenated into one zlib
  // stream.
  Bytes z;
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t len = (uint32_t(uint8_t(png[at])) << 24) | (uint8_t(png[at + 1]) << 16) |
                         (uint8_t(png[at + 2]) << 8) | uint8_t(png[at + 3]);
    if (png.compare(at + 4, 4, "IDAT") == 0) z += png.substr(at + 8, len);
    at += 12 + len;
  }
  // Inflated size must be exactly rows × (rowBytes + 1), one filter byte per row. Callers pass
  // rowBytes = width × 3 for RGB files.
  std::vector<unsigned char> raw(size_t(rows) * (rowBytes + 1));
  uLongf size = raw.size();
  EXPECT_EQ(uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(z.data()), z.size()), Z_OK);
  EXPECT_EQ(size, raw.size());
  std::vector<int> out;
  // The first byte of each inflated row is its filter type: 0 None, 1 Sub, 2 Up, 3 Average, 4
  // Paeth.
  for (int y = 0; y < rows; ++y) out.push_back(raw[size_t(y) * (rowBytes + 1)]);
  return out;
}

// The three deflate forms of a tile decode to the same pixels, whatever the
// colour type and size; stored is the level-0 file byte for byte, and the
// smaller forms are smaller.
TEST(ImagingPngEncode, DeflateFormsDecodeToTheSamePixels) {
  struct Case {
    const char* name;
    int w, h;
    bool translucent;
    bool noise;
  } cases[] = {
      {"opaque smooth", 256, 256, false, false},
      {"translucent smooth", 256, 256, true, false},
      {"opaque noise, odd size", 37, 19, false, true},
      {"translucent noise, one pixel", 1, 1, true, true},
  };
  for (const auto& c : cases) {
    auto img = Raster::Create(c.w, c.h);
    ASSERT_TRUE(img.has_value());
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        uint8_t* p = img->view().At(x, y);
        p[0] = c.noise ? Noise(x, y, 0) : static_cast<uint8_t>(x);
        p[1] = c.noise ? Noise(x, y, 1) : static_cast<uint8_t>(y / 2 + x / 3);
        p[2] = c.noise ? Noise(x, y, 2) : static_cast<uint8_t>(x * y / 64);
        // Alpha runs from 40 to 239 and never reaches 255, so the translucent cases must encode as
        // RGBA.
        p[3] = c.translucent ? static_cast<uint8_t>(40 + (x + y) % 200) : 255;
      }
    const auto stored = EncodePng(img->view(), PngDeflate::kStored);
    ASSERT_TRUE(stored.has_value()) << c.name;
    // The stored form must equal the level-0 output byte for byte.
    EXPECT_EQ(*stored, *EncodePng(img->view(), kPngNoCompression)) << c.name;
    for (PngDeflate form : {PngDeflate::kStored, PngDeflate::kFast, PngDeflate::kSmallest}) {
      SCOPED_TRACE(std::string(c.name) + " form " + std::to_string(int(form)));
      auto png = EncodePng(img->view(), form);
      ASSERT_TRUE(png.has_value()) << png.error().message();
      EXPECT_EQ(ColourType(*png), c.translucent ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
      auto back = DecodeImageBytes(*png);
      ASSERT_TRUE(back.has_value()) << back.error().message();
      EXPECT_EQ(PixelsOf(back->view()), PixelsOf(img->view()));
      // Only smooth images must shrink below a quarter of stored; noise is not expected to
      // compress.
      if (form != PngDeflate::kStored && !c.noise) {
        EXPECT_LT(png->size(), stored->size() / 4);
      }
    }
    // For smooth images the per-row filter choice must never produce a larger file than Up on
    // every row.
    if (!c.noise) {
      EXPECT_LE(EncodePng(img->view(), PngDeflate::kSmallest)->size(),
                EncodePng(img->view(), PngDeflate::kFast)->size())
          << c.name;
    }
  }
  EXPECT_FALSE(EncodePng(ConstRasterView(), PngDeflate::kFast).has_value());
}

// Fast filters every row Up; smallest picks per row: Up where rows repeat,
// Paeth where each row is flat and steps from the one above.
TEST(ImagingPngEncode, SmallestChoosesEachRowsFilter) {
  auto img = Raster::Create(64, 64);
  ASSERT_TRUE(img.has_value());
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      uint8_t* p = img->view().At(x, y);
      // The top 32 rows are identical ramps (x * 3), so Up leaves zeros after the first row. Each
      // bottom row is flat at y * 3, 3 above the row before it.
      const uint8_t v = static_cast<uint8_t>(y < 32 ? x * 3 : y * 3);
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  auto fast = EncodePng(img->view(), PngDeflate::kFast);
  auto smallest = EncodePng(img->view(), PngDeflate::kSmallest);
  ASSERT_TRUE(fast.has_value() && smallest.has_value());
  // An opaque image encodes as RGB, so each row is 64 × 3 bytes.
  const std::vector<int> fastFilters = RowFilters(*fast, 64, 64 * 3);
  EXPECT_EQ(fastFilters, std::vector<int>(64, 2));
  const std::vector<int> chosen = RowFilters(*smallest, 64, 64 * 3);
  ASSERT_EQ(chosen.size(), 64u);
  EXPECT_EQ(chosen[0], 1);   // Sub: no row above
  EXPECT_EQ(chosen[10], 2);  // Up
  // On a flat row v under a flat row u, Paeth's first-pixel prediction is u, leaving a residual of
  // 3, and every later pixel predicts from the left, leaving 0. Sub would leave v on the first
  // pixel.
  EXPECT_EQ(chosen[40], 4);  // Paeth
}

TEST(ImagingPngEncode, WritesFilesAndReportsCreationFailure) {
  testutil::ScratchDir dir;
  auto img = Raster::Create(3, 3);
  ASSERT_TRUE(img.has_value());
  img->view().At(1, 1)[0] = 250, img->view().At(1, 1)[3] = 255;
  const std::string path = dir / "tile.png";
  // Pre-fills the path with 100,000 bytes. The size check below shows the encoder truncated the
  // file rather than appending to it.
  testutil::WriteText(path, Bytes(100000, 'x'));  // truncated, not appended to
  ASSERT_TRUE(EncodePngFile(path, img->view()).has_value());
  auto back = DecodeImageFile(path);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(PixelsOf(back->view()), PixelsOf(img->view()));
  EXPECT_LT(testutil::ReadText(path).size(), 1000u);

  // The parent directory does not exist, so opening fails, and the error text has the form "open
  // <path>: <system message>".
  auto fail = EncodePngFile(dir / "missing/tile.png", img->view());
  ASSERT_FALSE(fail.has_value());
  EXPECT_EQ(fail.error().message(), "open " + (dir / "missing/tile.png") + ": No such file or directory");
}

}  // namespace
}  // namespace velto::imaging
