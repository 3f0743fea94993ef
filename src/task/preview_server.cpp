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

// The one byte range that a Range header ("bytes=a-b", "bytes=a-",
// "bytes=-n") asks of a file of `size` bytes, clipped to the file; nullopt
// for no header or one this server does not take apart (several ranges,
// another unit), which is answered with the whole file. A range that
// starts past the end has length 0.
struct ByteRange {
  uint64_t Offset = 0;
  uint64_t Length = 0;
};
std::optional<ByteRange> RequestedRange(std::string_view header, uint64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return std::nullopt;
  header.remove_prefix(kUnit.size());
  const size_t dash = header.find('-');
  if (dash == std::string_view::npos || header.find_first_not_of("0123456789-") != std::string_view::npos)
    return std::nullopt;
  auto number = [](std::string_view digits) -> std::optional<uint64_t> {
    if (digits.empty() || digits.size() > 18) return std::nullopt;
    uint64_t n = 0;
    for (char c : digits) n = n * 10 + static_cast<uint64_t>(c - '0');
    return n;
  };
  const auto first = number(header.substr(0, dash));
  const auto last = number(header.substr(dash + 1));
  if (!first) {
    // The last n bytes.
    if (!last || *last == 0) return std::nullopt;
    const uint64_t n = std::min(*last, size);
    return ByteRange{size - n, n};
  }
  if (last && *last < *first) return std::nullopt;
  if (*first >= size) return ByteRange{size, 0};
  const uint64_t end = last ? std::min(*last, size - 1) : size - 1;
  return ByteRange{*first, end - *first + 1};
}

