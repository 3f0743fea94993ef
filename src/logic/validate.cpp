#include "logic/validate.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "imaging/image_header.h"
#include "log/log.h"
#include "models/general_config.h"
#include "util/sys_file.h"
#include "util/utf8_path.h"

namespace velto::logic {
namespace {
namespace fs = std::filesystem;

// Pre-tile edge: the size every image but the last row's and column's must
// be a multiple of.
constexpr int64_t kMultiple = 1000;

std::string Str(int64_t v) { return std::to_string(v); }

// "[1000 1000 800]"
std::string ListText(const std::vector<int64_t>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ' ';
    out += Str(values[i]);
  }
  return out + "]";
}

// Entry names of `dir`, sorted byte by byte.
Result<std::vector<std::string>> ListNames(const std::string& dir) {
  std::error_code ec;
  fs::directory_iterator it(util::Utf8Path(dir), ec);
  if (ec) return Fail("open " + dir + ": " + ec.message());
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    names.push_back(util::PathUtf8(it->path().filename()));
  }
  if (ec) return Fail("readdir " + dir + ": " + ec.message());
  std::sort(names.begin(), names.end());
  return names;
}

// The part of the name from its last dot on; empty without a dot.
std::string_view Extension(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

// One run of ASCII digits at the start of `s` as a decimal number (leading
// zeros allowed); advances `s` past it. Fails on no digits or on a number
// beyond 64 bits.
std::optional<int64_t> TakeNumber(std::string_view& s) {
  size_t len = 0;
  while (len < s.size() && s[len] >= '0' && s[len] <= '9') ++len;
  if (len == 0) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + len, v);
  if (ec != std::errc() || end != s.data() + len) return std::nullopt;
  s.remove_prefix(len);
  return v;
}

// Row and column of a name of the form ^(\d+)-(\d+)\.(png|jpg)$.
std::optional<std::pair<int64_t, int64_t>> ParseGridName(std::string_view name) {
  auto row = TakeNumber(name);
  if (!row || name.empty() || name.front() != '-') return std::nullopt;
  name.remove_prefix(1);
  auto col = TakeNumber(name);
  if (!col || (name != ".png" && name != ".jpg")) return std::nullopt;
  return std::pair{*row, *col};
}

// Which cells of the grid have no image, for the count message: "（缺少
// 2-2、3-1）", the first few of them and how many there are in all when more.
std::string MissingCells(const std::map<std::pair<int64_t, int64_t>, std::string>& cells,
                         int64_t maxRow, int64_t maxCol) {
  constexpr int64_t kNamed = 5;
  std::string named;
  int64_t missing = 0;
  // A grid whose numbers are absurd (a name like 1-99999999) is not walked
  // cell by cell.
  if (maxRow > 100000 || maxCol > 100000 || maxRow * maxCol > 10000000) return "";
  for (int64_t r = 1; r <= maxRow; ++r)
    for (int64_t c = 1; c <= maxCol; ++c) {
      if (cells.contains({r, c})) continue;
      if (++missing <= kNamed) named += (named.empty() ? "" : "、") + Str(r) + "-" + Str(c);
    }
  if (missing == 0) return "";
  return "（缺少 " + named + (missing > kNamed ? " 等 " + Str(missing) + " 张" : "") + "）";
}

}  // namespace

