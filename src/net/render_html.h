// The preview page renderer: fetches a text template over HTTP(S) (or
// takes one at hand), fills
// its placeholders ("{" + key + "}") with the text form of each value, and
// optionally writes the result to a file (the cut job's demo.html).
// Stateless; safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <stop_token>
#include <string>
#include <variant>

#include "util/result.h"

namespace velto::net {

// A value filled into the template: a float, an integer or a text.
using PreviewValue = std::variant<double, int64_t, std::string>;
using PreviewValues = std::map<std::string, PreviewValue>;

// How long the template request may take in all; a server that accepts the
// connection and never answers would otherwise hold the cut at this step.
inline constexpr std::chrono::milliseconds kTemplateTimeLimit{30'000};

struct RenderedHTML {
  std::string text;  // the filled template; empty when fetching or reading failed
  Status status;     // Ok, or one of the three failures below
};

// 1. GET `templateUrl` (http or https; redirects followed, no headers of
//    its own). No answer within `timeLimit` or at all: no text and
//    "请求模板失败: <reason>".
// 2. Whatever the status, the body is the template (an error page too).
//    A body that breaks off: no text and "读取模板失败: <reason>".
// 3. Every "{key}" of `values` is replaced by the value's text form
//    (PreviewValueText); keys match case-sensitively, other braces stay.
// 4. When `outputPath` is not empty, the text is written there (created or
//    truncated, mode 0666 less the umask). On failure the text comes back
//    with "写入文件失败: <reason>"; nothing is written when 1 or 2 failed.
// When a stop is requested through `stop` the fetch is abandoned (step 1
// fails).
RenderedHTML RenderHTML(const PreviewValues& values, const std::string& templateUrl,
                        const std::string& outputPath,
                        std::chrono::milliseconds timeLimit = kTemplateTimeLimit,
                        std::stop_token stop = {});

// Steps 3 and 4 for a template already at hand.
RenderedHTML RenderTemplate(const PreviewValues& values, std::string templateText,
                            const std::string& outputPath);

// The default text form of a value: a text unchanged, an integer in
// decimal, a float in its shortest form (FormatFloat: 116.3974, 120, 5e-05).
std::string PreviewValueText(const PreviewValue& value);

// Replaces every "{key}" in `text` by the text form of its value, one entry
// after the other.
std::string FillPlaceholders(std::string text, const PreviewValues& values);

}  // namespace velto::net
