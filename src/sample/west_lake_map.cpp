// The map is drawn in layers, bottom to top, each one telling the layers
// above what it covered through the canvas labels: land use (built-up
// area, hills, parks), water, islands and causeways, streets and main
// roads, buildings (placed only where the labels say built-up land is
// free), trees and water ripples (kept inside their areas by the labels),
// symbols, then the sheet furniture and a faint paper texture over all.
//
// Randomness (street jitter, house sizes, tree positions) comes from small
// local generators with fixed seeds, so the result never changes.
#include "sample/west_lake_map.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "sample/vector_canvas.h"
#include "util/geo.h"

namespace velto::sample {
namespace {

// Area labels on the canvas.
enum Label : int {
  kPaper = 0,
  kUrban = 1,
  kForest = 2,
  kPark = 3,
  kWater = 4,
  kStreet = 5,
  kRoad = 6,
  kCauseway = 7,
  kBuilding = 8,
  kIsland = 9,
};

constexpr Rgba kPaperColour{243, 236, 216};
constexpr Rgba kUrbanColour{237, 226, 203};
constexpr Rgba kForestColour{207, 222, 178};
constexpr Rgba kContourColour{146, 170, 116, 200};
constexpr Rgba kParkColour{215, 229, 186};
constexpr Rgba kTreeColour{132, 166, 102, 170};
constexpr Rgba kForestTreeColour{150, 178, 120, 110};
constexpr Rgba kWaterColour{166, 204, 223};
constexpr Rgba kShoreColour{88, 136, 168};
constexpr Rgba kWaterLineColour{118, 166, 196, 130};
constexpr Rgba kRippleColour{122, 168, 198, 110};
constexpr Rgba kCausewayColour{236, 230, 205};
constexpr Rgba kStreetCasing{196, 182, 156};
constexpr Rgba kStreetFill{255, 252, 244};
constexpr Rgba kSecondaryCasing{172, 138, 88};
constexpr Rgba kSecondaryFill{251, 235, 168};
constexpr Rgba kPrimaryCasing{160, 106, 58};
constexpr Rgba kPrimaryFill{245, 194, 118};
constexpr Rgba kBuildingOutline{164, 136, 106};
constexpr Rgba kInk{84, 66, 46};
constexpr Rgba kGraticuleColour{110, 88, 60, 90};
constexpr Rgba kSymbolColour{158, 50, 38};

struct LngLat {
  double lng;
  double lat;
};

using Outline = std::initializer_list<LngLat>;

// splitmix64: small, good enough and fully specified, unlike the
// distributions of <random>.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  double Range(double lo, double hi) { return lo + (hi - lo) * Unit(); }

 private:
  uint64_t state_;
};

// Smooth value noise in [-1, 1] over a width x height area: random values
// on a lattice of `cell` pixels, blended with a smoothstep between them.
class ValueNoise {
 public:
  ValueNoise(int width, int height, double cell, uint64_t seed)
      : cell_(cell), cols_(static_cast<int>(width / cell) + 2) {
    const int rows = static_cast<int>(height / cell) + 2;
    Rng rng(seed);
    lattice_.resize(static_cast<size_t>(cols_) * rows);
    for (double& v : lattice_) v = rng.Unit() * 2 - 1;
  }
  double At(double x, double y) const {
    const double fx = x / cell_, fy = y / cell_;
    const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    auto smooth = [](double t) { return t * t * (3 - 2 * t); };
    const double tx = smooth(fx - ix), ty = smooth(fy - iy);
    const double* r0 = lattice_.data() + static_cast<size_t>(iy) * cols_ + ix;
    const double* r1 = r0 + cols_;
    const double top = r0[0] + (r0[1] - r0[0]) * tx;
    const double bottom = r1[0] + (r1[1] - r1[0]) * tx;
    return top + (bottom - top) * ty;
  }

 private:
  double cell_;
  int cols_;
  std::vector<double> lattice_;
};

Rgba WithAlpha(Rgba c, uint8_t a) {
  c.A = a;
  return c;
}

// A tiny stroke font for the figures on the sheet: glyphs on a 4 x 6 grid,
// y downwards, each a list of polylines.
struct Glyph {
  char ch;
  double advance;
  std::vector<std::vector<Vec2>> strokes;
};

const std::vector<Glyph>& Glyphs() {
  static const std::vector<Glyph> glyphs = {
      {'0', 5, {{{1, 0}, {3, 0}, {4, 1.2}, {4, 4.8}, {3, 6}, {1, 6}, {0, 4.8}, {0, 1.2}, {1, 0}}}},
      {'1', 5, {{{1, 1.2}, {2.2, 0}, {2.2, 6}}, {{1, 6}, {3.4, 6}}}},
      {'2', 5, {{{0, 1.2}, {1, 0}, {3, 0}, {4, 1.2}, {4, 2.2}, {0, 6}, {4, 6}}}},
      {'3', 5, {{{0, 0}, {4, 0}, {1.8, 2.5}, {3, 2.5}, {4, 3.6}, {4, 4.9}, {3, 6}, {1, 6}, {0, 5}}}},
      {'4', 5, {{{3, 6}, {3, 0}, {0, 4.2}, {4, 4.2}}}},
      {'5', 5, {{{4, 0}, {0.3, 0}, {0, 2.6}, {3, 2.4}, {4, 3.5}, {4, 4.9}, {3, 6}, {0, 6}}}},
      {'6', 5,
       {{{3.4, 0}, {1.5, 0}, {0, 1.8}, {0, 4.9}, {1, 6}, {3, 6}, {4, 4.9}, {4, 3.6}, {3, 2.6},
         {0.2, 2.8}}}},
      {'7', 5, {{{0, 0}, {4, 0}, {1.6, 6}}}},
      {'8', 5,
       {{{1, 0}, {3, 0}, {3.8, 0.8}, {3.8, 2.1}, {3, 2.9}, {1, 2.9}, {0.2, 2.1}, {0.2, 0.8}, {1, 0}},
        {{1, 2.9}, {0, 3.9}, {0, 5}, {1, 6}, {3, 6}, {4, 5}, {4, 3.9}, {3, 2.9}}}},
      {'9', 5,
       {{{3.8, 3.2}, {1, 3.4}, {0, 2.4}, {0, 1.1}, {1, 0}, {3, 0}, {4, 1.1}, {4, 4.2}, {2.5, 6},
         {0.6, 6}}}},
      {'.', 2.2, {{{0.6, 5.6}, {0.6, 6}}}},
      {'m', 5.4,
       {{{0, 6}, {0, 2.4}},
        {{0, 3.2}, {0.8, 2.4}, {1.5, 2.4}, {2.2, 3.1}, {2.2, 6}},
        {{2.2, 3.1}, {2.9, 2.4}, {3.6, 2.4}, {4.4, 3.2}, {4.4, 6}}}},
      {'N', 5.2, {{{0, 6}, {0, 0}, {4, 6}, {4, 0}}}},
      {'E', 5, {{{4, 0}, {0, 0}, {0, 6}, {4, 6}}, {{0, 3}, {3.2, 3}}}},
      {'S', 5,
       {{{4, 0.9}, {3, 0}, {1, 0}, {0, 0.9}, {0, 2.2}, {1, 3}, {3, 3}, {4, 3.8}, {4, 5.1}, {3, 6},
         {1, 6}, {0, 5.1}}}},
      {'W', 5.6, {{{0, 0}, {1.1, 6}, {2.2, 2.4}, {3.3, 6}, {4.4, 0}}}},
      // '^' stands for the degree sign.
      {'^', 2.8, {{{0.5, 0.5}, {1, 0}, {1.5, 0.5}, {1, 1}, {0.5, 0.5}}}},
      {' ', 3, {}},
  };
  return glyphs;
}

class MapPainter {
 public:
  MapPainter(const MapSheet& sheet, RasterView target)
      : sheet_(sheet),
        canvas_(target),
        target_(target),
        u_(std::pow(2.0, static_cast<double>(sheet.Level - 16))) {
    const util::WorldPixel corner = util::LngLatToPixel(sheet.Level, sheet.StartLng, sheet.StartLat);
    origin_ = {corner.X, corner.Y};
  }

