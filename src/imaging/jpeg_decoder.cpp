// JPEG rows through libjpeg-turbo. Grey, YCbCr and RGB files decode straight
// to RGBA (alpha 255) in the caller's rows; CMYK and YCCK files go through a
// row buffer and the usual CMYK to RGB product (Adobe files store inverted
// samples).
//
// libjpeg reports errors through error_exit, which we replace: it formats
// the library's text and longjmps back to the setjmp in one of the Guarded*
// functions below. Those hold only trivially destructible locals and call
// nothing but libjpeg, so the jump skips no C++ destructor; libjpeg is
// never called outside them (apart from destroy, which cannot fail), since
// a failure there would jump to a stale target. Every warning but an
// unknown JFIF version is turned into an error too: libjpeg warns about
// corrupt or mismatched data (a truncated file, a broken entropy segment,
// bytes the entropy decoder left over because the frame's coding does not
// match the data) and would otherwise hand back grey or garbled rows.
//
// The header is read on opening; decompression starts with the first rows,
// after the claimed size has been checked against the file's bytes, since
// a progressive file is absorbed whole into a coefficient buffer of the
// claimed size when it starts.
// jpeglib.h needs size_t and FILE declared before it.
#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imaging/row_decoder.h"

namespace velto::imaging::internal {
namespace {

struct JpegErrorState {
  jpeg_error_mgr manager;  // first member: libjpeg hands back its address
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void OnJpegError(j_common_ptr cinfo) {
  auto* state = reinterpret_cast<JpegErrorState*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, state->message);
  std::longjmp(state->jump, 1);
}

void OnJpegMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  // A JFIF minor version from the future says nothing about the data.
  if (cinfo->err->msg_code == JWRN_JFIF_MAJOR) {
    cinfo->err->num_warnings++;
    return;
  }
  OnJpegError(cinfo);
}

// Every 8 x 8 block of every component costs at least one bit of entropy
// data in a complete Huffman-coded file (its DC code, in the first scan
// that holds it), so a file of n bytes holds at most 8n blocks. Arithmetic
// coding could go below a bit for a flat block; such files are held to
// the same rule.
constexpr uint64_t kMaxBlocksPerByte = 8;

uint64_t BlockCount(const jpeg_decompress_struct& cinfo) {
  uint64_t blocks = 0;
  for (int i = 0; i < cinfo.num_components; ++i) {
    const jpeg_component_info& c = cinfo.comp_info[i];
    blocks += uint64_t{c.width_in_blocks} * c.height_in_blocks;
  }
  return blocks;
}

enum class Pixels { kRgba, kCmyk, kInvertedCmyk, kUnsupported };

bool GuardedReadHeader(jpeg_decompress_struct* cinfo, JpegErrorState* state, std::FILE* file,
                       const unsigned char* memory, unsigned long memorySize, Pixels* pixels,
                       bool* multiScan) {
  if (setjmp(state->jump)) return false;
  jpeg_create_decompress(cinfo);
  if (file != nullptr) {
    jpeg_stdio_src(cinfo, file);
  } else {
    jpeg_mem_src(cinfo, memory, memorySize);
  }
  jpeg_read_header(cinfo, TRUE);
  switch (cinfo->jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
      cinfo->out_color_space = JCS_EXT_RGBA;
      *pixels = Pixels::kRgba;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      cinfo->out_color_space = JCS_CMYK;
      *pixels = cinfo->saw_Adobe_marker ? Pixels::kInvertedCmyk : Pixels::kCmyk;
      break;
    default:
      *pixels = Pixels::kUnsupported;
      return true;
  }
  jpeg_calc_output_dimensions(cinfo);
  // Several scans (progressive files) mean a whole-image coefficient buffer.
  *multiScan = jpeg_has_multiple_scans(cinfo) != 0;
  return true;
}

bool GuardedStart(jpeg_decompress_struct* cinfo, JpegErrorState* state, long memoryLimit) {
  if (setjmp(state->jump)) return false;
  // Past this, libjpeg asks for a backing store (which it has none of) and
  // fails instead of allocating.
  cinfo->mem->max_memory_to_use = memoryLimit;
  jpeg_start_decompress(cinfo);
  return true;
}

bool GuardedReadRgbaRows(jpeg_decompress_struct* cinfo, JpegErrorState* state, uint8_t* first,
                         ptrdiff_t stride, int count) {
  if (setjmp(state->jump)) return false;
  int done = 0;
  while (done < count) {
    JSAMPROW rows[16];
    int batch = count - done < 16 ? count - done : 16;
    for (int i = 0; i < batch; ++i) rows[i] = first + stride * (done + i);
    JDIMENSION got = jpeg_read_scanlines(cinfo, rows, static_cast<JDIMENSION>(batch));
    if (got == 0) {
      std::snprintf(state->message, sizeof state->message, "no more scanlines");
      return false;
    }
    done += static_cast<int>(got);
  }
  return true;
}

bool GuardedReadRow(jpeg_decompress_struct* cinfo, JpegErrorState* state, uint8_t* row) {
  if (setjmp(state->jump)) return false;
  JSAMPROW rows[1] = {row};
  if (jpeg_read_scanlines(cinfo, rows, 1) != 1) {
    std::snprintf(state->message, sizeof state->message, "no more scanlines");
    return false;
  }
  return true;
}

bool GuardedFinish(jpeg_decompress_struct* cinfo, JpegErrorState* state) {
  if (setjmp(state->jump)) return false;
  jpeg_finish_decompress(cinfo);
  return true;
}

// CMYK to RGB as product of the inverted inks: R = (255 - C) * (255 - K).
void CmykToRgba(const uint8_t* cmyk, uint8_t* rgba, int width, bool inverted) {
  for (int x = 0; x < width; ++x, cmyk += 4, rgba += 4) {
    const uint32_t k = inverted ? cmyk[3] : 255u - cmyk[3];
    const uint32_t w = k * 0x101;
    for (int c = 0; c < 3; ++c) {
      const uint32_t ink = inverted ? cmyk[c] : 255u - cmyk[c];
      rgba[c] = static_cast<uint8_t>((ink * 0x101 * w / 0xffff) >> 8);
    }
    rgba[3] = 0xff;
  }
}

class JpegDecoder final : public RowDecoder {
 public:
  explicit JpegDecoder(ByteInput input) : input_(std::move(input)) {
    std::memset(&cinfo_, 0, sizeof cinfo_);
    std::memset(&errors_, 0, sizeof errors_);
  }
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;
  // Safe on a half-created object: libjpeg's destroy skips what never was.
  ~JpegDecoder() override { jpeg_destroy_decompress(&cinfo_); }

