/*
 * Sniffs a content type by trying signature tables in a fixed order over at most the first
 * kSniffLength bytes, and returns the first match's type. HTML tags are matched without regard to
 * case after leading white space. Masked patterns compare data & mask with the pattern, some after
 * white space. Exact ones are plain prefixes, and IsMp4 reads the ftyp box. Only when nothing
 * matches does a scan for binary control bytes choose between plain text and octet-stream.
 */
#include "net/content_sniff.h"

#include <array>
#include <cstdint>

namespace velto::net {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kHtml = "text/html; charset=utf-8";

// White space bytes that may precede a markup signature.
bool IsWhiteSpace(unsigned char b) {
  // 0x0C is form feed. These five are the only bytes skipped before the markup signatures and the
  // skipWhiteSpace patterns.
  return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' ';
}

// Bytes that may end a tag name in a markup signature.
bool IsTagEnd(unsigned char b) { return b == ' ' || b == '>'; }

// Never occurs in plain text: C0 controls other than tab, line feed, form
// feed, carriage return and escape.
bool IsBinaryByte(unsigned char b) {
  // Tab, LF, FF, CR and ESC (0x1B) fall outside these ranges, so text holding escape sequences
  // still reads as plain text.
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

// An HTML tag signature: matched after leading white space, letters without
// regard to case, followed by a space or ">".
constexpr std::array kHtmlTags = {
    "<!DOCTYPE HTML"sv, "<HTML"sv, "<HEAD"sv, "<SCRIPT"sv, "<IFRAME"sv, "<H1"sv,
    "<DIV"sv,           "<FONT"sv, "<TABLE"sv, "<A"sv,     "<STYLE"sv,  "<TITLE"sv,
    "<B"sv,             "<BODY"sv, "<BR"sv,    "<P"sv,     "<!--"sv,
};

bool MatchesHtmlTag(std::string_view data, std::string_view tag) {
  // One byte past the tag is needed for its terminator, so a body of just "<HTML" with nothing
  // after it is not HTML.
  if (data.size() < tag.size() + 1) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    unsigned char want = static_cast<unsigned char>(tag[i]);
    unsigned char have = static_cast<unsigned char>(data[i]);
    // Clearing bit 0x20 maps 'a'..'z' onto 'A'..'Z'. Only positions where the tag has a letter are
    // folded, so '<' and '!' must match exactly. For example, "<html>" matches "<HTML", and then
    // '>' ends it.
    if (want >= 'A' && want <= 'Z') have &= 0xDF;  // fold lower case onto upper
    if (have != want) return false;
  }
  // The end test keeps "<ABBR" from matching "<A", because 'B' is neither a space nor '>'.
  return IsTagEnd(static_cast<unsigned char>(data[tag.size()]));
}

// A byte pattern: data & mask must equal pattern over the pattern's length.
struct Masked {
  std::string_view pattern;
  std::string_view mask;
  std::string_view type;
  bool skipWhiteSpace = false;
};

bool MatchesMasked(std::string_view data, const Masked& sig) {
  // Data shorter than the pattern never matches, even where the missing bytes would have a zero
  // mask.
  if (data.size() < sig.pattern.size()) return false;
  for (size_t i = 0; i < sig.pattern.size(); ++i) {
    // A zero mask byte accepts any data byte at that position.
    if ((static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(sig.mask[i])) !=
        static_cast<unsigned char>(sig.pattern[i]))
      return false;
  }
  return true;
}

struct Exact {
  std::string_view prefix;
  std::string_view type;
};

// MP4: an "ftyp" box whose brands include one starting with "mp4".
bool IsMp4(std::string_view data) {
  // Twelve bytes cover the box size, "ftyp" and the major brand.
  if (data.size() < 12) return false;
  auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(data[i])); };
  uint32_t boxSize = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
  // The box must fit in the sniffed data and end on a 4-byte boundary. A size below 12 passes
  // here, but the loop then finds no brand.
  if (data.size() < boxSize || boxSize % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  // Brands are read at offset 8 (the major brand) and then every 4 bytes from offset 16. For
  // example, a 24-byte box checks offsets 8, 16 and 20.
  for (uint32_t at = 8; at < boxSize; at += 4) {
    if (at == 12) continue;  // the major brand's version
    if (data.substr(at, 3) == "mp4") return true;
  }
  return false;
}

