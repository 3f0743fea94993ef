// velto-slice-bench: times the tiling pipeline on a generated mosaic.
//
//   velto-slice-bench --rows R --cols C --width W --height H [--format png|jpg]
//                     [--compress] [--stop-after rows|downscale|tiles|compress] [--peer]
//                     [--output folder|mbtiles|pmtiles] [--tile png|webp|jpeg]
//                     [--webp-quality Q] [--jpeg-quality Q] [--png-deflate stored|fast|smallest]
//                     [--tile-size 256|512] [--content synthetic|photo]
//
// Generates a deterministic R x C mosaic of W x H images (gradients, discs,
// stripes and noise, opaque; or with --content photo, photo-like terrain
// with parcels, roads and sensor noise, PNG pieces at zlib level 6 that
// compress to about two thirds of raw, as real imagery does: photo_rows.h)
// in a temporary working root, the pieces made two at a time, then runs source
// validation, row sampling, the downscale pyramid and final tile cutting the
// way a cut job does, printing each stage's wall time, the top level's
// megapixels per second and the peak resident memory so far. The last line
// is "total <s> s, <Mpx/s> Mpx/s, peak <MiB> MiB". Generation is not timed;
// it streams rows into the encoders, so its own memory stays small, and the
// kernel's peak counter is reset after it where Linux allows
// (/proc/self/clear_refs), so the peak is the pipeline's. The working root
// is removed at the end.
//
// With --stop-after STAGE the benchmark runs whole cut jobs instead: one
// stopped (StopCutTiles) when STAGE (row sampling, the downscale pyramid,
// final cutting, compression) is half done, printing the stop's latency,
// then the next cut of the map, which resumes, then a full cut of it, and
// last "resumed <s> s = <fraction> of a full cut (<s> s), stop latency
// <ms> ms".
//
// With --peer the benchmark first decodes every piece once on one core
// ("decoding alone <s> s": the floor of a cut of one image, whose decoder
// is one sequential stream), then runs one whole cut job (StartCutTiles: every
// stage, the cache's removal and the preview page, as a user's cut), prints
// the job's stage times, then runs libvips' one-pass pyramid on the same
// mosaic when `vips` is on the PATH (`vips arrayjoin` of the pieces straight
// into dzsave with the google layout and 256-px PNG tiles, uncompressed or,
// with --compress, palette PNGs) and last prints "ratio <ours/peer> (ours
// <s> s, peer <s> s), peak <MiB> MiB, cpu ratio <ours/peer> (ours <s> s,
// peer <s> s)" (the peak is ours; CPU time is user plus system time).
//
// --output, --tile, --webp-quality, --jpeg-quality and --png-deflate choose
// the map's output format and tile encoding (a folder of stored PNG tiles by
// default); any other choice, or --png-deflate given at all, runs one whole
// cut job as --peer does (the peer only with --peer, which always makes PNG
// tiles), printing the size of what it wrote, so the deflate forms compare
// on the same footing.
#include <png.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "imaging/image_decode.h"
#include "imaging/raster.h"
#include "log/log.h"
#include "photo_rows.h"
#include "logic/compress.h"
#include "logic/downscale.h"
#include "logic/final_tiles.h"
#include "logic/progress.h"
#include "logic/row_sampling.h"
#include "logic/start.h"
#include "logic/tile_sink.h"
#include "logic/validate.h"
#include "logic/written_levels.h"
#include "models/cut_step.h"
#include "models/task_config.h"
#include "task/task_store.h"
#include "util/allocator.h"
#include "util/console.h"
#include "util/process.h"
#include "util/result.h"

