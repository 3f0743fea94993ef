// Anti-aliased vector drawing onto an RGBA raster view: filled shapes,
// stroked lines with round joins and caps, circles, smooth curves through
// control points, and a plane of area labels.
//
// Shapes are rasterised with exact area coverage (signed-area accumulation
// per scanline), so edges are smooth at any angle. A shape is the union of
// its rings whatever their orientation: overlapping rings do not cancel.
// Colours are straight (not premultiplied) RGBA; a shape is blended over the
// target with coverage x alpha. The target is treated as opaque.
//
// Labels: every pixel carries a small number (0 at start). A drawing call
// may set the label of the pixels it covers by half or more, and may be
// restricted to pixels whose label is in a set. This lets later layers know
// what lies beneath (water, park, road...) without geometry tests, e.G. to
// keep street lines inside the built-up area or houses off the roads.
//
// Deterministic: the same calls give the same pixels. Not thread-safe: one
// thread draws on a canvas at a time.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "imaging/raster.h"

namespace velto::sample {

// The sample map is drawn on the imaging module's rasters.
using imaging::ConstRasterView;
using imaging::kBytesPerPixel;
using imaging::Raster;
using imaging::RasterView;

struct Vec2 {
  double X = 0;
  double Y = 0;
};

inline Vec2 operator+(Vec2 a, Vec2 b) { return {a.X + b.X, a.Y + b.Y}; }
inline Vec2 operator-(Vec2 a, Vec2 b) { return {a.X - b.X, a.Y - b.Y}; }
inline Vec2 operator*(Vec2 a, double s) { return {a.X * s, a.Y * s}; }

using Path = std::vector<Vec2>;

struct Rgba {
  uint8_t R = 0;
  uint8_t G = 0;
  uint8_t B = 0;
  uint8_t A = 255;
};

// How a drawing call treats labels. `Only` is a bit set of the labels the
// call may paint over (bit n = label n; all bits = anywhere); `Set` is the
// label given to the pixels covered by half or more (-1 = leave as is).
struct LabelRule {
  uint32_t Only = ~uint32_t{0};
  int Set = -1;
};

inline constexpr uint32_t LabelBit(int label) { return uint32_t{1} << label; }

class VectorCanvas {
 public:
  // Draws onto `target`, which must outlive the canvas.
  explicit VectorCanvas(RasterView target);

  int width() const { return target_.width(); }
  int height() const { return target_.height(); }

  // Fills the union of the rings (each ring is closed implicitly).
  void Fill(std::span<const Path> rings, Rgba colour, LabelRule rule = {});
  void FillRing(const Path& ring, Rgba colour, LabelRule rule = {});
  void FillCircle(Vec2 centre, double radius, Rgba colour, LabelRule rule = {});
  // A line `width` pixels wide along the points, with round joins and caps.
  void Stroke(const Path& line, double width, Rgba colour, LabelRule rule = {});
  // The same for the closed outline of a ring.
  void StrokeRing(const Path& ring, double width, Rgba colour, LabelRule rule = {});
  // A dashed line: `dash` pixels drawn, `gap` pixels left out, repeating
  // from the first point.
  void StrokeDashed(const Path& line, double width, double dash, double gap, Rgba colour,
                    LabelRule rule = {});

  // Label of pixel (x, y); 0 outside the canvas.
  uint8_t LabelAt(int x, int y) const;
  // True when every pixel of the axis-aligned box [x0, x1] x [y0, y1]
  // (clipped to the canvas) has a label in `allowed`, and the box lies
  // wholly inside the canvas.
  bool BoxHasOnly(int x0, int y0, int x1, int y1, uint32_t allowed) const;

 private:
  RasterView target_;
  std::vector<uint8_t> labels_;
  std::vector<float> accumulator_;  // reused between calls
};

// A smooth curve through the points (uniform Catmull-Rom), `steps` points
// per span. A closed curve returns to its first point.
Path SmoothPath(const Path& points, bool closed, int steps = 8);

// The rings that make up a stroke of `line`: a quadrilateral per segment
// and a polygonal disc per point.
std::vector<Path> StrokeRings(const Path& line, double width);

// A polygon approximating a circle, fine enough to look round at its size.
Path CirclePath(Vec2 centre, double radius);

}  // namespace velto::sample
