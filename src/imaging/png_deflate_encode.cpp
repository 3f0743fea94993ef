// The PngDeflate forms of EncodePng and EncodePalettePng (png_encode.h).
// kStored is level 0, written directly (png_stored_encode.cpp). The other two write the
// PNG here: the rows are filtered into one buffer, deflated in one call by
// libdeflate (several times faster than zlib at a like ratio), and framed as IHDR, PLTE and tRNS
// for a palette, IDAT and IEND, the CRCs by libdeflate too.
#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <vector>

#include "imaging/png_encode.h"

namespace velto::imaging {
namespace {

// libdeflate levels of the two forms. Level 1 keeps a cut's time near the
// stored form's. Level 9 is smaller than zlib's 9; libdeflate's 10 to 12
// save another 3 % or so of a tile's bytes at 2 to 2.5 times the time.
constexpr int kFastLevel = 1;
constexpr int kSmallestLevel = 9;
// IDAT chunks of at most this many bytes, as libpng's buffer gives them.
constexpr size_t kIdatChunk = size_t{1} << 18;

enum Filter : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorFree>;

// Compressors are kept and lent out, one at a time per encode: allocating
// one (about a megabyte at the higher levels) would cost as much as
// deflating a tile. A shared pool rather than one per thread, so no
// compressor is freed as a worker thread ends (the Windows runtime's
// thread-local destructors are not to be relied on there).
class CompressorPool {
 public:
  Compressor Take(int level) {
    {
      std::lock_guard lock(mutex_);
      std::vector<Compressor>& idle = level == kFastLevel ? fast_ : smallest_;
      if (!idle.empty()) {
        Compressor c = std::move(idle.back());
        idle.pop_back();
        return c;
      }
    }
    return Compressor(libdeflate_alloc_compressor(level));
  }
  void Give(int level, Compressor c) {
    if (!c) return;
    std::lock_guard lock(mutex_);
    (level == kFastLevel ? fast_ : smallest_).push_back(std::move(c));
  }

 private:
  std::mutex mutex_;
  std::vector<Compressor> fast_, smallest_;
};

CompressorPool& Pool() {
  static CompressorPool* pool = new CompressorPool;  // lives as long as the process
  return *pool;
}

// A compressor lent for one encode, given back when it goes.
class LentCompressor {
 public:
  explicit LentCompressor(int level) : level_(level), c_(Pool().Take(level)) {}
  ~LentCompressor() { Pool().Give(level_, std::move(c_)); }
  LentCompressor(const LentCompressor&) = delete;
  LentCompressor& operator=(const LentCompressor&) = delete;
  libdeflate_compressor* get() const { return c_.get(); }