namespace {

namespace fs = std::filesystem;
using velto::Fail;
using velto::Ok;
using velto::Result;
using velto::Status;
using velto::models::CutStep;
using velto::models::CutStepLabel;
using velto::util::ConsoleLine;

struct Options {
  int64_t rows = 0, cols = 0, width = 0, height = 0;
  std::string format = "png";
  bool compress = false;
  std::optional<CutStep> stopAfter;  // the stage to stop in; none: the cut runs through
  bool peer = false;
  std::string output = "folder";  // folder, mbtiles, pmtiles
  std::string tile = "png";       // png, webp, jpeg
  int64_t webpQuality = 0;        // 0: lossless
  int64_t jpegQuality = 85;
  std::optional<std::string> pngDeflate;  // stored, fast, smallest
  std::optional<int64_t> tileSize;        // 256, 512
  bool photo = false;                     // --content photo
};

const char* kUsage =
    "usage: velto-slice-bench --rows R --cols C --width W --height H [--format png|jpg]\n"
    "                         [--compress] [--stop-after rows|downscale|tiles|compress] [--peer]\n"
    "                         [--output folder|mbtiles|pmtiles] [--tile png|webp|jpeg]\n"
    "                         [--webp-quality Q] [--jpeg-quality Q] [--png-deflate stored|fast|smallest]\n"
    "                         [--tile-size 256|512] [--content synthetic|photo]";

Result<Options> ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string key = argv[i];
    if (key == "--compress") {
      o.compress = true;
      continue;
    }
    if (key == "--peer") {
      o.peer = true;
      continue;
    }
    if (i + 1 >= argc) return Fail("missing value for " + key);
    std::string value = argv[++i];
    if (key == "--stop-after") {
      if (value == "rows") o.stopAfter = CutStep::kRowSampling;
      else if (value == "downscale") o.stopAfter = CutStep::kDownscaling;
      else if (value == "tiles") o.stopAfter = CutStep::kCutting;
      else if (value == "compress") o.stopAfter = CutStep::kCompressing;
      else return Fail("--stop-after takes rows, downscale, tiles or compress");
      continue;
    }
    if (key == "--output") {
      if (value != "folder" && value != "mbtiles" && value != "pmtiles")
        return Fail("--output takes folder, mbtiles or pmtiles");
      o.output = value;
      continue;
    }
    if (key == "--tile") {
      if (value != "png" && value != "webp" && value != "jpeg") return Fail("--tile takes png, webp or jpeg");
      o.tile = value;
      continue;
    }
    if (key == "--webp-quality") {
      char* qEnd = nullptr;
      long long q = std::strtoll(value.c_str(), &qEnd, 10);
      if (qEnd == value.c_str() || *qEnd != '\0' || q < 0 || q > 100)
        return Fail("--webp-quality takes 0 (lossless) to 100");
      o.webpQuality = q;
      continue;
    }
    if (key == "--jpeg-quality") {
      char* qEnd = nullptr;
      long long q = std::strtoll(value.c_str(), &qEnd, 10);
      if (qEnd == value.c_str() || *qEnd != '\0' || q < 1 || q > 100)
        return Fail("--jpeg-quality takes 1 to 100");
      o.jpegQuality = q;
      continue;
    }
    if (key == "--png-deflate") {
      if (value != "stored" && value != "fast" && value != "smallest")
        return Fail("--png-deflate takes stored, fast or smallest");
      o.pngDeflate = value;
      continue;
    }
    if (key == "--tile-size") {
      if (value != "256" && value != "512") return Fail("--tile-size takes 256 or 512");
      o.tileSize = std::stoll(value);
      continue;
    }
    if (key == "--content") {
      if (value != "synthetic" && value != "photo") return Fail("--content takes synthetic or photo");
      o.photo = value == "photo";
      continue;
    }
    if (key == "--format") {
      if (value != "png" && value != "jpg") return Fail("format must be png or jpg");
      o.format = value;
      continue;
    }
    char* end = nullptr;
    long long n = std::strtoll(value.c_str(), &end, 10);
    if (end == value.c_str() || *end != '\0' || n <= 0 || n > 99999)
      return Fail("bad number for " + key + ": " + value);
    if (key == "--rows") o.rows = n;
    else if (key == "--cols") o.cols = n;
    else if (key == "--width") o.width = n;
    else if (key == "--height") o.height = n;
    else return Fail("unknown option " + key);
  }
  if (o.rows == 0 || o.cols == 0 || o.width == 0 || o.height == 0) return Fail(kUsage);
  if (o.stopAfter == CutStep::kCompressing && !o.compress) return Fail("--stop-after compress needs --compress");
  if (o.peer && o.stopAfter) return Fail("--peer and --stop-after are separate runs");
  if (o.peer && o.tile != "png") return Fail("--peer compares PNG tiles only");
  return o;
}

// ---------------------------------------------------------------------------
// Mosaic content: a pure function of the mosaic pixel, so neighbouring
// images continue each other and every run is the same.