  void Paint() {
    Background();
    LandUse();
    Water();
    IslandsAndCauseways();
    Streets();
    MainRoads();
    Buildings();
    Trees();
    Ripples();
    Symbols();
    Graticule();
    Frame();
    Cartouche();
    PaperTexture();
  }

 private:
  Vec2 P(LngLat p) const {
    const util::WorldPixel w = util::LngLatToPixel(sheet_.Level, p.lng, p.lat);
    return {w.X - origin_.X, w.Y - origin_.Y};
  }
  Path Project(Outline points) const {
    Path out;
    for (const LngLat& p : points) out.push_back(P(p));
    return out;
  }
  Path Curve(Outline points) const { return SmoothPath(Project(points), false, 10); }
  Path Area(Outline points) const { return SmoothPath(Project(points), true, 10); }
  // A shoreline as a hand would draw it: the closed outline pushed in and
  // out along its normals by a smooth random amount of up to `amplitude`
  // pixels, changing over about `wavelength` pixels of its length.
  Path Wobble(const Path& ring, double amplitude, double wavelength, uint64_t seed) const {
    const size_t n = ring.size();
    if (n < 3) return ring;
    std::vector<double> knots;
    Rng rng(seed);
    Path out;
    double along = 0;
    for (size_t i = 0; i < n; ++i) {
      const Vec2 prev = ring[(i + n - 1) % n], next = ring[(i + 1) % n];
      if (i > 0) along += std::hypot(ring[i].X - ring[i - 1].X, ring[i].Y - ring[i - 1].Y);
      const double t = along / (wavelength * u_);
      const auto k = static_cast<size_t>(t);
      while (knots.size() < k + 2) knots.push_back(rng.Range(-1, 1));
      const double f = t - static_cast<double>(k);
      const double w = knots[k] + (knots[k + 1] - knots[k]) * f * f * (3 - 2 * f);
      const double len = std::hypot(next.X - prev.X, next.Y - prev.Y);
      if (len < 1e-9) {
        out.push_back(ring[i]);
        continue;
      }
      const Vec2 normal{(next.Y - prev.Y) / len, -(next.X - prev.X) / len};
      out.push_back(ring[i] + normal * (w * amplitude * u_));
    }
    return out;
  }
  // Longitude and latitude of a sheet pixel.
  LngLat Unproject(Vec2 p) const {
    const util::LngLat ll = util::PixelToLngLat(sheet_.Level, p.X + origin_.X, p.Y + origin_.Y);
    return {ll.Lng, ll.Lat};
  }
  // Ground metres per sheet pixel at the sheet's middle latitude.
  double MetresPerPixel() const {
    const double lat = Unproject({0, canvas_.height() / 2.0}).lat;
    return 40075016.686 * std::cos(lat * std::numbers::pi / 180) /
           (256 * std::pow(2.0, static_cast<double>(sheet_.Level)));
  }

  void Background() {
    uint8_t* row = target_.pixels();
    for (int y = 0; y < target_.height(); ++y, row += target_.stride()) {
      for (int x = 0; x < target_.width(); ++x) {
        uint8_t* p = row + ptrdiff_t{x} * kBytesPerPixel;
        p[0] = kPaperColour.R;
        p[1] = kPaperColour.G;
        p[2] = kPaperColour.B;
        p[3] = 255;
      }
    }
  }

  // A wooded hill: nested irregular rings, each a little darker, outlined
  // like contour lines.
  void Hill(LngLat centre, double rx, double ry, uint64_t seed) {
    Rng rng(seed);
    std::array<double, 4> amp{}, phase{};
    for (int k = 0; k < 4; ++k) {
      amp[k] = rng.Range(0.03, 0.09) / (1 + k * 0.6);
      phase[k] = rng.Range(0, 2 * std::numbers::pi);
    }
    const Vec2 c = P(centre);
    const double tilt = rng.Range(-0.5, 0.5);
    const int rings = 5;
    for (int i = 0; i < rings; ++i) {
      const double s = 1.0 - i * 0.19;
      const Vec2 shift{rng.Range(-0.06, 0.06) * rx * (1 - s), rng.Range(-0.06, 0.06) * ry * (1 - s)};
      Path ring;
      const int n = 72;
      for (int j = 0; j < n; ++j) {
        const double t = 2 * std::numbers::pi * j / n;
        double r = 1;
        for (int k = 0; k < 4; ++k) r += amp[k] * std::sin((k + 2) * t + phase[k] + i * 0.35);
        const double ex = std::cos(t) * rx * u_ * s * r, ey = std::sin(t) * ry * u_ * s * r;
        ring.push_back({c.X + shift.X + ex * std::cos(tilt) - ey * std::sin(tilt),
                        c.Y + shift.Y + ex * std::sin(tilt) + ey * std::cos(tilt)});
      }
      const auto shade = static_cast<uint8_t>(8 * i);
      canvas_.FillRing(ring,
                       {static_cast<uint8_t>(kForestColour.R - shade),
                        static_cast<uint8_t>(kForestColour.G - shade / 2),
                        static_cast<uint8_t>(kForestColour.B - shade)},
                       {.Set = kForest});
      canvas_.StrokeRing(ring, 1.1 * u_, kContourColour);
    }
  }

