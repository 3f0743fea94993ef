/*
 * Builds the valid starting inputs for each format: small synthetic images encoded by the real
 * libpng and libjpeg writers, or fixed INI texts. SeedsFor walks a table of PNG colour type and
 * depth pairs and a list of JPEG settings, fills a PngSeed or JpegSeed for each and hands it to
 * WritePng or WriteJpeg, which fill rows with a deterministic pattern and return the encoded
 * bytes. Sizes and pixels depend only on the settings, so a format always yields the same list.
 */
#include "seeds.h"

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace velto::fuzz {
namespace {

// ---- PNG through libpng's writer -------------------------------------------

struct PngSeed {
  // Colour is a PNG_COLOR_TYPE_* value and depth the bits per sample; a pair libpng rejects makes
  // WritePng return an empty string.
  int width, height, colour, depth;
  bool interlaced = false;
  bool trns = false;
  bool metadata = false;
  // Used as libpng's compression buffer size, which caps the data per IDAT chunk, so 64 spreads
  // even a small image over several chunks.
  size_t idatSize = 8192;  // image data per IDAT chunk
};

void AppendPng(png_structp png, png_bytep data, size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), n);
}

std::string WritePng(const PngSeed& p) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  const int channels = p.colour == PNG_COLOR_TYPE_GRAY || p.colour == PNG_COLOR_TYPE_PALETTE ? 1
                       : p.colour == PNG_COLOR_TYPE_GRAY_ALPHA                               ? 2
                       : p.colour == PNG_COLOR_TYPE_RGB                                      ? 3
                                                                                             : 4;
  // Packed row length rounded up to whole bytes: 9 one-bit grey pixels take (9+7)/8 = 2 bytes, and
  // 10 RGB pixels at 16 bits take (480+7)/8 = 60.
  const size_t rowBytes = (static_cast<size_t>(p.width) * channels * p.depth + 7) / 8;
  std::vector<std::vector<png_byte>> rows(static_cast<size_t>(p.height),
                                          std::vector<png_byte>(rowBytes));
  // Used only for 8-bit palette images; at depths 1, 2 and 4 any packed index already fits the 2,
  // 4 or 16 palette entries set below.
  const int maxIndex = p.colour == PNG_COLOR_TYPE_PALETTE ? 4 : 256;
  for (int y = 0; y < p.height; ++y)
    for (size_t i = 0; i < rowBytes; ++i) {
      uint32_t v = static_cast<uint32_t>(y * 131 + i * 29) * 2654435761u;
      rows[static_cast<size_t>(y)][i] = static_cast<png_byte>(
          p.colour == PNG_COLOR_TYPE_PALETTE && p.depth == 8 ? (v >> 24) % maxIndex : v >> 24);
    }
  std::vector<png_bytep> pointers;
  for (auto& r : rows) pointers.push_back(r.data());
  // With no error handlers given to png_create_write_struct, a libpng error longjmps here; the
  // else branch then drops the partial output so the caller gets an empty string.
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_write_fn(png, &out, AppendPng, nullptr);
    png_set_compression_buffer_size(png, p.idatSize);
    png_set_IHDR(png, info, static_cast<png_uint_32>(p.width), static_cast<png_uint_32>(p.height),
                 p.depth, p.colour, p.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[16];
    png_byte alpha[16];
    for (int i = 0; i < 16; ++i) {
      palette[i] = {static_cast<png_byte>(i * 16), static_cast<png_byte>(255 - i * 16),
                    static_cast<png_byte>(i * 7)};
      alpha[i] = static_cast<png_byte>(i * 17);
    }
    if (p.colour == PNG_COLOR_TYPE_PALETTE) {
      // 1 << min(depth, 4) entries: 2 at depth 1, 4 at depth 2, 16 at depths 4 and 8.
      png_set_PLTE(png, info, palette, 1 << std::min(p.depth, 4));
      if (p.trns) png_set_tRNS(png, info, alpha, 3, nullptr);
    } else if (p.trns && (p.colour == PNG_COLOR_TYPE_GRAY || p.colour == PNG_COLOR_TYPE_RGB)) {
      // Grey and RGB take one transparent colour rather than per-entry alpha: samples equal to 1
      // become transparent.
      png_color_16 key{};
      key.gray = key.red = key.green = key.blue = 1;
      png_set_tRNS(png, info, nullptr, 0, &key);
    }
    if (p.metadata) {
      png_set_gAMA(png, info, 0.45455);
      png_text text[2] = {};
      text[0].compression = PNG_TEXT_COMPRESSION_NONE;
      text[0].key = const_cast<char*>("Title");
      text[0].text = const_cast<char*>("a seed");
      text[1].compression = PNG_TEXT_COMPRESSION_zTXt;
      text[1].key = const_cast<char*>("Comment");
      text[1].text = const_cast<char*>("compressed words, compressed words, compressed words");
      png_set_text(png, info, text, 2);
      png_set_pHYs(png, info, 2835, 2835, PNG_RESOLUTION_METER);
    }
    png_write_info(png, info);
    png_set_interlace_handling(png);
    png_write_image(png, pointers.data());
    png_write_end(png, info);
  } else {
    out.clear();
  }
  png_destroy_write_struct(&png, &info);
  return out;
}

