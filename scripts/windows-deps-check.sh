#!/usr/bin/env bash
# Checks the prefix of scripts/windows-deps.sh: builds a small test program
# against every velto_dep:: target with the Windows toolchain file, checks
# that the executable imports only DLLs that come with Windows, and runs it
# under Wine. Run it after changing the dependency script or the toolchain
# file; it is not part of `make test` (it needs the prefix, a cold build of
# which takes minutes).
#
#   scripts/windows-deps-check.sh
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
say() { echo "windows-deps-check: $*" >&2; }
die() { echo "windows-deps-check: error: $*" >&2; exit 1; }

prefix="$("$root/scripts/windows-deps.sh" | tail -n 1)"
[ -f "$prefix/deps.cmake" ] || die "no deps.cmake in '$prefix'"
say "prefix $prefix"

work="$(mktemp -d "${TMPDIR:-/tmp}/velto-windows-deps-check.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src"

cat >"$work/src/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(velto_windows_deps_check LANGUAGES C CXX)
set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
include(${VELTO_WINDOWS_DEPS}/deps.cmake)
add_executable(deps-check main.cpp)
target_compile_options(deps-check PRIVATE -Wall -Wextra)
target_link_libraries(deps-check PRIVATE
  velto_dep::zlib velto_dep::png velto_dep::jpeg velto_dep::webp
  velto_dep::imagequant velto_dep::sqlite3 velto_dep::curl velto_dep::deflate
  velto_dep::xxhash velto_dep::httplib velto_dep::json
  velto_dep::gtest_main velto_dep::gmock)
EOF

cat >"$work/src/main.cpp" <<'EOF'
// One use of each static library, run as a gtest binary.
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <libdeflate.h>
#include <libimagequant.h>
#include <nlohmann/json.hpp>
#include <png.h>
#include <sqlite3.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <xxhash.h>
#include <zlib.h>

namespace {

std::vector<unsigned char> Gradient(int w, int h) {
  std::vector<unsigned char> rgba(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<unsigned char>(x * 16);
      p[1] = static_cast<unsigned char>(y * 16);
      p[2] = static_cast<unsigned char>((x + y) * 8);
      p[3] = 255;
    }
  return rgba;
}

TEST(Deps, ZlibRoundTrip) {
  const std::string text(1000, 'a');
  std::vector<Bytef> packed(compressBound(text.size()));
  uLongf packed_size = packed.size();
  ASSERT_EQ(compress(packed.data(), &packed_size,
                     reinterpret_cast<const Bytef*>(text.data()), text.size()),
            Z_OK);
  std::string back(text.size(), '\0');
  uLongf back_size = back.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &back_size,
                       packed.data(), packed_size),
            Z_OK);
  EXPECT_EQ(back, text);
}

TEST(Deps, PngRoundTrip) {
  const auto rgba = Gradient(16, 16);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 16;
  image.height = 16;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  ASSERT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr));
  std::vector<unsigned char> file(size);
  ASSERT_TRUE(png_image_write_to_memory(&image, file.data(), &size, 0, rgba.data(), 0, nullptr));
  png_image in{};
  in.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&in, file.data(), size));
  in.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> back(PNG_IMAGE_SIZE(in));
  ASSERT_TRUE(png_image_finish_read(&in, nullptr, back.data(), 0, nullptr));
  EXPECT_EQ(back, rgba);
}

TEST(Deps, JpegRoundTrip) {
  const int w = 32, h = 32;
  std::vector<unsigned char> rgb(w * h * 3, 128);
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  jpeg_mem_dest(&c, &out, &out_size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = &rgb[c.next_scanline * w * 3];
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);

  jpeg_decompress_struct d{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, out, out_size);
  ASSERT_EQ(jpeg_read_header(&d, TRUE), JPEG_HEADER_OK);
  jpeg_start_decompress(&d);
  std::vector<unsigned char> back(w * h * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = &back[d.output_scanline * w * 3];
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  std::free(out);
  for (unsigned char v : back) EXPECT_NEAR(v, 128, 2);
}

TEST(Deps, WebpLosslessRoundTrip) {
  const auto rgba = Gradient(16, 16);
  uint8_t* out = nullptr;
  const size_t size = WebPEncodeLosslessRGBA(rgba.data(), 16, 16, 16 * 4, &out);
  ASSERT_GT(size, 0u);
  int w = 0, h = 0;
  uint8_t* back = WebPDecodeRGBA(out, size, &w, &h);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::vector<unsigned char>(back, back + w * h * 4), rgba);
  WebPFree(back);
  WebPFree(out);
}

