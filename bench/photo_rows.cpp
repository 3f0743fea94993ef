#include "photo_rows.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

namespace velto::bench {

uint32_t Mix(uint32_t h) {
  h ^= h >> 16;
  h *= 0x7feb352dU;
  h ^= h >> 15;
  h *= 0x846ca68bU;
  h ^= h >> 16;
  return h;
}

namespace {

uint32_t Hash(int64_t x, int64_t y, uint32_t seed) {
  return Mix(static_cast<uint32_t>(x) * 0x8DA6B343U ^ static_cast<uint32_t>(y) * 0xD8163841U ^
             seed * 0xCB1AB31FU);
}

// A lattice value in [0, 1).
float Corner(int64_t x, int64_t y, uint32_t seed) {
  return static_cast<float>(Hash(x, y, seed) >> 8) * (1.0f / 16777216.0f);
}

float Smooth(float t) { return t * t * (3 - 2 * t); }

// Value noise of one octave along a row: the two lattice rows around y are
// looked up once per lattice cell, not once per pixel.
void AddOctave(float* height, int64_t x0, int64_t y, int64_t count, int64_t cell, float weight,
               uint32_t seed) {
  const int64_t cy = y / cell;
  const float ty = Smooth(static_cast<float>(y - cy * cell) / static_cast<float>(cell));
  int64_t i = 0;
  while (i < count) {
    const int64_t cx = (x0 + i) / cell;
    const int64_t end = std::min(count, (cx + 1) * cell - x0);
    const float top0 = Corner(cx, cy, seed), top1 = Corner(cx + 1, cy, seed);
    const float bot0 = Corner(cx, cy + 1, seed), bot1 = Corner(cx + 1, cy + 1, seed);
    const float left = top0 + (bot0 - top0) * ty, right = top1 + (bot1 - top1) * ty;
    for (; i < end; ++i) {
      const float tx = Smooth(static_cast<float>(x0 + i - cx * cell) / static_cast<float>(cell));
      height[i] += weight * (left + (right - left) * tx);
    }
  }
}

void Heights(std::vector<float>& h, int64_t x0, int64_t y, int64_t count) {
  h.assign(static_cast<size_t>(count), 0.0f);
  AddOctave(h.data(), x0, y, count, 2048, 0.50f, 1);
  AddOctave(h.data(), x0, y, count, 512, 0.25f, 2);
  AddOctave(h.data(), x0, y, count, 128, 0.14f, 3);
  AddOctave(h.data(), x0, y, count, 32, 0.07f, 4);
  AddOctave(h.data(), x0, y, count, 8, 0.04f, 5);
}

struct Road {
  int64_t dx, dy;  // direction, as integers so distance is exact per pixel
  int64_t period;  // a road every `period` along the normal
  int64_t width;
};
constexpr Road kRoads[] = {{1, 0, 1733, 5}, {0, 1, 2311, 7}, {3, 1, 2917, 4}, {1, -2, 3571, 6}};

}  // namespace

void FillPhotoRow(uint8_t* out, int64_t x0, int64_t y, int64_t count) {
  thread_local std::vector<float> here, above;
  Heights(here, x0, y, count + 1);
  Heights(above, x0, y > 0 ? y - 1 : 0, count + 1);
  // Where each road's grid stands at this row's first pixel; moving one
  // pixel right moves it by the road's dy.
  int64_t phase[std::size(kRoads)];
  for (size_t r = 0; r < std::size(kRoads); ++r) {
    const Road& road = kRoads[r];
    const int64_t along = x0 * road.dy - y * road.dx;
    phase[r] = ((along % road.period) + road.period) % road.period;
  }
  const uint32_t rowSeed = static_cast<uint32_t>(y) * 0x85EBCA77U;
  const int64_t parcelRow = y + (x0 >> 4);
  for (int64_t i = 0; i < count; ++i) {
    const int64_t x = x0 + i;
    const auto k = static_cast<size_t>(i);
    const float h = here[k];
    // Light from the north-west: brighter where the ground rises that way.
    const float shade = std::clamp(1.0f + 9.0f * ((here[k + 1] - h) + (h - above[k])), 0.55f, 1.45f);
    float r, g, b;
    if (h < 0.36f) {  // water, darker with depth
      const float d = (0.36f - h) * 4;
      r = 40 - 25 * d, g = 75 - 30 * d, b = 110 - 20 * d;
    } else if (h < 0.55f) {  // fields: parcels of their own crop
      const uint32_t parcel = Hash((x + (y >> 3)) / 211, (parcelRow + (i >> 4)) / 157, 9);
      const float t = static_cast<float>(parcel & 255) / 255.0f;
      r = 95 + 90 * t, g = 120 + 50 * (1 - t), b = 60 + 30 * t;
    } else if (h < 0.68f) {  // forest
      r = 45, g = 80, b = 40;
    } else {  // rock towards snow
      const float t = std::min(1.0f, (h - 0.68f) * 3);
      r = 120 + 110 * t, g = 110 + 115 * t, b = 100 + 130 * t;
    }
    r *= shade, g *= shade, b *= shade;
    bool onRoad = false;
    for (size_t n = 0; n < std::size(kRoads); ++n) {
      const Road& road = kRoads[n];
      const int64_t m = phase[n];
      phase[n] += road.dy;
      if (phase[n] >= road.period) phase[n] -= road.period;
      if (phase[n] < 0) phase[n] += road.period;
      if (!onRoad && m < road.width && h >= 0.36f) {
        onRoad = true;
        r = g = b = 170;
        if (m == road.width / 2) r = 230, g = 220, b = 120;  // centre line
      }
    }
    // Sensor noise, as the synthetic content makes it.
    uint32_t noise = static_cast<uint32_t>(x) * 0x9E3779B1U + rowSeed;
    noise ^= noise >> 15;
    noise *= 0x2C1B3C6DU;
    noise ^= noise >> 12;
    constexpr float kGrain = 26.0f / 255.0f;
    auto clamp8 = [](float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f)); };
    out[i * 3 + 0] = clamp8(r + (static_cast<float>(noise & 255) - 127.5f) * kGrain);
    out[i * 3 + 1] = clamp8(g + (static_cast<float>((noise >> 8) & 255) - 127.5f) * kGrain);
    out[i * 3 + 2] = clamp8(b + (static_cast<float>((noise >> 16) & 255) - 127.5f) * kGrain);
  }
}

}  // namespace velto::bench
