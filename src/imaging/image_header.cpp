#include "imaging/image_header.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "util/fs.h"
#include "util/sys_file.h"

namespace velto::imaging {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kEof = "truncated header: unexpected end of file";

// Positional reads through a small window, so that walking JPEG markers byte
// by byte does not cost a system call per byte. Reads never go past the end
// of the file: a short read there is reported as kEof.
class Reader {
 public:
  Reader(int fd, const std::string& path) : fd_(fd), path_(path) {}

  // Fills dst[0..n) from `offset`. n must not exceed the window.
  Status Read(uint64_t offset, uint8_t* dst, size_t n) {
    if (n > window_.size()) return Fail("header field too large");
    if (offset < start_ || offset + n > start_ + filled_) {
      if (auto st = Fill(offset); !st) return st;
      if (n > filled_) return Fail(std::string(kEof));
    }
    std::memcpy(dst, window_.data() + (offset - start_), n);
    return Ok();
  }

  Result<uint8_t> Byte(uint64_t offset) {
    uint8_t b = 0;
    if (auto st = Read(offset, &b, 1); !st) return std::unexpected(st.error());
    return b;
  }

  // Up to window-size bytes from `offset`; fewer only at the end of file.
  Result<size_t> ReadSome(uint64_t offset, uint8_t* dst, size_t n) {
    if (auto st = Fill(offset); !st) return std::unexpected(st.error());
    n = std::min(n, filled_);
    std::memcpy(dst, window_.data(), n);
    return n;
  }

 private:
  Status Fill(uint64_t offset) {
    start_ = offset;
    filled_ = 0;
    while (filled_ < window_.size()) {
      ssize_t got = util::sys::PReadFd(fd_, window_.data() + filled_, window_.size() - filled_,
                            static_cast<off_t>(offset + filled_));
      if (got < 0) {
        if (errno == EINTR) continue;
        return Fail("read " + path_ + ": " + util::ErrnoText(errno));
      }
      if (got == 0) break;
      filled_ += static_cast<size_t>(got);
    }
    return Ok();
  }

  int fd_;
  const std::string& path_;
  std::array<uint8_t, 4096> window_{};
  uint64_t start_ = 0;
  size_t filled_ = 0;
};

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[1] << 8 | p[0]); }
uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

std::unexpected<Error> Prefixed(ImageFormat format, const Error& e) {
  return FailWrap(std::string(FormatName(format)) + ": ", e);
}

Result<ImageHeader> Sized(ImageFormat format, int64_t width, int64_t height) {
  if (width <= 0 || height <= 0)
    return Fail(std::string(FormatName(format)) + ": invalid image size " +
                std::to_string(width) + "x" + std::to_string(height));
  return ImageHeader{format, width, height};
}

// Signature, then the IHDR chunk, which must come first: length 13, type,
// width and height as big-endian 31-bit values, five more bytes, CRC.
Result<ImageHeader> ReadPng(Reader& in) {
  uint8_t h[33];
  if (auto st = in.Read(0, h, sizeof h); !st) return Prefixed(ImageFormat::kPng, st.error());
  if (Be32(h + 8) != 13 || std::memcmp(h + 12, "IHDR", 4) != 0)
    return Fail("png: invalid format: first chunk is not IHDR");
  uint32_t crc = static_cast<uint32_t>(crc32(0L, h + 12, 17));
  if (crc != Be32(h + 29)) return Fail("png: invalid format: IHDR checksum mismatch");
  uint32_t w = Be32(h + 16), hgt = Be32(h + 20);
  if (w > 0x7fffffffu || hgt > 0x7fffffffu) return Fail("png: invalid format: dimension overflow");
  return Sized(ImageFormat::kPng, w, hgt);
}

