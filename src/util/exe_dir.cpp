#include "util/exe_dir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace velto::util {

std::string GetExeDir() {
  if (const char* home = std::getenv("VELTO_SLICE_HOME"); home && *home) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(home, ec);
    if (ec) return std::string(home);
    auto norm = abs.lexically_normal();
    if (!norm.has_filename() && norm.has_parent_path() && norm != norm.root_path())
      norm = norm.parent_path();
    return norm.string();
  }
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) {
    std::fputs("获取exe路径失败\n", stderr);
    std::exit(1);
  }
  return exe.parent_path().string();
}

std::string RealExeDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return "";
  return exe.parent_path().string();
}

}  // namespace velto::util
