// 8-bit RGBA rasters and views into them.
//
// A Raster owns its pixels: 4 bytes per pixel in the order R, G, B, A, not
// premultiplied by alpha, rows packed (stride = width * 4). A view
// (RasterView / ConstRasterView) names a rectangle of some raster's pixels
// without owning or copying them; Sub() narrows a view, DrawSrc() copies one
// view into another, replacing the destination pixels (no blending).
//
// Sizes are guarded: a raster whose width * height overflows or whose pixels
// would pass kMaxRasterBytes fails with an error instead of throwing or
// crashing. New rasters are fully transparent (all four components 0).
//
// Threads: a Raster is a plain value; distinct threads may read one raster
// at once, or write disjoint views of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "util/result.h"

namespace velto::imaging {

inline constexpr int kBytesPerPixel = 4;
// Largest pixel buffer one raster may have (16 GiB).
inline constexpr uint64_t kMaxRasterBytes = uint64_t{1} << 34;

// A rectangle of RGBA pixels inside some buffer. Byte is uint8_t for a
// writable view and const uint8_t for a read-only one.
template <class Byte>
class BasicRasterView {
 public:
  BasicRasterView() = default;
  BasicRasterView(Byte* pixels, int width, int height, ptrdiff_t stride)
      : pixels_(pixels), width_(width), height_(height), stride_(stride) {}
  // A writable view converts to a read-only one.
  template <class Other>
    requires(std::is_const_v<Byte> && !std::is_const_v<Other>)
  BasicRasterView(const BasicRasterView<Other>& other)  // NOLINT: implicit on purpose
      : BasicRasterView(other.pixels(), other.width(), other.height(), other.stride()) {}

  int width() const { return width_; }
  int height() const { return height_; }
  // Bytes from one row to the next.
  ptrdiff_t stride() const { return stride_; }
  bool empty() const { return width_ <= 0 || height_ <= 0; }
  Byte* pixels() const { return pixels_; }
  // First byte of row y (0-based, y < height()).
  Byte* Row(int y) const { return pixels_ + stride_ * y; }
  // First byte of pixel (x, y).
  Byte* At(int x, int y) const { return Row(y) + ptrdiff_t{x} * kBytesPerPixel; }

  // The rectangle [x0, x1) x [y0, y1) of this view, clipped to it; an empty
  // view when nothing is left.
  BasicRasterView Sub(int x0, int y0, int x1, int y1) const {
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > width_) x1 = width_;
    if (y1 > height_) y1 = height_;
    if (x0 >= x1 || y0 >= y1) return BasicRasterView(pixels_, 0, 0, stride_);
    return BasicRasterView(At(x0, y0), x1 - x0, y1 - y0, stride_);
  }

 private:
  Byte* pixels_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  ptrdiff_t stride_ = 0;
};

using RasterView = BasicRasterView<uint8_t>;
using ConstRasterView = BasicRasterView<const uint8_t>;

// An owned RGBA image. Move-only; Clone() copies.
class Raster {
 public:
  Raster() = default;

  // A fully transparent width x height raster. Fails for a negative size,
  // an overflowing size or more than kMaxRasterBytes; never throws.
  static Result<Raster> Create(int width, int height);
  // Like Create, but the pixels are left as the allocator hands them out:
  // for a caller that overwrites every byte at once (reading a file into it).
  static Result<Raster> CreateForOverwrite(int width, int height);
  // A packed copy of the view's pixels.
  static Result<Raster> Clone(ConstRasterView source);

  int width() const { return width_; }
  int height() const { return height_; }
  ptrdiff_t stride() const { return ptrdiff_t{width_} * kBytesPerPixel; }
  bool empty() const { return width_ <= 0 || height_ <= 0; }
  uint8_t* pixels() { return pixels_.get(); }
  const uint8_t* pixels() const { return pixels_.get(); }

  RasterView view() { return RasterView(pixels_.get(), width_, height_, stride()); }
  ConstRasterView view() const { return ConstRasterView(pixels_.get(), width_, height_, stride()); }
  // Same as view().Sub(...).
  RasterView Sub(int x0, int y0, int x1, int y1) { return view().Sub(x0, y0, x1, y1); }
  ConstRasterView Sub(int x0, int y0, int x1, int y1) const { return view().Sub(x0, y0, x1, y1); }

 private:
  static Result<Raster> Allocate(int width, int height, bool zeroed);
  struct FreeDeleter {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t[], FreeDeleter> pixels_;
  int width_ = 0;
  int height_ = 0;
};

// Fails unless a width x height RGBA buffer is allowed (positive sides or
// zero, no overflow, at most kMaxRasterBytes). The text names the size.
Status CheckRasterSize(int64_t width, int64_t height);

// Copies `source` into `dest` with its top-left corner at (dx, dy) of
// `dest`, replacing the pixels there. Parts falling outside `dest` (also
// for negative dx, dy) are dropped. The views must not overlap.
void DrawSrc(const RasterView& dest, int dx, int dy, const ConstRasterView& source);

// Sets every pixel of the view to transparent (0, 0, 0, 0).
void Clear(const RasterView& view);

// True when every pixel has alpha 255 (also for an empty view).
bool IsOpaque(const ConstRasterView& view);
// True when some pixel has a non-zero alpha.
bool HasVisiblePixel(const ConstRasterView& view);

// Gives every pixel the value it ends up with after being stored in an
// 8-bit alpha-premultiplied raster and read back as non-premultiplied
// colour, the way a premultiplied RGBA canvas quantises translucent colour
// before it is encoded: alpha 255 keeps its colour, alpha 0 becomes
// (0, 0, 0, 0), anything between loses colour precision as alpha shrinks.
// Used where the tiling stages draw into premultiplied canvases.
void PremultipliedRoundTrip(const RasterView& view);

}  // namespace velto::imaging
