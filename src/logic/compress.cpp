#include "logic/compress.h"

#include <string>

#include "log/log.h"

namespace velto::logic {

Result<int64_t> CountCompressedTiles(const StageContext& ctx, const SinkRecord& record) {
  int64_t done = 0;
  ctx.Report(done, record.Tiles);
  for (const auto& [z, level] : record.Levels) {
    if (ctx.StopRequested()) return Fail(CutStopped());
    if (level.Tiles == 0) continue;
    done += level.Tiles;
    ctx.Report(done, record.Tiles);
    log::Info(ctx.settings.Id, "压缩切片 第 " + std::to_string(z) + " 级，" + std::to_string(level.Tiles) +
                                   " 个文件");
    const int64_t kept = level.Tiles - level.Kinds[static_cast<size_t>(TileKind::kPalettePng)];
    if (kept > 0) {
      log::Info(ctx.settings.Id,
                "其中 " + std::to_string(kept) + " 个文件无法在质量要求内压缩，已保留原图");
    }
  }
  log::Info(ctx.settings.Id, "总切片数: " + std::to_string(record.Tiles));
  return record.Tiles;
}

int64_t CountTiles(const StageContext& ctx, const SinkRecord& record) {
  log::Info(ctx.settings.Id, "总切片数: " + std::to_string(record.Tiles));
  return record.Tiles;
}

}  // namespace velto::logic
