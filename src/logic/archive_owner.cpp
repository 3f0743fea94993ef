#include "logic/archive_owner.h"

#include <xxhash.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

#include "archive/mbtiles.h"
#include "archive/pmtiles.h"
#include "logic/pack_tiles.h"
#include "task/task_store.h"
#include "util/fs.h"
#include "util/paths.h"

namespace velto::logic {
namespace {

// The writer's mark of the archive at `path`; nullopt when there is no
// file, no readable archive or no mark.
std::optional<std::string> MarkOf(const std::string& path, const std::string& format) {
  Result<std::optional<std::string>> mark = std::nullopt;
  if (format == models::kOutputMbtiles) {
    auto reader = archive::MbtilesReader::Open(path);
    if (!reader) return std::nullopt;
    mark = (*reader)->WrittenBy();
  } else {
    auto reader = archive::PmtilesReader::Open(path);
    if (!reader) return std::nullopt;
    mark = (*reader)->WrittenBy();
  }
  return mark ? *mark : std::nullopt;
}

// The task id of a mark this working root wrote; nullopt for any other.
std::optional<int64_t> OwnTaskOf(std::string_view mark) {
  const size_t at = mark.rfind('@');
  if (at == std::string_view::npos || mark.substr(at + 1) != WorkingRootKey()) return std::nullopt;
  int64_t id = 0;
  const char* end = mark.data() + at;
  auto [ptr, ec] = std::from_chars(mark.data(), end, id);
  if (ec != std::errc() || ptr != end || at == 0) return std::nullopt;
  return id;
}

}  // namespace

std::string WorkingRootKey() {
  const std::string root = util::paths::WorkingRoot();
  uint64_t hash = XXH3_64bits(root.data(), root.size());
  std::string hex(16, '0');
  for (size_t i = hex.size(); i-- > 0; hash >>= 4) hex[i] = "0123456789abcdef"[hash & 0xf];
  return hex;
}

std::string ArchiveWriterMark(int64_t taskId) {
  return std::to_string(taskId) + "@" + WorkingRootKey();
}

Status CheckArchiveOwner(const models::TaskConfig& settings, const std::string& outputDir) {
  if (!WritesArchive(settings)) return Ok();
  const std::string path = ArchivePath(settings, outputDir);
  const auto mark = MarkOf(path, settings.OutputFormat);
  if (!mark) return Ok();
  const auto owner = OwnTaskOf(*mark);
  if (!owner || *owner == settings.Id) return Ok();
  // Refused even when that map is gone: its archive is still someone's
  // result, and the way out (another name or folder) is the same.
  const std::string number = std::to_string(*owner);
  std::string writer = "地图 " + number + " ";
  if (auto other = task::GetConfig(*owner)) {
    writer = "地图 " + number + "（" + other->Name + "）";
  } else if (!util::PathExists(util::paths::TaskDir(*owner))) {
    writer = "已删除的地图 " + number + " ";
  }
  return Fail("输出文件 " + path + " 是" + writer + "写入的，请为本地图换一个名称或输出文件夹");
}

}  // namespace velto::logic
