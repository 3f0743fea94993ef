/*
 * Maps a TaskConfig to its folder layout and builds the tile URL template from it. A TMS layout
 * also gives the scheme "tms" and a copy of the template whose last {y} reads {-y}.
 */
#include "models/tile_url.h"

namespace velto::models {

util::paths::FolderLayout FolderLayoutOf(const TaskConfig& settings) {
  // Archives ignore TileLayout, so any output other than a folder reads as kXy.
  if (settings.OutputFormat != kOutputFolder) return util::paths::FolderLayout::kXy;
  if (settings.TileLayout == kLayoutXyz) return util::paths::FolderLayout::kXyz;
  if (settings.TileLayout == kLayoutTms) return util::paths::FolderLayout::kTms;
  return util::paths::FolderLayout::kXy;
}

TileUrl TileUrlOf(const TaskConfig& settings, std::string_view ext) {
  const util::paths::FolderLayout layout = FolderLayoutOf(settings);
  TileUrl url;
  url.Template = util::paths::TileUrlTemplate(layout, ext);
  url.Scheme = layout == util::paths::FolderLayout::kTms ? "tms" : "xyz";
  url.XyzTemplate = url.Template;
  if (layout == util::paths::FolderLayout::kTms) {
    const size_t y = url.XyzTemplate.rfind("{y}");
    url.XyzTemplate.replace(y, 3, "{-y}");
  }
  return url;
}

}  // namespace velto::models
