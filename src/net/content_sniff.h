// Content-type detection from a body's first bytes, by the WHATWG MIME
// sniffing rules: the signatures of HTML, XML, PDF, PostScript, text with a
// byte-order mark, the common image, audio, video, font and archive formats,
// then plain text when no binary control byte occurs, else
// "application/octet-stream". Only the first 512 bytes are examined; the
// file name plays no part. Pure function, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velto::net {

// How many leading bytes DetectContentType looks at.
inline constexpr size_t kSniffLength = 512;

// Always returns a content type, e.g. "image/png" or
// "text/html; charset=utf-8".
std::string DetectContentType(std::string_view data);

}  // namespace velto::net
