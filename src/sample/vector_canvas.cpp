// Coverage comes from signed-area accumulation: every edge adds, to the
// cells of each scanline it crosses, the share of the pixel area that lies
// to its right, signed by its direction; a running sum along the row then
// gives each pixel's winding-weighted coverage. Rings are all taken in the
// same turning sense and the sum is capped at 1, which makes overlapping
// rings a union. Work is confined to
// the shape's bounding box, clipped to the canvas; edges outside the box on
// the left are folded onto its left side, which keeps the coverage of the
// pixels inside exact.
#include "sample/vector_canvas.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velto::sample {
namespace {

// Adds one edge, in box coordinates (x within [0, w]), to the accumulator
// of a box h rows high whose rows are `stride` cells apart.
void AccumulateEdge(std::vector<float>& acc, size_t stride, int w, int h, Vec2 p0, Vec2 p1) {
  if (p0.Y == p1.Y) return;
  double dir = 1;
  if (p0.Y > p1.Y) {
    std::swap(p0, p1);
    dir = -1;
  }
  if (p1.Y <= 0 || p0.Y >= h) return;
  const double dxdy = (p1.X - p0.X) / (p1.Y - p0.Y);
  // Rounding may carry x a hair past the box; clamping keeps the indices
  // inside it and moves nothing by a visible amount.
  const double right = static_cast<double>(w);
  double x = p0.X;
  if (p0.Y < 0) x -= p0.Y * dxdy;
  x = std::clamp(x, 0.0, right);
  const int yStart = std::max(0, static_cast<int>(std::floor(p0.Y)));
  const int yEnd = std::min(h, static_cast<int>(std::ceil(p1.Y)));
  for (int y = yStart; y < yEnd; ++y) {
    float* row = acc.data() + stride * static_cast<size_t>(y);
    const double dy = std::min<double>(y + 1, p1.Y) - std::max<double>(y, p0.Y);
    const double xnext = std::clamp(x + dxdy * dy, 0.0, right);
    const double d = dy * dir;
    const double x0 = std::min(x, xnext);
    const double x1 = std::max(x, xnext);
    const double x0floor = std::floor(x0);
    const int x0i = static_cast<int>(x0floor);
    const double x1ceil = std::ceil(x1);
    const int x1i = static_cast<int>(x1ceil);
    if (x1i <= x0i + 1) {
      const double xmf = 0.5 * (x + xnext) - x0floor;
      row[x0i] += static_cast<float>(d - d * xmf);
      row[x0i + 1] += static_cast<float>(d * xmf);
    } else {
      const double s = 1 / (x1 - x0);
      const double x0f = x0 - x0floor;
      const double a0 = 0.5 * s * (1 - x0f) * (1 - x0f);
      const double x1f = x1 - x1ceil + 1;
      const double am = 0.5 * s * x1f * x1f;
      row[x0i] += static_cast<float>(d * a0);
      if (x1i == x0i + 2) {
        row[x0i + 1] += static_cast<float>(d * (1 - a0 - am));
      } else {
        const double a1 = s * (1.5 - x0f);
        row[x0i + 1] += static_cast<float>(d * (a1 - a0));
        for (int xi = x0i + 2; xi < x1i - 1; ++xi) row[xi] += static_cast<float>(d * s);
        const double a2 = a1 + (x1i - x0i - 3) * s;
        row[x1i - 1] += static_cast<float>(d * (1 - a2 - am));
      }
      row[x1i] += static_cast<float>(d * am);
    }
    x = xnext;
  }
}

// Splits the edge where it crosses x = 0 and x = w and moves the parts
// outside onto those lines, so every part handed on has x within [0, w].
void AddClippedEdge(std::vector<float>& acc, size_t stride, int w, int h, Vec2 a, Vec2 b) {
  double cuts[4] = {0, 1, 1, 1};
  int n = 1;
  for (double edge : {0.0, static_cast<double>(w)}) {
    if ((a.X < edge) != (b.X < edge) && a.X != b.X) {
      cuts[n++] = (edge - a.X) / (b.X - a.X);
    }
  }
  if (n == 3 && cuts[1] > cuts[2]) std::swap(cuts[1], cuts[2]);
  cuts[n] = 1;
  for (int i = 0; i < n; ++i) {
    Vec2 p = a + (b - a) * cuts[i];
    Vec2 q = a + (b - a) * cuts[i + 1];
    p.X = std::clamp(p.X, 0.0, static_cast<double>(w));
    q.X = std::clamp(q.X, 0.0, static_cast<double>(w));
    AccumulateEdge(acc, stride, w, h, p, q);
  }
}

}  // namespace