  void LandUse() {
    // The wooded scenic belt round the lake on the north, west and south
    // (the hills and the water drawn later cover most of it).
    canvas_.FillRing(Area({{120.1282, 30.2606}, {120.1400, 30.2619}, {120.1520, 30.2619},
                           {120.1548, 30.2602}, {120.1500, 30.2500}, {120.1540, 30.2390},
                           {120.1600, 30.2362}, {120.1606, 30.2296}, {120.1430, 30.2286},
                           {120.1330, 30.2306}, {120.1284, 30.2400}}),
                     kParkColour, {.Set = kPark});
    // Built-up land: the old city east of the lake, the quarter north-west
    // of it, and villages among the hills.
    canvas_.FillRing(Project({{120.1490, 30.2660}, {120.1810, 30.2660}, {120.1810, 30.2265},
                              {120.1715, 30.2265}, {120.1690, 30.2290}, {120.1650, 30.2300},
                              {120.1610, 30.2300}, {120.1585, 30.2340}, {120.1600, 30.2385},
                              {120.1618, 30.2420}, {120.1625, 30.2480}, {120.1620, 30.2530},
                              {120.1605, 30.2562}, {120.1580, 30.2588}, {120.1545, 30.2603},
                              {120.1490, 30.2612}}),
                     kUrbanColour, {.Set = kUrban});
    canvas_.FillRing(Area({{120.1290, 30.2660}, {120.1420, 30.2660}, {120.1410, 30.2630},
                           {120.1380, 30.2612}, {120.1345, 30.2600}, {120.1310, 30.2596},
                           {120.1290, 30.2605}}),
                     kUrbanColour, {.Set = kUrban});
    const Outline forests[] = {
        // The western hills.
        {{120.1190, 30.2604}, {120.1262, 30.2598}, {120.1296, 30.2575}, {120.1302, 30.2530},
         {120.1300, 30.2480}, {120.1303, 30.2420}, {120.1320, 30.2370}, {120.1345, 30.2335},
         {120.1380, 30.2318}, {120.1410, 30.2310}, {120.1430, 30.2290}, {120.1440, 30.2265},
         {120.1190, 30.2265}},
        // Baoshi Hill north of the lake.
        {{120.1392, 30.2662}, {120.1400, 30.2628}, {120.1428, 30.2612}, {120.1470, 30.2608},
         {120.1505, 30.2613}, {120.1528, 30.2628}, {120.1540, 30.2662}},
        // Nanping and Xizhao hills south of it.
        {{120.1432, 30.2265}, {120.1442, 30.2298}, {120.1462, 30.2312}, {120.1490, 30.2317},
         {120.1520, 30.2320}, {120.1552, 30.2317}, {120.1578, 30.2304}, {120.1596, 30.2265}},
        // Phoenix Hill to the south-east.
        {{120.1596, 30.2265}, {120.1603, 30.2300}, {120.1630, 30.2316}, {120.1665, 30.2320},
         {120.1695, 30.2304}, {120.1712, 30.2265}},
    };
    for (const Outline& f : forests) canvas_.FillRing(Area(f), kForestColour, {.Set = kForest});
    struct HillSpec {
      LngLat centre;
      double rx, ry;
    };
    const HillSpec hills[] = {
        {{120.1243, 30.2548}, 95, 70},  {{120.1262, 30.2442}, 115, 95},
        {{120.1238, 30.2330}, 125, 90}, {{120.1305, 30.2306}, 70, 48},
        {{120.1375, 30.2292}, 58, 36},  {{120.1455, 30.2633}, 120, 42},
        {{120.1522, 30.2298}, 125, 42}, {{120.1488, 30.2308}, 30, 18},
        {{120.1652, 30.2296}, 105, 40}, {{120.1667, 30.2414}, 92, 42},
    };
    uint64_t seed = 101;
    for (const HillSpec& h : hills) Hill(h.centre, h.rx, h.ry, seed++);
    const Outline villages[] = {
        {{120.1282, 30.2482}, {120.1300, 30.2486}, {120.1310, 30.2474}, {120.1304, 30.2458},
         {120.1286, 30.2455}, {120.1278, 30.2468}},
        {{120.1252, 30.2548}, {120.1270, 30.2553}, {120.1280, 30.2540}, {120.1268, 30.2528},
         {120.1252, 30.2533}},
        {{120.1280, 30.2396}, {120.1298, 30.2400}, {120.1305, 30.2386}, {120.1292, 30.2376},
         {120.1278, 30.2383}},
    };
    for (const Outline& v : villages) canvas_.FillRing(Area(v), kUrbanColour, {.Set = kUrban});
    const Outline parks[] = {
        // Botanical garden.
        {{120.1190, 30.2662}, {120.1290, 30.2662}, {120.1290, 30.2602}, {120.1262, 30.2588},
         {120.1190, 30.2594}},
        // Huagang fish pond park.
        {{120.1392, 30.2340}, {120.1420, 30.2352}, {120.1452, 30.2347}, {120.1464, 30.2330},
         {120.1440, 30.2320}, {120.1405, 30.2323}},
        // Quyuan lotus garden.
        {{120.1320, 30.2577}, {120.1350, 30.2590}, {120.1368, 30.2577}, {120.1345, 30.2545},
         {120.1320, 30.2550}},
        // The lakeside parks along the east shore (the water covers the
        // lake side).
        {{120.1505, 30.2614}, {120.1560, 30.2606}, {120.1600, 30.2586}, {120.1630, 30.2540},
         {120.1636, 30.2480}, {120.1628, 30.2420}, {120.1605, 30.2380}, {120.1570, 30.2352},
         {120.1530, 30.2336}, {120.1520, 30.2365}, {120.1580, 30.2400}, {120.1600, 30.2480},
         {120.1560, 30.2560}, {120.1505, 30.2592}},
    };
    for (const Outline& p : parks) canvas_.FillRing(Area(p), kParkColour, {.Set = kPark});
  }

