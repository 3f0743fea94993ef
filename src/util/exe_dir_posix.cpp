#include "util/exe_dir.h"

#include <filesystem>
#include <system_error>

#include "util/sys_file.h"
#include "util/utf8_path.h"

namespace velto::util {

std::string ExeDir() {
  // The kernel's link already names the file with every symlink resolved.
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return "";
  return PathUtf8(exe.parent_path());
}

bool FolderWritable(const std::string& dir) { return sys::FolderWritable(dir); }

}  // namespace velto::util