using velto::bench::Mix;

uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// One RGB row of the mosaic: y is the mosaic row, x0 the first mosaic column.
// Works a disc cell at a time so the per-pixel work is a few integer ops.
void FillRow(uint8_t* out, int64_t x0, int64_t y, int64_t count, int64_t totalW, int64_t totalH) {
  constexpr int64_t kCell = 613;  // discs on a lattice that is not a tile multiple
  const int64_t cy = y / kCell;
  const int g = static_cast<int>(y * 255 / totalH);
  const uint64_t redScale = (uint64_t{255} << 32) / static_cast<uint64_t>(totalW);
  const uint32_t rowSeed = static_cast<uint32_t>(y) * 0x85EBCA77U;
  int64_t i = 0;
  while (i < count) {
    const int64_t cx = (x0 + i) / kCell;
    const int64_t runEnd = std::min(count, (cx + 1) * kCell - x0);
    const uint32_t cellHash = Mix(static_cast<uint32_t>(cx * 7919 + cy * 104729));
    const int64_t centreX = cx * kCell + kCell / 2 + static_cast<int64_t>(cellHash % 101) - 50;
    const int64_t dy = y - (cy * kCell + kCell / 2 + static_cast<int64_t>((cellHash >> 8) % 101) - 50);
    const int64_t radius = 120 + static_cast<int64_t>((cellHash >> 16) % 160);
    const int64_t reach2 = radius * radius - dy * dy;  // disc where dx^2 < reach2
    const int discR = static_cast<int>(cellHash & 255), discG = static_cast<int>(cellHash >> 24);
    for (; i < runEnd; ++i) {
      const int64_t x = x0 + i;
      int r = static_cast<int>((static_cast<uint64_t>(x) * redScale) >> 32);
      int gg = g;
      int b = static_cast<int>(((x + 2 * y) >> 2) & 511);
      b = b > 255 ? 511 - b : b;  // triangle wave stripes
      const int64_t dx = x - centreX;
      if (dx * dx < reach2) {
        r = (r + discR) / 2;
        gg = (gg + discG) / 2;
        b = 255 - b;
      }
      uint32_t noise = static_cast<uint32_t>(x) * 0x9E3779B1U + rowSeed;
      noise ^= noise >> 15;
      noise *= 0x2C1B3C6DU;
      noise ^= noise >> 12;
      out[i * 3 + 0] = Clamp(r + static_cast<int>(noise & 15) - 8);
      out[i * 3 + 1] = Clamp(gg + static_cast<int>((noise >> 4) & 15) - 8);
      out[i * 3 + 2] = Clamp(b + static_cast<int>((noise >> 8) & 15) - 8);
    }
  }
}

// One row of the chosen content.
using RowFill = void (*)(uint8_t* out, int64_t x0, int64_t y, int64_t count, int64_t totalW,
                         int64_t totalH);

void FillPhoto(uint8_t* out, int64_t x0, int64_t y, int64_t count, int64_t, int64_t) {
  velto::bench::FillPhotoRow(out, x0, y, count);
}

// How a piece is filled and written.
struct Content {
  RowFill fill;
  bool photo;  // zlib level 6 with libpng's adaptive filters, else level 1 with Sub
};

// Streams rows produced by `fill(row, y)` into an image file.
struct PngState {
  std::jmp_buf jump;
  char message[200];
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp text) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", text);
  std::longjmp(state->jump, 1);
}

bool GuardedPngRows(png_structp png, png_infop info, PngState* state, std::FILE* f, int w, int h,
                    uint8_t* row, int64_t x0, int64_t y0, int64_t totalW, int64_t totalH,
                    Content content) {
  if (setjmp(state->jump)) return false;
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (content.photo) {
    png_set_compression_level(png, 6);
  } else {
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  }
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) {
    content.fill(row, x0, y0 + y, w, totalW, totalH);
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  return true;
}

Status WritePng(const std::string& path, int w, int h, int64_t x0, int64_t y0, int64_t totalW,
                int64_t totalH, Content content) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return Fail("cannot create " + path);
  std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
  PngState state{};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, OnPngError, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = info != nullptr &&
            GuardedPngRows(png, info, &state, f, w, h, row.data(), x0, y0, totalW, totalH, content);
  png_destroy_write_struct(&png, info ? &info : nullptr);
  if (std::fclose(f) != 0) ok = false;
  if (!ok) return Fail("png encoding of " + path + " failed: " + state.message);
  return Ok();
}

