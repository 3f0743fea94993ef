#include "util/open_folder.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "util/fs.h"
#include "util/environment.h"

namespace velto::util {

std::string FindInPath(const std::string& program) {
  if (program.find('/') != std::string::npos)
    return ::access(program.c_str(), X_OK) == 0 ? program : std::string();
  const std::string path = GetEnv("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  size_t start = 0;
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

  // The started program reports a failed exec through this pipe; a
  // successful exec closes it (close-on-exec), so the read below sees EOF.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return Fail("pipe: " + ErrnoText(errno));

  // Double fork: the grandchild is adopted by init, so nothing is left to
  // reap. It gets the null device for its standard streams and none of this
  // process's other descriptors, so it can hold no pipe or socket of ours
  // open (a caller reading our standard output to its end must not wait for
  // the file manager).
  pid_t child = ::fork();
  if (child < 0) {
    int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return Fail("fork: " + ErrnoText(err));
  }
  if (child == 0) {
    pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::setsid();
      // Only async-signal-safe calls from here on. The report end moves
      // above the standard streams before they are replaced.
      int rep = ::fcntl(report[1], F_DUPFD_CLOEXEC, 3);
      int err = errno;
      if (rep >= 0) {
        int nullFd = ::open("/dev/null", O_RDWR);
        if (nullFd >= 0) {
          ::dup2(nullFd, 0);
          ::dup2(nullFd, 1);
          ::dup2(nullFd, 2);
        }
        if (rep > 3) ::close_range(3, static_cast<unsigned>(rep) - 1, 0);
        ::close_range(static_cast<unsigned>(rep) + 1, ~0U, 0);
        ::execv(exe.c_str(), args.data());
        err = errno;
      } else {
        rep = report[1];
      }
      ssize_t ignored = ::write(rep, &err, sizeof err);
      (void)ignored;
      ::_exit(127);
    }
    ::_exit(grandchild < 0 ? 1 : 0);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int execErr = 0;
  ssize_t n;
  while ((n = ::read(report[0], &execErr, sizeof execErr)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Fail("fork: could not start " + exe);
  if (n == static_cast<ssize_t>(sizeof execErr))
    return Fail("fork/exec " + exe + ": " + ErrnoText(execErr));
  return Ok();
}

Status OpenFolderInExplorer(const std::string& path) {
  if (!PathExists(path)) return Fail("文件夹不存在: " + path);
  return StartDetached({"xdg-open", path});
}

Status OpenInBrowser(const std::string& address) { return StartDetached({"xdg-open", address}); }

}  // namespace velto::util
