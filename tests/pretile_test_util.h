// Helpers for the pre-tile stage tests: a working root in a temporary
// folder (VELTO_SLICE_HOME) with the task log read back, and generated PNG
// and pre-tile fixtures whose every pixel is a known function of its
// position.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "imaging/image_decode.h"
#include "imaging/png_encode.h"
#include "imaging/raster.h"
#include "log/log.h"
#include "logic/pretile_file.h"
#include "util/fs.h"
#include "util/paths.h"
#include "scratch_dir.h"
#include "working_root.h"
#include "util/sys_file.h"

namespace velto::testutil {

using Rgba = std::array<uint8_t, 4>;
using PixelFn = std::function<Rgba(int x, int y)>;

inline constexpr Rgba kClear = {0, 0, 0, 0};

inline Rgba PixelAt(const imaging::Raster& r, int x, int y) {
  const uint8_t* p = r.view().At(x, y);
  return {p[0], p[1], p[2], p[3]};
}

inline imaging::Raster MakeRaster(int w, int h, const PixelFn& fn) {
  auto r = imaging::Raster::Create(w, h);
  EXPECT_TRUE(r.has_value());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Rgba c = fn(x, y);
      std::copy(c.begin(), c.end(), r->view().At(x, y));
    }
  return std::move(*r);
}

inline void WritePng(const std::string& path, int w, int h, const PixelFn& fn) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const imaging::Raster r = MakeRaster(w, h, fn);
  auto s = imaging::EncodePngFile(path, r.view(), imaging::kPngNoCompression);
  ASSERT_TRUE(s.has_value()) << s.error().message();
}

// A pre-tile file of the cut's cache holding w x h pixels of `fn`.
inline void WritePreTileFile(const std::string& path, int w, int h, const PixelFn& fn) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const imaging::Raster r = MakeRaster(w, h, fn);
  auto s = logic::WritePreTile(path, r.view());
  ASSERT_TRUE(s.has_value()) << s.error().message();
}

inline imaging::Raster ReadPreTileFile(const std::string& path) {
  const util::ScopedFd in(util::sys::OpenFd(path, util::sys::kRead));
  auto r = logic::ReadPreTile(in, path);
  EXPECT_TRUE(r.has_value()) << path << ": " << (r ? "" : r.error().message());
  return r ? std::move(*r) : imaging::Raster();
}

inline imaging::Raster ReadPng(const std::string& path) {
  auto r = imaging::DecodeImageFile(path);
  EXPECT_TRUE(r.has_value()) << path << ": " << (r ? "" : r.error().message());
  return r ? std::move(*r) : imaging::Raster();
}

// A temporary working root for one test; the task log of `taskId` lands in
// <root>/logs/tasks/<id>.log.
class PretileTest : public ::testing::Test {
 protected:
  static constexpr int64_t kTaskId = 4242;

  void SetUp() override {
    dir_.Point();
    log::Shutdown();
  }

  std::string root() const { return dir_.path(); }
  std::string cache() const { return dir_ / "cache"; }
  std::string preTile(int64_t level, int64_t row, int64_t col) const {
    return util::paths::PreTilePath(cache(), level, row, col);
  }

  // The messages of the task log, in order (the time and TAB cut off).
  std::vector<std::string> TaskLog() {
    log::CloseTaskLogger(kTaskId);
    std::vector<std::string> out;
    const std::string text = ReadText(dir_ / ("logs/tasks/" + std::to_string(kTaskId) + ".log"));
    size_t start = 0;
    for (size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1) {
      const std::string line = text.substr(start, lf - start);
      const size_t tab = line.find('\t');
      out.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
    }
    return out;
  }

  // The files of one cache level folder, sorted by name.
  std::vector<std::string> LevelFiles(int64_t level) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e :
         std::filesystem::directory_iterator(cache() + "/" + std::to_string(level), ec))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  WorkingRoot dir_;
};

}  // namespace velto::testutil