struct JpegState {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

[[noreturn]] void OnJpegError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegState*>(cinfo->err)->jump, 1);
}

bool GuardedJpegRows(jpeg_compress_struct* c, JpegState* state, std::FILE* f, int w, int h,
                     uint8_t* row, int64_t x0, int64_t y0, int64_t totalW, int64_t totalH,
                     RowFill fill) {
  if (setjmp(state->jump)) return false;
  jpeg_create_compress(c);
  jpeg_stdio_dest(c, f);
  c->image_width = static_cast<JDIMENSION>(w);
  c->image_height = static_cast<JDIMENSION>(h);
  c->input_components = 3;
  c->in_color_space = JCS_RGB;
  jpeg_set_defaults(c);
  jpeg_set_quality(c, 90, TRUE);
  jpeg_start_compress(c, TRUE);
  for (int y = 0; y < h; ++y) {
    fill(row, x0, y0 + y, w, totalW, totalH);
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(c, rows, 1);
  }
  jpeg_finish_compress(c);
  return true;
}

Status WriteJpeg(const std::string& path, int w, int h, int64_t x0, int64_t y0, int64_t totalW,
                 int64_t totalH, RowFill fill) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return Fail("cannot create " + path);
  std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
  jpeg_compress_struct c{};
  JpegState state{};
  c.err = jpeg_std_error(&state.mgr);
  state.mgr.error_exit = OnJpegError;
  bool ok = GuardedJpegRows(&c, &state, f, w, h, row.data(), x0, y0, totalW, totalH, fill);
  jpeg_destroy_compress(&c);
  if (std::fclose(f) != 0) ok = false;
  if (!ok) return Fail("jpeg encoding of " + path + " failed");
  return Ok();
}

// The pieces, two at a time: each is one sequential encoder stream.
Status GenerateMosaic(const Options& o, const std::string& dir) {
  const int64_t totalW = o.cols * o.width, totalH = o.rows * o.height;
  const Content content{o.photo ? FillPhoto : FillRow, o.photo};
  auto piece = [&](int64_t index) -> Status {
    const int64_t r = index / o.cols + 1, c = index % o.cols + 1;
    const std::string path = (fs::path(dir) / (std::to_string(r) + "-" + std::to_string(c) +
                                               "." + o.format))
                                 .string();
    const int64_t x0 = (c - 1) * o.width, y0 = (r - 1) * o.height;
    const int w = static_cast<int>(o.width), h = static_cast<int>(o.height);
    return o.format == "png" ? WritePng(path, w, h, x0, y0, totalW, totalH, content)
                             : WriteJpeg(path, w, h, x0, y0, totalW, totalH, content.fill);
  };
  std::atomic<int64_t> next{0};
  auto worker = [&]() -> Status {
    for (int64_t i; (i = next++) < o.rows * o.cols;) {
      if (Status st = piece(i); !st) return st;
    }
    return Ok();
  };
  auto other = std::async(std::launch::async, worker);
  Status mine = worker();
  Status theirs = other.get();
  return !mine ? mine : theirs;
}

// ---------------------------------------------------------------------------

// Peak resident set in MiB (VmHWM), or -1.
double PeakMiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return -1;
}

bool ResetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

std::string Fixed(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

// Processor seconds (user + system) of the whole process so far.
double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Wall time and processor time since construction.
class Stopwatch {
 public:
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  double CpuSeconds() const { return ::CpuSeconds() - cpu_; }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  double cpu_ = ::CpuSeconds();
};

struct Tally {
  int64_t files = 0;
  uint64_t bytes = 0;
};

Tally CountFiles(const std::string& dir) {
  Tally t;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) {
      ++t.files;
      t.bytes += it->file_size(ec);
    }
  }
  return t;
}