// SOFn markers carry the frame size; C4 (DHT), C8 (JPG) and CC (DAC) share
// the range but are not frames.
bool IsSof(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// Walks the marker segments after SOI until the first SOFn. Every step moves
// forward by at least one byte and every read is bounded by the end of the
// file, so the walk ends on any input.
Result<ImageHeader> ReadJpeg(Reader& in) {
  auto fail = [](const Error& e) { return Prefixed(ImageFormat::kJpeg, e); };
  uint64_t pos = 2;
  for (;;) {
    auto b = in.Byte(pos);
    if (!b) return fail(b.error());
    if (*b != 0xFF)
      return Fail("jpeg: invalid format: missing 0xff marker start at byte " + std::to_string(pos));
    uint8_t marker = 0xFF;
    while (marker == 0xFF) {  // fill bytes may precede a marker
      ++pos;
      auto m = in.Byte(pos);
      if (!m) return fail(m.error());
      marker = *m;
    }
    ++pos;
    if (marker == 0x00) return Fail("jpeg: invalid format: stuffed byte outside entropy data");
    if (marker == 0xD9) return Fail("jpeg: invalid format: end of image before SOF marker");
    if (marker == 0xDA) return Fail("jpeg: invalid format: scan data before SOF marker");
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length field
    uint8_t len[2];
    if (auto st = in.Read(pos, len, 2); !st) return fail(st.error());
    uint16_t length = Be16(len);
    if (length < 2) return Fail("jpeg: invalid format: segment length below 2");
    if (IsSof(marker)) {
      if (length < 8) return Fail("jpeg: invalid format: SOF segment too short");
      uint8_t sof[5];  // precision, height, width
      if (auto st = in.Read(pos + 2, sof, 5); !st) return fail(st.error());
      return Sized(ImageFormat::kJpeg, Be16(sof + 3), Be16(sof + 1));
    }
    pos += length;
  }
}

// "GIF87a"/"GIF89a", then the logical screen width and height (LE 16-bit).
Result<ImageHeader> ReadGif(Reader& in) {
  uint8_t h[10];
  if (auto st = in.Read(0, h, sizeof h); !st) return Prefixed(ImageFormat::kGif, st.error());
  return Sized(ImageFormat::kGif, Le16(h + 6), Le16(h + 8));
}

// File header (14 bytes), then the info header whose first field is its own
// size: 12 for the old core header (16-bit sizes), otherwise a signed 32-bit
// width and height, the height negative for a top-down bitmap.
Result<ImageHeader> ReadBmp(Reader& in) {
  uint8_t h[26];
  if (auto st = in.Read(0, h, 18); !st) return Prefixed(ImageFormat::kBmp, st.error());
  uint32_t infoSize = Le32(h + 14);
  if (infoSize == 12) {
    if (auto st = in.Read(0, h, 22); !st) return Prefixed(ImageFormat::kBmp, st.error());
    return Sized(ImageFormat::kBmp, Le16(h + 18), Le16(h + 20));
  }
  switch (infoSize) {
    case 16: case 40: case 52: case 56: case 64: case 108: case 124:
      break;
    default:
      return Fail("bmp: invalid format: unknown info header size " + std::to_string(infoSize));
  }
  if (auto st = in.Read(0, h, 26); !st) return Prefixed(ImageFormat::kBmp, st.error());
  int64_t width = static_cast<int32_t>(Le32(h + 18));
  int64_t height = static_cast<int32_t>(Le32(h + 22));
  if (height < 0) height = -height;  // top-down rows
  return Sized(ImageFormat::kBmp, width, height);
}

// Byte-order mark, 42, offset of the first IFD; the IFD's entries are
// (tag, type, count, value). ImageWidth (256) and ImageLength (257) are
// SHORT or LONG, their single value stored in the entry itself.
Result<ImageHeader> ReadTiff(Reader& in) {
  auto fail = [](const Error& e) { return Prefixed(ImageFormat::kTiff, e); };
  uint8_t h[8];
  if (auto st = in.Read(0, h, sizeof h); !st) return fail(st.error());
  bool le = h[0] == 'I';
  auto u16 = [le](const uint8_t* p) { return le ? Le16(p) : Be16(p); };
  auto u32 = [le](const uint8_t* p) { return le ? Le32(p) : Be32(p); };
  if (u16(h + 2) == 43) return Fail("tiff: BigTIFF is not supported");
  uint32_t ifd = u32(h + 4);
  if (ifd < 8) return Fail("tiff: invalid format: IFD offset " + std::to_string(ifd));
  uint8_t cnt[2];
  if (auto st = in.Read(ifd, cnt, 2); !st) return fail(st.error());
  uint16_t entries = u16(cnt);
  int64_t width = -1, height = -1;
  for (uint32_t i = 0; i < entries && (width < 0 || height < 0); ++i) {
    uint8_t e[12];
    if (auto st = in.Read(uint64_t{ifd} + 2 + 12 * uint64_t{i}, e, sizeof e); !st)
      return fail(st.error());
    uint16_t tag = u16(e);
    if (tag != 256 && tag != 257) continue;
    const char* name = tag == 256 ? "ImageWidth" : "ImageLength";
    uint16_t type = u16(e + 2);
    if (u32(e + 4) < 1) return Fail(std::string("tiff: invalid format: empty ") + name);
    int64_t value;
    if (type == 3)
      value = u16(e + 8);
    else if (type == 4)
      value = u32(e + 8);
    else
      return Fail(std::string("tiff: invalid format: ") + name + " has type " +
                  std::to_string(type) + ", not SHORT or LONG");
    (tag == 256 ? width : height) = value;
  }
  if (width < 0) return Fail("tiff: invalid format: ImageWidth tag missing");
  if (height < 0) return Fail("tiff: invalid format: ImageLength tag missing");
  return Sized(ImageFormat::kTiff, width, height);
}

struct Magic {
  std::string_view bytes;
  ImageFormat format;
};

constexpr Magic kMagics[] = {
    {"\x89PNG\r\n\x1a\n", ImageFormat::kPng}, {"\xff\xd8", ImageFormat::kJpeg},
    {"GIF87a", ImageFormat::kGif},            {"GIF89a", ImageFormat::kGif},
    {"BM", ImageFormat::kBmp},                {"II*\0"sv, ImageFormat::kTiff},
    {"MM\0*"sv, ImageFormat::kTiff},          {"II+\0"sv, ImageFormat::kTiff},
    {"MM\0+"sv, ImageFormat::kTiff},
};

}  // namespace

