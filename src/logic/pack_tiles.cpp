#include "logic/pack_tiles.h"

#include <charconv>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "archive/mbtiles.h"
#include "archive/pmtiles.h"
#include "logic/archive_owner.h"
#include "logic/compress.h"
#include "logic/mosaic_bounds.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/sys_file.h"
#include "util/utf8_path.h"

namespace velto::logic {
namespace {

namespace fs = std::filesystem;

std::optional<int64_t> ParseWhole(std::string_view text) {
  int64_t v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return v;
}

// The tiles final cutting wrote: every "<x>_<y>.<ext>" of every level
// folder "<z>" inside the zoom range; anything else is not ours and stays
// out of the archive.
Result<std::vector<archive::TileRef>> ListTiles(const std::string& tilesDir,
                                                const std::string& ext, int64_t minZoom,
                                                int64_t maxZoom) {
  std::vector<archive::TileRef> tiles;
  std::error_code ec;
  for (fs::directory_iterator level(util::Utf8Path(tilesDir), ec), end; level != end; level.increment(ec)) {
    if (ec) break;
    auto z = ParseWhole(util::PathUtf8(level->path().filename()));
    std::error_code typeEc;
    if (!z || *z < minZoom || *z > maxZoom || !level->is_directory(typeEc)) continue;
    std::error_code inner;
    for (fs::directory_iterator file(level->path(), inner), fend; file != fend;
         file.increment(inner)) {
      if (inner) break;
      const auto tile = util::paths::ParseTilePath(util::PathUtf8(level->path().filename()) + "/" +
                                                   util::PathUtf8(file->path().filename()));
      if (!tile || tile->Ext != ext) continue;
      tiles.push_back({static_cast<int>(*z), tile->X, tile->Y});
    }
    if (inner) return Fail("readdir " + util::PathUtf8(level->path()) + ": " + inner.message());
  }
  if (ec) return Fail("readdir " + tilesDir + ": " + ec.message());
  return tiles;
}

}  // namespace

bool WritesArchive(const models::TaskConfig& settings) {
  return settings.OutputFormat == models::kOutputMbtiles ||
         settings.OutputFormat == models::kOutputPmtiles;
}

std::string ArchivePath(const models::TaskConfig& settings, const std::string& outputDir) {
  if (!WritesArchive(settings)) return "";
  return util::paths::ArchivePath(outputDir, settings.Name, settings.OutputFormat);
}

Result<PackedArchive> PackTiles(const StageContext& ctx) {
  const models::TaskConfig& s = ctx.settings;
  const CutPlan& plan = ctx.plan;
  const std::string finalPath = ArchivePath(s, plan.OutputDir);
  if (finalPath.empty()) return Fail("写入归档文件失败: 输出格式不是归档文件");
  const std::string partPath = util::paths::ArchivePartPath(finalPath, s.Id);

  auto tiles = ListTiles(util::paths::TilesDir(plan.TileRoot()), plan.TileExt, plan.MinLevel,
                         s.OriginalLevel);
  if (!tiles) return FailWrap("写入归档文件失败: ", tiles.error());
  const int64_t total = static_cast<int64_t>(tiles->size());

  const MosaicBounds bounds = MosaicBoundsOf(s, plan);
  archive::TilesetInfo info{
      .Name = s.Name,
      .Description = "velto Slice 切片，坐标系 " + s.CoordinateSystem,
      .Type = plan.TileExt == models::kTileWebp ? archive::TileType::Webp : archive::TileType::Png,
      .MinZoom = static_cast<int>(plan.MinLevel),
      .MaxZoom = static_cast<int>(s.OriginalLevel),
      .West = bounds.West,
      .South = bounds.South,
      .East = bounds.East,
      .North = bounds.North,
      .CenterLng = bounds.CenterLng,
      .CenterLat = bounds.CenterLat,
      // The level at which the whole mosaic fits one tile's width or height.
      .CenterZoom = static_cast<int>(plan.MinLevel),
      // Which map wrote it: a later cut of another map refuses to replace it.
      .WrittenBy = ArchiveWriterMark(s.Id),
  };
  const std::string root = plan.TileRoot();
  const std::string ext = plan.TileExt;
  archive::ReadTile read = [&](const archive::TileRef& t) {
    return util::ReadFile(util::paths::TilePath(root, t.z, t.x, t.y, ext));
  };
  archive::WriteOptions options{
      .stop = ctx.stop,
      .stopped = [] { return CutStopped(); },
      .progress = [&](int64_t done) { ctx.Report(done, total); },
  };

  ctx.Report(0, total);
  std::error_code ec;
  fs::remove(util::Utf8Path(partPath), ec);  // a killed cut's leftover
  Status written = s.OutputFormat == models::kOutputMbtiles
                       ? archive::WriteMbtiles(partPath, info, std::move(*tiles), read, options)
                       : archive::WritePmtiles(partPath, info, std::move(*tiles), read, options);
  if (!written) {
    fs::remove(util::Utf8Path(partPath), ec);
    if (ctx.StopRequested()) return Fail(CutStopped());
    return FailWrap("写入归档文件失败: ", written.error());
  }
  if (util::sys::RenameOver(partPath, finalPath) != 0) {
    const std::string why = util::ErrnoText(errno);
    fs::remove(util::Utf8Path(partPath), ec);
    return Fail("写入归档文件失败: rename " + finalPath + ": " + why);
  }
  PackedArchive packed{.Path = finalPath, .Tiles = total};
  const auto size = fs::file_size(util::Utf8Path(finalPath), ec);
  if (!ec) packed.Bytes = static_cast<int64_t>(size);
  return packed;
}

}  // namespace velto::logic