// A figure on standard output, whatever the console lines do.
void Out(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

double Since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The map of the generated mosaic, with the logs and tasks started.
velto::models::TaskConfig BenchSettings(const fs::path& root, const Options& o) {
  velto::log::Init();
  velto::task::Init();
  velto::models::TaskConfig config;
  config.Name = "bench";
  config.StartLng = 117.02331;
  config.StartLat = 25.07682;
  config.OriginalLevel = 18;
  config.SourcePath = (root / "src").string();
  config.OutputPath = (root / "out").string();
  config.CoordinateSystem = "wgs84";
  config.Compress = o.compress;
  config.OutputFormat = o.output;
  config.TileFormat = o.tile;
  config.WebpQuality = o.webpQuality;
  config.JpegQuality = o.jpegQuality;
  config.PngDeflate = o.pngDeflate.value_or(velto::models::kDeflateStored);
  config.TilePixels = o.tileSize.value_or(256);
  return config;
}

// A saved map of the generated mosaic, for whole cut jobs.
Result<velto::models::TaskConfig> NewBenchTask(const fs::path& root, const Options& o) {
  velto::models::TaskConfig config = BenchSettings(root, o);
  fs::create_directories(config.OutputPath);
  auto id = velto::task::Create(config);
  if (!id) return velto::FailWrap("task: ", id.error());
  config.Id = *id;
  if (auto saved = velto::task::Update(config); !saved) return velto::FailWrap("task: ", saved.error());
  // The job's own console lines would drown the figures.
  velto::util::UseStderrForConsole(true);
  return config;
}

// Whole cut jobs on the generated mosaic: one stopped half way through a
// stage, the resumed one, a full one. Returns the process exit code.
int RunStopAndResume(const fs::path& root, const Options& o) {
  namespace logic = velto::logic;
  auto task = NewBenchTask(root, o);
  if (!task) {
    Out(task.error().message());
    return 1;
  }
  const velto::models::TaskConfig& config = *task;
  const auto id = &config.Id;

  const auto started = std::chrono::steady_clock::now();
  auto job = std::async(std::launch::async, [&] { return logic::StartCutTiles(*id); });
  bool there = false;
  while (!there && job.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    auto p = logic::LoadTaskProgressByID(*id);
    there = p && p->Step == *o.stopAfter && p->Total > 0 && p->Done * 2 >= p->Total;
  }
  if (!there) {
    Out("the cut ended before it was half way through " + std::string(CutStepLabel(*o.stopAfter)));
    return 1;
  }
  const auto asked = std::chrono::steady_clock::now();
  (void)logic::StopCutTiles(*id);
  const double latency = Since(asked);
  const double stoppedAfter = std::chrono::duration<double>(asked - started).count();
  Status stopped = job.get();
  Out("stopped in " + std::string(CutStepLabel(*o.stopAfter)) + " after " + Fixed(stoppedAfter, 2) + " s: " +
              (stopped ? std::string("finished first") : stopped.error().message()) +
              ", stop latency " + Fixed(latency * 1000, 0) + " ms");

  auto t = std::chrono::steady_clock::now();
  if (Status resumed = logic::StartCutTiles(*id); !resumed) {
    Out("resumed cut failed: " + resumed.error().message());
    return 1;
  }
  const double resumedSeconds = Since(t);
  Out("resumed cut     " + Fixed(resumedSeconds, 2) + " s");

  t = std::chrono::steady_clock::now();
  if (Status full = logic::StartCutTiles(*id); !full) {
    Out("full cut failed: " + full.error().message());
    return 1;
  }
  const double fullSeconds = Since(t);
  Out("full cut        " + Fixed(fullSeconds, 2) + " s");
  Out("resumed " + Fixed(resumedSeconds, 2) + " s = " +
              Fixed(resumedSeconds / fullSeconds, 2) + " of a full cut (" +
              Fixed(fullSeconds, 2) + " s), stop latency " + Fixed(latency * 1000, 0) + " ms");
  velto::log::CloseTaskLogger(config.Id);
  return 0;
}

// The first executable `name` in an absolute folder of PATH, or "".
std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string rest = path != nullptr ? path : "";
  for (size_t at = 0; at <= rest.size();) {
    const size_t sep = std::min(rest.find(':', at), rest.size());
    const fs::path dir = rest.substr(at, sep - at);
    if (dir.is_absolute() && ::access((dir / name).c_str(), X_OK) == 0) return (dir / name).string();
    at = sep + 1;
  }
  return "";
}