  // A waterway: bank lines, then the water between them.
  void Channel(const Path& line, double width) {
    canvas_.Stroke(line, (width + 2.2) * u_, kShoreColour, {.Set = kWater});
    canvas_.Stroke(line, width * u_, kWaterColour, {.Set = kWater});
  }

  void Water() {
    lake_ = Wobble(Area({{120.1512, 30.2597}, {120.1545, 30.2590}, {120.1578, 30.2574},
                  {120.1602, 30.2550}, {120.1613, 30.2518}, {120.1617, 30.2482},
                  {120.1614, 30.2448}, {120.1606, 30.2418}, {120.1590, 30.2392},
                  {120.1566, 30.2370}, {120.1537, 30.2352}, {120.1508, 30.2338},
                  {120.1478, 30.2328}, {120.1448, 30.2326}, {120.1418, 30.2334},
                  {120.1385, 30.2343}, {120.1357, 30.2352}, {120.1336, 30.2372},
                  {120.1322, 30.2402}, {120.1314, 30.2436}, {120.1313, 30.2472},
                  {120.1318, 30.2505}, {120.1333, 30.2535}, {120.1352, 30.2558},
                  {120.1372, 30.2578}, {120.1400, 30.2590}, {120.1435, 30.2596},
                  {120.1472, 30.2600}}),
                   5, 45, 17);
    canvas_.FillRing(lake_, kWaterColour, {.Set = kWater});
    // Streams from the hills into the western ponds.
    Channel(Curve({{120.1190, 30.2478}, {120.1235, 30.2483}, {120.1262, 30.2470},
                   {120.1288, 30.2474}, {120.1318, 30.2468}}),
            4.5);
    Channel(Curve({{120.1190, 30.2370}, {120.1248, 30.2380}, {120.1290, 30.2392},
                   {120.1326, 30.2398}}),
            3.5);
    // The city's canals: the Middle River and the East River joining it.
    Channel(Curve({{120.1736, 30.2670}, {120.1734, 30.2600}, {120.1731, 30.2520},
                   {120.1727, 30.2460}, {120.1720, 30.2410}, {120.1712, 30.2370},
                   {120.1705, 30.2330}, {120.1712, 30.2300}, {120.1725, 30.2265}}),
            12);
    Channel(Curve({{120.1792, 30.2670}, {120.1790, 30.2600}, {120.1786, 30.2540},
                   {120.1776, 30.2490}, {120.1755, 30.2455}, {120.1727, 30.2442}}),
            10);
    // Water lines along the shore, as engravers drew them, kept inside the
    // water by the labels.
    for (double d : {6.0, 13.0}) {
      canvas_.StrokeRing(lake_, (2 * d + 1.2) * u_, WithAlpha(kWaterLineColour, d < 10 ? 130 : 80),
                         {.Only = LabelBit(kWater)});
      canvas_.StrokeRing(lake_, (2 * d - 1.2) * u_, kWaterColour, {.Only = LabelBit(kWater)});
    }
    canvas_.StrokeRing(lake_, 1.6 * u_, kShoreColour);
  }

  // A tree-lined causeway with bridges at the given fractions of its length.
  void Causeway(const Path& line, double width, std::initializer_list<double> bridges,
                bool road) {
    canvas_.Stroke(line, (width + 2) * u_, kShoreColour, {.Set = kCauseway});
    canvas_.Stroke(line, width * u_, kCausewayColour, {.Set = kCauseway});
    // Trees along both sides.
    double walked = 0;
    double next = 4 * u_;
    for (size_t i = 0; i + 1 < line.size(); ++i) {
      const Vec2 a = line[i], b = line[i + 1];
      const double len = std::hypot(b.X - a.X, b.Y - a.Y);
      if (len < 1e-9) continue;
      const Vec2 n{-(b.Y - a.Y) / len, (b.X - a.X) / len};
      while (next <= walked + len) {
        const Vec2 p = a + (b - a) * ((next - walked) / len);
        for (double side : {-1.0, 1.0}) {
          canvas_.FillCircle(p + n * (side * (width / 2 - 2.6) * u_), 2.7 * u_, kTreeColour);
        }
        next += 8.5 * u_;
      }
      walked += len;
    }
    if (road) {
      canvas_.Stroke(line, (width - 7) * u_, kSecondaryCasing, {.Set = kRoad});
      canvas_.Stroke(line, (width - 9) * u_, kSecondaryFill, {.Set = kRoad});
    } else {
      canvas_.Stroke(line, 2.6 * u_, {252, 247, 232}, {.Set = kCauseway});
    }
    // Bridges: a pale deck across the causeway with dark parapets.
    double total = 0;
    for (size_t i = 0; i + 1 < line.size(); ++i)
      total += std::hypot(line[i + 1].X - line[i].X, line[i + 1].Y - line[i].Y);
    for (double f : bridges) {
      double target = f * total, acc = 0;
      for (size_t i = 0; i + 1 < line.size(); ++i) {
        const Vec2 a = line[i], b = line[i + 1];
        const double len = std::hypot(b.X - a.X, b.Y - a.Y);
        if (acc + len < target || len < 1e-9) {
          acc += len;
          continue;
        }
        const Vec2 dir = (b - a) * (1 / len);
        const Vec2 c = a + dir * (target - acc);
        const Vec2 n{-dir.Y, dir.X};
        const double half = (width / 2 + 2.5) * u_;
        const Vec2 along = dir * (5 * u_);
        for (double side : {-1.0, 1.0}) {
          canvas_.Stroke({c - along + n * (side * half), c + along + n * (side * half)}, 1.6 * u_,
                         kInk);
        }
        canvas_.FillRing({c - along + n * half, c + along + n * half, c + along - n * half,
                          c - along - n * half},
                         {228, 216, 188});
        break;
      }
    }
  }

  void Island(const Path& ring, Rgba fill) {
    canvas_.FillRing(ring, fill, {.Set = kIsland});
    canvas_.StrokeRing(ring, 1.5 * u_, kShoreColour);
  }

