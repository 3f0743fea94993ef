#include "imaging/palette_remap.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "imaging/simd_clones.h"

namespace velto::imaging {
namespace {

constexpr uint32_t kNoColour = std::numeric_limits<uint32_t>::max();

uint32_t ColourAt(const uint8_t* p) {
  uint32_t c;
  std::memcpy(&c, p, 4);
  return c;
}

std::array<uint8_t, 4> Channels(uint32_t c) {
  std::array<uint8_t, 4> out;
  std::memcpy(out.data(), &c, 4);
  return out;
}

// The 8-bit premultiplied value of channel `c` at alpha `a`.
int Premultiplied(int c, int a) { return (c * a + 127) / 255; }

// An open-addressing table colour → position in the list of distinct
// colours, kept per thread: a tile's table is as large as a few hundred
// KiB, and allocating it afresh would cost page faults on every tile.
struct ColourTable {
  struct Slot {
    uint32_t colour;
    uint32_t position;  // kNoColour: empty
  };
  std::vector<Slot> slots;
  uint32_t shift = 32;

  // Room for `count` colours at most half full.
  void Reset(size_t count) {
    size_t size = 16;
    uint32_t bits = 4;
    while (size < count * 2) {
      size *= 2;
      ++bits;
    }
    slots.assign(size, Slot{0, kNoColour});
    shift = 32 - bits;
  }

