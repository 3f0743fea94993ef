/*
 * Finds the running executable's folder on Windows by asking GetModuleFileNameW with a growing
 * buffer; writability is left to sys::FolderWritable.
 */
#include <windows.h>

#include <string>

#include "util/exe_dir.h"
#include "util/sys_file.h"
#include "util/utf8_path.h"
#include "util/win32_text.h"

namespace velto::util {

std::string ExeDir() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return "";
    // When the buffer is too small the name is cut and n equals the buffer size, so the buffer
    // doubles (260, 520, 1040 …) until n is smaller.
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  return PathUtf8(std::filesystem::path(buffer).parent_path());
}

bool FolderWritable(const std::string& dir) { return sys::FolderWritable(dir); }

}  // namespace velto::util