namespace {

// The checks of the grid in `dir`; `measured` hears of each image measured
// (its name and "<w>x<h>"), `stopped` is asked before each image is opened.
Result<SourceGrid> CheckGrid(const std::string& dir, const std::function<bool()>& stopped,
                             const std::function<void(const std::string&, const std::string&)>& measured) {
  auto names = ListNames(dir);
  if (!names) return FailWrap("读取文件夹失败: ", names.error());

  // (row, col) -> file name. Two names of one cell (1-1.png and 1-1.jpg,
  // or 01-1.png beside 1-1.png) leave no way to tell which image is meant.
  std::map<std::pair<int64_t, int64_t>, std::string> cells;
  for (const std::string& name : *names) {
    std::string_view ext = Extension(name);
    if (ext != ".png" && ext != ".jpg") continue;
    auto rc = ParseGridName(name);
    if (!rc) return FailInvalid("非法文件名格式: " + name);
    auto [cell, added] = cells.emplace(*rc, name);
    if (!added)
      return FailInvalid("图片 " + cell->second + " 与 " + name + " 对应同一位置（第 " + Str(rc->first) +
                  " 行第 " + Str(rc->second) + " 列），请只保留其中一张");
  }
  if (cells.empty())
    return FailInvalid(
        "没有找到任何符合 x-x 命名的 png 或 jpg 格式的图片，图片必须 x-x 格式命名，例如：1-1.png");

  int64_t minRow = cells.begin()->first.first, maxRow = minRow;
  int64_t minCol = cells.begin()->first.second, maxCol = minCol;
  for (const auto& [rc, name] : cells) {
    minRow = std::min(minRow, rc.first);
    maxRow = std::max(maxRow, rc.first);
    minCol = std::min(minCol, rc.second);
    maxCol = std::max(maxCol, rc.second);
  }
  if (minRow != 1 || minCol != 1)
    return FailInvalid("缺少首张图片，图片必须从第1行和第1列开始，例如：1-1.png");

  // Wrapping product (defined for unsigned): absurd numbers in names can
  // only make it differ from the count, which is the message's point.
  int64_t expected = static_cast<int64_t>(static_cast<uint64_t>(maxRow) * static_cast<uint64_t>(maxCol));
  int64_t count = static_cast<int64_t>(cells.size());
  if (expected != count)
    return FailInvalid("图片数量不连续，根据目录图片结构，最大编号预期总共是 " + Str(expected) +
                " 张，但是文件全部图片只有 " + Str(count) + " 张。请检查图片文件是否齐全" +
                MissingCells(cells, maxRow, maxCol));

  const int64_t limit = models::GlobalConfig.SingleImageMaxSize;
  SourceGrid grid;
  std::map<int64_t, std::vector<int64_t>> rowHeights, colWidths;
  // Row by row, left to right.
  for (const auto& [rc, name] : cells) {
    // A grid of thousands of images on a slow disk takes a while.
    if (stopped()) return Fail(CutStopped());
    const auto [row, col] = rc;
    std::string path = util::PathUtf8((util::Utf8Path(dir) / util::Utf8Path(name)).lexically_normal());

    // Only plain files are opened, and never with a wait: a named pipe
    // among the images would otherwise hold the cut in its open.
    auto file = imaging::ImageFile::Open(path);
    if (!file) {
      util::sys::FileInfo st;
      if (util::sys::StatPath(path, st) == 0 && !st.regular)
        return FailInvalid("图片 " + name + " 不是普通文件，请将其移出源图文件夹");
      return FailWrap("打开图片失败: " + path + ", 错误: ", file.error());
    }
    auto header = file->ReadHeader();
    if (auto closed = file->Close(); !closed)
      return FailWrap("关闭图片失败: " + path + ", 错误: ", closed.error());
    if (!header)
      return Fail(Error::Wrap("解码图片失败: " + path + ", 错误: ", header.error(), ErrorKind::kInvalid));

    const int64_t w = header->Width, h = header->Height;
    const std::string size = Str(w) + "x" + Str(h);
    if (w > limit || h > limit)
      return FailInvalid("图片 " + name + " 尺寸 (" + size + ") 已超过单图最大尺寸限制 (" + Str(limit) +
                  " 像素)，请将其分割成多张图片后再重新上传进行切图");
    if (row != maxRow && h % kMultiple != 0)
      return FailInvalid("图片 " + name +
                  " 尺寸不符合要求，非最后一行的图片高度必须是 1000 的整数倍，此图片尺寸: (" +
                  size + ")");
    if (col != maxCol && w % kMultiple != 0)
      return FailInvalid("图片 " + name +
                  " 尺寸不符合要求，非最后一列的图片宽度必须是 1000 的整数倍，此图片尺寸: (" +
                  size + ")");

    grid.Images[Str(row) + "-" + Str(col)] =
        models::ImageInfo{name, path, row, col, w, h};
    rowHeights[row].push_back(h);
    colWidths[col].push_back(w);
    measured(name, size);
  }

  for (const auto& [row, heights] : rowHeights)
    if (std::any_of(heights.begin(), heights.end(), [&](int64_t v) { return v != heights[0]; }))
      return FailInvalid("第 " + Str(row) + " 行的图像高度不一致，请检查: " + ListText(heights));
  for (const auto& [col, widths] : colWidths)
    if (std::any_of(widths.begin(), widths.end(), [&](int64_t v) { return v != widths[0]; }))
      return FailInvalid("第 " + Str(col) + " 列图像宽度不一致，请检查： " + ListText(widths));

  grid.MaxRow = maxRow;
  grid.MaxCol = maxCol;
  return grid;
}

}  // namespace

Result<SourceGrid> ValidateInputImages(const StageContext& ctx) {
  const int64_t id = ctx.settings.Id;
  return CheckGrid(
      ctx.settings.SourcePath, [&] { return ctx.StopRequested(); },
      [id](const std::string& name, const std::string& size) {
        log::Info(id, "检测图片：" + name + " (" + size + ")", {}, false, false);
      });
}

Result<SourceGrid> MeasureSourceGrid(const std::string& sourceDir) {
  return CheckGrid(sourceDir, [] { return false; }, [](const std::string&, const std::string&) {});
}

}  // namespace velto::logic