  // The position of `colour`, given `next` when it is new.
  uint32_t Find(uint32_t colour, uint32_t next, bool& added) {
    const size_t mask = slots.size() - 1;
    size_t at = static_cast<uint32_t>(colour * 0x9E3779B1u) >> shift;
    for (;; at = (at + 1) & mask) {
      Slot& s = slots[at];
      if (s.position == kNoColour) {
        s = Slot{colour, next};
        added = true;
        return next;
      }
      if (s.colour == colour) {
        added = false;
        return s.position;
      }
    }
  }
};

typedef float FloatLanes __attribute__((vector_size(32)));
typedef int32_t IntLanes __attribute__((vector_size(32)));
constexpr int kLanes = 8;
constexpr int kBlocks = 256 / kLanes;
// Keys are sums of components with weights -1, 0 or 1, offset to be
// positive.
constexpr int kKeyOffset = 2 * 255;
constexpr int kMaxKey = kKeyOffset + 4 * 255;

// The palette in premultiplied form, sorted by its key (the components
// weighted by one of a few axes, the one along which the palette spreads
// most), as four arrays of lanes in blocks of eight: the search visits the
// blocks whose keys are near the colour's and stops where the keys alone
// put every further entry out of reach. By Cauchy-Schwarz the squared
// distance is at least the key difference squared divided by the sum of
// the squared weights. The last block is padded with entries too far away
// to ever be chosen.
struct PaletteLanes {
  FloatLanes r[kBlocks];
  FloatLanes g[kBlocks];
  FloatLanes b[kBlocks];
  FloatLanes a[kBlocks];
  IntLanes entry[kBlocks];  // the palette position of each lane
  float lowKey[kBlocks];
  float highKey[kBlocks];
  uint8_t startBlock[kMaxKey + 1];  // the first block whose keys reach a key
  float coords[256][4];             // by palette position
  int axis[4] = {1, 1, 1, 1};       // the key's weights
  float weight = 4;                 // the sum of their squares
  int blocks = 0;
};

// The nearest entry of each of `count` colours. The distances are sums of
// squares of whole numbers below 2^18, exact in floats whatever the order
// of the operations, so every build gives the same answer.
VELTO_AVX2_CLONES
void NearestOf(const PaletteLanes& lanes, const uint32_t* colours, size_t count, uint8_t* out) {
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  int previous = -1;
  for (size_t n = 0; n < count; ++n) {
    const std::array<uint8_t, 4> c = Channels(colours[n]);
    const int alpha = c[3];
    const int ir = Premultiplied(c[0], alpha), ig = Premultiplied(c[1], alpha),
              ib = Premultiplied(c[2], alpha);
    const float pr = static_cast<float>(ir), pg = static_cast<float>(ig),
                pb = static_cast<float>(ib), pa = static_cast<float>(alpha);
    const int* w = lanes.axis;
    const float key =
        static_cast<float>(kKeyOffset + w[0] * ir + w[1] * ig + w[2] * ib + w[3] * alpha);
    const float weight = lanes.weight;
    // The distance to the previous colour's entry bounds the search (the
    // colours come in the order they appear, so neighbours follow each
    // other).
    float bound = kInfinity;
    if (previous >= 0) {
      const float* e = lanes.coords[previous];
      bound = (e[0] - pr) * (e[0] - pr) + (e[1] - pg) * (e[1] - pg) + (e[2] - pb) * (e[2] - pb) +
              (e[3] - pa) * (e[3] - pa);
    }
    FloatLanes best = FloatLanes{} + kInfinity;
    IntLanes bestAt = IntLanes{} + 256;
    auto visit = [&](int block) {
      const FloatLanes dr = lanes.r[block] - pr;
      const FloatLanes dg = lanes.g[block] - pg;
      const FloatLanes db = lanes.b[block] - pb;
      const FloatLanes da = lanes.a[block] - pa;
      const FloatLanes d = dr * dr + dg * dg + db * db + da * da;
      const IntLanes at = lanes.entry[block];
      // Nearer, or as near and earlier in the palette.
      const IntLanes nearer = (d < best) | ((d == best) & (at < bestAt));
      best = nearer ? d : best;
      bestAt = nearer ? at : bestAt;
      // The least of the block's distances, by halving: a chain of eight
      // scalar minimums would cost more than the distances.
      FloatLanes least = d;
      FloatLanes half = __builtin_shuffle(least, IntLanes{4, 5, 6, 7, 0, 1, 2, 3});
      least = half < least ? half : least;
      half = __builtin_shuffle(least, IntLanes{2, 3, 0, 1, 6, 7, 4, 5});
      least = half < least ? half : least;
      half = __builtin_shuffle(least, IntLanes{1, 0, 3, 2, 5, 4, 7, 6});
      least = half < least ? half : least;
      bound = std::min(bound, least[0]);
    };
    const int first = lanes.startBlock[static_cast<int>(key)];
    for (int block = first; block < lanes.blocks; ++block) {
      const float gap = lanes.lowKey[block] - key;
      if (gap > 0 && gap * gap > weight * bound) break;
      visit(block);
    }
    for (int block = first - 1; block >= 0; --block) {
      const float gap = key - lanes.highKey[block];
      if (gap > 0 && gap * gap > weight * bound) break;
      visit(block);
    }
    float bestDistance = best[0];
    int32_t bestEntry = bestAt[0];
    for (int lane = 1; lane < kLanes; ++lane) {
      if (best[lane] < bestDistance || (best[lane] == bestDistance && bestAt[lane] < bestEntry)) {
        bestDistance = best[lane];
        bestEntry = bestAt[lane];
      }
    }
    out[n] = static_cast<uint8_t>(bestEntry);
    previous = bestEntry;
  }
}

}  // namespace

std::optional<DistinctColours> CountColours(const ConstRasterView& image, size_t limit) {
  thread_local ColourTable table;
  const size_t pixels = static_cast<size_t>(image.width()) * static_cast<size_t>(image.height());
  table.Reset(std::min(pixels, limit == std::numeric_limits<size_t>::max() ? pixels : limit + 1));
  DistinctColours out;
  out.PixelColour.resize(pixels);
  uint32_t* position = out.PixelColour.data();
  uint32_t last = 0;
  uint32_t lastPosition = kNoColour;
  for (int y = 0; y < image.height(); ++y) {
    const uint8_t* row = image.Row(y);
    for (int x = 0; x < image.width(); ++x) {
      const uint32_t colour = ColourAt(row + 4 * x);
      // Runs of one colour skip the table.
      if (colour != last || lastPosition == kNoColour) {
        bool added = false;
        lastPosition = table.Find(colour, static_cast<uint32_t>(out.Colours.size()), added);
        last = colour;
        if (added) {
          if (out.Colours.size() == limit) return std::nullopt;
          out.Colours.push_back(colour);
        }
      }
      *position++ = lastPosition;
    }
  }
  return out;
}

std::optional<PaletteImage> ExactPaletteImage(const ConstRasterView& image) {
  auto distinct = CountColours(image, 256);
  if (!distinct || distinct->Colours.empty()) return std::nullopt;
  // Colours that are not opaque first, each group in order of appearance.
  std::vector<uint8_t> entryOf(distinct->Colours.size());
  PaletteImage out;
  out.Width = image.width();
  out.Height = image.height();
  for (bool opaque : {false, true}) {
    for (size_t i = 0; i < distinct->Colours.size(); ++i) {
      const std::array<uint8_t, 4> c = Channels(distinct->Colours[i]);
      if ((c[3] == 255) != opaque) continue;
      entryOf[i] = static_cast<uint8_t>(out.Palette.size());
      out.Palette.push_back(c);
    }
  }
  out.Indices.resize(distinct->PixelColour.size());
  for (size_t i = 0; i < out.Indices.size(); ++i) out.Indices[i] = entryOf[distinct->PixelColour[i]];
  return out;
}

std::vector<uint8_t> NearestEntries(const std::vector<uint32_t>& colours,
                                    const std::vector<std::array<uint8_t, 4>>& palette) {
  std::vector<uint8_t> out(colours.size());
  const int count = static_cast<int>(std::min<size_t>(palette.size(), 256));
  if (count == 0) return out;
  auto lanes = std::make_unique<PaletteLanes>();
  std::vector<std::array<int, 4>> pm(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const std::array<uint8_t, 4>& c = palette[static_cast<size_t>(i)];
    pm[static_cast<size_t>(i)] = {Premultiplied(c[0], c[3]), Premultiplied(c[1], c[3]),
                                  Premultiplied(c[2], c[3]), c[3]};
    for (int k = 0; k < 4; ++k) lanes->coords[i][k] = static_cast<float>(pm[static_cast<size_t>(i)][k]);
  }
  // The axis along which the palette spreads most, in distance units.
  constexpr int kAxes[][4] = {{1, 1, 1, 1}, {1, 0, 0, 0},  {0, 1, 0, 0},  {0, 0, 1, 0},
                              {1, 1, 0, 0}, {0, 1, 1, 0},  {1, 0, 1, 0},  {1, -1, 0, 0},
                              {0, 1, -1, 0}, {1, 0, -1, 0}, {1, 1, 1, 0}, {0, 0, 0, 1}};
  double widest = -1;
  for (const auto& axis : kAxes) {
    double sum = 0, squares = 0;
    int weight = 0;
    for (int k = 0; k < 4; ++k) weight += axis[k] * axis[k];
    for (const auto& c : pm) {
      const double key = axis[0] * c[0] + axis[1] * c[1] + axis[2] * c[2] + axis[3] * c[3];
      sum += key;
      squares += key * key;
    }
    const double spread = (squares - sum * sum / count) / weight;
    if (spread > widest) {
      widest = spread;
      std::copy(axis, axis + 4, lanes->axis);
      lanes->weight = static_cast<float>(weight);
    }
  }
  std::vector<int> keys(static_cast<size_t>(count));
  std::vector<int> order(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const auto& c = pm[static_cast<size_t>(i)];
    const int* w = lanes->axis;
    keys[static_cast<size_t>(i)] = kKeyOffset + w[0] * c[0] + w[1] * c[1] + w[2] * c[2] + w[3] * c[3];
    order[static_cast<size_t>(i)] = i;
  }
  std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
    return keys[static_cast<size_t>(x)] < keys[static_cast<size_t>(y)];
  });
  lanes->blocks = (count + kLanes - 1) / kLanes;
  // Far beyond any colour: (2^20)^2 summed stays finite and loses to every
  // real entry.
  constexpr float kFar = 1048576.0f;
  for (int i = 0; i < lanes->blocks * kLanes; ++i) {
    const int block = i / kLanes, lane = i % kLanes;
    if (i < count) {
      const int e = order[static_cast<size_t>(i)];
      lanes->r[block][lane] = lanes->coords[e][0];
      lanes->g[block][lane] = lanes->coords[e][1];
      lanes->b[block][lane] = lanes->coords[e][2];
      lanes->a[block][lane] = lanes->coords[e][3];
      lanes->entry[block][lane] = e;
      const float key = static_cast<float>(keys[static_cast<size_t>(e)]);
      if (lane == 0) lanes->lowKey[block] = key;
      lanes->highKey[block] = key;
    } else {
      lanes->r[block][lane] = lanes->g[block][lane] = lanes->b[block][lane] = kFar;
      lanes->a[block][lane] = kFar;
      lanes->entry[block][lane] = 256;
    }
  }
  for (int key = 0, block = 0; key <= kMaxKey; ++key) {
    while (block < lanes->blocks - 1 && lanes->highKey[block] < static_cast<float>(key)) ++block;
    lanes->startBlock[key] = static_cast<uint8_t>(block);
  }
  NearestOf(*lanes, colours.data(), colours.size(), out.data());
  return out;
}

PaletteImage RemapToPalette(const ConstRasterView& image,
                            std::vector<std::array<uint8_t, 4>> palette) {
  PaletteImage out;
  out.Width = image.width();
  out.Height = image.height();
  auto distinct = CountColours(image, std::numeric_limits<size_t>::max());
  const std::vector<uint8_t> entries = NearestEntries(distinct->Colours, palette);
  out.Indices.resize(distinct->PixelColour.size());
  for (size_t i = 0; i < out.Indices.size(); ++i) out.Indices[i] = entries[distinct->PixelColour[i]];
  out.Palette = std::move(palette);
  return out;
}

}  // namespace velto::imaging
