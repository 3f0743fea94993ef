// Source images built to mislead the decoders: cut short, corrupt, lying
// about their size or their coding. Each either decodes to the same pixels
// from memory and from a file, or fails the same way from both; through
// row sampling a failure names the image. None may allocate what it merely
// claims (peak memory itself is measured by the fuzz run, not here).
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <zlib.h>

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/image_decode.h"
#include "imaging/image_header.h"
#include "logic/row_sampling.h"
#include "pretile_test_util.h"
#include "stage_run.h"

namespace velto::logic {
namespace {

using Bytes = std::string;

// ---- PNG, chunk by chunk ----------------------------------------------------

void PutBe32(Bytes& b, uint32_t v) {
  // Big-endian, most significant byte first.
  for (int shift = 24; shift >= 0; shift -= 8) b += static_cast<char>(v >> shift & 0xff);
}

// A chunk with a correct CRC; `claimed` replaces the length field.
Bytes Chunk(std::string_view type, std::string_view data,
            std::optional<uint32_t> claimed = std::nullopt) {
  // Length field, type, data, then a CRC-32 over type and data; with claimed set only the length
  // lies, the CRC still matches.
  Bytes b;
  PutBe32(b, claimed ? *claimed : static_cast<uint32_t>(data.size()));
  const Bytes body = Bytes(type) + Bytes(data);
  b += body;
  PutBe32(b, static_cast<uint32_t>(
                 crc32(0L, reinterpret_cast<const Bytef*>(body.data()), body.size())));
  return b;
}

// The fixed eight-byte PNG signature.
Bytes Signature() { return Bytes("\x89PNG\r\n\x1a\n", 8); }

// IHDR's 13 data bytes: width, height, bit depth, colour type, zero compression and filter
// methods, then the interlace flag. Colour 2 is RGB, 6 RGBA, 3 palette, 0 grey.
Bytes Ihdr(uint32_t w, uint32_t h, int depth, int colour, bool interlaced = false) {
  Bytes d;
  PutBe32(d, w);
  PutBe32(d, h);
  d += static_cast<char>(depth);
  d += static_cast<char>(colour);
  d += Bytes("\0\0", 2);
  d += static_cast<char>(interlaced ? 1 : 0);
  return Chunk("IHDR", d);
}

// A zlib stream at level 9, the form IDAT carries; a compress2 failure is reported as a test
// failure.
Bytes Deflate(const Bytes& raw) {
  uLongf size = compressBound(raw.size());
  Bytes out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                      reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9),
            Z_OK);
  out.resize(size);
  return out;
}

// Filtered rows (filter byte 0) of an 8-bit RGB image with a gradient.
Bytes RgbRows(int w, int h) {
  // Each row is a zero filter byte then three bytes per pixel, 1 + 3 × 20 = 61 bytes at kW; values
  // wrap through the char cast.
  Bytes raw;
  for (int y = 0; y < h; ++y) {
    raw += '\0';
    for (int x = 0; x < w; ++x) {
      raw += static_cast<char>(x * 9);
      raw += static_cast<char>(y * 7);
      raw += static_cast<char>(x + y);
    }
  }
  return raw;
}

constexpr int kW = 20, kH = 10;
Bytes Iend() { return Chunk("IEND", ""); }
// A valid 20 × 10 RGB image; PngWith inserts extra chunks between IHDR and IDAT.
Bytes GoodPng() {
  return Signature() + Ihdr(kW, kH, 8, 2) + Chunk("IDAT", Deflate(RgbRows(kW, kH))) + Iend();
}
Bytes PngWith(const Bytes& beforeIdat) {
  return Signature() + Ihdr(kW, kH, 8, 2) + beforeIdat + Chunk("IDAT", Deflate(RgbRows(kW, kH))) +
         Iend();
}