TEST(Deps, ImagequantKeepsAFourColourImage) {
  std::vector<unsigned char> rgba(32 * 32 * 4);
  const unsigned char colours[4][4] = {
      {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {0, 0, 0, 0}};
  for (size_t i = 0; i < 32 * 32; ++i) std::memcpy(&rgba[i * 4], colours[i % 4], 4);
  liq_attr* attr = liq_attr_create();
  liq_image* image = liq_image_create_rgba(attr, rgba.data(), 32, 32, 0);
  liq_result* result = nullptr;
  ASSERT_EQ(liq_image_quantize(image, attr, &result), LIQ_OK);
  std::vector<unsigned char> indices(32 * 32);
  ASSERT_EQ(liq_write_remapped_image(result, image, indices.data(), indices.size()), LIQ_OK);
  const liq_palette* palette = liq_get_palette(result);
  EXPECT_EQ(palette->count, 4u);
  for (size_t i = 0; i < 3; ++i) {
    const liq_color c = palette->entries[indices[i]];
    EXPECT_THAT((std::vector<int>{c.r, c.g, c.b, c.a}),
                testing::ElementsAre(colours[i][0], colours[i][1], colours[i][2], colours[i][3]));
  }
  liq_result_destroy(result);
  liq_image_destroy(image);
  liq_attr_destroy(attr);
}

TEST(Deps, SqliteInMemory) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE t(v INTEGER); INSERT INTO t VALUES (3), (4);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  // sqrt() and json_extract() are part of a default build.
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT sqrt(sum(v * v)), json_extract('{\"a\":7}', '$.a') FROM t",
                               -1, &st, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_DOUBLE_EQ(sqlite3_column_double(st, 0), 5.0);
  EXPECT_EQ(sqlite3_column_int(st, 1), 7);
  sqlite3_finalize(st);
  EXPECT_EQ(sqlite3_threadsafe(), 1);
  sqlite3_close(db);
}

TEST(Deps, CurlIsSchannelWithZlib) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(info->ssl_version, nullptr);
  EXPECT_THAT(info->ssl_version, testing::HasSubstr("Schannel"));
  EXPECT_NE(info->features & CURL_VERSION_LIBZ, 0);
  EXPECT_EQ(info->features & CURL_VERSION_IDN, 0);
  std::printf("curl %s\n", curl_version());
}

TEST(Deps, DeflateAdler32) {
  const char text[] = "Wikipedia";
  EXPECT_EQ(libdeflate_adler32(1, text, 9), 0x11E60398u);
}

TEST(Deps, Xxh3) {
  const XXH128_hash_t h = XXH3_128bits("", 0);
  EXPECT_EQ(h.high64, 0x99AA06D3014798D8ull);
  EXPECT_EQ(h.low64, 0x6001C324468D497Full);
}

TEST(Deps, JsonParse) {
  const auto j = nlohmann::json::parse(R"({"zoom":[0,18],"name":"x"})");
  EXPECT_EQ(j.at("zoom").at(1).get<int>(), 18);
  EXPECT_EQ(j.at("name"), "x");
}

size_t Append(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

TEST(Deps, HttplibServerWithHttplibAndCurlClients) {
  httplib::Server server;
  server.Get("/hi", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("hello", "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  httplib::Client client("127.0.0.1", port);
  const auto res = client.Get("/hi");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "hello");

  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  CURL* curl = curl_easy_init();
  std::string body;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/hi";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
  EXPECT_EQ(body, "hello");
  curl_easy_cleanup(curl);
  curl_global_cleanup();

  server.stop();
  serving.join();
}

}  // namespace
EOF

say "building the test program"
cmake -S "$work/src" -B "$work/build" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows/mingw-w64-x86_64.cmake" \
  -DVELTO_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release >"$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log" >&2; die "configuring failed"; }
cmake --build "$work/build" -j 2 >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; die "building failed"; }
grep -i 'warning' "$work/build.log" >&2 || true
exe="$work/build/deps-check.exe"
# No compile line may name the build machine's headers.
if grep -rqE -- '-I/usr/include|-isystem /usr/include( |$)' "$work/build/CMakeFiles"; then
  die "the build machine's /usr/include is on the compile line"
fi

# Only DLLs that every Windows has: the runtimes are linked in.
allowed='^(kernel32|msvcrt|ws2_32|advapi32|crypt32|bcrypt|secur32|shell32|user32|winmm|iphlpapi|ole32|gdi32)\.dll$'
dlls="$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')"
say "imports: $(echo "$dlls" | tr '\n' ' ')"
bad="$(echo "$dlls" | tr '[:upper:]' '[:lower:]' | grep -vE "$allowed" || true)"
[ -z "$bad" ] || die "the program needs DLLs that Windows does not have: $bad"

say "running under Wine"
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine wineboot --init >"$work/wineboot.log" 2>&1 ||
  { cat "$work/wineboot.log" >&2; die "wineboot failed"; }
wine "$exe"
say "ok"
