// A private temporary folder for one test, removed with everything in it
// when the object goes out of scope, plus small file helpers for fixtures.
#pragma once

#include <filesystem>
#include <random>
#include <string>

#include "util/fs.h"
#include "util/sys_file.h"
#include "util/utf8_path.h"

namespace velto::testutil {

class ScratchDir {
 public:
  ScratchDir() {
    // A new folder of a random name; creating it fails when the name is
    // taken, so no two tests ever share one.
    std::random_device seed;
    std::mt19937_64 random((static_cast<uint64_t>(seed()) << 32) ^ seed());
    const std::string base = util::PathUtf8(std::filesystem::temp_directory_path());
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const std::string candidate =
          util::PathUtf8(util::Utf8Path(base) / ("velto-test-" + std::to_string(random())));
      if (util::sys::MakeDir(candidate, 0700) == 0) path_ = candidate;
    }
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(util::Utf8Path(path_), ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // path()/relative, with the system's own separators ("a/b" is "a\\b" on
  // Windows), as the program writes the paths it derives.
  std::string operator/(const std::string& relative) const {
    return util::PathUtf8((util::Utf8Path(path_) / util::Utf8Path(relative)).make_preferred());
  }

 private:
  std::string path_;
};

inline void WriteText(const std::string& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(util::Utf8Path(path).parent_path(), ec);
  (void)util::WriteWholeFile(path, text);
}

// The file's bytes, empty when it cannot be read.
inline std::string ReadText(const std::string& path) {
  auto text = util::ReadFile(path);
  return text ? *text : std::string();
}

inline void MakeExecutable(const std::string& path) { util::sys::ChangeMode(path, 0755); }

}  // namespace velto::testutil