// A blank 1-bit image of 30000 x 30000: its 112 MB of raw rows deflate at
// close to the format's limit, so a size check must not refuse it.
Bytes BlankHugePng() {
  // Each row is a filter byte plus 30000 / 8 = 3750 bytes of one-bit grey, 3751 bytes; 30000 rows
  // make about 112.5 MB before deflation.
  constexpr uint32_t kSide = 30000;
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 9), Z_OK);
  const Bytes row(1 + kSide / 8, '\0');
  Bytes out(1 << 20, '\0');
  size_t used = 0;
  // Runs one extra time, at y == kSide, feeding no input and finishing the stream with Z_FINISH.
  for (uint32_t y = 0; y <= kSide; ++y) {
    const bool last = y == kSide;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
    z.avail_in = last ? 0 : static_cast<uInt>(row.size());
    int rc;
    do {
      // Starts at 1 MiB and doubles whenever less than 4 KiB is free, so deflate has room to write
      // on each call.
      if (out.size() - used < 4096) out.resize(out.size() * 2);
      z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
      z.avail_out = static_cast<uInt>(out.size() - used);
      rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      // used is recomputed from the space deflate left unfilled.
      used = out.size() - z.avail_out;
    } while (z.avail_in > 0 || (last && rc != Z_STREAM_END));
  }
  deflateEnd(&z);
  out.resize(used);
  return Signature() + Ihdr(kSide, kSide, 1, 0) + Chunk("IDAT", out) + Iend();
}

// ---- JPEG through libjpeg -------------------------------------------------------

struct JpegOptions {
  // Defaults: a 64 × 48 three-component RGB baseline image with Huffman coding and a varying
  // pattern.
  int w = 64, h = 48;
  J_COLOR_SPACE space = JCS_RGB;
  int components = 3;
  bool progressive = false;
  bool arithmetic = false;
  bool blank = false;
};

// Compresses an image with libjpeg into a memory buffer and returns its bytes; the pattern depends
// on x, y and the component, so rows and channels differ.
Bytes WriteJpeg(const JpegOptions& o) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // jpeg_mem_dest allocates the buffer with malloc when it is null, hence the free below.
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = static_cast<JDIMENSION>(o.w);
  c.image_height = static_cast<JDIMENSION>(o.h);
  c.input_components = o.components;
  c.in_color_space = o.space;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  if (o.progressive) jpeg_simple_progression(&c);
  c.arith_code = o.arithmetic ? TRUE : FALSE;
  // Table optimisation belongs to Huffman coding, so it is off when arithmetic coding is asked
  // for.
  c.optimize_coding = o.arithmetic ? FALSE : TRUE;
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(static_cast<size_t>(o.w) * o.components);
  for (int y = 0; y < o.h; ++y) {
    for (int x = 0; x < o.w; ++x)
      for (int k = 0; k < o.components; ++k)
        row[static_cast<size_t>(x * o.components + k)] =
            o.blank ? 255 : static_cast<JSAMPLE>((x * 5 + y * 3 + k * 60) & 0xff);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes out(reinterpret_cast<char*>(buffer), size);
  std::free(buffer);
  return out;
}

// Offset of the first marker `code` (the FF byte), or npos.
size_t FindMarker(const Bytes& jpeg, unsigned char code) {
  // Starts at 2, past SOI, and returns the first FF byte followed by the code.
  for (size_t i = 2; i + 1 < jpeg.size(); ++i)
    if (static_cast<unsigned char>(jpeg[i]) == 0xff &&
        static_cast<unsigned char>(jpeg[i + 1]) == code)
      return i;
  return Bytes::npos;
}

Bytes WithMarker(Bytes jpeg, unsigned char from, unsigned char to) {
  const size_t at = FindMarker(jpeg, from);
  EXPECT_NE(at, Bytes::npos);
  // Only the marker's code byte changes; the segment's content stays as libjpeg wrote it.
  if (at != Bytes::npos) jpeg[at + 1] = static_cast<char>(to);
  return jpeg;
}