// The signatures after the markup ones, in the order they are tried.
constexpr std::array kMaskedBeforeImages = {
    Masked{"<?xml"sv, "\xFF\xFF\xFF\xFF\xFF"sv, "text/xml; charset=utf-8"sv, true},
};
constexpr std::array kExactDocuments = {
    Exact{"%PDF-"sv, "application/pdf"sv},
    Exact{"%!PS-Adobe-"sv, "application/postscript"sv},
};
constexpr std::array kByteOrderMarks = {
    Masked{"\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16be"sv},
    Masked{"\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16le"sv},
    Masked{"\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, "text/plain; charset=utf-8"sv},
};
constexpr std::array kImages = {
    Masked{"\x00\x00\x01\x00"sv, "\xFF\xFF\xFF\xFF"sv, "image/x-icon"sv},
    Masked{"\x00\x00\x02\x00"sv, "\xFF\xFF\xFF\xFF"sv, "image/x-icon"sv},
    Masked{"BM"sv, "\xFF\xFF"sv, "image/bmp"sv},
    Masked{"GIF87a"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/gif"sv},
    Masked{"GIF89a"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/gif"sv},
    Masked{"RIFF\x00\x00\x00\x00WEBPVP"sv,
           "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"sv},
    Masked{"\x89PNG\x0D\x0A\x1A\x0A"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/png"sv},
    Masked{"\xFF\xD8\xFF"sv, "\xFF\xFF\xFF"sv, "image/jpeg"sv},
};
constexpr std::array kAudioVideo = {
    Masked{".snd"sv, "\xFF\xFF\xFF\xFF"sv, "audio/basic"sv},
    Masked{"FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
           "audio/aiff"sv},
    Masked{"ID3"sv, "\xFF\xFF\xFF"sv, "audio/mpeg"sv},
    Masked{"OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF"sv, "application/ogg"sv},
    Masked{"MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "audio/midi"sv},
    Masked{"RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
           "video/avi"sv},
    Masked{"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
           "audio/wave"sv},
};
constexpr std::array kAfterMp4 = {
    Exact{"\x1A\x45\xDF\xA3"sv, "video/webm"sv},
};
// 34 bytes of anything, then "LP".
constexpr Masked kEmbeddedOpenType{
    "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0LP"sv,
    "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xFF\xFF"sv,
    "application/vnd.ms-fontobject"sv};
constexpr std::array kFontsAndArchives = {
    Exact{"\x00\x01\x00\x00"sv, "font/ttf"sv},
    Exact{"OTTO"sv, "font/otf"sv},
    Exact{"ttcf"sv, "font/collection"sv},
    Exact{"wOFF"sv, "font/woff"sv},
    Exact{"wOF2"sv, "font/woff2"sv},
    Exact{"\x1F\x8B\x08"sv, "application/x-gzip"sv},
    Exact{"PK\x03\x04"sv, "application/zip"sv},
    Exact{"Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"sv},
    Exact{"Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"sv},
    Exact{"\x00\x61\x73\x6D"sv, "application/wasm"sv},
};

// Every pattern has a mask of its own length.
template <size_t N>
constexpr bool MasksFit(const std::array<Masked, N>& sigs) {
  for (const Masked& sig : sigs)
    if (sig.pattern.size() != sig.mask.size()) return false;
  return true;
}
// MatchesMasked indexes the mask by the pattern's positions, so every table's lengths are checked
// at compile time.
static_assert(MasksFit(kMaskedBeforeImages) && MasksFit(kByteOrderMarks) && MasksFit(kImages) &&
              MasksFit(kAudioVideo) && MasksFit(std::array{kEmbeddedOpenType}));

template <size_t N>
std::string_view FirstMasked(std::string_view data, std::string_view trimmed,
                             const std::array<Masked, N>& sigs) {
  // Only skipWhiteSpace signatures see the trimmed data, so spaces before "<?xml" still sniff as
  // XML, while spaces before an image signature stop it matching.
  for (const Masked& sig : sigs)
    if (MatchesMasked(sig.skipWhiteSpace ? trimmed : data, sig)) return sig.type;
  return {};
}

template <size_t N>
std::string_view FirstExact(std::string_view data, const std::array<Exact, N>& sigs) {
  for (const Exact& sig : sigs)
    if (data.starts_with(sig.prefix)) return sig.type;
  return {};
}

}  // namespace

std::string DetectContentType(std::string_view data) {
  // Longer bodies are cut to 512 bytes, so the binary scan below looks no further either.
  if (data.size() > kSniffLength) data = data.substr(0, kSniffLength);
  size_t first = 0;
  while (first < data.size() && IsWhiteSpace(static_cast<unsigned char>(data[first]))) ++first;
  std::string_view trimmed = data.substr(first);

  // Markup is tried first, so a body starting with "<html>" is HTML even if later bytes are
  // binary.
  for (std::string_view tag : kHtmlTags)
    if (MatchesHtmlTag(trimmed, tag)) return std::string(kHtml);

  // Each step runs only while no type has been found, so an earlier table wins whenever two could
  // match.
  std::string_view type = FirstMasked(data, trimmed, kMaskedBeforeImages);
  if (type.empty()) type = FirstExact(data, kExactDocuments);
  if (type.empty()) type = FirstMasked(data, trimmed, kByteOrderMarks);
  if (type.empty()) type = FirstMasked(data, trimmed, kImages);
  if (type.empty()) type = FirstMasked(data, trimmed, kAudioVideo);
  if (type.empty() && IsMp4(data)) type = "video/mp4";
  if (type.empty()) type = FirstExact(data, kAfterMp4);
  // EOT is tested on the untrimmed data, since its marker sits at a fixed offset of 34.
  if (type.empty() && MatchesMasked(data, kEmbeddedOpenType)) type = kEmbeddedOpenType.type;
  if (type.empty()) type = FirstExact(data, kFontsAndArchives);
  if (!type.empty()) return std::string(type);

  // Only trimmed bytes are scanned, but the skipped leading bytes are white space, which is never
  // binary, so the result equals a scan of all the data. Empty data has no binary byte and reads
  // as text/plain.
  for (unsigned char b : trimmed)
    if (IsBinaryByte(b)) return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

}  // namespace velto::net
