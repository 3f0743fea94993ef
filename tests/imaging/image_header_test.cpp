/*
 * Tests that ReadImageHeader tells PNG, JPEG, GIF, BMP and TIFF apart by their bytes and returns
 * width and height. They also check that short or corrupt headers fail with a reason prefixed by
 * the format, and that open failures name the path. Each test writes fixture bytes into a file in
 * a ScratchDir and reads it back. The last test checks that an ImageFile handle still reads after
 * a move, can be closed twice, and refuses to read once closed.
 */
#include "imaging/image_header.h"

#include <gtest/gtest.h>

#include "image_fixtures.h"
#include "scratch_dir.h"

namespace velto::imaging {
namespace {
using namespace velto::testing;
using testutil::ScratchDir;

// A JPEG whose frame header lies beyond large metadata segments, fill bytes
// and a DHT segment (whose marker C4 sits among the SOFn markers).
Bytes JpegWithMetadata(uint32_t w, uint32_t h) {
  // Starts with the SOI marker. Each APP segment then declares a length of 65535, which counts its
  // own two length bytes, so 65533 bytes of payload follow.
  Bytes b("\xff\xd8", 2);
  for (char app : {'\xe1', '\xe2'}) {
    b += '\xff';
    b += app;
    PutBe16(b, 65535);
    b.append(65533, 'x');
  }
  // Two 0xff fill bytes come before the DHT marker, so a reader must skip fill bytes and must not
  // take C4 for a frame marker.
  b += Bytes("\xff\xff\xff\xc4", 4);
  // The length of 5 covers the two length bytes plus the three payload bytes that follow.
  PutBe16(b, 5);
  b += Bytes("\x00\x01\x02", 3);
  b += Bytes("\xff\xd0", 2);  // a marker without length
  // 0xC2 is the progressive SOFn marker, so the frame must be found without being C0. The
  // fixture's first 20 bytes are dropped before it is appended.
  return b + JpegHeader(w, h, 0xC2).substr(2 + 18);
}

// Each file name carries the wrong extension, so a reader that went by extension would get the
// format wrong.
TEST(ImageHeader, RecognisesFormatByContentNotExtension) {
  struct Case {
    const char* name;  // the extension never matches the content
    Bytes bytes;
    ImageFormat format;
    // These are 64-bit fields, so the TIFF case with 4000000000 is checked without narrowing.
    int64_t width, height;
  } cases[] = {
      {"a.jpg", PngHeader(1000, 2000), ImageFormat::kPng, 1000, 2000},
      {"b.png", PngHeader(100000, 1), ImageFormat::kPng, 100000, 1},
      {"c.png", JpegHeader(2345, 789), ImageFormat::kJpeg, 2345, 789},
      {"d.gif", JpegWithMetadata(640, 480), ImageFormat::kJpeg, 640, 480},
      {"e.bmp", GifHeader(320, 200), ImageFormat::kGif, 320, 200},
      {"f.tif", BmpHeader(1000, 700), ImageFormat::kBmp, 1000, 700},
      {"g.png", BmpHeader(1000, -700), ImageFormat::kBmp, 1000, 700},  // top-down
      {"h.png", BmpHeader(300, 200, 12), ImageFormat::kBmp, 300, 200},  // core header
      {"i.png", BmpHeader(5, 6, 124), ImageFormat::kBmp, 5, 6},        // V5 header
      {"j.gif", TiffHeader(1234, 567, true, 3), ImageFormat::kTiff, 1234, 567},
      {"k.jpg", TiffHeader(70000, 80000, false, 4), ImageFormat::kTiff, 70000, 80000},
      {"l.jpg", TiffHeader(7, 9, false, 3, 10000), ImageFormat::kTiff, 7, 9},
      {"m", TiffHeader(4000000000u, 2, true, 4), ImageFormat::kTiff, 4000000000, 2},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    testutil::WriteText(dir / c.name, c.bytes);
    auto h = ReadImageHeader(dir / c.name);
    // gtest only evaluates the streamed message when the assertion fails, so h.error() is only
    // read on a failed read.
    ASSERT_TRUE(h.has_value()) << c.name << ": " << h.error().message();
    EXPECT_EQ(h->Format, c.format) << c.name;
    EXPECT_EQ(h->Width, c.width) << c.name;
    EXPECT_EQ(h->Height, c.height) << c.name;
  }
}

// Every prefix shorter than the bytes that hold the size fails with a
// truncation reason; the prefix that just holds them is enough, which also
// shows that nothing after the header is read.
TEST(ImageHeader, TruncatedHeadersFailAndHeaderBytesSuffice) {
  struct Case {
    const char* format;
    Bytes bytes;
    // The shortest prefix that reads successfully; every shorter prefix must fail.
    size_t needed;
  } cases[] = {
      {"png", PngHeader(10, 20), 33},
      {"jpeg", JpegHeader(10, 20), 29},
      {"gif", GifHeader(10, 20), 10},
      {"bmp", BmpHeader(10, 20), 26},
      {"bmp", BmpHeader(10, 20, 12), 22},
      {"tiff", TiffHeader(10, 20, true, 3), 46},
      {"tiff", TiffHeader(10, 20, false, 4), 46},
  };
  ScratchDir dir;
  const std::string path = dir / "img";
  for (const auto& c : cases) {
    // Runs up to and including `needed`, so both sides of the boundary are checked.
    for (size_t len = 0; len <= c.needed; ++len) {
      testutil::WriteText(path, c.bytes.substr(0, len));
      auto h = ReadImageHeader(path);
      if (len == c.needed) {
        ASSERT_TRUE(h.has_value()) << c.format << " " << len << ": " << h.error().message();
        EXPECT_EQ(h->Width, 10);
        EXPECT_EQ(h->Height, 20);
        continue;
      }
      ASSERT_FALSE(h.has_value()) << c.format << " prefix " << len;
      // Prefixes of 0 and 1 bytes are too short to identify a format, so only the failure is
      // checked. A 0-byte file, for example, gives "image: empty file" rather than a truncation
      // message.
      if (len >= 2) {
        EXPECT_EQ(h.error().message(),
                  std::string(c.format) + ": truncated header: unexpected end of file")
            << c.format << " prefix " << len;
      }
    }
  }
}

TEST(ImageHeader, CorruptHeadersGiveTheirReason) {
  Bytes badCrc = PngHeader(10, 10);
  // Byte 20 lies inside the IHDR data (8 signature bytes plus 4 length and 4 type bytes put the
  // data at 16). This changes the height but leaves the stored CRC as it was.
  badCrc[20] ^= 1;
  Bytes notIhdr = PngHeader(10, 10);
  // Byte 12 is the first letter of the first chunk's type.
  notIhdr[12] = 'X';
  Bytes bigTiff = TiffHeader(1, 1, true, 3);
  // Bytes 2 and 3 of a TIFF hold the version; 42 is classic TIFF and 43 is BigTIFF.
  bigTiff[2] = 43;
  Bytes noLength = TiffHeader(1, 1, true, 3);
  noLength[8 + 2 + 24] = 0x12;  // third entry's tag 257 -> 274
  Bytes rational = TiffHeader(1, 1, false, 3);
  rational[8 + 2 + 12 + 3] = 5;  // ImageWidth's type -> RATIONAL
  Bytes farIfd = TiffHeader(1, 1, true, 3);
  // Bytes 4 to 7 hold the first IFD's offset. Setting two of them to 0xff points it far past the
  // end of the file.
  farIfd[4] = '\xff';
  farIfd[5] = '\xff';
  struct Case {
    const char* what;
    Bytes bytes;
    std::string error;
  } cases[] = {
      {"empty", "", "image: empty file"},
      {"text", "hello, world", "image: unknown format"},
      {"png crc", badCrc, "png: invalid format: IHDR checksum mismatch"},
      {"png first chunk", notIhdr, "png: invalid format: first chunk is not IHDR"},
      {"png zero", PngHeader(0, 5), "png: invalid image size 0x5"},
      {"png overflow", PngHeader(0x80000000u, 5), "png: invalid format: dimension overflow"},
      {"jpeg garbage", Bytes("\xff\xd8\x00\x00", 4),
       "jpeg: invalid format: missing 0xff marker start at byte 2"},
      {"jpeg eoi", Bytes("\xff\xd8\xff\xd9", 4),
       "jpeg: invalid format: end of image before SOF marker"},
      {"jpeg sos", Bytes("\xff\xd8\xff\xda\x00\x02", 6),
       "jpeg: invalid format: scan data before SOF marker"},
      {"jpeg zero length", Bytes("\xff\xd8\xff\xe0\x00\x00", 6),
       "jpeg: invalid format: segment length below 2"},
      {"jpeg short sof", Bytes("\xff\xd8\xff\xc0\x00\x05\x08\x00\x01", 9),
       "jpeg: invalid format: SOF segment too short"},
      {"jpeg only fill", Bytes("\xff\xd8") + Bytes(100000, '\xff'),
       "jpeg: truncated header: unexpected end of file"},
      {"jpeg dnl height", JpegHeader(10, 0), "jpeg: invalid image size 10x0"},
      {"gif zero", GifHeader(0, 0), "gif: invalid image size 0x0"},
      {"bmp info size", BmpHeader(1, 1, 99), "bmp: invalid format: unknown info header size 99"},
      {"bmp negative width", BmpHeader(-4, 1), "bmp: invalid image size -4x1"},
      {"tiff big", bigTiff, "tiff: BigTIFF is not supported"},
      {"tiff no length", noLength, "tiff: invalid format: ImageLength tag missing"},
      {"tiff type", rational, "tiff: invalid format: ImageWidth has type 5, not SHORT or LONG"},
      {"tiff ifd past end", farIfd, "tiff: truncated header: unexpected end of file"},
      {"tiff ifd inside header", Bytes("II*\0\x04\0\0\0", 8), "tiff: invalid format: IFD offset 4"},
  };
  ScratchDir dir;
  const std::string path = dir / "img";
  for (const auto& c : cases) {
    testutil::WriteText(path, c.bytes);
    auto h = ReadImageHeader(path);
    ASSERT_FALSE(h.has_value()) << c.what;
    EXPECT_EQ(h.error().message(), c.error) << c.what;
  }
}

// Open failures are reported as "open <path>: " followed by the system's error text.
TEST(ImageHeader, OpenAndReadFailuresNameThePath) {
  ScratchDir dir;
  const std::string missing = dir / "missing.png";
  auto h = ReadImageHeader(missing);
  ASSERT_FALSE(h.has_value());
  EXPECT_EQ(h.error().message(), "open " + missing + ": No such file or directory");

  // Only plain files are opened (a named pipe is in pipe_in_source_test).
  auto d = ReadImageHeader(dir.path());
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().message(), "open " + dir.path() + ": Is a directory");
}

TEST(ImageHeader, ImageFileClosesOnceAndKeepsStepsApart) {
  ScratchDir dir;
  testutil::WriteText(dir / "a", GifHeader(3, 4));
  auto f = ImageFile::Open(dir / "a");
  ASSERT_TRUE(f.has_value());
  // Reads through the handle that was moved into, so the moved-in state must carry the open file.
  ImageFile moved = std::move(*f);
  auto h = moved.ReadHeader();
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->Width, 3);
  EXPECT_TRUE(moved.Close().has_value());
  EXPECT_TRUE(moved.Close().has_value());  // second close is a no-op
  // Once closed, the handle refuses further reads instead of reopening.
  EXPECT_FALSE(moved.ReadHeader().has_value());
}

}  // namespace
}  // namespace velto::imaging
