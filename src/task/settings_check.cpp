#include "task/settings_check.h"

#include "util/utf8_path.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/fs.h"
#include "util/paths.h"

namespace velto::task {
namespace {

namespace fs = std::filesystem;

bool IsCoordinateSystem(const std::string& code) {
  return code == "wgs84" || code == "cgcs2000" || code == "gcj02" || code == "bd09";
}

// Where the top-left corner may lie, open at both ends, and the range as the
// messages show it.
struct CornerRange {
  double minLng, maxLng, minLat, maxLat;
  const char* lngText;
  const char* latText;
};

// GCJ-02 and BD-09 are offsets defined for China only, so their corner stays
// in the north-eastern quarter of the world; any other code (the global
// systems, or one the later check refuses) may lie anywhere on the tile grid.
CornerRange CornerRangeOf(const std::string& code) {
  if (code == "gcj02" || code == "bd09")
    return {0, 180, 0, kMaxTileLatitude, "0 ~ 180（不含端点）", "0 ~ 85.05112878（不含端点）"};
  return {-180, 180, -kMaxTileLatitude, kMaxTileLatitude, "-180 ~ 180（不含端点）",
          "-85.05112878 ~ 85.05112878（不含端点）"};
}

bool IsOutputFormat(const std::string& format) {
  return format == models::kOutputFolder || format == models::kOutputMbtiles ||
         format == models::kOutputPmtiles;
}

bool IsTileFormat(const std::string& format) {
  return format == models::kTilePng || format == models::kTileWebp ||
         format == models::kTileJpeg;
}

bool IsPngDeflate(const std::string& deflate) {
  return deflate == models::kDeflateStored || deflate == models::kDeflateFast ||
         deflate == models::kDeflateSmallest;
}

bool IsTileLayout(const std::string& layout) {
  return layout == models::kLayoutXy || layout == models::kLayoutXyz ||
         layout == models::kLayoutTms;
}

// Six hex digits, RRGGBB.
bool IsColour(const std::string& text) {
  return text.size() == 6 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// The folder as the file system resolves it (links followed, "." and ".."
// gone), for comparing two settings.
fs::path Resolved(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(util::Utf8Path(path), ec), ec);
  if (ec) p = fs::absolute(util::Utf8Path(path), ec).lexically_normal();
  // "/a/b/" and "/a/b" are one folder.
  if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
  return p;
}

// True when `inner` is `outer` or lies somewhere below it.
bool IsWithin(const fs::path& inner, const fs::path& outer) {
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end();
}

// The working root's own folders that a cut or the store empties or
// removes: a folder of the user inside one of them would go with it.
std::vector<fs::path> OwnedFolders() {
  return {Resolved(util::paths::CacheDir()), Resolved(util::paths::TasksDir()),
          Resolved(util::paths::LogsDir())};
}

// The owned folder `path` lies in, if any.
std::optional<fs::path> InsideOwnedFolder(const fs::path& path) {
  for (const fs::path& owned : OwnedFolders())
    if (IsWithin(path, owned)) return owned;
  return std::nullopt;
}

}  // namespace

// The rules themselves; CheckSettings marks a broken one as wrong settings.
static Status CheckRules(const models::TaskConfig& c, const CheckOptions& options) {
  if (c.Id == 0) return Fail("缺少任务ID");
  const CornerRange range = CornerRangeOf(c.CoordinateSystem);
  // Written so that NaN fails too.
  if (!(c.StartLng > range.minLng) || !(c.StartLng < range.maxLng))
    return Fail(std::string("左上角经度无效，允许范围：") + range.lngText);
  if (!(c.StartLat > range.minLat) || !(c.StartLat < range.maxLat))
    return Fail(std::string("左上角纬度无效，允许范围：") + range.latText);
  if (c.OriginalLevel < 1 || c.OriginalLevel > 22) return Fail("原图级别无效，只能在1-22之间");
  if (c.SourcePath.empty()) return Fail("请选择源图文件夹");
  if (!util::PathExists(c.SourcePath)) return Fail("源图文件夹不存在");
  if (c.OutputPath.empty()) return Fail("请选择输出文件夹");
  if (!options.OutputMayBeMissing && !util::PathExists(c.OutputPath)) return Fail("输出文件夹不存在");
  const fs::path source = Resolved(c.SourcePath);
  const fs::path output = Resolved(c.OutputPath);
  if (IsWithin(output, source)) return Fail("输出文件夹不能是源图文件夹或位于源图文件夹内");
  if (IsWithin(source, util::Utf8Path(util::paths::TilesDir(util::PathUtf8(output)))))
    return Fail("源图文件夹不能位于输出文件夹的 tiles 文件夹内");
  if (auto owned = InsideOwnedFolder(source))
    return Fail("源图文件夹不能位于程序自己的文件夹 " + util::PathUtf8(*owned) + " 内");
  if (auto owned = InsideOwnedFolder(output))
    return Fail("输出文件夹不能位于程序自己的文件夹 " + util::PathUtf8(*owned) + " 内");
  if (!IsCoordinateSystem(c.CoordinateSystem)) return Fail("坐标系无效");
  if (!IsOutputFormat(c.OutputFormat)) return Fail("输出格式无效");
  if (!IsTileFormat(c.TileFormat)) return Fail("切片格式无效");
  if (c.WebpQuality < 0 || c.WebpQuality > 100) return Fail("WebP 质量无效，只能在0-100之间");
  if (!IsPngDeflate(c.PngDeflate)) return Fail("PNG 压缩方式无效");
  if (c.JpegQuality < 1 || c.JpegQuality > 100) return Fail("JPEG 质量无效，只能在1-100之间");
  if (!IsColour(c.Background)) return Fail("背景色无效，应为 RRGGBB 形式的十六进制颜色");
  if (!IsTileLayout(c.TileLayout)) return Fail("切片目录结构无效");
  if (c.TilePixels != 256 && c.TilePixels != 512) return Fail("切片尺寸无效，只能是256或512");
  // The mosaic's own lowest level is known only once its pieces are read;
  // the cut checks the range against it.
  const int64_t top = c.TilePixels == 512 ? c.OriginalLevel - 1 : c.OriginalLevel;
  if (c.LowestLevel < 0 || c.LowestLevel > top)
    return Fail("最低级别无效，只能在0-" + std::to_string(top) + "之间");
  if (c.HighestLevel < 0 || c.HighestLevel > top)
    return Fail("最高级别无效，只能在0-" + std::to_string(top) + "之间");
  if (c.HighestLevel != 0 && c.LowestLevel > c.HighestLevel)
    return Fail("最低级别不能高于最高级别");
  // Found out only at packing, after the whole cut, and again on every
  // retry: the name is a file name of the output folder.
  if (c.OutputFormat != models::kOutputFolder) {
    const size_t limit = util::paths::MaxArchiveStemBytes(c.OutputFormat);
    if (util::paths::ArchiveFileStem(c.Name).size() > limit)
      return Fail("地图名称过长，无法作为归档文件名（最多 " + std::to_string(limit) +
                  " 字节，一个汉字占 3 字节）");
  }
  return Ok();
}

Status CheckSettings(const models::TaskConfig& c, const CheckOptions& options) {
  Status checked = CheckRules(c, options);
  if (!checked && !checked.error().IsInvalid())
    return Fail(Error(checked.error().message(), ErrorKind::kInvalid));
  return checked;
}

}  // namespace velto::task