// The frame header's height and width set to what the data does not hold.
Bytes WithJpegSize(Bytes jpeg, unsigned char sof, uint16_t w, uint16_t h) {
  const size_t at = FindMarker(jpeg, sof);
  EXPECT_NE(at, Bytes::npos);
  if (at == Bytes::npos) return jpeg;
  // A frame header is FF, the SOF code, a two-byte length and a precision byte, so height sits at
  // at + 5 and width at at + 7, both big-endian.
  jpeg[at + 5] = static_cast<char>(h >> 8), jpeg[at + 6] = static_cast<char>(h & 0xff);
  jpeg[at + 7] = static_cast<char>(w >> 8), jpeg[at + 8] = static_cast<char>(w & 0xff);
  return jpeg;
}

// A comment segment inserted right after SOI.
Bytes WithComment(const Bytes& jpeg, uint16_t claimed, std::string_view text) {
  // FF FE opens a comment segment; claimed becomes its length whatever the text's size, e.g.
  // 0xfff0 over five bytes of text.
  Bytes seg("\xff\xfe", 2);
  seg += static_cast<char>(claimed >> 8);
  seg += static_cast<char>(claimed & 0xff);
  seg += text;
  return jpeg.substr(0, 2) + seg + jpeg.substr(2);
}

// ---- the table -------------------------------------------------------------------

enum class Outcome { kDecodes, kFails };

// One case: its bytes and whether they must decode or fail.
struct Hostile {
  std::string name;
  Bytes bytes;
  Outcome outcome;
  // Decoding in full would take more memory than a test should: only the
  // first rows are read.
  bool huge = false;
};