  void IslandsAndCauseways() {
    // Gushan, the Solitary Hill, with its wooded top.
    const Path gushan = Wobble(Area({{120.1378, 30.2556}, {120.1392, 30.2566}, {120.1418, 30.2570},
                              {120.1445, 30.2566}, {120.1462, 30.2557}, {120.1458, 30.2545},
                                     {120.1436, 30.2538}, {120.1408, 30.2537},
                                     {120.1388, 30.2543}}),
                                3, 30, 23);
    Island(gushan, kParkColour);
    Hill({120.1418, 30.2554}, 42, 18, 77);
    // Lesser Yingzhou: a ring of land holding four ponds.
    const Vec2 ying = P({120.1462, 30.2392});
    Path yingRing;
    for (int j = 0; j < 48; ++j) {
      const double t = 2 * std::numbers::pi * j / 48;
      const double r = (78 + 6 * std::sin(3 * t + 0.4) + 4 * std::sin(5 * t)) * u_;
      yingRing.push_back({ying.X + r * std::cos(t), ying.Y + r * 0.92 * std::sin(t)});
    }
    Island(yingRing, kParkColour);
    canvas_.FillCircle(ying, 54 * u_, kWaterColour, {.Set = kWater});
    canvas_.StrokeRing(CirclePath(ying, 54 * u_), 1.2 * u_, kShoreColour);
    canvas_.Stroke({ying + Vec2{-58 * u_, 0}, ying + Vec2{58 * u_, 0}}, 9 * u_, kParkColour,
                   {.Set = kIsland});
    canvas_.Stroke({ying + Vec2{0, -58 * u_}, ying + Vec2{0, 58 * u_}}, 9 * u_, kParkColour,
                   {.Set = kIsland});
    // The Mid-Lake Pavilion and Ruan Gong islets.
    Island(CirclePath(P({120.1492, 30.2468}), 17 * u_), kParkColour);
    Island(CirclePath(P({120.1435, 30.2452}), 21 * u_), kParkColour);
    // Three Pools Mirroring the Moon: three stone lanterns south of the island.
    for (double dl : {-0.0007, 0.0, 0.0007}) {
      canvas_.FillCircle(P({120.1462 + dl, 30.2370}), 2.6 * u_, kInk);
    }
    // Su Causeway with its six bridges, Bai Causeway with the Broken Bridge
    // at its end, Xiling Bridge, and the Yanggong Causeway (a road).
    Causeway(Curve({{120.1345, 30.2577}, {120.1352, 30.2560}, {120.1368, 30.2520}, {120.1388, 30.2470},
                    {120.1405, 30.2420}, {120.1422, 30.2375}, {120.1441, 30.2332}}),
             15, {0.08, 0.24, 0.41, 0.58, 0.75, 0.91}, false);
    Causeway(Curve({{120.1457, 30.2556}, {120.1480, 30.2566}, {120.1498, 30.2580},
                    {120.1512, 30.2594}, {120.1515, 30.2603}}),
             13, {0.12, 0.88}, false);
    Causeway(Curve({{120.1381, 30.2557}, {120.1376, 30.2572}, {120.1372, 30.2590}}), 11, {0.45},
             false);
    Causeway(Curve({{120.1322, 30.2566}, {120.1330, 30.2500}, {120.1328, 30.2440},
                    {120.1338, 30.2390}, {120.1358, 30.2345}, {120.1368, 30.2322}}),
             19, {0.3, 0.55, 0.8}, true);
  }

  void Streets() {
    // A grid of lanes over the built-up land, jittered and with some links
    // left out, clipped to the built-up labels so that it stops at parks,
    // water and hills.
    Rng rng(2024);
    const double stepX = 100 * u_, stepY = 82 * u_;
    for (double x = rng.Range(0, stepX); x < canvas_.width(); x += stepX * rng.Range(0.6, 1.4))
      streetX_.push_back(x);
    for (double y = rng.Range(0, stepY); y < canvas_.height(); y += stepY * rng.Range(0.6, 1.4))
      streetY_.push_back(y);
    std::vector<Path> lanes;
    auto wobble = [&] { return rng.Range(-1.5, 1.5) * u_; };
    for (size_t i = 0; i < streetX_.size(); ++i) {
      for (size_t j = 0; j + 1 < streetY_.size(); ++j) {
        if (rng.Unit() < 0.14) continue;
        lanes.push_back({{streetX_[i] + wobble(), streetY_[j]}, {streetX_[i] + wobble(), streetY_[j + 1]}});
      }
    }
    for (size_t j = 0; j < streetY_.size(); ++j) {
      for (size_t i = 0; i + 1 < streetX_.size(); ++i) {
        if (rng.Unit() < 0.12) continue;
        lanes.push_back({{streetX_[i], streetY_[j] + wobble()}, {streetX_[i + 1], streetY_[j] + wobble()}});
      }
    }
    const LabelRule onLand{.Only = LabelBit(kUrban) | LabelBit(kStreet), .Set = kStreet};
    for (const Path& l : lanes) canvas_.Stroke(l, 6.2 * u_, kStreetCasing, onLand);
    for (const Path& l : lanes) canvas_.Stroke(l, 4.0 * u_, kStreetFill, onLand);
  }

