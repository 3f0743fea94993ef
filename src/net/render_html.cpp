/*
 * Gets a template body either by a lenient GET or from the caller, replaces placeholders key by
 * key in map order, and can write the result to a file through the low-level fd helpers.
 * RenderHTML is Fetch followed by RenderTemplate. A fetch failure stops before any file is
 * touched, while a write failure still returns the filled text.
 */
#include "net/render_html.h"


#include <cerrno>
#include <utility>

#include "net/http_client.h"
#include "util/fs.h"
#include "util/number_format.h"
#include "util/sys_file.h"

namespace velto::net {
namespace {

// The template's body, or the failure: a request that never got an answer
// (no connection, name, TLS, time limit before the status line) is a request
// failure; one that broke off after the status line is a read failure.
Result<std::string> Fetch(const std::string& url, std::chrono::milliseconds timeLimit,
                          std::stop_token stop) {
  auto request = GetRequest::Make(url, GetRequest::Url::kLenient);
  if (!request) return Fail("请求模板失败: " + request.error().message());
  Fetched got = request->Perform(timeLimit, stop);
  // Any status counts: a completed exchange returns the body even for a 404 page.
  if (got.Completed) return std::move(got.Body);
  std::string reason = "Get \"" + url + "\": " + got.Reason;
  // Answered separates a break after the status line (a read failure) from no answer at all.
  return Fail((got.Answered() ? "读取模板失败: " : "请求模板失败: ") + reason);
}

// Creates or truncates `path` and writes `text` to it.
Status WriteText(const std::string& path, const std::string& text) {
  int fd = util::sys::OpenFd(path, util::sys::kWrite | util::sys::kCreate | util::sys::kTruncate);
  if (fd < 0) return Fail("open " + path + ": " + util::ErrnoText(errno));
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) util::sys::CloseFd(fd);
    }
  } closer{fd};
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = util::sys::WriteFd(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      // A write interrupted by a signal before writing anything is retried.
      if (errno == EINTR) continue;
      return Fail("write " + path + ": " + util::ErrnoText(errno));
    }
    done += static_cast<size_t>(n);
  }
  // Disarming the guard makes the close below the only one, so its error can be reported.
  closer.fd = -1;
  if (util::sys::CloseFd(fd) != 0) return Fail("close " + path + ": " + util::ErrnoText(errno));
  return Ok();
}

}  // namespace

std::string PreviewValueText(const PreviewValue& value) {
  struct Visitor {
    std::string operator()(double v) const { return util::FormatFloat(v); }
    std::string operator()(int64_t v) const { return std::to_string(v); }
    std::string operator()(const std::string& v) const { return v; }
  };
  return std::visit(Visitor{}, value);
}

std::string FillPlaceholders(std::string text, const PreviewValues& values) {
  for (const auto& [key, value] : values) {
    const std::string placeholder = "{" + key + "}";
    const std::string replacement = PreviewValueText(value);
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    // Searching resumes after each match in the old text, so a value is never expanded within its
    // own pass. Later keys do see it, though: with {a: "{b}", b: 1}, "{a}" becomes "{b}" and then
    // "1", since the map visits a before b.
    for (size_t at; (at = text.find(placeholder, from)) != std::string::npos;
         from = at + placeholder.size()) {
      out.append(text, from, at - from);
      out += replacement;
    }
    out.append(text, from);
    text = std::move(out);
  }
  return text;
}

RenderedHTML RenderHTML(const PreviewValues& values, const std::string& templateUrl,
                        const std::string& outputPath, std::chrono::milliseconds timeLimit,
                        std::stop_token stop) {
  auto body = Fetch(templateUrl, timeLimit, std::move(stop));
  if (!body) return {"", Fail(body.error())};
  return RenderTemplate(values, std::move(*body), outputPath);
}

RenderedHTML RenderTemplate(const PreviewValues& values, std::string templateText,
                            const std::string& outputPath) {
  // The filled text is kept even when writing fails.
  RenderedHTML out{FillPlaceholders(std::move(templateText), values), Ok()};
  if (!outputPath.empty()) {
    if (auto written = WriteText(outputPath, out.text); !written)
      out.status = FailWrap("写入文件失败: ", written.error());
  }
  return out;
}

}  // namespace velto::net