  Status Open() {
    cinfo_.err = jpeg_std_error(&errors_.manager);
    errors_.manager.error_exit = OnJpegError;
    errors_.manager.emit_message = OnJpegMessage;
    const std::string_view memory = input_.memory();
    if (!GuardedReadHeader(&cinfo_, &errors_, input_.file(),
                           reinterpret_cast<const unsigned char*>(memory.data()),
                           static_cast<unsigned long>(memory.size()), &pixels_, &multiScan_)) {
      return LibraryFailure();
    }
    if (pixels_ == Pixels::kUnsupported) return Fail("jpeg: unsupported colour space");
    width_ = static_cast<int>(cinfo_.output_width);
    height_ = static_cast<int>(cinfo_.output_height);
    if (const auto size = input_.size(); size && BlockCount(cinfo_) / kMaxBlocksPerByte > *size) {
      claimError_ = "jpeg: " + std::to_string(*size) + " bytes cannot hold a " +
                     std::to_string(width_) + "x" + std::to_string(height_) + " image";
    }
    if (pixels_ != Pixels::kRgba) {
      // Allocated here, outside any jump, so it is freed on every way out.
      cmykRow_.resize(static_cast<size_t>(width_) * 4);
    }
    return Ok();
  }

  ImageFormat format() const override { return ImageFormat::kJpeg; }
  int width() const override { return width_; }
  int height() const override { return height_; }
  bool BuffersWholeImage() const override { return multiScan_; }

  Status CheckClaimedSize() const override {
    if (claimError_) return Fail(*claimError_);
    return Ok();
  }

  Status ReadRows(const RasterView& dest, int firstRow) override {
    if (firstRow == 0 &&
        !GuardedStart(&cinfo_, &errors_, static_cast<long>(kMaxRasterBytes))) {
      return LibraryFailure();
    }
    if (pixels_ == Pixels::kRgba) {
      if (!GuardedReadRgbaRows(&cinfo_, &errors_, dest.pixels(), dest.stride(), dest.height())) {
        return LibraryFailure();
      }
    } else {
      for (int y = 0; y < dest.height(); ++y) {
        if (!GuardedReadRow(&cinfo_, &errors_, cmykRow_.data())) return LibraryFailure();
        CmykToRgba(cmykRow_.data(), dest.Row(y), width_, pixels_ == Pixels::kInvertedCmyk);
      }
    }
    if (firstRow + dest.height() == height_ && !GuardedFinish(&cinfo_, &errors_)) {
      return LibraryFailure();
    }
    return Ok();
  }

 private:
  Status LibraryFailure() const { return Fail(std::string("jpeg: ") + errors_.message); }

  ByteInput input_;
  JpegErrorState errors_;
  jpeg_decompress_struct cinfo_;
  Pixels pixels_ = Pixels::kUnsupported;
  bool multiScan_ = false;
  std::optional<std::string> claimError_;
  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> cmykRow_;
};

}  // namespace

Result<std::unique_ptr<RowDecoder>> OpenJpegDecoder(ByteInput input) {
  std::unique_ptr<JpegDecoder> decoder(new (std::nothrow) JpegDecoder(std::move(input)));
  if (!decoder) return Fail("jpeg: out of memory");
  if (auto st = decoder->Open(); !st) return Fail(st.error());
  return std::unique_ptr<RowDecoder>(std::move(decoder));
}

}  // namespace velto::imaging::internal
