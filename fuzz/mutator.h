// Random edits of seed inputs: generic byte-level changes (bit flips,
// inserts, deletes, duplicated ranges, interesting integers, truncation,
// splices of two inputs) plus edits that know the format's structure, so
// that a mutant gets past the first checks: PNG chunk lengths, IHDR fields,
// chunks added, dropped or repeated, re-deflated image data, CRCs fixed up;
// JPEG frame and scan header fields, marker kinds, segment lengths, restart
// markers; INI lines and tokens, repeated many times.
//
// Deterministic for a given seed. Outputs never exceed kMaxInput bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace velto::fuzz {

enum class Format { kIni, kPng, kJpeg };

inline constexpr size_t kMaxInput = size_t{1} << 20;

class Mutator {
 public:
  Mutator(Format format, uint64_t seed) : format_(format), rng_(seed) {}

  // A mutant of `base`, 1 to 8 edits deep; `other` feeds splices.
  std::string Mutate(const std::string& base, const std::string& other);

  uint64_t Next() { return rng_(); }
  // Uniform in [0, n); 0 when n is 0.
  size_t Below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(rng_() % n); }
  bool OneIn(size_t n) { return Below(n) == 0; }

 private:
  void Generic(std::string& s, const std::string& other);
  bool Png(std::string& s);
  bool Jpeg(std::string& s);
  void Ini(std::string& s);

  Format format_;
  std::mt19937_64 rng_;
};

}  // namespace velto::fuzz
