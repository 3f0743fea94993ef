#include "imaging/quantize.h"

#include <libimagequant.h>
#if defined(_OPENMP)
#include <omp.h>
#endif

#include <array>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "imaging/palette_remap.h"

namespace velto::imaging {
namespace {

struct AttrFree {
  void operator()(liq_attr* p) const { liq_attr_destroy(p); }
};
struct ImageFree {
  void operator()(liq_image* p) const { liq_image_destroy(p); }
};
struct ResultFree {
  void operator()(liq_result* p) const { liq_result_destroy(p); }
};

std::string LiqText(liq_error e) {
  switch (e) {
    case LIQ_VALUE_OUT_OF_RANGE: return "value out of range";
    case LIQ_OUT_OF_MEMORY: return "out of memory";
    case LIQ_ABORTED: return "aborted";
    case LIQ_BITMAP_NOT_AVAILABLE: return "bitmap not available";
    case LIQ_BUFFER_TOO_SMALL: return "buffer too small";
    case LIQ_INVALID_POINTER: return "invalid pointer";
    case LIQ_UNSUPPORTED: return "unsupported";
    default: return "error " + std::to_string(static_cast<int>(e));
  }
}

Error QuantizeError(liq_error e) { return Error("quantize: " + LiqText(e)); }

// The library runs an OpenMP team inside each call. Tiles are quantised on
// the cut's own workers, already one per core, so a team per call only
// makes threads wait for each other: each calling thread asks for teams of
// one (the setting belongs to the thread that makes it). A library built
// without OpenMP (the Windows build's) has no teams to limit.
void UseOneThreadPerCall() {
#if defined(_OPENMP)
  thread_local const bool done = [] {
    omp_set_num_threads(1);
    return true;
  }();
  (void)done;
#endif
}

// The image mapped by the library itself, with the palette it refines as
// it maps.
Result<std::optional<PaletteImage>> LibraryRemap(liq_result* result, liq_image* input,
                                                 const ConstRasterView& image) {
  if (liq_error e = liq_set_dithering_level(result, 0); e != LIQ_OK) return Fail(QuantizeError(e));
  PaletteImage out;
  out.Width = image.width();
  out.Height = image.height();
  out.Indices.resize(static_cast<size_t>(image.width()) * static_cast<size_t>(image.height()));
  if (liq_error e = liq_write_remapped_image(result, input, out.Indices.data(), out.Indices.size());
      e != LIQ_OK)
    return Fail(QuantizeError(e));
  // Read after remapping: remapping refines it.
  const liq_palette* palette = liq_get_palette(result);
  if (palette == nullptr || palette->count == 0) return Fail("quantize: no palette");
  for (unsigned i = 0; i < palette->count; ++i) {
    const liq_color& c = palette->entries[i];
    out.Palette.push_back({c.r, c.g, c.b, c.a});
  }
  return std::optional<PaletteImage>(std::move(out));
}

}  // namespace

Result<std::optional<PaletteImage>> QuantizeImage(const ConstRasterView& image,
                                                  const QuantizeSettings& settings) {
  if (image.empty()) {
    return Fail("quantize: invalid image size " + std::to_string(image.width()) + "x" +
                std::to_string(image.height()));
  }
  try {
    if (auto exact = settings.LibraryRemap ? std::nullopt : ExactPaletteImage(image)) return std::optional<PaletteImage>(std::move(*exact));
    UseOneThreadPerCall();
    std::unique_ptr<liq_attr, AttrFree> attr(liq_attr_create());
    if (!attr) return Fail("quantize: out of memory");
    if (liq_error e = liq_set_max_colors(attr.get(), settings.MaxColors); e != LIQ_OK)
      return Fail(QuantizeError(e));
    if (liq_error e = liq_set_quality(attr.get(), settings.MinQuality, settings.MaxQuality); e != LIQ_OK)
      return Fail(QuantizeError(e));
    if (liq_error e = liq_set_speed(attr.get(), settings.Speed); e != LIQ_OK)
      return Fail(QuantizeError(e));

    // The library reads the rows in place (it never writes through them).
    std::vector<void*> rows(static_cast<size_t>(image.height()));
    for (int y = 0; y < image.height(); ++y)
      rows[static_cast<size_t>(y)] = const_cast<uint8_t*>(image.Row(y));
    std::unique_ptr<liq_image, ImageFree> input(
        liq_image_create_rgba_rows(attr.get(), rows.data(), image.width(), image.height(), 0));
    if (!input) return Fail("quantize: cannot take the image");

    liq_result* raw = nullptr;
    const liq_error quantized = liq_image_quantize(input.get(), attr.get(), &raw);
    std::unique_ptr<liq_result, ResultFree> result(raw);
    if (quantized == LIQ_QUALITY_TOO_LOW) return std::optional<PaletteImage>();
    if (quantized != LIQ_OK || !result) return Fail(QuantizeError(quantized));
    if (settings.LibraryRemap) return LibraryRemap(result.get(), input.get(), image);
    // The palette as the library chose it, before any remapping of its own
    // (which would refine it for its own colour metric); the pixels are
    // mapped onto it here, exactly and much faster (palette_remap.h).
    const liq_palette* palette = liq_get_palette(result.get());
    if (palette == nullptr || palette->count == 0) return Fail("quantize: no palette");
    std::vector<std::array<uint8_t, 4>> colours;
    colours.reserve(palette->count);
    for (unsigned i = 0; i < palette->count; ++i) {
      const liq_color& c = palette->entries[i];
      colours.push_back({c.r, c.g, c.b, c.a});
    }
    PaletteImage out = RemapToPalette(image, std::move(colours));
    return std::optional<PaletteImage>(std::move(out));
  } catch (const std::bad_alloc&) {
    return Fail("quantize: out of memory");
  }
}

}  // namespace velto::imaging
