/*
 * Checks the pre-tile cache file by writing rasters with WritePreTile and reading them back
 * through ReadPreTile on an opened descriptor. A round trip of an unpacked sub-view must return
 * exactly the same pixels. Each kind of damage must fail with its own message and never yield
 * pixels: a short or foreign header, a wrong length, a flipped byte, swapped dimensions, and a
 * size that is zero or too large. Failures to open or read name the path.
 */
#include "logic/pretile_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pretile_test_util.h"
#include "scratch_dir.h"
#include "util/sys_file.h"

namespace velto::logic {
namespace {

using testutil::Rgba;

// The pixel value depends on both coordinates, so a shifted or transposed read changes it. Alpha
// is zero wherever (x + y) % 3 == 0, so colour lying under zero alpha must come back unchanged
// too.
Rgba Translucent(int x, int y) {
  return {static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 5), static_cast<uint8_t>(x ^ y),
          static_cast<uint8_t>((x + y) % 3 == 0 ? 0 : x * y)};
}

// ReadPreTile takes the descriptor plus the path, and uses the path only in its messages. That is
// how the directory case below gets "read <folder>: Is a directory".
Result<imaging::Raster> ReadAt(const std::string& path) {
  const util::ScopedFd in(util::sys::OpenFd(path, util::sys::kRead));
  return ReadPreTile(in, path);
}

TEST(PreTileFile, ReadsBackExactlyTheViewWritten) {
  testutil::ScratchDir dir;
  // A view inside a wider raster: rows are not packed in memory.
  const imaging::Raster wide = testutil::MakeRaster(40, 30, Translucent);
  // Sub takes corner and exclusive end coordinates: 37 - 5 = 32 columns and 30 - 3 = 27 rows,
  // offset (5, 3) into the wider raster.
  const imaging::ConstRasterView view = wide.Sub(5, 3, 37, 30);
  const std::string path = dir / "1-1.vpt";
  ASSERT_TRUE(WritePreTile(path, view));

  auto back = ReadAt(path);
  ASSERT_TRUE(back) << back.error().message();
  ASSERT_EQ(back->width(), 32);
  ASSERT_EQ(back->height(), 27);
  for (int y = 0; y < 27; ++y)
    for (int x = 0; x < 32; ++x)
      ASSERT_EQ(testutil::PixelAt(*back, x, y), Translucent(x + 5, y + 3)) << x << "," << y;
}

// Whatever happened to a cache file, reading it fails with a reason and
// never hands out other pixels.
TEST(PreTileFile, DamagedFilesFailToRead) {
  testutil::ScratchDir dir;
  const imaging::Raster tile = testutil::MakeRaster(16, 8, Translucent);
  const std::string path = dir / "1-1.vpt";
  ASSERT_TRUE(WritePreTile(path, tile.view()));
  const std::string good = testutil::ReadText(path);
  // The file is a 16-byte header followed by 4 bytes per pixel: 16 + 16 * 8 * 4 = 528.
  ASSERT_EQ(good.size(), 16u + 16u * 8u * 4u);

  auto flip = [&](size_t at) {
    std::string s = good;
    s[at] = static_cast<char>(s[at] ^ 0x10);
    return s;
  };
  // Bytes 4 to 7 and 8 to 11 hold the two dimensions, as the zero and 0x7f cases below show.
  // Swapping them keeps the length valid, so only the checksum can catch it.
  std::string swapped = good;  // 8 x 16: the same pixel count
  std::swap_ranges(swapped.begin() + 4, swapped.begin() + 8, swapped.begin() + 8);

  // The oversize case, 0x7f7f7f7f = 2139062143 in each dimension, fails before the length is
  // compared. So the dimension limit is checked ahead of the byte count.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "pre-tile: not a pre-tile file"},
      {good.substr(0, 10), "pre-tile: not a pre-tile file"},
      {"\x89PNG\r\n\x1a\n" + good.substr(8), "pre-tile: not a pre-tile file"},
      {good.substr(0, good.size() - 1), "pre-tile: 527 bytes, 528 expected for 16x8"},
      {good + "x", "pre-tile: 529 bytes, 528 expected for 16x8"},
      {flip(16 + 200), "pre-tile: checksum mismatch"},
      {flip(good.size() - 1), "pre-tile: checksum mismatch"},
      {flip(13), "pre-tile: checksum mismatch"},
      {swapped, "pre-tile: checksum mismatch"},
      {good.substr(0, 4) + std::string(8, '\0') + good.substr(12), "pre-tile: invalid size 0x0"},
      {good.substr(0, 4) + std::string(8, '\x7f') + good.substr(12),
       "image too large: 2139062143x2139062143"},
  };
  for (const auto& [bytes, want] : cases) {
    SCOPED_TRACE(want);
    testutil::WriteText(path, bytes);
    auto read = ReadAt(path);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), want);
  }
}

TEST(PreTileFile, WriteAndReadFailuresNameTheFile) {
  testutil::ScratchDir dir;
  const imaging::Raster tile = testutil::MakeRaster(4, 4, Translucent);
  const std::string missing = dir / "no/such/1-1.vpt";
  auto written = WritePreTile(missing, tile.view());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "open " + missing + ": No such file or directory");

  const std::string folder = dir / "folder";
  std::filesystem::create_directory(folder);
  auto read = ReadAt(folder);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "read " + folder + ": Is a directory");
}

}  // namespace
}  // namespace velto::logic
