/*
 * Builds the demo task under a process-wide mutex. It checks the six-image mosaic in the shared
 * source folder and redraws and re-encodes it only when a file is missing or has the wrong size or
 * format. It then creates a task pointing at the mosaic and gives the task its own output folder
 * named by its id. If setting up that folder fails, the task is deleted again.
 */
#include "sample/demo_map.h"

#include <array>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>

#include "imaging/image_header.h"
#include "imaging/jpeg_encode.h"
#include "imaging/png_encode.h"
#include "sample/west_lake_map.h"
#include "models/task_config.h"
#include "task/task_store.h"
#include "util/paths.h"
#include "util/fs.h"
#include "util/utf8_path.h"

namespace velto::sample {
namespace {

namespace fs = std::filesystem;

// One image of the mosaic and the rectangle of the drawing it holds.
struct Piece {
  const char* name;
  imaging::ImageFormat format;
  int x, y, width, height;
};

// Column widths sum to 2700 and row heights to 1950, so the six pieces tile the whole drawing.
// Piece offsets are running sums; for example, 1-3 starts at x = 2000.
constexpr int kCol1 = 1000, kCol2 = 1000, kCol3 = 700;
constexpr int kRow1 = 1000, kRow2 = 950;

constexpr std::array<Piece, 6> kPieces = {{
    {"1-1.png", imaging::ImageFormat::kPng, 0, 0, kCol1, kRow1},
    {"1-2.jpg", imaging::ImageFormat::kJpeg, kCol1, 0, kCol2, kRow1},
    {"1-3.png", imaging::ImageFormat::kPng, kCol1 + kCol2, 0, kCol3, kRow1},
    {"2-1.jpg", imaging::ImageFormat::kJpeg, 0, kRow1, kCol1, kRow2},
    {"2-2.png", imaging::ImageFormat::kPng, kCol1, kRow1, kCol2, kRow2},
    {"2-3.jpg", imaging::ImageFormat::kJpeg, kCol1 + kCol2, kRow1, kCol3, kRow2},
}};

// zlib's level 6: a fair size for little time on map-like pictures.
constexpr int kPngLevel = 6;
constexpr int kJpegQuality = 92;

std::mutex& DemoMutex() {
  static std::mutex mu;
  return mu;
}

fs::path SamplesDir() { return util::Utf8Path(util::paths::WorkingRoot()) / "samples" / "west-lake"; }

// True when every image is there with its size and format.
bool SourceComplete(const fs::path& dir) {
  for (const Piece& p : kPieces) {
    // An image that cannot be opened or has an unreadable header counts as incomplete, so the
    // whole mosaic is rewritten.
    auto file = imaging::ImageFile::Open(util::PathUtf8((dir / p.name)));
    if (!file) return false;
    auto header = file->ReadHeader();
    if (!header || header->Format != p.format || header->Width != p.width ||
        header->Height != p.height) {
      return false;
    }
  }
  return true;
}

Status WriteSource(const fs::path& dir) {
  if (auto made = util::MakeDirs(util::PathUtf8(dir)); !made) return made;
  const MapSheet sheet = WestLakeSheet();
  auto drawing = DrawWestLakeMap(sheet);
  if (!drawing) return Fail(drawing.error());
  for (const Piece& p : kPieces) {
    const imaging::ConstRasterView view =
        std::as_const(*drawing).Sub(p.x, p.y, p.x + p.width, p.y + p.height);
    auto bytes = p.format == imaging::ImageFormat::kPng ? imaging::EncodePng(view, kPngLevel)
                                                        : imaging::EncodeJpeg(view, kJpegQuality);
    if (!bytes) return Fail(bytes.error());
    if (auto written = util::WriteFileAtomic(util::PathUtf8((dir / p.name)), *bytes); !written)
      return written;
  }
  return Ok();
}

}  // namespace

std::string DemoSourceDir() { return util::PathUtf8((SamplesDir() / "source")); }

Result<int64_t> CreateDemoTask() {
  // Serialises whole calls, so two callers never write the shared source images at once.
  std::lock_guard lock(DemoMutex());
  const fs::path source = util::Utf8Path(DemoSourceDir());
  if (!SourceComplete(source)) {
    if (auto written = WriteSource(source); !written)
      return FailWrap("生成示例图片失败: ", written.error());
  }
  const MapSheet sheet = WestLakeSheet();
  models::TaskConfig config;
  config.Name = kDemoMapName;
  config.StartLng = sheet.StartLng;
  config.StartLat = sheet.StartLat;
  config.OriginalLevel = sheet.Level;
  config.SourcePath = util::PathUtf8(source);
  config.CoordinateSystem = "wgs84";
  config.Compress = false;
  auto id = task::Create(config);
  if (!id) return FailWrap("创建示例地图失败: ", id.error());
  // The id is only known after Create, so the output path is filled in afterwards and saved with
  // Update.
  config.Id = *id;
  const fs::path output = SamplesDir() / ("output-" + std::to_string(*id));
  config.OutputPath = util::PathUtf8(output);
  Status saved = util::MakeDirs(config.OutputPath);
  if (saved) saved = task::Update(config);
  if (!saved) {
    (void)task::Delete(*id);
    return FailWrap("创建示例地图失败: ", saved.error());
  }
  return *id;
}

}  // namespace velto::sample
