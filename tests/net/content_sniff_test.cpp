// Content-type detection from the first bytes: one table of bodies and the
// type each must get.
#include "net/content_sniff.h"

#include <gtest/gtest.h>

#include <string>

namespace velto::net {
namespace {

using namespace std::string_literals;

struct SniffCase {
  const char* name;
  std::string data;
  const char* type;
};

const SniffCase kCases[] = {
    // Images, as tiles and thumbnails are.
    {"png", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, "image/png"},
    {"png signature cut short", "\x89PNG\r\n\x1a"s, "application/octet-stream"},
    {"jpeg", "\xFF\xD8\xFF\xE0\0\x10JFIF\0"s, "image/jpeg"},
    {"gif87a", "GIF87a\x01\0\x01\0"s, "image/gif"},
    {"gif89a", "GIF89a\x01\0\x01\0"s, "image/gif"},
    {"bmp", "BM\x36\0\0\0"s, "image/bmp"},
    {"webp", "RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
    {"icon", "\0\0\x01\0\x01\0"s, "image/x-icon"},
    // Pages: any tag of the list, in any case, after white space, ended by
    // a space or ">".
    {"doctype", "<!DOCTYPE html>\n<html>"s, "text/html; charset=utf-8"},
    {"lower-case html after white space", " \t\r\n\x0c<html><body>"s, "text/html; charset=utf-8"},
    {"comment", "<!-- page -->"s, "text/html; charset=utf-8"},
    {"paragraph", "<p>text</p>"s, "text/html; charset=utf-8"},
    {"tag needs its end byte", "<html"s, "text/plain; charset=utf-8"},
    {"other tag is not html", "<htmlx>"s, "text/plain; charset=utf-8"},
    {"xml", "  <?xml version=\"1.0\"?>"s, "text/xml; charset=utf-8"},
    {"pdf", "%PDF-1.7"s, "application/pdf"},
    // Text, with or without a byte-order mark.
    {"empty", ""s, "text/plain; charset=utf-8"},
    {"ascii", "centerLng = 117.02331\n"s, "text/plain; charset=utf-8"},
    {"utf-8 without bom", "城区影像"s, "text/plain; charset=utf-8"},
    {"utf-8 bom", "\xEF\xBB\xBFhello"s, "text/plain; charset=utf-8"},
    {"utf-16be bom", "\xFE\xFF\0h\0i"s, "text/plain; charset=utf-16be"},
    {"utf-16le bom", "\xFF\xFEh\0i\0"s, "text/plain; charset=utf-16le"},
    {"tab, form feed and escape are text", "a\tb\x0c\x1b[0m"s, "text/plain; charset=utf-8"},
    // Binary.
    {"nul byte", "abc\0def"s, "application/octet-stream"},
    {"control byte", "abc\x01"s, "application/octet-stream"},
    {"gzip", "\x1f\x8b\x08\0"s, "application/x-gzip"},
    {"zip", "PK\x03\x04"s, "application/zip"},
    {"woff2", "wOF2\0\x01"s, "font/woff2"},
    {"wave", "RIFF\x24\0\0\0WAVEfmt "s, "audio/wave"},
    {"avi", "RIFF\x24\0\0\0AVI LIST"s, "video/avi"},
    {"mp4", "\0\0\0\x18" "ftypmp42\0\0\0\0mp42isom"s, "video/mp4"},
};

TEST(ContentSniffTest, DetectsTheTypeOfEachBody) {
  for (const SniffCase& c : kCases)
    EXPECT_EQ(DetectContentType(c.data), c.type) << c.name;
}

TEST(ContentSniffTest, LooksAtTheFirst512BytesOnly) {
  std::string text(kSniffLength, 'a');
  EXPECT_EQ(DetectContentType(text + '\0'), "text/plain; charset=utf-8");
  EXPECT_EQ(DetectContentType(text.substr(1) + '\0'), "application/octet-stream");
  // White space counts towards the limit: a tag past it is not seen.
  EXPECT_EQ(DetectContentType(std::string(kSniffLength - 6, ' ') + "<html>"),
            "text/html; charset=utf-8");
  EXPECT_EQ(DetectContentType(std::string(kSniffLength - 5, ' ') + "<html>"),
            "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace velto::net
