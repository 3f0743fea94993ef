/*
 * Estimates the bytes a cut will write to its cache and output disks, reads each folder's free
 * space and device, and refuses a cut whose remaining need is more than is free. EstimateSpace
 * sizes the pre-tiles and the uncompressed PNG tiles from the plan's grid. CheckSpace takes off
 * the bytes already present, which a caller measures with FolderBytes, and asks a DiskSpaceOf
 * callback for each folder's disk, so SystemDiskSpace can be replaced by another source. When two
 * folders share a device, their needs are added.
 */
#include "logic/space_check.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "imaging/raster.h"
#include "logic/row_sampling.h"
#include "logic/written_levels.h"
#include "logic/tile_encoding.h"
#include "util/fs.h"
#include "util/number_format.h"
#include "util/sys_file.h"
#include "util/utf8_path.h"

namespace velto::logic {
namespace {

namespace fs = std::filesystem;

// A pre-tile file: its 16-byte header and RGBA pixels (pretile_file.h).
constexpr uint64_t kPreTileHeaderBytes = 16;
// An uncompressed opaque tile: RGB, per pixel.
constexpr uint64_t kStoredTileBytesPerPixel = 3;

// Saturating subtraction: when more bytes are present than estimated, the need is 0 rather than a
// wrapped value, e.g. Sub(5, 8) is 0.
uint64_t Sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

std::string Bytes(uint64_t n) { return util::FormatBytes(static_cast<int64_t>(n)); }

}  // namespace

Result<SpaceNeed> EstimateSpace(const models::TaskConfig& settings, const CutPlan& plan) {
  auto layout = LayOutPreTiles(plan.Grid, plan.PreTileSize, settings.OriginalLevel);
  if (!layout) return Fail(layout.error());
  const uint64_t p = static_cast<uint64_t>(plan.PreTileSize);
  // Every pre-tile has the same size, a fixed header plus p × p pixels, e.g. 16 + 262144 ×
  // kBytesPerPixel bytes for p = 512.
  const uint64_t preTileBytes = kPreTileHeaderBytes + p * p * imaging::kBytesPerPixel;

  auto written = WrittenLevelsOf(settings, layout->MinLevel);
  if (!written) return Fail(written.error());
  const int64_t lowest = LowestPreTileLevel(settings, *written);

  // The pre-tiles of every level of the pyramid, down to the lowest one a
  // level written is cut from.
  uint64_t preTiles = 0;
  uint64_t rows = static_cast<uint64_t>(layout->Top.MaxRow);
  uint64_t cols = static_cast<uint64_t>(layout->Top.MaxCol);
  // Each lower level halves the grid and rounds up, so a 5 × 3 grid counts 15, then 3 × 2 = 6,
  // then 2 × 1 = 2 pre-tiles.
  for (int64_t level = settings.OriginalLevel; level >= lowest; --level) {
    preTiles += rows * cols;
    rows = (rows + 1) / 2;
    cols = (cols + 1) / 2;
  }
  // The mosaic's pixels at the resolution of each level written.
  uint64_t pixels = 0;
  for (const WrittenLevel& level : *written) {
    // Each halving shifts the mosaic's width and height right once and rounds down, so a width of
    // 1000 two levels below the original counts as 250.
    const int64_t halvings = settings.OriginalLevel - level.PreTileLevel;
    pixels += (static_cast<uint64_t>(layout->Top.AllWidth) >> halvings) *
              (static_cast<uint64_t>(layout->Top.AllHeight) >> halvings);
  }

  SpaceNeed need;
  need.CacheBytes = preTiles * preTileBytes;
  // Only PNG tiles with neither quantisation nor deflate compression have a size known in advance;
  // any other tiles count as 0.
  const bool storedPng = plan.TileExt == models::kTilePng && !settings.Compress &&
                         TileEncoding::Of(settings).Deflate == imaging::PngDeflate::kStored;
  const uint64_t tiles = storedPng ? pixels * kStoredTileBytesPerPixel : 0;
  const bool archive = settings.OutputFormat == models::kOutputMbtiles ||
                       settings.OutputFormat == models::kOutputPmtiles;
  if (archive) {
    need.CacheBytes += tiles;  // the tiles wait in the cache for the archive
    need.OutputBytes = tiles;  // which holds them once more
  } else {
    need.OutputBytes = tiles;
  }
  return need;
}

Result<DiskSpace> SystemDiskSpace(const std::string& folder) {
  std::error_code ec;
  const fs::space_info space = fs::space(util::Utf8Path(folder), ec);
  // Either failure gives an error result, and CheckSpace then leaves that disk unchecked.
  if (ec) return Fail("statvfs " + folder + ": " + ec.message());
  util::sys::FileInfo st;
  // The device identity lets CheckSpace tell whether the cache and the output folder are on one
  // disk.
  if (util::sys::StatPath(folder, st) != 0) return Fail("stat " + folder + ": " + util::ErrnoText(errno));
  return DiskSpace{.Available = space.available, .Device = st.device};
}

Status CheckSpace(const SpaceNeed& need, const PresentBytes& present, const std::string& cacheDir,
                  const std::string& outputDir, const DiskSpaceOf& disk) {
  const uint64_t cacheNeed = Sub(need.CacheBytes, present.Cache);
  const uint64_t outputNeed = Sub(need.OutputBytes, present.Output);
  auto cacheDisk = disk(cacheDir);
  auto outputDisk = disk(outputDir);
  auto refuse = [](const std::string& where, uint64_t needed, uint64_t available) {
    return Fail("磁盘空间不足：" + where + "需要约 " + Bytes(needed) + "，可用 " + Bytes(available));
  };
  // When both disks are readable and are one device, the summed need is checked against that one
  // free count, e.g. a 3 GB cache need plus a 2 GB output need fails against 4 GB free, though
  // each alone would fit.
  if (cacheDisk && outputDisk && cacheDisk->Device == outputDisk->Device) {
    const uint64_t both = cacheNeed + outputNeed;
    if (both > cacheDisk->Available)
      return refuse("输出文件夹 " + outputDir + " 和缓存文件夹 " + cacheDir + " 在同一磁盘上，共", both,
                    cacheDisk->Available);
    return Ok();
  }
  // A disk whose space could not be read is skipped here.
  if (cacheDisk && cacheNeed > cacheDisk->Available)
    return refuse("缓存文件夹 " + cacheDir + " ", cacheNeed, cacheDisk->Available);
  if (outputDisk && outputNeed > outputDisk->Available)
    return refuse("输出文件夹 " + outputDir + " ", outputNeed, outputDisk->Available);
  return Ok();
}

uint64_t FolderBytes(const std::string& folder) {
  uint64_t total = 0;
  std::error_code ec;
  // An error opening or advancing the walk ends it quietly, so a missing folder counts 0 and a
  // part-read one counts what was reached; entries whose type or size cannot be read add nothing.
  for (fs::recursive_directory_iterator it(util::Utf8Path(folder), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code sizeEc;
    if (!it->is_regular_file(sizeEc)) continue;
    const auto size = it->file_size(sizeEc);
    if (!sizeEc) total += size;
  }
  return total;
}

}  // namespace velto::logic