std::vector<Hostile> HostileImages() {
  const Bytes png = GoodPng();
  const Bytes idat = Chunk("IDAT", Deflate(RgbRows(kW, kH)));
  const Bytes header = Signature() + Ihdr(kW, kH, 8, 2);
  Bytes badIdatCrc = png;
  // The last byte of the IDAT chunk is its stored CRC.
  badIdatCrc[header.size() + idat.size() - 1] ^= 0x01;  // IDAT's stored CRC
  Bytes badTextCrc = PngWith(Chunk("tEXt", Bytes("Title\0x", 7)));
  // header.size() + 8 is the tEXt chunk's first data byte, past length and type, so + 9 changes
  // the second data byte and leaves the stored CRC wrong.
  badTextCrc[header.size() + 9] ^= 0x01;
  // The default baseline JPEG that the JPEG cases alter.
  const Bytes jpeg = WriteJpeg({});
  Bytes jpegJunkInScan = jpeg;
  // Bytes inside the entropy-coded data, well after the scan header.
  for (size_t i = FindMarker(jpeg, 0xda) + 40; i < jpeg.size() - 40; i += 23)
    jpegJunkInScan[i] = '\x5a';

  // PNG cases first, then JPEG. Cutting 30 bytes off the good PNG removes the 12-byte IEND and the
  // last 18 bytes of IDAT. The palette case has two entries, indices 0 and 1, while its second row
  // holds a 5. For colour type 2 tRNS holds six bytes, so a longer one is broken.
  return {
      // PNG.
      {"png truncated in its image data", png.substr(0, png.size() - 30), Outcome::kFails},
      {"png cut after the header", header, Outcome::kFails},
      {"png with a bad CRC in IDAT", badIdatCrc, Outcome::kFails},
      {"png with a bad CRC in an ancillary chunk", badTextCrc, Outcome::kFails},
      {"png tEXt claiming 2 GiB", PngWith(Chunk("tEXt", Bytes("a\0b", 3), 0x7fffffffu)),
       Outcome::kFails},
      {"png unknown chunk claiming 2 GiB", PngWith(Chunk("vlTo", "xyz", 0x7ffffff0u)),
       Outcome::kFails},
      {"png claiming 99999 x 99999 with no data", Signature() + Ihdr(99999, 99999, 8, 6) + Iend(),
       Outcome::kFails},
      {"png claiming 99999 x 99999 over a few rows",
       Signature() + Ihdr(99999, 99999, 8, 6) + idat + Iend(), Outcome::kFails},
      {"interlaced png claiming 30000 x 30000 over a few rows",
       Signature() + Ihdr(30000, 30000, 8, 2, true) + idat + Iend(), Outcome::kFails},
      {"png of zero width", Signature() + Ihdr(0, kH, 8, 2) + idat + Iend(), Outcome::kFails},
      {"png with rows beyond its height (too much image data)",
       header + Chunk("IDAT", Deflate(RgbRows(kW, kH + 1))) + Iend(), Outcome::kFails},
      {"png with bytes after the deflate stream",
       header + Chunk("IDAT", Deflate(RgbRows(kW, kH)) + "more") + Iend(), Outcome::kFails},
      {"png with an IDAT after the image", header + idat + Chunk("IDAT", "more") + Iend(),
       Outcome::kFails},
      {"png with rows missing", header + Chunk("IDAT", Deflate(RgbRows(kW, kH - 1))) + Iend(),
       Outcome::kFails},
      {"png with a broken tRNS", PngWith(Chunk("tRNS", "too long for rgb")), Outcome::kFails},
      {"png with a row filter out of range",
       header + Chunk("IDAT", Deflate("\x07" + RgbRows(kW, kH).substr(1))) + Iend(),
       Outcome::kFails},
      {"png with a palette index past its palette",
       Signature() + Ihdr(4, 2, 8, 3) + Chunk("PLTE", Bytes("\x10\x20\x30\x40\x50\x60", 6)) +
           Chunk("IDAT", Deflate(Bytes("\0\0\1\1\0" "\0\1\5\1\0", 10))) + Iend(),
       Outcome::kFails},
      {"png with data after IEND", png + "trailing bytes", Outcome::kDecodes},
      {"png with odd metadata it does not need",
       PngWith(Chunk("gAMA", Bytes(4, '\0')) + Chunk("iCCP", Bytes("p\0\0junk", 8)) +
               Chunk("zTXt", Bytes("k\0\0notdeflate", 13)) + Chunk("vlTo", "private")),
       Outcome::kDecodes},
      {"blank 30000 x 30000 png", BlankHugePng(), Outcome::kDecodes, /*huge=*/true},
      // JPEG.
      {"jpeg truncated", jpeg.substr(0, jpeg.size() * 2 / 3), Outcome::kFails},
      {"jpeg without its end marker", jpeg.substr(0, jpeg.size() - 2), Outcome::kFails},
      {"jpeg arithmetic frame (SOF9) over Huffman data", WithMarker(jpeg, 0xc0, 0xc9),
       Outcome::kFails},
      {"progressive jpeg with an arithmetic frame (SOF10)",
       WithMarker(WriteJpeg({.progressive = true}), 0xc2, 0xca), Outcome::kFails},
      {"jpeg with junk in its scan", jpegJunkInScan, Outcome::kFails},
      {"jpeg claiming 60000 x 60000 over 64 x 48 of data", WithJpegSize(jpeg, 0xc0, 60000, 60000),
       Outcome::kFails},
      {"progressive jpeg claiming 30000 x 30000",
       WithJpegSize(WriteJpeg({.progressive = true}), 0xc2, 30000, 30000), Outcome::kFails},
      {"jpeg of zero height", WithJpegSize(jpeg, 0xc0, 64, 0), Outcome::kFails},
      {"jpeg with a segment longer than the file", WithComment(jpeg, 0xfff0, "short"),
       Outcome::kFails},
      {"jpeg with data after its end marker", jpeg + "trailing bytes", Outcome::kDecodes},
      {"cmyk jpeg", WriteJpeg({.space = JCS_CMYK, .components = 4}), Outcome::kDecodes},
      {"arithmetic-coded jpeg", WriteJpeg({.arithmetic = true}), Outcome::kDecodes},
      {"blank 4000 x 4000 progressive jpeg",
       WriteJpeg({.w = 4000, .h = 4000, .progressive = true, .blank = true}), Outcome::kDecodes,
       /*huge=*/true},
  };
}

// Copies the view row by row, width × 4 bytes each, into one flat vector, so two rasters compare
// by pixels alone.
std::vector<uint8_t> PixelsOf(const imaging::Raster& r) {
  const auto v = r.view();
  std::vector<uint8_t> out;
  for (int y = 0; y < v.height(); ++y) out.insert(out.end(), v.Row(y), v.Row(y) + v.width() * 4);
  return out;
}

