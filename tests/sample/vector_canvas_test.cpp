// Exact area coverage at edges, union of rings whatever their turning sense,
// shapes reaching past the canvas, strokes, and the label rules.
#include "sample/vector_canvas.h"

#include <gtest/gtest.h>

#include <vector>

namespace velto::sample {
namespace {

// A black opaque canvas.
Raster Black(int w, int h) {
  Raster r = *Raster::Create(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) r.view().At(x, y)[3] = 255;
  return r;
}

std::vector<int> RedRow(const Raster& r, int y) {
  std::vector<int> out;
  for (int x = 0; x < r.width(); ++x) out.push_back(r.view().At(x, y)[0]);
  return out;
}

Path Box(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }
Path Reversed(Path p) { return Path(p.rbegin(), p.rend()); }

constexpr Rgba kWhite{255, 255, 255};

TEST(VectorCanvasTest, FillCoverage) {
  struct Case {
    const char* name;
    std::vector<Path> rings;
    std::vector<int> row;  // red of row 1 after filling white
  };
  const Case cases[] = {
      {"quarter pixels at both sides", {Box(2.25, 0, 5.75, 4)}, {0, 0, 191, 255, 255, 191, 0, 0}},
      {"opposite turning senses add up",
       {Box(0, 0, 4, 4), Reversed(Box(2, 0, 6, 4))},
       {255, 255, 255, 255, 255, 255, 0, 0}},
      {"past the left edge", {Box(-10, -3, 2.5, 9)}, {255, 255, 128, 0, 0, 0, 0, 0}},
      {"past the right edge", {Reversed(Box(5.5, 0, 20, 4))}, {0, 0, 0, 0, 0, 128, 255, 255}},
      {"triangle, half of each pixel it crosses diagonally",
       {{{0, 0}, {8, 0}, {0, 8}}},
       {255, 255, 255, 255, 255, 255, 128, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Raster r = Black(8, 4);
    VectorCanvas canvas(r.view());
    canvas.Fill(c.rings, kWhite);
    EXPECT_EQ(RedRow(r, 1), c.row);
  }
}

TEST(VectorCanvasTest, StrokeAndAlpha) {
  Raster r = Black(10, 6);
  VectorCanvas canvas(r.view());
  // A 2-pixel line along y = 3 covers rows 2 and 3 exactly.
  canvas.Stroke({{-5, 3}, {15, 3}}, 2, kWhite);
  EXPECT_EQ(RedRow(r, 1), std::vector<int>(10, 0));
  EXPECT_EQ(RedRow(r, 2), std::vector<int>(10, 255));
  EXPECT_EQ(RedRow(r, 3), std::vector<int>(10, 255));
  EXPECT_EQ(RedRow(r, 4), std::vector<int>(10, 0));
  // Half-transparent red over white and over black.
  canvas.FillRing(Box(0, 0, 10, 6), {255, 0, 0, 128});
  EXPECT_EQ(r.view().At(0, 0)[0], 128);
  EXPECT_EQ(r.view().At(0, 2)[0], 255);
  EXPECT_EQ(r.view().At(0, 2)[1], 127);
  EXPECT_EQ(r.view().At(0, 2)[3], 255);
}

TEST(VectorCanvasTest, LabelsLimitLaterDrawing) {
  Raster r = Black(8, 4);
  VectorCanvas canvas(r.view());
  canvas.FillRing(Box(0, 0, 4, 4), kWhite, {.Set = 3});
  EXPECT_EQ(canvas.LabelAt(3, 2), 3);
  EXPECT_EQ(canvas.LabelAt(4, 2), 0);
  EXPECT_TRUE(canvas.BoxHasOnly(0, 0, 3, 3, LabelBit(3)));
  EXPECT_FALSE(canvas.BoxHasOnly(0, 0, 4, 3, LabelBit(3)));
  EXPECT_FALSE(canvas.BoxHasOnly(-1, 0, 3, 3, LabelBit(3)));  // off the canvas
  // Grey only where nothing was labelled yet: the white half stays white.
  canvas.FillRing(Box(0, 0, 8, 4), {100, 100, 100}, {.Only = LabelBit(0)});
  EXPECT_EQ(RedRow(r, 0), (std::vector<int>{255, 255, 255, 255, 100, 100, 100, 100}));
  // A pixel covered by less than half keeps its label.
  canvas.FillRing(Box(6.6, 0, 8, 4), kWhite, {.Set = 5});
  EXPECT_EQ(canvas.LabelAt(6, 0), 0);
  EXPECT_EQ(canvas.LabelAt(7, 0), 5);
}

TEST(VectorCanvasTest, DashesAndSmoothCurves) {
  Raster r = Black(20, 3);
  VectorCanvas canvas(r.view());
  // Dashes of 4 with gaps of 4 from x = 0; their round caps (radius 0.5)
  // reach half a pixel into each gap.
  canvas.StrokeDashed({{0, 1.5}, {20, 1.5}}, 1, 4, 4, kWhite);
  const std::vector<int> row = RedRow(r, 1);
  EXPECT_EQ(row[1], 255);
  EXPECT_EQ(row[2], 255);
  EXPECT_EQ(row[5], 0);
  EXPECT_EQ(row[6], 0);
  EXPECT_EQ(row[9], 255);
  EXPECT_EQ(row[13], 0);
  // A Catmull-Rom curve passes through its control points.
  const Path pts{{0, 0}, {10, 5}, {20, 0}, {30, 8}};
  const Path curve = SmoothPath(pts, false, 4);
  ASSERT_EQ(curve.size(), 13u);
  for (size_t i = 0; i < pts.size(); ++i) {
    EXPECT_NEAR(curve[i * 4].X, pts[i].X, 1e-9);
    EXPECT_NEAR(curve[i * 4].Y, pts[i].Y, 1e-9);
  }
}

}  // namespace
}  // namespace velto::sample