VectorCanvas::VectorCanvas(RasterView target)
    : target_(target),
      labels_(static_cast<size_t>(std::max(0, target.width())) *
                  static_cast<size_t>(std::max(0, target.height())),
              0) {}

void VectorCanvas::Fill(std::span<const Path> rings, Rgba colour, LabelRule rule) {
  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
  for (const Path& ring : rings) {
    for (const Vec2& p : ring) {
      minX = std::min(minX, p.X);
      minY = std::min(minY, p.Y);
      maxX = std::max(maxX, p.X);
      maxY = std::max(maxY, p.Y);
    }
  }
  if (minX > maxX) return;
  const int x0 = std::max(0, static_cast<int>(std::floor(std::max(minX, -1.0))));
  const int y0 = std::max(0, static_cast<int>(std::floor(std::max(minY, -1.0))));
  const int x1 = std::min(width(), static_cast<int>(std::ceil(std::min(maxX, 1e9))));
  const int y1 = std::min(height(), static_cast<int>(std::ceil(std::min(maxY, 1e9))));
  if (x0 >= x1 || y0 >= y1) return;
  const int bw = x1 - x0;
  const int bh = y1 - y0;
  const size_t stride = static_cast<size_t>(bw) + 2;
  accumulator_.assign(stride * static_cast<size_t>(bh), 0.0f);
  const Vec2 origin{static_cast<double>(x0), static_cast<double>(y0)};
  for (const Path& ring : rings) {
    const size_t n = ring.size();
    if (n < 3) continue;
    // Every ring is walked the same way round, so that overlapping rings
    // add up instead of cancelling.
    double area = 0;
    for (size_t i = 0; i < n; ++i) {
      const Vec2 a = ring[i], b = ring[(i + 1) % n];
      area += a.X * b.Y - b.X * a.Y;
    }
    for (size_t i = 0; i < n; ++i) {
      const Vec2 a = ring[i] - origin, b = ring[(i + 1) % n] - origin;
      if (area >= 0) {
        AddClippedEdge(accumulator_, stride, bw, bh, a, b);
      } else {
        AddClippedEdge(accumulator_, stride, bw, bh, b, a);
      }
    }
  }
  const float alpha = colour.A / 255.0f;
  const float col[3] = {static_cast<float>(colour.R), static_cast<float>(colour.G),
                        static_cast<float>(colour.B)};
  for (int y = 0; y < bh; ++y) {
    const float* acc = accumulator_.data() + stride * static_cast<size_t>(y);
    uint8_t* labels = labels_.data() + static_cast<size_t>(y0 + y) * width() + x0;
    uint8_t* px = target_.At(x0, y0 + y);
    float sum = 0;
    for (int x = 0; x < bw; ++x, px += kBytesPerPixel) {
      sum += acc[x];
      const float cover = std::min(1.0f, std::fabs(sum));
      if (cover < 1.0f / 512) continue;
      if ((rule.Only & LabelBit(labels[x])) == 0) continue;
      const float a = cover * alpha;
      for (int c = 0; c < 3; ++c) {
        const float v = px[c] + (col[c] - px[c]) * a;
        px[c] = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f);
      }
      px[3] = 255;
      if (rule.Set >= 0 && cover >= 0.5f) labels[x] = static_cast<uint8_t>(rule.Set);
    }
  }
}

void VectorCanvas::FillRing(const Path& ring, Rgba colour, LabelRule rule) {
  Fill(std::span<const Path>(&ring, 1), colour, rule);
}

void VectorCanvas::FillCircle(Vec2 centre, double radius, Rgba colour, LabelRule rule) {
  FillRing(CirclePath(centre, radius), colour, rule);
}

void VectorCanvas::Stroke(const Path& line, double width, Rgba colour, LabelRule rule) {
  const std::vector<Path> rings = StrokeRings(line, width);
  Fill(rings, colour, rule);
}