// ---- JPEG through libjpeg ----------------------------------------------------

struct JpegSeed {
  int width, height;
  J_COLOR_SPACE space;
  int components;
  int hSamp = 2, vSamp = 2;  // of the first component
  bool progressive = false;
  bool arithmetic = false;
  int restartRows = 0;
  bool adobe = false;
};

std::string WriteJpeg(const JpegSeed& j) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // With the standard error manager a libjpeg error ends the process instead of returning, unlike
  // WritePng's empty string.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the output buffer and sets buffer and size when compression finishes; the
  // buffer is released with free once copied.
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = static_cast<JDIMENSION>(j.width);
  c.image_height = static_cast<JDIMENSION>(j.height);
  c.input_components = j.components;
  c.in_color_space = j.space;
  // Sets the stored colour space from in_color_space (RGB input stored as YCbCr, CMYK as CMYK) and
  // the default sampling, so the overrides below must come after it.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 85, TRUE);
  if (j.space == JCS_RGB && j.components == 3 && j.hSamp == 0) jpeg_set_colorspace(&c, JCS_RGB);
  // Only the first component changes, and a lone grey component keeps its default; at 2 by 1 it
  // has twice the horizontal resolution of the others.
  if (c.num_components > 1 && j.hSamp > 0) {
    c.comp_info[0].h_samp_factor = j.hSamp;
    c.comp_info[0].v_samp_factor = j.vSamp;
  }
  if (j.progressive) jpeg_simple_progression(&c);
  c.arith_code = j.arithmetic ? TRUE : FALSE;
  // Counted in MCU rows: 1 puts a restart marker after each row of MCUs, 0 writes none.
  c.restart_in_rows = j.restartRows;
  c.write_Adobe_marker = j.adobe ? TRUE : FALSE;
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(static_cast<size_t>(j.width) * j.components);
  // Sample = (x*7 + y*5 + k*50 + (x^y)) & 0xff; x=3, y=2, k=1 gives 21+10+50+1 = 82.
  for (int y = 0; y < j.height; ++y) {
    for (int x = 0; x < j.width; ++x)
      for (int k = 0; k < j.components; ++k)
        row[static_cast<size_t>(x * j.components + k)] =
            static_cast<JSAMPLE>((x * 7 + y * 5 + k * 50 + (x ^ y)) & 0xff);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<char*>(buffer), size);
  std::free(buffer);
  return out;
}

}  // namespace

