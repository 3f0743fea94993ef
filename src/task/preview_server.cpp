#include "task/preview_server.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/mbtiles.h"
#include "archive/pmtiles.h"
#include "models/task_config.h"
#include "net/content_sniff.h"
#include "net/loopback_listener.h"
#include "net/socket_options.h"
#include "task/task_store.h"
#include "util/console.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/sys_file.h"
#include "util/utf8_path.h"

namespace velto::task {
namespace fs = std::filesystem;

namespace {

constexpr const char* kForbidden = "禁止访问";
constexpr const char* kNotFound = "文件不存在";
constexpr const char* kNotReady = "请先完成切图后再预览";

// How often a port is chosen anew when another program takes it between the
// choice and the bind.
constexpr int kBindAttempts = 3;

// Module state, all guarded by previewLock. previewServer is declared after
// the lock and the root, so at process exit it is destroyed first: its
// threads are joined while what they read still exists. previewStarted
// stays set when no listener could be made, so that the port chosen is kept.
std::mutex previewLock;
std::string previewRoot;
int64_t previewTaskId = -1;
// The served task's archive ("mbtiles" or "pmtiles" and its path) when its
// tiles are cut into one; empty for a folder of tiles.
std::string previewArchiveFormat;
std::string previewArchivePath;
int previewPort = 0;
bool previewStarted = false;
std::unique_ptr<net::LoopbackListener> previewServer;

std::string PageAddress() {
  return "http://localhost:" + std::to_string(previewPort) + "/demo.html";
}

// The plain-text error answer.
void Answer(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_content(message + "\n", "text/plain; charset=utf-8");
  res.set_header("X-Content-Type-Options", "nosniff");
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path of a request target, percent-decoded once. The target is the
// raw text of the request line: an absolute path ("/a/b?q") or an absolute
// address ("http://host/a/b"). Anything else, or a malformed escape, is
// refused.
std::optional<std::string> RequestPath(std::string_view target) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() >= scheme.size() &&
        std::equal(scheme.begin(), scheme.end(), target.begin(),
                   [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
      target.remove_prefix(scheme.size());
      size_t slash = target.find('/');
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
      break;
    }
  }
  if (target.empty() || target.front() != '/') return std::nullopt;
  target = target.substr(0, target.find('?'));
  std::string out;
  out.reserve(target.size());
  for (size_t i = 0; i < target.size(); ++i) {
    if (target[i] != '%') {
      out.push_back(target[i]);
      continue;
    }
    if (i + 2 >= target.size()) return std::nullopt;
    int hi = HexValue(target[i + 1]);
    int lo = HexValue(target[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// Cleans a rooted slash-separated path: repeated slashes collapse, "."
// elements go, ".." removes the element before it and never climbs above
// "/", no trailing slash; the empty result is "/".
std::string CleanRooted(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string out;
  for (std::string_view part : parts) {
    out.push_back('/');
    out.append(part);
  }
  return out.empty() ? "/" : out;
}

// The elements of a cleaned request path below the served folder, with
// backslashes taken as separators as well; nullopt when a ".." would climb
// above the folder.
std::optional<std::vector<std::string>> LocalParts(std::string_view path) {
  std::vector<std::string> parts;
  std::string part;
  auto flush = [&]() -> bool {
    if (part == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    part.clear();
    return true;
  };
  for (char c : path) {
    if (c == '/' || c == '\\') {
      if (!flush()) return std::nullopt;
    } else {
      part.push_back(c);
    }
  }
  if (!flush()) return std::nullopt;
  return parts;
}

// Whether the canonical path `p` is `root` or lies below it.
bool Inside(const fs::path& p, const fs::path& root) {
  const auto& s = p.native();
  const auto& r = root.native();
  if (root == root.root_path() || s == r) return true;
  return s.size() > r.size() && s.compare(0, r.size(), r) == 0 &&
         s[r.size()] == fs::path::preferred_separator;
}

// The real path of an open descriptor, where the system tells it.
std::optional<fs::path> OpenedPath(int fd) {
  const std::string real = util::sys::OpenedFilePath(fd);
  if (real.empty()) return std::nullopt;
  return util::Utf8Path(real);
}

// Answers with the file `parts` names below `root`, or the folder's page.
void ServeFromRoot(httplib::Response& res, const std::string& root,
                   const std::vector<std::string>& parts) {
  std::error_code ec;
  fs::path real_root = fs::canonical(util::Utf8Path(root), ec);
  if (ec) return Answer(res, 404, kNotFound);
  fs::path joined = util::Utf8Path(root);
  for (const std::string& part : parts) joined /= util::Utf8Path(part);

  // Symbolic links are followed only while they stay inside the folder.
  fs::path target = fs::canonical(joined, ec);
  if (ec) return Answer(res, 404, kNotFound);
  if (!Inside(target, real_root)) return Answer(res, 403, kForbidden);
  if (fs::is_directory(target, ec)) {
    for (const char* page : {"demo.html", "index.html"}) {
      fs::path candidate = fs::canonical(target / page, ec);
      if (ec) continue;
      if (!Inside(candidate, real_root)) return Answer(res, 403, kForbidden);
      target = candidate;
      break;
    }
  }

  // O_NONBLOCK keeps a named pipe from holding the worker; O_NOFOLLOW and
  // the check of the opened path catch a link swapped in after the check
  // above.
  auto file = std::make_shared<util::ScopedFd>(
      util::sys::OpenFd(util::PathUtf8(target), util::sys::kRead | util::sys::kNoFollow | util::sys::kNonBlock));
  if (file->get() < 0) return Answer(res, 404, kNotFound);
  if (auto opened = OpenedPath(file->get()); opened && !Inside(*opened, real_root))
    return Answer(res, 403, kForbidden);
  util::sys::FileInfo st;
  if (util::sys::StatFd(file->get(), st) != 0) return Answer(res, 404, kNotFound);
  res.status = 200;
  // A folder holding neither page opens but has nothing to read.
  if (st.directory) return;
  if (!st.regular) return Answer(res, 404, kNotFound);

  size_t size = static_cast<size_t>(st.size);
  if (size == 0) return;
  std::string head(std::min(size, net::kSniffLength), '\0');
  ssize_t got = util::sys::PReadFd(file->get(), head.data(), head.size(), 0);
  if (got <= 0) return;
  head.resize(static_cast<size_t>(got));
  res.set_content_provider(
      size, net::DetectContentType(head),
      [file](size_t offset, size_t length, httplib::DataSink& sink) {
        char buffer[64 * 1024];
        ssize_t n = util::sys::PReadFd(file->get(), buffer, std::min(length, sizeof buffer),
                            static_cast<uint64_t>(offset));
        // A read error or a file that shrank ends the answer.
        if (n <= 0) return false;
        return sink.write(buffer, static_cast<size_t>(n));
      });
}

// An open archive, kept while its file stays the same one: a new cut
// renames a new file over it, which the next request notices and opens.
struct OpenArchive {
  std::string path;
  uint64_t device = 0;
  uint64_t fileId = 0;
  int64_t mtimeNs = 0;
  uint64_t size = 0;
  std::shared_ptr<archive::PmtilesReader> pmtiles;
  std::shared_ptr<archive::MbtilesReader> mbtiles;
};
std::mutex archiveLock;
std::shared_ptr<const OpenArchive> openArchive;

bool SameFile(const OpenArchive& a, const std::string& path, const util::sys::FileInfo& st) {
  return a.path == path && a.device == st.device && a.fileId == st.fileId && a.size == st.size &&
         a.mtimeNs == st.mtimeNs;
}

// The reader of the archive at `path`, opened afresh when the file changed.
std::shared_ptr<const OpenArchive> ArchiveAt(const std::string& format, const std::string& path) {
  util::sys::FileInfo st;
  if (util::sys::StatPath(path, st) != 0 || !st.regular) return nullptr;
  std::lock_guard lock(archiveLock);
  if (openArchive && SameFile(*openArchive, path, st)) return openArchive;
  auto opened = std::make_shared<OpenArchive>();
  opened->path = path;
  opened->device = st.device;
  opened->fileId = st.fileId;
  opened->mtimeNs = st.mtimeNs;
  opened->size = st.size;
  if (format == models::kOutputPmtiles) {
    auto reader = archive::PmtilesReader::Open(path);
    if (!reader) return nullptr;
    opened->pmtiles = std::move(*reader);
  } else {
    auto reader = archive::MbtilesReader::Open(path);
    if (!reader) return nullptr;
    opened->mbtiles = std::move(*reader);
  }
  openArchive = opened;
  return openArchive;
}

// A whole number of at most 10 digits (no sign, no leading "+").
std::optional<int64_t> TileNumber(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Answers a request for tiles/<z>/<x>_<y>.<ext> out of the archive, at the
// address the folder would have the file. A tile the archive does not
// hold, of the wrong extension, or any other path below tiles/ is 404.
void ServeFromArchive(httplib::Response& res, const std::string& format, const std::string& path,
                      const std::vector<std::string>& parts) {
  if (parts.size() != 3) return Answer(res, 404, kNotFound);
  auto z = TileNumber(parts[1]);
  const std::string& file = parts[2];
  const size_t dot = file.rfind('.');
  const size_t sep = file.find('_');
  if (!z || *z > 30 || dot == std::string::npos || sep == std::string::npos || sep > dot)
    return Answer(res, 404, kNotFound);
  auto x = TileNumber(std::string_view(file).substr(0, sep));
  auto y = TileNumber(std::string_view(file).substr(sep + 1, dot - sep - 1));
  const std::string ext = file.substr(dot + 1);
  if (!x || !y || (ext != "png" && ext != "webp")) return Answer(res, 404, kNotFound);
  auto source = ArchiveAt(format, path);
  if (!source) return Answer(res, 404, kNotFound);
  auto tile = source->pmtiles ? source->pmtiles->Get(static_cast<int>(*z), *x, *y)
                              : source->mbtiles->Get(static_cast<int>(*z), *x, *y);
  if (!tile || !tile->has_value()) return Answer(res, 404, kNotFound);
  std::string& bytes = **tile;
  const std::string type =
      net::DetectContentType(std::string_view(bytes).substr(0, net::kSniffLength));
  // Only tiles of the map's own encoding are at home under their name.
  if ((ext == "png") != (type == "image/png") || (ext == "webp") != (type == "image/webp"))
    return Answer(res, 404, kNotFound);
  res.status = 200;
  res.set_content(std::move(bytes), type);
}

// Every GET and HEAD request, whatever its path (httplib's route patterns
// would miss some), goes to ServePreviewRequest; other methods find no route.
bool ServeRequest(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "GET" && req.method != "HEAD") return false;
  // Answers are whole files: httplib would otherwise cut a 200 answer to a
  // requested range. The request is httplib's own non-const object, handed
  // over as const.
  const_cast<httplib::Request&>(req).ranges.clear();
  ServePreviewRequest(res, req);
  return true;
}

}  // namespace

Result<int> GetFreePort() {
  return net::FreeLoopbackPort();
}

Result<std::string> StartPreviewServer(int64_t taskId) {
  std::lock_guard lock(previewLock);
  auto config = GetConfig(taskId);
  if (!config) return FailWrap("获取任务失败: ", config.error());
  const std::string& output = config->OutputPath;
  if (output.empty()) return Fail(kNotReady);
  if (!util::PathExists(output)) return Fail("切图目录不存在: " + output);
  if (!util::PathExists(util::PathUtf8((util::Utf8Path(output) / "demo.html")))) return Fail(kNotReady);
  // A cut into an archive has its tiles there; a map cut again in another
  // output format is served in its new one.
  const bool inArchive = config->OutputFormat == models::kOutputMbtiles ||
                         config->OutputFormat == models::kOutputPmtiles;
  auto archiveIn = [&](const std::string& folder) {
    return inArchive ? util::paths::ArchivePath(folder, config->Name, config->OutputFormat) : "";
  };
  if (inArchive && !util::PathExists(archiveIn(output))) return Fail(kNotReady);
  if (taskId == previewTaskId) {
    previewArchiveFormat = inArchive ? config->OutputFormat : "";
    previewArchivePath = archiveIn(previewRoot);
    return PageAddress();
  }
  if (!previewStarted) {
    Error bind_error;
    for (int attempt = 0; attempt < kBindAttempts && !previewServer; ++attempt) {
      auto port = GetFreePort();
      if (!port) return Fail(port.error());
      previewPort = *port;
      // A listener that fails to start never accepted a request, so none
      // waits for the lock held here.
      auto listener = net::LoopbackListener::Start({
          .port = previewPort,
          // A page of another site that renamed itself to 127.0.0.1 must
          // not read the output folder.
          .foreign_host = [](const httplib::Request&,
                             httplib::Response& res) { Answer(res, 403, kForbidden); },
          .pre_routing = ServeRequest,
          .accept_failure = "预览服务异常: ",
      });
      if (listener)
        previewServer = std::move(*listener);
      else
        bind_error = listener.error();
    }
    // The port stays chosen and no second server is tried: later calls keep
    // returning the same address, as they would after a serving failure.
    if (!previewServer) util::ConsoleLine("预览服务异常: " + bind_error.message());
    previewStarted = true;
  }

  previewRoot = output;
  previewTaskId = taskId;
  previewArchiveFormat = inArchive ? config->OutputFormat : "";
  previewArchivePath = archiveIn(output);
  return PageAddress();
}

void ServePreviewRequest(httplib::Response& response, const httplib::Request& request) {
  std::string root, archiveFormat, archivePath;
  {
    std::lock_guard lock(previewLock);
    root = previewRoot;
    archiveFormat = previewArchiveFormat;
    archivePath = previewArchivePath;
  }
  if (root.empty()) return Answer(response, 404, "服务未配置");

  std::optional<std::string> path = RequestPath(request.target);
  if (!path) return Answer(response, 400, "Bad Request");
  std::string cleaned = CleanRooted(*path);
  if (cleaned.starts_with("/..")) return Answer(response, 403, kForbidden);
  std::optional<std::vector<std::string>> parts = LocalParts(cleaned);
  if (!parts) return Answer(response, 403, kForbidden);
  // No file name holds a NUL byte.
  if (cleaned.find('\0') != std::string::npos) return Answer(response, 404, kNotFound);
  if (!archiveFormat.empty() && !parts->empty() && (*parts)[0] == "tiles")
    return ServeFromArchive(response, archiveFormat, archivePath, *parts);
  ServeFromRoot(response, root, *parts);
}

void ForgetPreviewTask() {
  std::lock_guard lock(previewLock);
  previewRoot.clear();
  previewTaskId = -1;
  previewArchiveFormat.clear();
  previewArchivePath.clear();
}

}  // namespace velto::task