// PretileTest provides dir_, cache() and kTaskId used below.
class HostileImagesTest : public testutil::PretileTest {};

TEST_F(HostileImagesTest, DecodeTheSameFromMemoryAndFileOrFailNamingTheImage) {
  // Each case on its own: a failed assertion ends that case only.
  for (const Hostile& c : HostileImages())
    [&] {
      SCOPED_TRACE(c.name);
      // Each case overwrites the same file, so memory and file decode the same bytes.
      const std::string path = dir_ / "src/1-1.img";
      testutil::WriteText(path, c.bytes);

      if (c.huge) {
        // Legitimate and highly compressible: the first rows come out.
        for (bool fromFile : {false, true}) {
          auto dec = fromFile ? imaging::BandDecoder::OpenFile(path)
                               : imaging::BandDecoder::OpenBytes(c.bytes);
          ASSERT_TRUE(dec) << dec.error().message();
          // Only one 8-row band is read, from bytes and from file, which keeps memory to a few
          // rows of the huge image.
          auto band = dec->ReadBand(8);
          ASSERT_TRUE(band) << band.error().message();
          EXPECT_EQ(band->height(), 8);
        }
        return;
      }

      auto memory = imaging::DecodeImageBytes(c.bytes);
      auto file = imaging::DecodeImageFile(path);
      std::string bandError;
      if (c.outcome == Outcome::kDecodes) {
        ASSERT_TRUE(memory) << memory.error().message();
        ASSERT_TRUE(file) << file.error().message();
        EXPECT_EQ(PixelsOf(*memory), PixelsOf(*file));
      } else {
        ASSERT_FALSE(memory);
        ASSERT_FALSE(file);
        // Both paths must fail with the same message text.
        EXPECT_EQ(memory.error().message(), file.error().message());
        // Band by band, a failure too; it is the one row sampling meets.
        auto bands = imaging::BandDecoder::OpenFile(path);
        // Starts from the open result; a failed open ends the loop before any band.
        Status st = bands ? Ok() : Status(std::unexpected(bands.error()));
        // Bands of 4 rows until an error or until no rows remain; a clean finish leaves st true
        // and fails the assertion below.
        while (st && bands->rows_left() > 0) {
          auto band = bands->ReadBand(4);
          if (!band) st = std::unexpected(band.error());
        }
        ASSERT_FALSE(st);
        bandError = st.error().message();
        // Each message carries the decoder's format as its prefix.
        EXPECT_TRUE(bandError.starts_with("png: ") || bandError.starts_with("jpeg: ")) << bandError;
      }

      // As the only image of a mosaic, sized as its header says.
      auto task = models::TaskConfig{};
      task.Id = kTaskId;
      task.OriginalLevel = 18;
      task.PreCutSize = 1000;
      task.CachePath = cache();
      task.SourceImagesRow = task.SourceImagesCol = 1;
      // The image gets the size its header claims, or 16 × 16 when the header cannot be read, so
      // preprocessing meets the same bytes either way.
      auto header = imaging::ReadImageHeader(path);
      const int64_t w = header ? header->Width : 16, h = header ? header->Height : 16;
      task.SourceImages.emplace();
      (*task.SourceImages)["1-1"] = models::ImageInfo{"1-1.img", path, 1, 1, w, h};
      // Runs the row-sampling preprocessing over the one-image mosaic.
      auto sampled = PreprocessSourceImage(testutil::StageRun(task));
      if (c.outcome == Outcome::kDecodes) {
        EXPECT_TRUE(sampled) << sampled.error().message();
      } else {
        ASSERT_FALSE(sampled);
        // The preprocessing error wraps the band decoder's message with the path and keeps that
        // message as its cause.
        EXPECT_EQ(sampled.error().message(), "解码图片 " + path + " 失败: " + bandError);
        ASSERT_NE(sampled.error().cause(), nullptr);
        EXPECT_EQ(sampled.error().cause()->message(), bandError);
      }
    }();
}

}  // namespace
}  // namespace velto::logic