// Decodes every piece once, one after another, in bands of 256 rows: what
// reading the mosaic costs a core, the floor of a cut of one image.
velto::Result<double> DecodeAlone(const fs::path& root, const Options& o) {
  Stopwatch watch;
  for (int64_t r = 1; r <= o.rows; ++r) {
    for (int64_t c = 1; c <= o.cols; ++c) {
      const fs::path piece = root / "src" / (std::to_string(r) + "-" + std::to_string(c) + "." + o.format);
      auto decoder = velto::imaging::BandDecoder::OpenFile(piece.string());
      if (!decoder) return Fail(decoder.error());
      auto band = velto::imaging::Raster::Create(decoder->width(), std::min(256, decoder->height()));
      if (!band) return Fail(band.error());
      while (decoder->rows_left() > 0) {
        const int rows = std::min(band->height(), decoder->rows_left());
        if (auto read = decoder->ReadRows(band->Sub(0, 0, band->width(), rows)); !read)
          return Fail(read.error());
      }
    }
  }
  return watch.Seconds();
}

// A whole cut job, then libvips on the same mosaic; returns the process
// exit code.
int RunAgainstPeer(const fs::path& root, const Options& o) {
  namespace logic = velto::logic;
  if (o.peer) {
    // The pieces were just written: they are in the page cache for this
    // pass, the cut and the peer alike.
    auto decoding = DecodeAlone(root, o);
    if (!decoding) {
      Out("decoding failed: " + decoding.error().message());
      return 1;
    }
    Out("decoding alone " + Fixed(*decoding, 2) + " s (the pieces one after another on one core)");
  }
  auto task = NewBenchTask(root, o);
  if (!task) {
    Out(task.error().message());
    return 1;
  }
  const velto::models::TaskConfig& config = *task;
  Stopwatch ours;
  if (Status cut = logic::StartCutTiles(config.Id); !cut) {
    Out("cut failed: " + cut.error().message());
    return 1;
  }
  const double oursSeconds = ours.Seconds();
  const double oursCpu = ours.CpuSeconds();
  const double peak = PeakMiB();
  // The job's own account of its stages.
  if (auto lines = logic::LoadTaskLogLinesByID(config.Id)) {
    for (const std::string& line : *lines)
      if (line.find("完成；耗时：") != std::string::npos && line.size() > 20) Out("  " + line.substr(20));
  }
  std::string made;
  if (auto record = logic::LoadTaskProgressByID(config.Id); record && record->Summary) {
    const auto& s = *record->Summary;
    made = std::to_string(s.Tiles) + " tiles, " +
           Fixed(static_cast<double>(s.Bytes) / (1 << 20), 1) + " MiB of tiles";
    if (!s.Archive.empty())
      made += ", " + fs::path(s.Archive).filename().string() + " " +
              Fixed(static_cast<double>(s.ArchiveBytes) / (1 << 20), 1) + " MiB";
  }
  Out("ours (velto Slice cut job, " + o.output + ", " + o.tile +
      (o.tile == "webp"   ? (o.webpQuality == 0 ? " lossless" : " q" + std::to_string(o.webpQuality))
       : o.tile == "jpeg" ? " q" + std::to_string(o.jpegQuality)
                          : " " + o.pngDeflate.value_or("stored") + (o.compress ? " compressed" : "")) +
      (o.tileSize ? " " + std::to_string(*o.tileSize) + " px" : "") +
      ") " + Fixed(oursSeconds, 2) + " s, cpu " + Fixed(oursCpu, 2) + " s, " + made + ", peak " +
      Fixed(peak, 0) + " MiB");
  velto::log::CloseTaskLogger(config.Id);
  if (!o.peer) return 0;

  const std::string vips = OnPath("vips");
  if (vips.empty()) {
    Out("no peer: vips is not on the PATH; ours " + Fixed(oursSeconds, 2) + " s, peak " +
        Fixed(peak, 0) + " MiB");
    return 0;
  }
  std::string pieces;
  for (int64_t r = 1; r <= o.rows; ++r)
    for (int64_t c = 1; c <= o.cols; ++c)
      pieces += (pieces.empty() ? "" : " ") +
                (root / "src" / (std::to_string(r) + "-" + std::to_string(c) + "." + o.format)).string();
  const std::string suffix =
      o.compress ? ".png[palette,Q=75,effort=1,dither=0]" : ".png[compression=0]";
  const std::string target = (root / "peer.dz").string() +
                             "[container=fs,layout=google,tile-size=256,suffix=" + suffix + "]";
  Stopwatch peer;
  auto run = velto::util::RunProcess(
      vips, {"arrayjoin", pieces, target, "--across", std::to_string(o.cols)});
  const double peerSeconds = peer.Seconds();
  if (!run || !run->Succeeded()) {
    Out("peer failed: " + (run ? run->StatusText() + ": " + run->Output : run.error().message()));
    return 1;
  }
  rusage children{};
  ::getrusage(RUSAGE_CHILDREN, &children);
  const double peerCpu =
      static_cast<double>(children.ru_utime.tv_sec + children.ru_stime.tv_sec) +
      static_cast<double>(children.ru_utime.tv_usec + children.ru_stime.tv_usec) / 1e6;
  const Tally peerTiles = CountFiles((root / "peer").string());
  Out("peer (libvips arrayjoin into dzsave, google layout) " + Fixed(peerSeconds, 2) + " s, cpu " +
      Fixed(peerCpu, 2) + " s, " + std::to_string(peerTiles.files) + " tiles, " +
      Fixed(static_cast<double>(peerTiles.bytes) / (1 << 20), 0) + " MiB, peak " +
      Fixed(static_cast<double>(children.ru_maxrss) / 1024.0, 0) + " MiB");
  Out("ratio " + Fixed(oursSeconds / peerSeconds, 2) + " (ours " + Fixed(oursSeconds, 2) +
      " s, peer " + Fixed(peerSeconds, 2) + " s), peak " + Fixed(peak, 0) + " MiB, cpu ratio " +
      Fixed(oursCpu / peerCpu, 2) + " (ours " + Fixed(oursCpu, 2) + " s, peer " + Fixed(peerCpu, 2) +
      " s)");
  return 0;
}

