#include "imaging/palette_remap.h"

#include <algorithm>
#include <cstring>
#include <limits>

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

// The palette in premultiplied form as four arrays of lanes, padded to
// whole blocks of eight with entries too far away to ever be chosen.
struct PaletteLanes {
  FloatLanes r[256 / kLanes];
  FloatLanes g[256 / kLanes];
  FloatLanes b[256 / kLanes];
  FloatLanes a[256 / kLanes];
  int blocks = 0;
};

// The nearest entry of each of `count` colours. The distances are sums of
// squares of whole numbers below 2^18, exact in floats whatever the order
// of the operations, so every build gives the same answer.
VELTO_AVX2_CLONES
void NearestOf(const PaletteLanes& lanes, const uint32_t* colours, size_t count, uint8_t* out) {
  const IntLanes first = {0, 1, 2, 3, 4, 5, 6, 7};
  for (size_t n = 0; n < count; ++n) {
    const std::array<uint8_t, 4> c = Channels(colours[n]);
    const int alpha = c[3];
    const float pr = static_cast<float>(Premultiplied(c[0], alpha));
    const float pg = static_cast<float>(Premultiplied(c[1], alpha));
    const float pb = static_cast<float>(Premultiplied(c[2], alpha));
    const float pa = static_cast<float>(alpha);
    FloatLanes best = FloatLanes{} + std::numeric_limits<float>::infinity();
    IntLanes bestAt = first;
    IntLanes at = first;
    for (int block = 0; block < lanes.blocks; ++block) {
      const FloatLanes dr = lanes.r[block] - pr;
      const FloatLanes dg = lanes.g[block] - pg;
      const FloatLanes db = lanes.b[block] - pb;
      const FloatLanes da = lanes.a[block] - pa;
      const FloatLanes d = dr * dr + dg * dg + db * db + da * da;
      // Strictly nearer only: within a lane the earlier entry keeps a tie.
      const IntLanes nearer = d < best;
      best = nearer ? d : best;
      bestAt = nearer ? at : bestAt;
      at += kLanes;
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
  PaletteLanes lanes;
  const size_t count = std::min<size_t>(palette.size(), 256);
  lanes.blocks = static_cast<int>((count + kLanes - 1) / kLanes);
  // Far beyond any colour: (2^20)^2 summed stays finite and loses to every
  // real entry.
  constexpr float kFar = 1048576.0f;
  for (size_t i = 0; i < 256; ++i) {
    float r = kFar, g = kFar, b = kFar, a = kFar;
    if (i < count) {
      const std::array<uint8_t, 4>& c = palette[i];
      r = static_cast<float>(Premultiplied(c[0], c[3]));
      g = static_cast<float>(Premultiplied(c[1], c[3]));
      b = static_cast<float>(Premultiplied(c[2], c[3]));
      a = static_cast<float>(c[3]);
    }
    lanes.r[i / kLanes][i % kLanes] = r;
    lanes.g[i / kLanes][i % kLanes] = g;
    lanes.b[i / kLanes][i % kLanes] = b;
    lanes.a[i / kLanes][i % kLanes] = a;
  }
  std::vector<uint8_t> out(colours.size());
  if (count > 0) NearestOf(lanes, colours.data(), colours.size(), out.data());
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
