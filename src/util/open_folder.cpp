/*
 * Finds a program through PATH and starts it detached through two forks, reporting only whether
 * the intermediate child forked. Opening a folder first checks that it exists, then hands the path
 * to xdg-open.
 */
#include "util/open_folder.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "util/fs.h"

namespace velto::util {

std::string FindInPath(const std::string& program) {
  // A name with a slash is taken as the path it is, relative or not, and PATH is not searched.
  if (program.find('/') != std::string::npos)
    return ::access(program.c_str(), X_OK) == 0 ? program : std::string();
  const char* env = std::getenv("PATH");
  std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The `<=` lets the entry after the last colon be tried too: for "a:" the loop tries "a", then
  // "" (the current folder).
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate))
      return candidate;
    start = end + 1;
  }
  return {};
}

Status StartDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return Fail("exec: no program");
  std::string exe = FindInPath(argv[0]);
  if (exe.empty()) return Fail("exec: \"" + argv[0] + "\": executable file not found in $PATH");

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // Double fork: the grandchild is adopted by init, so nothing is left to reap.
  pid_t child = ::fork();
  if (child < 0) return Fail("fork: " + ErrnoText(errno));
  if (child == 0) {
    pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::setsid();
      ::execv(exe.c_str(), args.data());
      ::_exit(127);
    }
    ::_exit(grandchild < 0 ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The intermediate child exits 0 when its second fork worked. The grandchild's exec result (127
  // on failure) is not seen here.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Fail("fork: could not start " + exe);
  return Ok();
}

Status OpenFolderInExplorer(const std::string& path) {
  if (!PathExists(path)) return Fail("文件夹不存在: " + path);
  std::string native = std::filesystem::path(path).make_preferred().string();
  return StartDetached({"xdg-open", native});
}

}  // namespace velto::util
