// Image dimensions from the file header alone, format recognised by content
// (not by extension): PNG, JPEG, GIF, BMP and TIFF. Never decodes pixels.
//
// Only the bytes that hold the size are read: the PNG IHDR chunk, the JPEG
// markers up to the first SOFn segment, the GIF logical screen descriptor,
// the BMP file and info headers, the first TIFF IFD. Every read is bounded
// by the file's end, so a truncated or corrupt header yields an error that
// says what is wrong ("png: truncated header: unexpected end of file"),
// never a crash or an endless loop. A width or height of 0 is an error.
// Any thread; an ImageFile has one owner at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace velto::imaging {

enum class ImageFormat { kPng, kJpeg, kGif, kBmp, kTiff };

struct ImageHeader {
  ImageFormat Format;
  int64_t Width = 0;
  int64_t Height = 0;
};

// "png", "jpeg", "gif", "bmp", "tiff".
std::string_view FormatName(ImageFormat format);

// An image file opened for its header. The three steps are separate so that
// a caller can tell a failed open, a failed close and a bad header apart.
// The descriptor is closed on destruction if Close() was not called.
class ImageFile {
 public:
  // Opens only a plain file (util::OpenRegularFile): a named pipe, a
  // device or a folder is refused without waiting. Error text
  // "open <path>: <reason>" ("not a regular file" for those).
  static Result<ImageFile> Open(const std::string& path);

  ImageFile(ImageFile&& other) noexcept;
  ImageFile& operator=(ImageFile&& other) noexcept;
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;
  ~ImageFile();

  // Recognises the format from the first bytes and reads the size.
  Result<ImageHeader> ReadHeader();

  // Closes the descriptor; error text "close <path>: <reason>". Later calls
  // do nothing and succeed.
  Status Close();

  const std::string& path() const { return path_; }

 private:
  ImageFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd_ = -1;
  std::string path_;
};

// Open, ReadHeader and Close in one call; the first error wins.
Result<ImageHeader> ReadImageHeader(const std::string& path);

}  // namespace velto::imaging
