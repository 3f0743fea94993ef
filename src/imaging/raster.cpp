/*
 * Allocates rasters after a size check, and runs plain loops over views: clipped copy, clearing,
 * alpha scans and the premultiplied round trip. Create and CreateForOverwrite both go through
 * Allocate, which calls CheckRasterSize before computing the byte count, so that product cannot
 * overflow. Clone builds a zeroed raster and fills it with DrawSrc.
 */
#include "imaging/raster.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace velto::imaging {

void Raster::FreeDeleter::operator()(uint8_t* p) const { std::free(p); }

Status CheckRasterSize(int64_t width, int64_t height) {
  auto sizeText = [&] { return std::to_string(width) + "x" + std::to_string(height); };
  if (width < 0 || height < 0) return Fail("invalid image size " + sizeText());
  // A zero side passes here and yields an empty raster; returning early also keeps width out of
  // the division below.
  if (width == 0 || height == 0) return Ok();
  const uint64_t maxPixels = kMaxRasterBytes / kBytesPerPixel;
  // Dividing instead of multiplying avoids overflow: maxPixels is 2^32, so width 65536 allows
  // height up to 65536, and 65537 fails.
  if (static_cast<uint64_t>(width) > maxPixels ||
      static_cast<uint64_t>(height) > maxPixels / static_cast<uint64_t>(width)) {
    return Fail("image too large: " + sizeText());
  }
  return Ok();
}

Result<Raster> Raster::Allocate(int width, int height, bool zeroed) {
  if (auto ok = CheckRasterSize(width, height); !ok) return Fail(ok.error());
  Raster r;
  r.width_ = width;
  r.height_ = height;
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * kBytesPerPixel;
  // An empty raster keeps a null pixel pointer; nothing is allocated.
  if (bytes == 0) return r;
  // calloc: large buffers come as zero pages from the system, so a big
  // transparent canvas costs nothing until it is written.
  r.pixels_.reset(static_cast<uint8_t*>(zeroed ? std::calloc(bytes, 1) : std::malloc(bytes)));
  if (!r.pixels_) {
    return Fail("out of memory allocating " + std::to_string(width) + "x" + std::to_string(height) +
                " image");
  }
  return r;
}

Result<Raster> Raster::Create(int width, int height) { return Allocate(width, height, true); }

Result<Raster> Raster::CreateForOverwrite(int width, int height) {
  return Allocate(width, height, false);
}

Result<Raster> Raster::Clone(ConstRasterView source) {
  auto r = Create(source.width(), source.height());
  if (!r) return r;
  DrawSrc(r->view(), 0, 0, source);
  return r;
}

void DrawSrc(const RasterView& dest, int dx, int dy, const ConstRasterView& source) {
  // Clip the source rectangle so that it lands inside dest.
  int sx0 = dx < 0 ? -dx : 0;
  int sy0 = dy < 0 ? -dy : 0;
  int64_t sx1 = source.width();
  int64_t sy1 = source.height();
  if (int64_t{dx} + sx1 > dest.width()) sx1 = int64_t{dest.width()} - dx;
  if (int64_t{dy} + sy1 > dest.height()) sy1 = int64_t{dest.height()} - dy;
  // Also returns when the source lies wholly outside dest, or when either view is empty.
  if (sx0 >= sx1 || sy0 >= sy1) return;
  const size_t rowBytes = static_cast<size_t>(sx1 - sx0) * kBytesPerPixel;
  for (int y = sy0; y < sy1; ++y) {
    std::memcpy(dest.At(dx + sx0, dy + y), source.At(sx0, y), rowBytes);
  }
}

void Clear(const RasterView& view) {
  if (view.empty()) return;
  const size_t rowBytes = static_cast<size_t>(view.width()) * kBytesPerPixel;
  for (int y = 0; y < view.height(); ++y) std::memset(view.Row(y), 0, rowBytes);
}

bool IsOpaque(const ConstRasterView& view) {
  if (view.empty()) return true;
  for (int y = 0; y < view.height(); ++y) {
    const uint8_t* p = view.Row(y);
    // ANDing the row's alphas checks for any alpha below 255 once per row instead of once per
    // pixel.
    uint8_t all = 0xff;
    for (int x = 0; x < view.width(); ++x) all &= p[x * kBytesPerPixel + 3];
    if (all != 0xff) return false;
  }
  return true;
}

bool HasVisiblePixel(const ConstRasterView& view) {
  if (view.empty()) return false;
  for (int y = 0; y < view.height(); ++y) {
    const uint8_t* p = view.Row(y);
    uint8_t any = 0;
    for (int x = 0; x < view.width(); ++x) any |= p[x * kBytesPerPixel + 3];
    if (any != 0) return true;
  }
  return false;
}

void PremultipliedRoundTrip(const RasterView& view) {
  if (view.empty()) return;
  for (int y = 0; y < view.height(); ++y) {
    uint8_t* p = view.Row(y);
    for (int x = 0; x < view.width(); ++x, p += kBytesPerPixel) {
      const uint32_t a = p[3];
      if (a == 0xff) continue;
      if (a == 0) {
        std::memset(p, 0, kBytesPerPixel);
        continue;
      }
      // Store: 16-bit premultiplication of the 8-bit colour, kept as its
      // high byte. Read back: 16-bit division by alpha, high byte again.
      const uint32_t a16 = a * 0x101;
      for (int c = 0; c < 3; ++c) {
        const uint32_t premultiplied = (uint32_t{p[c]} * a16 / 0xff) >> 8;
        p[c] = static_cast<uint8_t>((premultiplied * (0x101u * 0xffffu) / a16) >> 8);
      }
    }
  }
}

}  // namespace velto::imaging