std::vector<std::string> SeedsFor(Format format) {
  std::vector<std::string> seeds;
  switch (format) {
    case Format::kPng: {
      const struct {
        int colour, depth;
      } kinds[] = {{PNG_COLOR_TYPE_GRAY, 1},        {PNG_COLOR_TYPE_GRAY, 2},
                   {PNG_COLOR_TYPE_GRAY, 4},        {PNG_COLOR_TYPE_GRAY, 8},
                   {PNG_COLOR_TYPE_GRAY, 16},       {PNG_COLOR_TYPE_GRAY_ALPHA, 8},
                   {PNG_COLOR_TYPE_GRAY_ALPHA, 16}, {PNG_COLOR_TYPE_RGB, 8},
                   {PNG_COLOR_TYPE_RGB, 16},        {PNG_COLOR_TYPE_RGB_ALPHA, 8},
                   {PNG_COLOR_TYPE_RGB_ALPHA, 16},  {PNG_COLOR_TYPE_PALETTE, 1},
                   {PNG_COLOR_TYPE_PALETTE, 2},     {PNG_COLOR_TYPE_PALETTE, 4},
                   {PNG_COLOR_TYPE_PALETTE, 8}};
      // n runs over the 30 PNG seeds and sets width 9 to 15, height 5 to 15, tRNS on every third,
      // metadata when n%4 is 1 and 64-byte IDATs on every fifth; n = 0 is a 9 by 5 one-bit grey
      // image with tRNS.
      int n = 0;
      for (const auto& k : kinds) {
        for (bool interlaced : {false, true}) {
          PngSeed p{9 + n % 7, 5 + n % 11, k.colour, k.depth, interlaced};
          p.trns = n % 3 == 0;
          p.metadata = n % 4 == 1;
          p.idatSize = n % 5 == 0 ? 64 : 8192;
          seeds.push_back(WritePng(p));
          ++n;
        }
      }
      // Edge cases: one pixel, a 300-pixel-wide RGB image in 1024-byte IDATs, and an interlaced
      // RGBA image with metadata in 512-byte IDATs.
      seeds.push_back(WritePng({1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8}));
      seeds.push_back(WritePng({300, 40, PNG_COLOR_TYPE_RGB, 8, false, false, false, 1024}));
      seeds.push_back(WritePng({67, 45, PNG_COLOR_TYPE_RGB_ALPHA, 8, true, false, true, 512}));
      break;
    }
    case Format::kJpeg: {
      // Fields in order: width, height, colour space, components, first-component sampling,
      // progressive, arithmetic, restart rows, Adobe marker; omitted ones keep the JpegSeed
      // defaults.
      seeds.push_back(WriteJpeg({16, 8, JCS_GRAYSCALE, 1}));
      seeds.push_back(WriteJpeg({37, 21, JCS_RGB, 3}));              // 4:2:0
      seeds.push_back(WriteJpeg({37, 21, JCS_RGB, 3, 1, 1}));        // 4:4:4
      seeds.push_back(WriteJpeg({40, 17, JCS_RGB, 3, 2, 1}));        // 4:2:2
      seeds.push_back(WriteJpeg({23, 30, JCS_RGB, 3, 0, 0}));        // stored as RGB
      seeds.push_back(WriteJpeg({33, 19, JCS_RGB, 3, 2, 2, true}));  // progressive
      seeds.push_back(WriteJpeg({33, 19, JCS_GRAYSCALE, 1, 1, 1, true}));
      seeds.push_back(WriteJpeg({29, 31, JCS_RGB, 3, 2, 2, false, true}));  // arithmetic
      seeds.push_back(WriteJpeg({29, 31, JCS_RGB, 3, 2, 2, true, true}));  // progressive arithmetic
      seeds.push_back(WriteJpeg({64, 48, JCS_RGB, 3, 2, 2, false, false, 1}));  // restart intervals
      seeds.push_back(WriteJpeg({18, 18, JCS_CMYK, 4, 1, 1, false, false, 0, true}));
      seeds.push_back(WriteJpeg({18, 18, JCS_CMYK, 4, 2, 2, true, false, 0, true}));
      seeds.push_back(WriteJpeg({1, 1, JCS_RGB, 3}));
      break;
    }
    case Format::kIni:
      // One config in the written layout with CRLF endings, a non-ASCII UTF-8 value and empty
      // values; one hand-edited with a byte-order mark, comments, a key before any section, a
      // colon separator, a triple-quoted two-line value and hex and binary numbers; one with the
      // [user] section twice.
      seeds = {
          "[user]\r\nName             = 城区影像\r\nStartLng         = 117.02331\r\nStartLat       "
          "  = 25.07682\r\n"
          "OriginalLevel    = 18\r\nSourcePath       = D:\\maps\\source\r\nOutputPath       = "
          "D:\\maps\\output\r\n"
          "CoordinateSystem = cgcs2000\r\nCompress         = true\r\n\r\n[system]\r\nId            "
          "  = 3\r\n"
          "TileSize        = 0\r\nTileZoom        = 0\r\nMinLevel        = 0\r\nCachePath       = "
          "\r\n"
          "PreCutSize      = 0\r\nSourceImagesRow = 0\r\nSourceImagesCol = 0\r\n",
          "\xEF\xBB\xBF# hand edited\n; comment\nName = early\n[user]\nName: "
          "\"\"\"first\nsecond\"\"\" ; note\n"
          "SourcePath = `C:\\a;b#c`\nOutputPath = D:\\\nCompress = On\n[system]\nId = "
          "0x1F\nTileZoom = 0b10\n",
          "[user]\nName = ' quoted '\nStartLng = 1e-05\nOriginalLevel = 017\n[user]\nName = "
          "again\n",
      };
      break;
  }
  return seeds;
}

}  // namespace velto::fuzz