  void MainRoads() {
    const std::vector<Path> primary = {
        // Yan'an Road.
        Curve({{120.1668, 30.2670}, {120.1666, 30.2580}, {120.1663, 30.2500}, {120.1657, 30.2442}}),
        // Jiefang Road, Qingchun Road, Fengqi Road.
        Curve({{120.1618, 30.2541}, {120.1700, 30.2538}, {120.1760, 30.2535}, {120.1820, 30.2532}}),
        Curve({{120.1605, 30.2566}, {120.1660, 30.2576}, {120.1700, 30.2578}, {120.1820, 30.2580}}),
        Curve({{120.1528, 30.2606}, {120.1560, 30.2616}, {120.1600, 30.2622}, {120.1700, 30.2624}, {120.1820, 30.2625}}),
    };
    const std::vector<Path> secondary = {
        // The lakeside roads: Beishan Road, Hubin Road, Nanshan Road, on to
        // the Longjing hills.
        Curve({{120.1322, 30.2566}, {120.1345, 30.2577}, {120.1372, 30.2590}, {120.1400, 30.2600},
               {120.1435, 30.2606}, {120.1475, 30.2609}, {120.1512, 30.2608}, {120.1548, 30.2599},
               {120.1585, 30.2583}, {120.1612, 30.2557}, {120.1624, 30.2520}, {120.1628, 30.2482},
               {120.1625, 30.2446}, {120.1616, 30.2412}, {120.1598, 30.2382}, {120.1570, 30.2358},
               {120.1540, 30.2341}, {120.1508, 30.2328}, {120.1478, 30.2320}, {120.1450, 30.2316},
               {120.1420, 30.2318}, {120.1390, 30.2322}, {120.1368, 30.2322}, {120.1320, 30.2318},
               {120.1270, 30.2328}, {120.1190, 30.2334}}),
        // Zhongshan Road.
        Curve({{120.1706, 30.2670}, {120.1705, 30.2540}, {120.1702, 30.2450}, {120.1696, 30.2400},
               {120.1690, 30.2350}, {120.1682, 30.2322}, {120.1700, 30.2295}, {120.1730, 30.2265}}),
        // West Lake Avenue and Wangjiang Road.
        Curve({{120.1626, 30.2476}, {120.1700, 30.2474}, {120.1820, 30.2470}}),
        Curve({{120.1652, 30.2440}, {120.1700, 30.2438}, {120.1745, 30.2436}, {120.1820, 30.2432}}),
        // Shuguang Road and Lingyin Road.
        Curve({{120.1372, 30.2590}, {120.1352, 30.2612}, {120.1320, 30.2640}, {120.1300, 30.2670}}),
        Curve({{120.1322, 30.2566}, {120.1290, 30.2576}, {120.1250, 30.2572}, {120.1190, 30.2568}}),
        // Longjing Road through the tea hills.
        Curve({{120.1328, 30.2440}, {120.1295, 30.2430}, {120.1265, 30.2410}, {120.1240, 30.2380},
               {120.1225, 30.2330}, {120.1190, 30.2295}}),
        // Wansongling Road over the saddle to the city.
        Curve({{120.1540, 30.2341}, {120.1580, 30.2322}, {120.1620, 30.2330}, {120.1652, 30.2346},
               {120.1688, 30.2352}}),
    };
    const LabelRule road{.Set = kRoad};
    for (const Path& r : secondary) canvas_.Stroke(r, 12 * u_, kSecondaryCasing, road);
    for (const Path& r : primary) canvas_.Stroke(r, 16 * u_, kPrimaryCasing, road);
    for (const Path& r : secondary) canvas_.Stroke(r, 9 * u_, kSecondaryFill, road);
    for (const Path& r : primary) canvas_.Stroke(r, 12.5 * u_, kPrimaryFill, road);
  }