 private:
  int level_;
  Compressor c_;
};

uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Writes row `cur` filtered with `filter` into out (n bytes); prev is the
// row above (zeros for the first).
void FilterRow(Filter filter, const uint8_t* cur, const uint8_t* prev, size_t n, size_t bpp,
               uint8_t* out) {
  switch (filter) {
    case kNone:
      std::copy(cur, cur + n, out);
      return;
    case kSub:
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(cur[i] - (i >= bpp ? cur[i - bpp] : 0));
      return;
    case kUp:
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(cur[i] - prev[i]);
      return;
    case kAverage:
      for (size_t i = 0; i < n; ++i) {
        const int left = i >= bpp ? cur[i - bpp] : 0;
        out[i] = static_cast<uint8_t>(cur[i] - ((left + prev[i]) >> 1));
      }
      return;
    case kPaeth:
      for (size_t i = 0; i < n; ++i) {
        const int left = i >= bpp ? cur[i - bpp] : 0;
        const int upLeft = i >= bpp ? prev[i - bpp] : 0;
        out[i] = static_cast<uint8_t>(cur[i] - Paeth(left, prev[i], upLeft));
      }
      return;
  }
}

// The sum of the filtered bytes read as signed: the smaller, the closer to
// zero the row's residues and the better deflate does on them.
uint64_t Residue(const uint8_t* bytes, size_t n) {
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += static_cast<uint64_t>(std::abs(static_cast<int8_t>(bytes[i])));
  return sum;
}

// The filtered image data (a filter byte, then the row) of `rows` rows of
// rowBytes raw bytes each, which rowAt(y, out) writes into out.
template <typename RowAt>
std::string FilterRows(int rows, size_t rowBytes, size_t bpp, bool choose, Filter fixed,
                       const RowAt& rowAt) {
  std::string data(static_cast<size_t>(rows) * (rowBytes + 1), '\0');
  std::vector<uint8_t> prev(rowBytes, 0), cur(rowBytes), trial(choose ? rowBytes : 0);
  for (int y = 0; y < rows; ++y) {
    rowAt(y, cur.data());
    auto* line = reinterpret_cast<uint8_t*>(data.data()) + static_cast<size_t>(y) * (rowBytes + 1);
    Filter best = fixed;
    if (choose) {
      uint64_t bestSum = UINT64_MAX;
      for (Filter f : {kNone, kSub, kUp, kAverage, kPaeth}) {
        FilterRow(f, cur.data(), prev.data(), rowBytes, bpp, trial.data());
        const uint64_t sum = Residue(trial.data(), rowBytes);
        if (sum < bestSum) bestSum = sum, best = f;
      }
    }
    line[0] = best;
    FilterRow(best, cur.data(), prev.data(), rowBytes, bpp, line + 1);
    prev.swap(cur);
  }
  return data;
}

void PutBE32(std::string& out, uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  out.append(b, 4);
}

void PutChunk(std::string& out, const char type[4], std::string_view body) {
  PutBE32(out, static_cast<uint32_t>(body.size()));
  const size_t start = out.size();
  out.append(type, 4);
  out.append(body);
  PutBE32(out, libdeflate_crc32(0, out.data() + start, out.size() - start));
}

// The whole file: header chunks, the deflated data in IDAT chunks, IEND.
Result<std::string> Frame(int width, int height, int depth, int colourType, std::string_view palette,
                          std::string_view alphas, const std::string& filtered, int level) {
  const LentCompressor lent(level);
  libdeflate_compressor* compressor = lent.get();
  if (compressor == nullptr) return Fail("png: cannot create encoder");
  std::string z(libdeflate_zlib_compress_bound(compressor, filtered.size()), '\0');
  const size_t zSize = libdeflate_zlib_compress(compressor, filtered.data(), filtered.size(), z.data(), z.size());
  if (zSize == 0) return Fail("png: deflate failed");
  std::string out;
  out.reserve(zSize + zSize / kIdatChunk * 12 + palette.size() + alphas.size() + 128);
  out.append("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  PutBE32(ihdr, static_cast<uint32_t>(width));
  PutBE32(ihdr, static_cast<uint32_t>(height));
  ihdr += static_cast<char>(depth);
  ihdr += static_cast<char>(colourType);
  ihdr.append(3, '\0');  // deflate, adaptive filtering, no interlace
  PutChunk(out, "IHDR", ihdr);
  if (!palette.empty()) PutChunk(out, "PLTE", palette);
  if (!alphas.empty()) PutChunk(out, "tRNS", alphas);
  for (size_t at = 0; at < zSize; at += kIdatChunk)
    PutChunk(out, "IDAT", std::string_view(z).substr(at, std::min(kIdatChunk, zSize - at)));
  PutChunk(out, "IEND", {});
  return out;
}

int LevelOf(PngDeflate deflate) { return deflate == PngDeflate::kFast ? kFastLevel : kSmallestLevel; }

// The smallest PNG bit depth whose indexes reach every palette entry.
int PaletteBits(size_t colours) {
  if (colours <= 2) return 1;
  if (colours <= 4) return 2;
  if (colours <= 16) return 4;
  return 8;
}

}  // namespace

Result<std::string> EncodePng(const ConstRasterView& image, PngDeflate deflate) {
  if (deflate == PngDeflate::kStored || image.empty()) return EncodePng(image, kPngNoCompression);
  try {
    const bool opaque = IsOpaque(image);
    const size_t channels = opaque ? 3 : 4;
    const size_t width = static_cast<size_t>(image.width());
    const std::string filtered = FilterRows(
        image.height(), width * channels, channels, deflate == PngDeflate::kSmallest, kUp,
        [&](int y, uint8_t* out) {
          const uint8_t* row = image.Row(y);
          if (!opaque) return void(std::copy(row, row + width * 4, out));
          for (size_t x = 0; x < width; ++x) std::copy(row + x * 4, row + x * 4 + 3, out + x * 3);
        });
    return Frame(image.width(), image.height(), 8, opaque ? 2 : 6, {}, {}, filtered, LevelOf(deflate));
  } catch (const std::bad_alloc&) {
    return Fail("out of memory encoding png");
  }
}

Result<std::string> EncodePalettePng(const PaletteImage& image, PngDeflate deflate) {
  if (deflate == PngDeflate::kStored) return EncodePalettePng(image, kPngNoCompression);
  if (auto st = CheckPaletteImage(image); !st) return Fail(st.error());
  try {
    const int bits = PaletteBits(image.Palette.size());
    const size_t width = static_cast<size_t>(image.Width);
    const size_t rowBytes = (width * static_cast<size_t>(bits) + 7) / 8;
    // Palette rows gain nothing from filtering (the indexes are not
    // magnitudes): None for every row, in both forms.
    const std::string filtered = FilterRows(image.Height, rowBytes, 1, false, kNone, [&](int y, uint8_t* out) {
      const uint8_t* indices = image.Indices.data() + static_cast<size_t>(y) * width;
      if (bits == 8) return void(std::copy(indices, indices + width, out));
      std::fill(out, out + rowBytes, 0);
      const size_t perByte = static_cast<size_t>(8 / bits);
      for (size_t x = 0; x < width; ++x) {
        const int shift = 8 - bits * static_cast<int>(x % perByte + 1);
        out[x / perByte] = static_cast<uint8_t>(out[x / perByte] | (indices[x] << shift));
      }
    });
    std::string palette, alphas;
    size_t transparent = 0;
    for (size_t i = 0; i < image.Palette.size(); ++i) {
      palette.append(reinterpret_cast<const char*>(image.Palette[i].data()), 3);
      alphas += static_cast<char>(image.Palette[i][3]);
      if (image.Palette[i][3] != 255) transparent = i + 1;
    }
    alphas.resize(transparent);  // up to the last colour that is not opaque
    return Frame(image.Width, image.Height, bits, 3, palette, alphas, filtered, LevelOf(deflate));
  } catch (const std::bad_alloc&) {
    return Fail("out of memory encoding png");
  }
}

}  // namespace velto::imaging