// The pipeline on the generated mosaic; returns the process exit code.
int RunPipeline(const fs::path& root, const Options& o, double megapixels) {
  namespace logic = velto::logic;
  velto::models::TaskConfig config = BenchSettings(root, o);
  auto id = velto::task::Create(config);
  if (!id) {
    ConsoleLine("task: " + id.error().message());
    return 1;
  }
  config.Id = *id;
  logic::CutPlan plan;
  plan.SourceDir = config.SourcePath;
  plan.OutputDir = config.OutputPath;
  plan.CacheDir = (root / "cache").string();
  fs::create_directories(plan.CacheDir);
  const auto sink = logic::MakeFolderSink(plan.OutputDir, plan.TileExt, false);
  const logic::StageContext ctx{.settings = config, .plan = plan, .tiles = sink.get()};

  double total = 0;
  struct Lap {
    double seconds, cpu;
  };
  auto lap = [](const Stopwatch& watch) { return Lap{watch.Seconds(), watch.CpuSeconds()}; };
  auto report = [&](const std::string& stage, Lap t, const std::string& extra) {
    total += t.seconds;
    ConsoleLine(stage + std::string(16 - std::min<size_t>(stage.size(), 15), ' ') +
                Fixed(t.seconds, 2) + " s  " + Fixed(megapixels / t.seconds, 1) + " Mpx/s  cpu " +
                Fixed(t.cpu, 2) + " s  peak " + Fixed(PeakMiB(), 0) + " MiB" + extra);
  };
  auto failed = [&](const std::string& stage, const velto::Error& e) {
    ConsoleLine(stage + " failed: " + e.message());
    return 1;
  };

  Stopwatch validate;
  auto grid = logic::ValidateInputImages(ctx);
  if (!grid) return failed("validation", grid.error());
  plan.Grid = std::move(*grid);
  // The levels the map writes, as a cut job plans them before sampling.
  auto layout = logic::LayOutPreTiles(plan.Grid, plan.PreTileSize, config.OriginalLevel);
  if (!layout) return failed("validation", layout.error());
  auto written = logic::WrittenLevelsOf(config, layout->MinLevel);
  if (!written) return failed("validation", written.error());
  plan.Written = std::move(*written);
  plan.MinLevel = logic::LowestPreTileLevel(config, plan.Written);
  report("validation", lap(validate), "");

  Stopwatch sampling;
  auto top = logic::PreprocessSourceImage(ctx);
  if (!top) return failed("row sampling", top.error());
  plan.Levels[top->Info.Level] = top->Info;
  plan.Levels.insert(top->Built.begin(), top->Built.end());
  plan.CutWhileSampling = top->TopCut;
  plan.AllWidth = top->Info.AllWidth;
  plan.AllHeight = top->Info.AllHeight;
  report("row sampling", lap(sampling),
         "  (" + std::to_string(top->Info.MaxCol) + " x " + std::to_string(top->Info.MaxRow) +
             " pre-tiles)");

  Stopwatch downscale;
  auto levels = logic::DownscalePreTiles(ctx);
  if (!levels) return failed("downscale", levels.error());
  plan.Levels = std::move(*levels);
  report("downscale", lap(downscale),
         "  (levels " + std::to_string(plan.MinLevel) + ".." +
             std::to_string(config.OriginalLevel) + ")");

  Stopwatch cutting;
  if (auto st = logic::CutFinalTiles(ctx); !st) return failed("final cutting", st.error());
  const Lap cut = lap(cutting);
  const Tally tiles = CountFiles(config.OutputPath);
  report("final cutting", cut,
         "  (" + std::to_string(tiles.files) + " tiles, " +
             Fixed(static_cast<double>(tiles.bytes) / (1 << 20), 0) + " MiB)");

  if (o.compress) {
    Stopwatch stock;
    auto counted = logic::CountCompressedTiles(ctx, sink->Record());
    if (!counted) return failed("compression", counted.error());
    report("compression", lap(stock), "  (" + std::to_string(*counted) + " tiles taken stock of)");
  }

  ConsoleLine("total " + Fixed(total, 2) + " s, " + Fixed(megapixels / total, 1) + " Mpx/s, peak " +
              Fixed(PeakMiB(), 0) + " MiB");
  velto::log::CloseTaskLogger(config.Id);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  velto::util::TuneAllocatorForCuts();
  auto options = ParseOptions(argc, argv);
  if (!options) {
    ConsoleLine(options.error().message());
    return 2;
  }
  const Options& o = *options;

  std::string pattern = (fs::temp_directory_path() / "velto-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    ConsoleLine("cannot create a temporary folder");
    return 1;
  }
  const fs::path root = pattern;
  // Before anything resolves the working root.
  ::setenv("VELTO_SLICE_HOME", root.c_str(), 1);

  const int64_t totalW = o.cols * o.width, totalH = o.rows * o.height;
  const double megapixels = static_cast<double>(totalW) * static_cast<double>(totalH) / 1e6;
  ConsoleLine("mosaic " + std::to_string(o.rows) + " x " + std::to_string(o.cols) + " of " +
              std::to_string(o.width) + " x " + std::to_string(o.height) + " " + o.format +
              (o.photo ? " photo-like" : "") + " = " +
              std::to_string(totalW) + " x " + std::to_string(totalH) + " px (" +
              Fixed(megapixels, 1) + " Mpx) in " + root.string());

  int code = 1;
  fs::create_directories(root / "src");
  Stopwatch generation;
  if (auto st = GenerateMosaic(o, (root / "src").string()); !st) {
    ConsoleLine("generation failed: " + st.error().message());
  } else {
    const Tally src = CountFiles((root / "src").string());
    ConsoleLine("generation      " + Fixed(generation.Seconds(), 2) + " s (not counted), " +
                Fixed(static_cast<double>(src.bytes) / (1 << 20), 0) + " MiB of source, peak " +
                Fixed(PeakMiB(), 0) + " MiB" +
                (ResetPeak() ? " (peak counter reset)" : " (peak counter kept)"));
    const bool wholeJob = o.peer || o.output != "folder" || o.tile != "png" || o.pngDeflate || o.tileSize;
    code = wholeJob              ? RunAgainstPeer(root, o)
           : !o.stopAfter        ? RunPipeline(root, o, megapixels)
                                 : RunStopAndResume(root, o);
  }

  velto::log::Shutdown();
  std::error_code ec;
  fs::remove_all(root, ec);
  if (ec) ConsoleLine("could not remove " + root.string() + ": " + ec.message());
  return code;
}
