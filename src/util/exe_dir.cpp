#include "util/exe_dir.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace velto::util {

std::string ExeDir() {
  // The kernel's link already names the file with every symlink resolved.
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return "";
  return exe.parent_path().string();
}

bool FolderWritable(const std::string& dir) {
  return !dir.empty() && ::access(dir.c_str(), W_OK) == 0;
}

}  // namespace velto::util
