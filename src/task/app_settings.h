// The working root's own settings: what the user sets once for every map,
// kept in <working root>/settings.ini (util::paths::SettingsPath), beside the
// maps' own config.ini files. Today one key: [user] BasemapUrl, the XYZ
// address of the basemap the preview page lays the tiles over.
//
// Reading is tolerant: a missing file reads as the defaults. A file that is
// there but cannot be read or does not parse is an error, and a save refuses
// to write over it, so a hand edit gone wrong is reported instead of lost.
// A save rewrites the file through a temporary file renamed over it
// (util::WriteFileAtomic) and keeps every other section and key it holds.
// Saves are serialised within the process; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/result.h"

namespace velto::task {

struct AppSettings {
  // An XYZ tile address ({z}, {x}, {y}, optionally {s}); empty: no basemap,
  // the program works offline.
  std::string BasemapUrl;
};

// The largest settings file that is read: it holds a few lines.
inline constexpr size_t kMaxSettingsFileBytes = 1 << 20;

// The settings as the file holds them; the defaults when there is no file.
// Errors: "读取设置文件失败: <cause>".
Result<AppSettings> LoadAppSettings();

// Empty, or an http(s) address holding {z}, {x} and {y} and no white space
// or control character; otherwise kBadBasemapUrl.
Status CheckBasemapUrl(std::string_view url);
inline constexpr const char* kBadBasemapUrl =
    "底图地址无效：须为包含 {z}、{x}、{y} 的 http(s) 地址";

// Checks `url` and stores it as the basemap. Errors: kBadBasemapUrl, the
// reading error of LoadAppSettings (the file is left as it is), or
// "保存设置文件失败: <cause>".
Status SaveBasemapUrl(const std::string& url);

// Start-up: removes the temporary files of saves cut short by the end of an
// earlier run. Failures only cost space and are not reported.
void RemoveStaleSettingsTemps();

}  // namespace velto::task