// Answers with the file `parts` names below `root`, or the folder's page:
// the whole file, or the one range `range` (a Range header) asks, so that
// a page can read a PMTiles archive beside it piece by piece.
void ServeFromRoot(httplib::Response& res, const std::string& root,
                   const std::vector<std::string>& parts, std::string_view range) {
  std::error_code ec;
  fs::path realRoot = fs::canonical(util::Utf8Path(root), ec);
  if (ec) return Answer(res, 404, kNotFound);
  fs::path joined = util::Utf8Path(root);
  for (const std::string& part : parts) joined /= util::Utf8Path(part);

  // Symbolic links are followed only while they stay inside the folder.
  fs::path target = fs::canonical(joined, ec);
  if (ec) return Answer(res, 404, kNotFound);
  if (!Inside(target, realRoot)) return Answer(res, 403, kForbidden);
  if (fs::is_directory(target, ec)) {
    for (const std::string_view page : {util::paths::kPreviewPageName, std::string_view("index.html")}) {
      fs::path candidate = fs::canonical(target / util::Utf8Path(page), ec);
      if (ec) continue;
      if (!Inside(candidate, realRoot)) return Answer(res, 403, kForbidden);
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
  if (auto opened = OpenedPath(file->get()); opened && !Inside(*opened, realRoot))
    return Answer(res, 403, kForbidden);
  util::sys::FileInfo st;
  if (util::sys::StatFd(file->get(), st) != 0) return Answer(res, 404, kNotFound);
  res.status = 200;
  // A folder holding neither page opens but has nothing to read.
  if (st.directory) return;
  if (!st.regular) return Answer(res, 404, kNotFound);

  size_t size = static_cast<size_t>(st.size);
  res.set_header("Accept-Ranges", "bytes");
  if (size == 0) return;
  const auto part = RequestedRange(range, size);
  if (part && part->Length == 0) {
    Answer(res, 416, "请求的范围超出文件");
    res.set_header("Content-Range", "bytes */" + std::to_string(size));
    return;
  }
  const uint64_t from = part ? part->Offset : 0;
  const size_t length = part ? static_cast<size_t>(part->Length) : size;
  if (part) {
    res.status = 206;
    res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                        std::to_string(from + length - 1) + "/" + std::to_string(size));
  }
  std::string head(std::min(size, net::kSniffLength), '\0');
  ssize_t got = util::sys::PReadFd(file->get(), head.data(), head.size(), 0);
  if (got <= 0) return;
  head.resize(static_cast<size_t>(got));
  res.set_content_provider(
      length, net::DetectContentType(head),
      [file, from](size_t offset, size_t length, httplib::DataSink& sink) {
        char buffer[64 * 1024];
        ssize_t n = util::sys::PReadFd(file->get(), buffer, std::min(length, sizeof buffer),
                            from + static_cast<uint64_t>(offset));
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

bool SameFile(const OpenArchive& a, const std::string& path, const util::sys::FileInfo& st) {
  return a.path == path && a.device == st.device && a.fileId == st.fileId && a.size == st.size &&
         a.mtimeNs == st.mtimeNs;
}

// An archive opened anew.
std::shared_ptr<const OpenArchive> OpenArchiveAt(const std::string& format, const std::string& path,
                                                 const util::sys::FileInfo& st) {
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
  return opened;
}

// The content type of a tile file's extension; "" for one no tile has.
std::string_view TileContentType(std::string_view ext) {
  if (ext == "png") return "image/png";
  if (ext == "webp") return "image/webp";
  if (ext == "jpg") return "image/jpeg";
  return "";
}

// The tile of a request for tiles/<z>/<x>_<y>.png, .webp or .jpg
// (util/paths.h); nullopt for any other path below tiles/.
std::optional<util::paths::ParsedTilePath> RequestedTile(const std::vector<std::string>& parts) {
  if (parts.size() != 3) return std::nullopt;
  auto tile = util::paths::ParseTilePath(parts[1] + "/" + parts[2]);
  if (!tile || TileContentType(tile->Ext).empty()) return std::nullopt;
  return tile;
}

// Answers a request for a tile out of the archive `source`, at the address
// the folder would have the file. A tile the archive does not hold, or
// holds in another encoding than the extension names, is 404.
void ServeTile(httplib::Response& res, const OpenArchive& source, const util::paths::ParsedTilePath& t) {
  auto tile = source.pmtiles ? source.pmtiles->Get(static_cast<int>(t.Z), t.X, t.Y)
                             : source.mbtiles->Get(static_cast<int>(t.Z), t.X, t.Y);
  if (!tile || !tile->has_value()) return Answer(res, 404, kNotFound);
  std::string& bytes = **tile;
  const std::string type =
      net::DetectContentType(std::string_view(bytes).substr(0, net::kSniffLength));
  // Only tiles of the map's own encoding are at home under their name.
  if (type != TileContentType(t.Ext)) return Answer(res, 404, kNotFound);
  res.status = 200;
  res.set_content(std::move(bytes), type);
}

// The preview server of the process: what it serves, its port and its
// listener. One static instance (Server()): at process exit its destructor
// stops the listener and joins its threads, which the listener, declared
// last, is destroyed first for, while what they read still exists.
class PreviewServer {
 public:
  Result<std::string> Start(int64_t taskId);
  void Serve(httplib::Response& response, const httplib::Request& request);
  void Forget();

 private:
  // Every GET and HEAD request, whatever its path (httplib's route
  // patterns would miss some), goes to Serve; other methods find no route.
  bool Route(const httplib::Request& req, httplib::Response& res);
  // The reader of the archive at `path`, opened afresh when the file
  // changed.
  std::shared_ptr<const OpenArchive> ArchiveAt(const std::string& format, const std::string& path);
  // The caller holds mu_.
  std::string PageAddress() const {
    return "http://localhost:" + std::to_string(port_) + "/" + std::string(util::paths::kPreviewPageName);
  }

  // What is served, guarded by mu_. started_ stays set when no listener
  // could be made, so that the port chosen is kept.
  std::mutex mu_;
  std::string root_;
  int64_t taskId_ = -1;
  // The served task's archive ("mbtiles" or "pmtiles" and its path) when
  // its tiles are cut into one; empty for a folder of tiles.
  std::string archiveFormat_;
  std::string archivePath_;
  int port_ = 0;
  bool started_ = false;
  // The archive last opened, guarded by archiveMu_.
  std::mutex archiveMu_;
  std::shared_ptr<const OpenArchive> openArchive_;
  // Declared last: destroyed first.
  std::unique_ptr<net::LoopbackListener> listener_;
};

PreviewServer& Server() {
  static PreviewServer server;
  return server;
}

std::shared_ptr<const OpenArchive> PreviewServer::ArchiveAt(const std::string& format,
                                                            const std::string& path) {
  util::sys::FileInfo st;
  if (util::sys::StatPath(path, st) != 0 || !st.regular) return nullptr;
  std::lock_guard lock(archiveMu_);
  if (openArchive_ && SameFile(*openArchive_, path, st)) return openArchive_;
  auto opened = OpenArchiveAt(format, path, st);
  if (!opened) return nullptr;
  openArchive_ = std::move(opened);
  return openArchive_;
}

bool PreviewServer::Route(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "GET" && req.method != "HEAD") return false;
  // A file's range is answered by ServeFromRoot itself: httplib would
  // otherwise cut any answer to a requested range. The request is
  // httplib's own non-const object, handed over as const.
  const_cast<httplib::Request&>(req).ranges.clear();
  Serve(res, req);
  return true;
}

Result<std::string> PreviewServer::Start(int64_t taskId) {
  std::lock_guard lock(mu_);
  auto config = GetConfig(taskId);
  if (!config) return FailWrap("获取任务失败: ", config.error());
  const std::string& output = config->OutputPath;
  if (output.empty()) return Fail(kNotReady);
  if (!util::PathExists(output)) return Fail("切图目录不存在: " + output);
  if (!util::PathExists(util::paths::PreviewPagePath(output))) return Fail(kNotReady);
  // A cut into an archive has its tiles there; a map cut again in another
  // output format is served in its new one.
  const bool inArchive = config->OutputFormat == models::kOutputMbtiles ||
                         config->OutputFormat == models::kOutputPmtiles;
  auto archiveIn = [&](const std::string& folder) {
    return inArchive ? util::paths::ArchivePath(folder, config->Name, config->OutputFormat) : "";
  };
  if (inArchive && !util::PathExists(archiveIn(output))) return Fail(kNotReady);
  if (taskId == taskId_) {
    archiveFormat_ = inArchive ? config->OutputFormat : "";
    archivePath_ = archiveIn(root_);
    return PageAddress();
  }
  if (!started_) {
    Error bindError;
    for (int attempt = 0; attempt < kBindAttempts && !listener_; ++attempt) {
      auto port = GetFreePort();
      if (!port) return Fail(port.error());
      port_ = *port;
      // A listener that fails to start never accepted a request, so none
      // waits for the lock held here.
      auto listener = net::LoopbackListener::Start({
          .Port = port_,
          // A page of another site that renamed itself to 127.0.0.1 must
          // not read the output folder.
          .ForeignHost = [](const httplib::Request&,
                             httplib::Response& res) { Answer(res, 403, kForbidden); },
          .PreRouting = [this](const httplib::Request& req,
                                httplib::Response& res) { return Route(req, res); },
          .AcceptFailure = "预览服务异常: ",
      });
      if (listener)
        listener_ = std::move(*listener);
      else
        bindError = listener.error();
    }
    // The port stays chosen and no second server is tried: later calls keep
    // returning the same address, as they would after a serving failure.
    if (!listener_) util::ConsoleLine("预览服务异常: " + bindError.message());
    started_ = true;
  }

  root_ = output;
  taskId_ = taskId;
  archiveFormat_ = inArchive ? config->OutputFormat : "";
  archivePath_ = archiveIn(output);
  return PageAddress();
}

void PreviewServer::Serve(httplib::Response& response, const httplib::Request& request) {
  std::string root, archiveFormat, archivePath;
  {
    std::lock_guard lock(mu_);
    root = root_;
    archiveFormat = archiveFormat_;
    archivePath = archivePath_;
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
  if (!archiveFormat.empty() && !parts->empty() && (*parts)[0] == util::paths::kTilesDirName) {
    const auto tile = RequestedTile(*parts);
    if (!tile) return Answer(response, 404, kNotFound);
    const auto source = ArchiveAt(archiveFormat, archivePath);
    if (!source) return Answer(response, 404, kNotFound);
    return ServeTile(response, *source, *tile);
  }
  ServeFromRoot(response, root, *parts, request.get_header_value("Range"));
}

void PreviewServer::Forget() {
  std::lock_guard lock(mu_);
  root_.clear();
  taskId_ = -1;
  archiveFormat_.clear();
  archivePath_.clear();
}

}  // namespace

Result<int> GetFreePort() {
  return net::FreeLoopbackPort();
}

Result<std::string> StartPreviewServer(int64_t taskId) { return Server().Start(taskId); }

void ServePreviewRequest(httplib::Response& response, const httplib::Request& request) {
  Server().Serve(response, request);
}

void ForgetPreviewTask() { Server().Forget(); }

}  // namespace velto::task