std::string_view FormatName(ImageFormat format) {
  switch (format) {
    case ImageFormat::kPng: return "png";
    case ImageFormat::kJpeg: return "jpeg";
    case ImageFormat::kGif: return "gif";
    case ImageFormat::kBmp: return "bmp";
    case ImageFormat::kTiff: return "tiff";
  }
  return "image";
}

Result<ImageFile> ImageFile::Open(const std::string& path) {
  auto fd = util::OpenRegularFile(path);
  if (!fd) return Fail(fd.error());
  return ImageFile(fd->Release(), path);
}

ImageFile::ImageFile(ImageFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

ImageFile& ImageFile::operator=(ImageFile&& other) noexcept {
  if (this != &other) {
    (void)Close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

ImageFile::~ImageFile() { (void)Close(); }

Status ImageFile::Close() {
  if (fd_ < 0) return Ok();
  int fd = std::exchange(fd_, -1);
  // The descriptor is released even when close reports an error; retrying
  // could close a descriptor another thread has just been given.
  if (util::sys::CloseFd(fd) != 0) return Fail("close " + path_ + ": " + util::ErrnoText(errno));
  return Ok();
}

Result<ImageHeader> ImageFile::ReadHeader() {
  if (fd_ < 0) return Fail("read " + path_ + ": file is closed");
  Reader in(fd_, path_);
  uint8_t head[8];
  auto got = in.ReadSome(0, head, sizeof head);
  if (!got) return std::unexpected(got.error());
  if (*got == 0) return Fail("image: empty file");
  std::string_view start(reinterpret_cast<const char*>(head), *got);
  for (const Magic& m : kMagics) {
    if (start.size() < m.bytes.size()) {
      // A file that stops inside a signature (two bytes at least, so that a
      // lone letter is not taken for one) is a truncated file of that kind.
      if (start.size() >= 2 && m.bytes.starts_with(start))
        return Fail(std::string(FormatName(m.format)) + ": " + std::string(kEof));
      continue;
    }
    if (!start.starts_with(m.bytes)) continue;
    switch (m.format) {
      case ImageFormat::kPng: return ReadPng(in);
      case ImageFormat::kJpeg: return ReadJpeg(in);
      case ImageFormat::kGif: return ReadGif(in);
      case ImageFormat::kBmp: return ReadBmp(in);
      case ImageFormat::kTiff: return ReadTiff(in);
    }
  }
  return Fail("image: unknown format");
}

Result<ImageHeader> ReadImageHeader(const std::string& path) {
  auto file = ImageFile::Open(path);
  if (!file) return std::unexpected(file.error());
  auto header = file->ReadHeader();
  if (auto st = file->Close(); !st) return std::unexpected(st.error());
  return header;
}

}  // namespace velto::imaging
