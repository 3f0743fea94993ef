/*
 * Packs the tiles a cut's sink holds into one MBTiles or PMTiles archive and later renames it into
 * place. PackTiles builds the tileset's metadata from the plan's written levels and the mosaic's
 * bounds and hands it to the sink's Commit, which writes under a part name that carries the map's
 * id. PublishArchive then renames that part over the final name. PackTiles must run first: its
 * result carries both paths PublishArchive needs.
 */
#include "logic/pack_tiles.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "archive/tileset.h"
#include "logic/archive_owner.h"
#include "logic/mosaic_bounds.h"
#include "logic/published_tiles.h"
#include "logic/tile_sink.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/sys_file.h"
#include "util/utf8_path.h"

namespace velto::logic {
namespace {

// The archive's tile type of tiles with the file extension `ext`
// (TileEncoding::Ext).
archive::TileType ArchiveTileType(const std::string& ext) {
  if (ext == "webp") return archive::TileType::Webp;
  if (ext == "jpg") return archive::TileType::Jpeg;
  // Any other extension, "png" or an unknown one, is recorded as PNG.
  return archive::TileType::Png;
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
  // A folder map gives an empty path here, so a cut without an archive sink or archive format
  // fails before anything is written.
  if (finalPath.empty() || ctx.tiles == nullptr) return Fail("写入归档文件失败: 输出格式不是归档文件");

  const MosaicBounds bounds = MosaicBoundsOf(s, plan);
  // Checked before front() and back() are read; front is taken as the lowest level and back as the
  // highest, so the list must be in ascending order.
  if (plan.Written.empty()) return Fail("写入归档文件失败: 没有要写入的级别");
  const int lowest = static_cast<int>(plan.Written.front().Level);
  const int highest = static_cast<int>(plan.Written.back().Level);
  CommitOptions options{
      .Stop = ctx.stop,
      .Tileset =
          archive::TilesetInfo{
              .Name = s.Name,
              .Description = "velto Slice 切片，坐标系 " + s.CoordinateSystem,
              .Type = ArchiveTileType(plan.TileExt),
              .MinZoom = lowest,
              .MaxZoom = highest,
              .West = bounds.West,
              .South = bounds.South,
              .East = bounds.East,
              .North = bounds.North,
              .CenterLng = bounds.CenterLng,
              .CenterLat = bounds.CenterLat,
              // The level at which the whole mosaic fits one tile's width or
              // height, or the lowest level written above it.
              .CenterZoom = lowest,
              .TileSize = static_cast<int>(PublishedTilesOf(s).TileSize),
              .Attribution = s.Attribution,
              // Which map wrote it: a later cut of another map refuses to replace it.
              .WrittenBy = ArchiveWriterMark(s.Id),
          },
      .ArchivePart = util::paths::ArchivePartPath(finalPath, s.Id),
      .Progress = [&](int64_t done, int64_t total) { ctx.Report(done, total); },
  };
  auto record = ctx.tiles->Commit(options);
  if (!record) {
    // A stop requested through the context, or reported by Commit, reads as a stopped cut rather
    // than a failed write.
    if (ctx.StopRequested() || record.error().IsStopped()) return Fail(CutStopped());
    return FailWrap("写入归档文件失败: ", record.error());
  }
  return PackedArchive{.Path = finalPath,
                       .Part = record->ArchivePart,
                       .Tiles = record->Tiles,
                       .Bytes = record->ArchiveBytes};
}

Status PublishArchive(const PackedArchive& packed) {
  if (util::sys::RenameOver(packed.Part, packed.Path) != 0) {
    // errno is read at once, before the remove below can change it.
    const std::string why = util::ErrnoText(errno);
    std::error_code ec;
    // The error_code form keeps a failed remove from throwing, so the rename's reason is the one
    // reported.
    std::filesystem::remove(util::Utf8Path(packed.Part), ec);
    return Fail("写入归档文件失败: rename " + packed.Path + ": " + why);
  }
  return Ok();
}

}  // namespace velto::logic
