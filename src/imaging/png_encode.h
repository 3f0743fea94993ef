// PNG encoding of an RGBA view, through libpng and zlib.
//
// The colour type follows the pixels: 8-bit RGB when every pixel is opaque,
// 8-bit RGBA (non-premultiplied, as stored) otherwise. The compression level
// is zlib's: kPngNoCompression (0) writes stored deflate blocks with the row
// filter None, so encoding costs little more than copying the pixels (it is
// written directly, byte for byte as libpng writes it:
// png_stored_encode.h); 1..9 compress with libpng's adaptive filters; -1 is
// zlib's default.
//
// PngDeflate names the three forms tiles are written in (the same decoded
// pixels in each): kStored is level 0 above, byte for byte; kFast and
// kSmallest deflate with libdeflate (png_deflate_encode.cpp), at level 1
// with every row filtered Up, and at level 9 with each row's filter the
// one whose residues have the least sum of absolute values (libpng's
// heuristic) respectively. Palette rows are never filtered. These forms
// encode into memory only.
//
// A PaletteImage (an index per pixel into at most 256 RGBA colours) is
// written as a palette PNG (colour type 3) at the smallest bit depth that
// holds its palette, with a tRNS chunk up to the last colour that is not
// opaque (none when all are), the row filter None and no other chunks.
//
// Errors are values with the library's or the system's text; nothing throws.
// Threads: any number of encodes may run at once.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/raster.h"
#include "util/result.h"

namespace velto::imaging {

inline constexpr int kPngNoCompression = 0;
inline constexpr int kPngDefaultCompression = -1;
inline constexpr int kPngBestCompression = 9;

enum class PngDeflate { kStored, kFast, kSmallest };

// Encodes into memory.
Result<std::string> EncodePng(const ConstRasterView& image, int level = kPngNoCompression);
Result<std::string> EncodePng(const ConstRasterView& image, PngDeflate deflate);

// Creates or truncates `path` (mode 0666 less the umask) and encodes into
// it. Fails with "open <path>: <reason>" when the file cannot be created,
// or with the write or encoder error (a short write or a failed close
// included). A failed encode removes the file it was writing.
Status EncodePngFile(const std::string& path, const ConstRasterView& image,
                     int level = kPngNoCompression);

// An indexed image: Indices holds Width * Height palette positions, rows
// packed; Palette holds 1 to 256 colours as R, G, B, A (not premultiplied).
struct PaletteImage {
  int Width = 0;
  int Height = 0;
  std::vector<std::array<uint8_t, 4>> Palette;
  std::vector<uint8_t> Indices;
};

// Whether `image` is one the palette encoders take: fails with the reason
// (an index past the palette, an empty or oversized palette, a size that
// does not match the indices).
Status CheckPaletteImage(const PaletteImage& image);

// The same forms for a palette image; an index past the palette, an
// empty or oversized palette, or a size that does not match the indices
// fail before anything is written.
Result<std::string> EncodePalettePng(const PaletteImage& image, int level = kPngDefaultCompression);
Result<std::string> EncodePalettePng(const PaletteImage& image, PngDeflate deflate);
Status EncodePalettePngFile(const std::string& path, const PaletteImage& image,
                            int level = kPngDefaultCompression);

}  // namespace velto::imaging