  // Houses in the blocks of the street grid: rows of houses of varying
  // frontage along the four sides of each block, around a courtyard that
  // now and then holds a larger hall. A house is drawn only where the
  // labels show free built-up land under all of it.
  bool House(double x0, double y0, double x1, double y1, Rng& rng) {
    if (x1 - x0 < 4 * u_ || y1 - y0 < 4 * u_) return false;
    if (!canvas_.BoxHasOnly(static_cast<int>(std::floor(x0)), static_cast<int>(std::floor(y0)),
                            static_cast<int>(std::ceil(x1)) - 1, static_cast<int>(std::ceil(y1)) - 1,
                            LabelBit(kUrban))) {
      return false;
    }
    const Path house{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    const auto tone = static_cast<int>(rng.Range(-14, 10));
    canvas_.FillRing(house,
                     {static_cast<uint8_t>(216 + tone), static_cast<uint8_t>(190 + tone),
                      static_cast<uint8_t>(164 + tone)},
                     {.Set = kBuilding});
    canvas_.StrokeRing(house, 0.9 * u_, kBuildingOutline);
    return true;
  }

  void Buildings() {
    Rng rng(88);
    const double margin = 7.5 * u_;
    for (size_t i = 0; i + 1 < streetX_.size(); ++i) {
      for (size_t j = 0; j + 1 < streetY_.size(); ++j) {
        const double bx0 = streetX_[i] + margin, bx1 = streetX_[i + 1] - margin;
        const double by0 = streetY_[j] + margin, by1 = streetY_[j + 1] - margin;
        if (bx1 - bx0 < 10 * u_ || by1 - by0 < 10 * u_) continue;
        // Along the top and bottom sides.
        for (int side = 0; side < 2; ++side) {
          for (double x = bx0; x < bx1;) {
            const double w = rng.Range(9, 30) * u_;
            const double d = rng.Range(9, 16) * u_;
            const double gap = rng.Unit() < 0.06 ? rng.Range(4, 10) * u_ : rng.Range(0.8, 2.2) * u_;
            const double x1 = std::min(x + w, bx1);
            if (side == 0) {
              House(x, by0, x1, by0 + d, rng);
            } else {
              House(x, by1 - d, x1, by1, rng);
            }
            x = x1 + gap;
          }
        }
        // Along the left and right sides.
        for (int side = 0; side < 2; ++side) {
          for (double y = by0; y < by1;) {
            const double h = rng.Range(9, 26) * u_;
            const double d = rng.Range(9, 16) * u_;
            const double gap = rng.Unit() < 0.06 ? rng.Range(4, 10) * u_ : rng.Range(0.8, 2.2) * u_;
            const double y1 = std::min(y + h, by1);
            if (side == 0) {
              House(bx0, y, bx0 + d, y1, rng);
            } else {
              House(bx1 - d, y, bx1, y1, rng);
            }
            y = y1 + gap;
          }
        }
        // A hall in the courtyard of some larger blocks.
        const double cw = bx1 - bx0 - 40 * u_, ch = by1 - by0 - 40 * u_;
        if (cw > 14 * u_ && ch > 10 * u_ && rng.Unit() < 0.4) {
          const double w = cw * rng.Range(0.4, 0.9), h = ch * rng.Range(0.5, 0.9);
          const double x = bx0 + 20 * u_ + rng.Range(0, cw - w), y = by0 + 20 * u_ + rng.Range(0, ch - h);
          House(x, y, x + w, y + h, rng);
        }
      }
    }
  }

  // Tree crowns scattered over the parks and, sparser, over the hills.
  void Trees() {
    struct Layer {
      int label;
      double step, radius;
      Rgba colour;
      uint64_t seed;
    };
    const Layer layers[] = {
        {kPark, 13, 3.1, kTreeColour, 5},
        {kIsland, 10, 3.0, kTreeColour, 6},
        {kForest, 14, 2.6, kForestTreeColour, 7},
    };
    for (const Layer& l : layers) {
      Rng rng(l.seed);
      const double step = l.step * u_;
      for (double y = step / 2; y < canvas_.height(); y += step) {
        for (double x = step / 2; x < canvas_.width(); x += step) {
          const Vec2 p{x + rng.Range(-0.4, 0.4) * step, y + rng.Range(-0.4, 0.4) * step};
          const double r = l.radius * u_ * rng.Range(0.8, 1.2);
          if (canvas_.LabelAt(static_cast<int>(p.X), static_cast<int>(p.Y)) != l.label) continue;
          canvas_.FillCircle(p, r, l.colour, {.Only = LabelBit(l.label)});
        }
      }
    }
  }

  // Short wavy strokes over open water.
  void Ripples() {
    Rng rng(9);
    const double sx = 30 * u_, sy = 15 * u_;
    int row = 0;
    for (double y = sy / 2; y < canvas_.height(); y += sy, ++row) {
      for (double x = (row % 2) * sx / 2; x < canvas_.width(); x += sx) {
        const Vec2 p{x + rng.Range(-6, 6) * u_, y + rng.Range(-3, 3) * u_};
        if (rng.Unit() < 0.3) continue;
        const int px = static_cast<int>(p.X), py = static_cast<int>(p.Y);
        const int reach = static_cast<int>(std::ceil(9 * u_));
        if (!canvas_.BoxHasOnly(px - reach, py - reach, px + reach, py + reach, LabelBit(kWater)))
          continue;
        const double h = 4.5 * u_;
        canvas_.Stroke({p + Vec2{-h, 0}, p + Vec2{-h / 2, -1.2 * u_}, p + Vec2{0, 0},
                        p + Vec2{h / 2, 1.2 * u_}, p + Vec2{h, 0}},
                       0.9 * u_, kRippleColour, {.Only = LabelBit(kWater)});
      }
    }
  }

  // A pagoda: stacked roofs narrowing upwards and a spire.
  void Pagoda(LngLat where, int storeys) {
    const Vec2 base = P(where);
    const double w = 11 * u_, h = 4.2 * u_;
    canvas_.FillCircle(base + Vec2{0, -storeys * h / 2}, (storeys * h / 2 + 6) * u_,
                       WithAlpha(kPaperColour, 190));
    for (int i = 0; i < storeys; ++i) {
      const double y = base.Y - i * h;
      const double half = (w - i * 1.3 * u_) / 2;
      canvas_.FillRing({{base.X - half - 1.5 * u_, y}, {base.X + half + 1.5 * u_, y},
                        {base.X + half * 0.7, y - h * 0.85}, {base.X - half * 0.7, y - h * 0.85}},
                       kSymbolColour);
    }
    canvas_.Stroke({base + Vec2{0, -storeys * h}, base + Vec2{0, -storeys * h - 5 * u_}}, 1.4 * u_,
                   kSymbolColour);
  }

  // A temple: a walled compound with a hall and its roof.
  void Temple(LngLat where) {
    const Vec2 c = P(where);
    const double s = 9 * u_;
    canvas_.FillRing({c + Vec2{-s, -s}, c + Vec2{s, -s}, c + Vec2{s, s}, c + Vec2{-s, s}},
                     WithAlpha(kPaperColour, 220));
    canvas_.StrokeRing({c + Vec2{-s, -s}, c + Vec2{s, -s}, c + Vec2{s, s}, c + Vec2{-s, s}},
                       1.5 * u_, kSymbolColour);
    canvas_.FillRing({c + Vec2{-s * 0.55, s * 0.5}, c + Vec2{s * 0.55, s * 0.5},
                      c + Vec2{s * 0.55, -s * 0.1}, c + Vec2{-s * 0.55, -s * 0.1}},
                     kSymbolColour);
    canvas_.FillRing({c + Vec2{-s * 0.8, -s * 0.1}, c + Vec2{s * 0.8, -s * 0.1},
                      c + Vec2{0, -s * 0.7}},
                     kSymbolColour);
  }

  void Symbols() {
    Pagoda({120.1487, 30.2311}, 5);  // Leifeng Pagoda
    Pagoda({120.1480, 30.2621}, 6);  // Baochu Pagoda
    Pagoda({120.1667, 30.2418}, 3);  // the pavilion on Wu Hill
    Temple({120.1520, 30.2301});     // Jingci Temple
    Temple({120.1362, 30.2596});     // Yue Fei's temple
    // The pavilion on the mid-lake islet.
    canvas_.FillCircle(P({120.1492, 30.2468}), 4 * u_, kSymbolColour);
  }

  // Text in the stroke font; `pos` is the top-left corner, `size` the cap
  // height. A paper-coloured halo keeps it readable over lines.
  double TextWidth(std::string_view text, double size) const {
    double w = 0;
    for (char ch : text) {
      for (const Glyph& g : Glyphs())
        if (g.ch == ch) w += g.advance * size / 6;
    }
    return w;
  }
  void Text(std::string_view text, Vec2 pos, double size, Rgba colour) {
    std::vector<Path> strokes;
    double x = pos.X;
    const double k = size / 6;
    for (char ch : text) {
      for (const Glyph& g : Glyphs()) {
        if (g.ch != ch) continue;
        for (const auto& s : g.strokes) {
          Path line;
          for (const Vec2& q : s) line.push_back({x + q.X * k, pos.Y + q.Y * k});
          strokes.push_back(std::move(line));
        }
        x += g.advance * k;
      }
    }
    for (const Path& s : strokes) canvas_.Stroke(s, k * 2.6, WithAlpha(kPaperColour, 200));
    for (const Path& s : strokes) canvas_.Stroke(s, k * 0.95, colour);
  }

  // "120.15^E", "34.60^S": the figure without its sign, the hemisphere's
  // letter after it (`positive` for 0 and above).
  static std::string Degrees(double v, char positive, char negative) {
    char buf[32];
    const bool below = v < 0 && std::abs(v) >= 0.005;  // -0.001 prints as 0.00
    std::snprintf(buf, sizeof buf, "%.2f^%c", std::abs(v), below ? negative : positive);
    return buf;
  }

  void Graticule() {
    const LngLat nw = Unproject({0, 0});
    const LngLat se = Unproject({static_cast<double>(canvas_.width()),
                                 static_cast<double>(canvas_.height())});
    const double step = 0.01;
    const double inset = 16 * u_;
    for (double lng = std::ceil(nw.lng / step) * step; lng < se.lng; lng += step) {
      const double x = P({lng, nw.lat}).X;
      canvas_.StrokeDashed({{x, 0}, {x, static_cast<double>(canvas_.height())}}, 1.0 * u_, 9 * u_,
                           7 * u_, kGraticuleColour);
      const std::string label = Degrees(lng, 'E', 'W');
      if (x + 4 * u_ + TextWidth(label, 10 * u_) < canvas_.width() - inset)
        Text(label, {x + 4 * u_, inset + 4 * u_}, 10 * u_, kInk);
    }
    for (double lat = std::ceil(se.lat / step) * step; lat < nw.lat; lat += step) {
      const double y = P({nw.lng, lat}).Y;
      canvas_.StrokeDashed({{0, y}, {static_cast<double>(canvas_.width()), y}}, 1.0 * u_, 9 * u_,
                           7 * u_, kGraticuleColour);
      // Labels stay clear of the scale box in the lower left corner.
      if (y < canvas_.height() - kCartoucheTop * u_ - 4 * u_)
        Text(Degrees(lat, 'N', 'S'), {inset + 4 * u_, y - 14 * u_}, 10 * u_, kInk);
    }
  }

  // A neat line inside a heavier border, as on a printed sheet.
  void Frame() {
    const double w = canvas_.width(), h = canvas_.height();
    auto box = [](double x0, double y0, double x1, double y1) {
      return Path{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    };
    canvas_.StrokeRing(box(5 * u_, 5 * u_, w - 5 * u_, h - 5 * u_), 3.2 * u_, kInk);
    canvas_.StrokeRing(box(11 * u_, 11 * u_, w - 11 * u_, h - 11 * u_), 1.1 * u_, kInk);
  }

  // Distance of the scale box's top from the sheet's bottom edge.
  static constexpr double kCartoucheTop = 110;

  // The scale bar (0 to 500 m in five parts) and a north arrow in a box at
  // the lower left.
  void Cartouche() {
    const double mpp = MetresPerPixel();
    const double seg = 100 / mpp;
    const double x0 = 34 * u_, y1 = canvas_.height() - 34 * u_;
    const double boxW = seg * 5 + 112 * u_, boxH = (kCartoucheTop - 34) * u_;
    const Path box{{x0, y1 - boxH}, {x0 + boxW, y1 - boxH}, {x0 + boxW, y1}, {x0, y1}};
    canvas_.FillRing(box, WithAlpha(kPaperColour, 235));
    canvas_.StrokeRing(box, 1.4 * u_, kInk);
    const double bx = x0 + 18 * u_, by = y1 - 30 * u_, bh = 6 * u_;
    for (int i = 0; i < 5; ++i) {
      const Path part{{bx + i * seg, by}, {bx + (i + 1) * seg, by}, {bx + (i + 1) * seg, by + bh},
                      {bx + i * seg, by + bh}};
      canvas_.FillRing(part, i % 2 == 0 ? kInk : kPaperColour);
    }
    canvas_.StrokeRing({{bx, by}, {bx + 5 * seg, by}, {bx + 5 * seg, by + bh}, {bx, by + bh}},
                       1.0 * u_, kInk);
    const double ts = 10 * u_;
    Text("0", {bx - TextWidth("0", ts) / 2 + 0.5 * u_, by - 17 * u_}, ts, kInk);
    Text("250", {bx + 2.5 * seg - TextWidth("250", ts) / 2, by - 17 * u_}, ts, kInk);
    Text("500 m", {bx + 5 * seg - TextWidth("500", ts) / 2, by - 17 * u_}, ts, kInk);
    // North arrow: a split needle with N above it.
    const Vec2 c{x0 + boxW - 40 * u_, y1 - 28 * u_};
    const double len = 20 * u_, half = 7 * u_;
    canvas_.FillRing({c + Vec2{0, -len}, c + Vec2{-half, len * 0.6}, c + Vec2{0, len * 0.3}}, kInk);
    canvas_.FillRing({c + Vec2{0, -len}, c + Vec2{half, len * 0.6}, c + Vec2{0, len * 0.3}},
                     kPaperColour);
    canvas_.StrokeRing({c + Vec2{0, -len}, c + Vec2{half, len * 0.6}, c + Vec2{0, len * 0.3},
                        c + Vec2{-half, len * 0.6}},
                       1.0 * u_, kInk);
    Text("N", {c.X - TextWidth("N", ts) / 2 + 0.5 * u_, c.Y - len - 15 * u_}, ts, kInk);
  }

  // Uneven paper tone: two scales of smooth noise darken and lighten the
  // print a little, as a scan of an old sheet does.
  void PaperTexture() {
    const ValueNoise broad(target_.width(), target_.height(), 210 * u_, 31);
    const ValueNoise fine(target_.width(), target_.height(), 43 * u_, 32);
    uint8_t* row = target_.pixels();
    for (int y = 0; y < target_.height(); ++y, row += target_.stride()) {
      for (int x = 0; x < target_.width(); ++x) {
        const double f = 1 + 0.028 * broad.At(x, y) + 0.012 * fine.At(x, y);
        uint8_t* p = row + ptrdiff_t{x} * kBytesPerPixel;
        for (int c = 0; c < 3; ++c) {
          p[c] = static_cast<uint8_t>(std::clamp(p[c] * f + 0.5, 0.0, 255.0));
        }
      }
    }
  }

  MapSheet sheet_;
  VectorCanvas canvas_;
  RasterView target_;
  double u_;  // pixels per level-16 pixel
  Vec2 origin_;
  Path lake_;
  std::vector<double> streetX_, streetY_;
};

}  // namespace

MapSheet WestLakeSheet() {
  return MapSheet{.Level = 16, .StartLng = 120.122, .StartLat = 30.2648, .Width = 2700, .Height = 1950};
}

Result<Raster> DrawWestLakeMap(const MapSheet& sheet) {
  if (sheet.Width <= 0 || sheet.Height <= 0) return Fail("empty map sheet");
  Result<Raster> raster = Raster::Create(sheet.Width, sheet.Height);
  if (!raster) return raster;
  MapPainter(sheet, raster->view()).Paint();
  return raster;
}

}  // namespace velto::sample