void VectorCanvas::StrokeRing(const Path& ring, double width, Rgba colour, LabelRule rule) {
  if (ring.empty()) return;
  Path closed = ring;
  closed.push_back(ring.front());
  Stroke(closed, width, colour, rule);
}

void VectorCanvas::StrokeDashed(const Path& line, double width, double dash, double gap,
                                Rgba colour, LabelRule rule) {
  std::vector<Path> rings;
  Path piece;
  bool drawing = true;
  double left = dash;  // length left in the current dash or gap
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    Vec2 a = line[i];
    const Vec2 b = line[i + 1];
    double len = std::hypot(b.X - a.X, b.Y - a.Y);
    if (drawing && piece.empty()) piece.push_back(a);
    while (len > left) {
      const Vec2 cut = a + (b - a) * (left / len);
      if (drawing) {
        piece.push_back(cut);
        for (Path& r : StrokeRings(piece, width)) rings.push_back(std::move(r));
        piece.clear();
      } else {
        piece.push_back(cut);
      }
      len -= left;
      a = cut;
      drawing = !drawing;
      left = drawing ? dash : gap;
    }
    left -= len;
    if (drawing) piece.push_back(b);
  }
  if (drawing && piece.size() > 1) {
    for (Path& r : StrokeRings(piece, width)) rings.push_back(std::move(r));
  }
  Fill(rings, colour, rule);
}

uint8_t VectorCanvas::LabelAt(int x, int y) const {
  if (x < 0 || y < 0 || x >= width() || y >= height()) return 0;
  return labels_[static_cast<size_t>(y) * width() + x];
}

bool VectorCanvas::BoxHasOnly(int x0, int y0, int x1, int y1, uint32_t allowed) const {
  if (x0 < 0 || y0 < 0 || x1 >= width() || y1 >= height() || x0 > x1 || y0 > y1) return false;
  for (int y = y0; y <= y1; ++y) {
    const uint8_t* row = labels_.data() + static_cast<size_t>(y) * width();
    for (int x = x0; x <= x1; ++x) {
      if ((allowed & LabelBit(row[x])) == 0) return false;
    }
  }
  return true;
}

Path SmoothPath(const Path& points, bool closed, int steps) {
  const size_t n = points.size();
  if (n < 3 || steps < 1) return points;
  auto at = [&](long i) -> Vec2 {
    if (closed) return points[static_cast<size_t>((i % static_cast<long>(n) + n) % n)];
    return points[static_cast<size_t>(std::clamp<long>(i, 0, static_cast<long>(n) - 1))];
  };
  Path out;
  const long spans = closed ? static_cast<long>(n) : static_cast<long>(n) - 1;
  for (long i = 0; i < spans; ++i) {
    const Vec2 p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
    for (int s = 0; s < steps; ++s) {
      const double t = static_cast<double>(s) / steps;
      const double t2 = t * t, t3 = t2 * t;
      out.push_back((p1 * 2 + (p2 - p0) * t + (p0 * 2 - p1 * 5 + p2 * 4 - p3) * t2 +
                     (p1 * 3 - p0 - p2 * 3 + p3) * t3) *
                    0.5);
    }
  }
  out.push_back(closed ? points.front() : points.back());
  return out;
}

std::vector<Path> StrokeRings(const Path& line, double width) {
  std::vector<Path> rings;
  const double half = width / 2;
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    const Vec2 p = line[i], q = line[i + 1];
    const double len = std::hypot(q.X - p.X, q.Y - p.Y);
    if (len < 1e-9) continue;
    const Vec2 n{-(q.Y - p.Y) / len * half, (q.X - p.X) / len * half};
    rings.push_back({p + n, q + n, q - n, p - n});
  }
  for (const Vec2& p : line) rings.push_back(CirclePath(p, half));
  return rings;
}

Path CirclePath(Vec2 centre, double radius) {
  const int n = std::clamp(static_cast<int>(std::ceil(2 * std::numbers::pi * radius / 2)), 12, 96);
  Path ring;
  ring.reserve(n);
  for (int i = 0; i < n; ++i) {
    const double t = 2 * std::numbers::pi * i / n;
    ring.push_back({centre.X + radius * std::cos(t), centre.Y + radius * std::sin(t)});
  }
  return ring;
}

}  // namespace velto::sample
