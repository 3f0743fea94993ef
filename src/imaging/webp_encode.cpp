#include "imaging/webp_encode.h"

#include <webp/encode.h>

#include <vector>

namespace velto::imaging {
namespace {

const char* EncodeErrorText(WebPEncodingError code) {
  switch (code) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
      return "内存不足";
    case VP8_ENC_ERROR_BAD_DIMENSION:
      return "图片尺寸无效";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
    case VP8_ENC_ERROR_PARTITION_OVERFLOW:
    case VP8_ENC_ERROR_FILE_TOO_BIG:
      return "编码数据过大";
    default:
      return "编码失败";
  }
}

// The picture and the memory writer, released on every way out.
struct Picture {
  WebPPicture pic;
  WebPMemoryWriter out;
  Picture() {
    WebPPictureInit(&pic);
    WebPMemoryWriterInit(&out);
  }
  ~Picture() {
    WebPPictureFree(&pic);
    WebPMemoryWriterClear(&out);
  }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
};

}  // namespace

Result<std::string> EncodeWebp(const ConstRasterView& image, int quality) {
  if (quality < 0 || quality > 100) return Fail("WebP 编码失败: 质量须在0-100之间");
  WebPConfig config;
  if (!WebPConfigInit(&config)) return Fail("WebP 编码失败: libwebp 版本不符");
  if (quality == kWebpLossless) {
    // Level 1 of the lossless presets: close to the smallest files of the
    // default level at a fraction of its time, for thousands of tiles.
    if (!WebPConfigLosslessPreset(&config, 1)) return Fail("WebP 编码失败: 参数无效");
    config.exact = 1;
  } else {
    config.quality = static_cast<float>(quality);
    config.method = 2;
  }
  if (!WebPValidateConfig(&config)) return Fail("WebP 编码失败: 参数无效");

  Picture p;
  p.pic.use_argb = 1;
  p.pic.width = image.width();
  p.pic.height = image.height();
  // The view may be a window into a wider raster: the import takes its
  // stride.
  const int stride = static_cast<int>(image.stride());
  if (!WebPPictureImportRGBA(&p.pic, image.Row(0), stride))
    return Fail("WebP 编码失败: 内存不足");
  p.pic.writer = WebPMemoryWrite;
  p.pic.custom_ptr = &p.out;
  if (!WebPEncode(&config, &p.pic))
    return Fail(std::string("WebP 编码失败: ") + EncodeErrorText(p.pic.error_code));
  return std::string(reinterpret_cast<const char*>(p.out.mem), p.out.size);
}

}  // namespace velto::imaging
