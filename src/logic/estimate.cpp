#include "logic/estimate.h"

#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "imaging/image_decode.h"
#include "imaging/raster.h"
#include "logic/calculate.h"
#include "logic/final_tiles.h"
#include "logic/level_coverage.h"
#include "logic/pyramid_builder.h"
#include "logic/row_sampling.h"
#include "logic/stage_context.h"
#include "logic/thread_budget.h"
#include "logic/tile_encoding.h"
#include "logic/validate.h"
#include "logic/written_levels.h"
#include "util/worker_pool.h"

namespace velto::logic {
namespace {

using Clock = std::chrono::steady_clock;

// Side of a sample window at the top level, and how many are taken.
constexpr int kWindowSide = 512;
// Where the windows are centred, as fractions of the mosaic's width and
// height: the middle, the four quarters' middles, and two more.
constexpr std::pair<double, double> kWindowSpots[] = {
    {0.5, 0.5}, {0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}, {0.5, 0.1}, {0.1, 0.5}};
// Rows of a piece decoded to reach a window are at most this many pixels:
// a window deep in a tall piece moves up instead.
constexpr int64_t kDecodeBudgetPx = 4'000'000;
// The smallest side a window is halved to; deeper levels put their sample
// tiles together from such patches of several windows.
constexpr int kSmallestPatch = 16;
// Sample tiles encoded per level: opaque ones, and edge tiles (one per
// kind of alpha, the commonest kinds first).
constexpr size_t kOpaqueSamples = 12;
constexpr size_t kEdgeSamples = 6;
// Slow encodings (quantised PNG, WebP) stop sampling a level once its
// encodes took this long, after at least the first few.
constexpr double kLevelEncodeBudgetSeconds = 0.12;
constexpr size_t kFewestOpaqueSamples = 3;
constexpr size_t kFewestEdgeSamples = 2;
// Writing a pre-tile to the cache and reading it back costs about this many
// times copying and checksumming its pixels in memory.
constexpr double kCacheIoFactor = 3.0;
// Storing a tile beyond its bytes: a file made in a folder or a record of
// the archive's part store.
constexpr double kTileStoreSeconds = 40e-6;
constexpr double kStoreBytesPerSecond = 1.0e9;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// The levels the cut writes, highest first, each with its tile side and
// the pre-tile level it is cut from. The one place the estimate learns
// them from.
Result<std::vector<PreparedLevel>> LevelsWritten(const StageContext& ctx) {
  std::vector<PreparedLevel> out;
  for (auto it = ctx.plan.Written.rbegin(); it != ctx.plan.Written.rend(); ++it) {
    auto prepared = PrepareFinalLevel(ctx, it->Level);
    if (!prepared) return Fail(prepared.error());
    out.push_back(std::move(*prepared));
  }
  return out;
}

// A sample window: the top-level pixels [X, X + Side) x [Y, Y + Side) of
// the mosaic, inside one piece, at (LocalX, LocalY) of it.
struct Window {
  const ImagePlacement* Piece = nullptr;
  int64_t LocalX = 0, LocalY = 0;
  int Side = 0;
  // Halved once per level below the top: Halves[d] is d levels down.
  std::vector<imaging::Raster> Halves;
};

int FloorPowerOfTwo(int64_t v) {
  int p = 1;
  while (int64_t{p} * 2 <= v && p < (1 << 30)) p *= 2;
  return p;
}

std::vector<Window> PlaceWindows(const PreTileLayout& layout, int64_t preTileSize) {
  std::vector<Window> out;
  const int64_t w = layout.Top.AllWidth, h = layout.Top.AllHeight;
  for (auto [fx, fy] : kWindowSpots) {
    const auto x = static_cast<int64_t>(fx * static_cast<double>(w));
    const auto y = static_cast<int64_t>(fy * static_cast<double>(h));
    const ImagePlacement* piece = nullptr;
    for (const ImagePlacement& p : layout.Images) {
      const int64_t px = (p.StartCol - 1) * preTileSize, py = (p.StartRow - 1) * preTileSize;
      if (x >= px && x < px + p.Image.Width && y >= py && y < py + p.Image.Height) piece = &p;
    }
    if (piece == nullptr) continue;
    const int64_t iw = piece->Image.Width, ih = piece->Image.Height;
    const int side = FloorPowerOfTwo(std::min<int64_t>({kWindowSide, iw, ih}));
    if (side < kSmallestPatch) continue;
    const int64_t px = (piece->StartCol - 1) * preTileSize, py = (piece->StartRow - 1) * preTileSize;
    Window win;
    win.Piece = piece;
    win.Side = side;
    win.LocalX = std::clamp<int64_t>(x - px - side / 2, 0, iw - side);
    win.LocalY = std::clamp<int64_t>(y - py - side / 2, 0, ih - side);
    const int64_t rowsAllowed = std::max<int64_t>(kDecodeBudgetPx / iw, side);
    win.LocalY = std::min(win.LocalY, rowsAllowed - side);
    const bool seen = std::any_of(out.begin(), out.end(), [&](const Window& o) {
      return o.Piece == win.Piece && o.LocalX == win.LocalX && o.LocalY == win.LocalY;
    });
    if (!seen) out.push_back(std::move(win));
  }
  return out;
}

// What the sample measured of this machine, in seconds per pixel.
struct Rates {
  double DecodePng = 0, DecodeJpeg = 0;  // per pixel of a piece decoded
  double Halve = 0;                      // per pixel of the level above
  double Copy = 0;                       // per pixel copied and checksummed
};

// Decodes the rows of each piece down to its lowest window and copies the
// windows out; fills the decode rates.
Status DecodeWindows(std::vector<Window>& windows, Rates& rates) {
  std::map<const ImagePlacement*, std::vector<Window*>> byPiece;
  for (Window& w : windows) byPiece[w.Piece].push_back(&w);
  std::vector<std::pair<const ImagePlacement*, std::vector<Window*>>> jobs(byPiece.begin(),
                                                                             byPiece.end());
  std::mutex mu;
  double pngPx = 0, pngSec = 0, jpegPx = 0, jpegSec = 0;
  util::FirstError failure;
  util::ParallelFor(jobs.size(), util::LogicalProcessors(), [&](size_t i) {
    const auto& [piece, wins] = jobs[i];
    const auto start = Clock::now();
    auto decoder = imaging::BandDecoder::OpenFile(piece->Image.Path);
    if (!decoder) return failure.Offer(Error::Wrap("解码图片失败: " + piece->Image.Path + ", 错误: ", decoder.error()));
    int64_t rowsNeeded = 0;
    for (Window* w : wins) {
      rowsNeeded = std::max(rowsNeeded, w->LocalY + w->Side);
      auto made = imaging::Raster::Create(w->Side, w->Side);
      if (!made) return failure.Offer(made.error());
      w->Halves.push_back(std::move(*made));
    }
    rowsNeeded = std::min<int64_t>(rowsNeeded, decoder->height());
    int64_t row = 0;
    while (row < rowsNeeded) {
      auto band = decoder->ReadBand(static_cast<int>(std::min<int64_t>(256, rowsNeeded - row)));
      if (!band) return failure.Offer(Error::Wrap("解码图片失败: " + piece->Image.Path + ", 错误: ", band.error()));
      for (Window* w : wins) {
        imaging::DrawSrc(w->Halves[0].view(), static_cast<int>(-w->LocalX),
                         static_cast<int>(row - w->LocalY), band->view());
      }
      row += band->height();
    }
    const double px = static_cast<double>(row) * static_cast<double>(decoder->width());
    const double sec = Seconds(start);
    std::lock_guard lock(mu);
    if (decoder->format() == imaging::ImageFormat::kJpeg) {
      jpegPx += px;
      jpegSec += sec;
    } else {
      pngPx += px;
      pngSec += sec;
    }
  });
  if (auto error = failure.Take()) return Fail(std::move(*error));
  rates.DecodePng = pngPx > 0 ? pngSec / pngPx : 0;
  rates.DecodeJpeg = jpegPx > 0 ? jpegSec / jpegPx : 0;
  if (rates.DecodePng == 0) rates.DecodePng = rates.DecodeJpeg;
  if (rates.DecodeJpeg == 0) rates.DecodeJpeg = rates.DecodePng;
  return Ok();
}

// Halves every window down to `depth` levels below the top (or to the
// smallest patch) and measures the halving and the cache's copying.
Status HalveWindows(std::vector<Window>& windows, int64_t depth, Rates& rates) {
  double px = 0, sec = 0;
  for (Window& w : windows) {
    for (int64_t d = 1; d <= depth; ++d) {
      const imaging::Raster& above = w.Halves.back();
      if (above.width() / 2 < kSmallestPatch) break;
      const auto start = Clock::now();
      auto half = ResizeImage(above.view(), above.width() / 2, above.height() / 2);
      if (!half) return Fail(half.error());
      sec += Seconds(start);
      px += static_cast<double>(above.width()) * above.height();
      w.Halves.push_back(std::move(*half));
    }
  }
  rates.Halve = px > 0 ? sec / px : 0;
  // The cache: every pre-tile is written once and read back, checksummed
  // both ways.
  double copied = 0;
  const auto start = Clock::now();
  for (const Window& w : windows) {
    const imaging::Raster& top = w.Halves.front();
    const size_t bytes = static_cast<size_t>(top.stride()) * top.height();
    std::string copy(bytes, '\0');
    std::memcpy(copy.data(), top.pixels(), bytes);
    volatile uint32_t sum = libdeflate_adler32(1, copy.data(), bytes);
    (void)sum;
    copied += static_cast<double>(top.width()) * top.height();
  }
  rates.Copy = copied > 0 ? Seconds(start) / copied : 0;
  return Ok();
}

// Up to `count` opaque sample tiles of `side` px for a level `depth` below
// the top: cut from the windows' halves of that depth, or put together
// from their patches when those are smaller than a tile.
Result<std::vector<imaging::Raster>> SampleTiles(const std::vector<Window>& windows, int64_t depth,
                                                 int side, size_t count) {
  std::vector<imaging::Raster> out;
  std::vector<const imaging::Raster*> sources;
  for (const Window& w : windows) {
    sources.push_back(&w.Halves[static_cast<size_t>(std::min<int64_t>(depth, static_cast<int64_t>(w.Halves.size()) - 1))]);
  }
  if (sources.empty()) return out;
  // Whole tiles, taken from the windows in turn.
  for (size_t round = 0; out.size() < count; ++round) {
    bool any = false;
    for (const imaging::Raster* s : sources) {
      const size_t across = static_cast<size_t>(s->width() / side);
      const size_t tiles = across * static_cast<size_t>(s->height() / side);
      if (round >= tiles || out.size() >= count) continue;
      any = true;
      const int x = static_cast<int>(round % across) * side, y = static_cast<int>(round / across) * side;
      auto tile = imaging::Raster::Clone(s->Sub(x, y, x + side, y + side));
      if (!tile) return Fail(tile.error());
      out.push_back(std::move(*tile));
    }
    if (!any) break;
  }
  if (!out.empty()) return out;
  // Patches of several windows side by side.
  size_t next = 0;
  for (size_t n = 0; n < std::min<size_t>(count, sources.size()); ++n) {
    auto tile = imaging::Raster::Create(side, side);
    if (!tile) return Fail(tile.error());
    for (int y = 0; y < side;) {
      int rowHeight = side;
      for (int x = 0; x < side;) {
        const imaging::Raster& s = *sources[next++ % sources.size()];
        imaging::DrawSrc(tile->view(), x, y, s.view());
        x += std::max(s.width(), 1);
        rowHeight = std::min(rowHeight, std::max(s.height(), 1));
      }
      y += rowHeight;
    }
    out.push_back(std::move(*tile));
  }
  return out;
}

struct Encoded {
  double Bytes = 0;
  double Seconds = 0;
};

// Encodes `tile` the map's way; a fully transparent one has no bytes.
Result<Encoded> Encode(const TileEncoding& encoding, imaging::Raster tile) {
  const auto start = Clock::now();
  auto encoded = EncodeTile(encoding, tile.view());
  if (!encoded) return Fail(encoded.error());
  return Encoded{encoded->has_value() ? static_cast<double>((*encoded)->Bytes.size()) : 0.0,
                 Seconds(start)};
}

// The tiles of one level by their alpha: how many are opaque, and each
// kind of partly visible edge tile with how many there are.
struct EdgeKind {
  std::vector<uint8_t> Mask;
  int64_t Count = 0;
  int64_t Visible = 0;  // pixels with alpha above 0
};
struct LevelTiles {
  int64_t Opaque = 0;
  std::vector<EdgeKind> Edges;  // commonest first
};

LevelTiles ClassifyTiles(const LevelTileRange& range, const LevelCoverage& coverage) {
  LevelTiles out;
  const int64_t t = range.Layout.TileSize;
  // Kinds by a hash of their mask, the masks compared on a match.
  std::unordered_multimap<size_t, size_t> kinds;
  std::vector<uint8_t> mask;
  for (int64_t i = range.RowLo; i < range.RowHi; ++i) {
    for (int64_t j = range.ColLo; j < range.ColHi; ++j) {
      const int64_t x = j * t - range.Layout.OffsetX, y = i * t - range.Layout.OffsetY;
      if (coverage.InOpaqueInterior(x, y, t)) {
        ++out.Opaque;
        continue;
      }
      coverage.Mask(x, y, t, mask);
      const size_t hash = std::hash<std::string_view>{}(
          std::string_view(reinterpret_cast<const char*>(mask.data()), mask.size()));
      auto [lo, hi] = kinds.equal_range(hash);
      auto same = std::find_if(lo, hi, [&](const auto& k) { return out.Edges[k.second].Mask == mask; });
      if (same != hi) {
        ++out.Edges[same->second].Count;
        continue;
      }
      EdgeKind kind{mask, 1, 0};
      for (uint8_t a : mask) kind.Visible += a != 0;
      kinds.emplace(hash, out.Edges.size());
      out.Edges.push_back(std::move(kind));
    }
  }
  // Fully opaque and wholly transparent kinds are not edges.
  std::vector<EdgeKind> edges;
  for (EdgeKind& e : out.Edges) {
    if (e.Visible == 0) continue;
    if (std::all_of(e.Mask.begin(), e.Mask.end(), [](uint8_t a) { return a == 255; })) {
      out.Opaque += e.Count;
      continue;
    }
    edges.push_back(std::move(e));
  }
  std::stable_sort(edges.begin(), edges.end(),
                   [](const EdgeKind& a, const EdgeKind& b) { return a.Count > b.Count; });
  out.Edges = std::move(edges);
  return out;
}

// `tile` with the alpha of `mask`; colour under alpha 0 cleared.
void ApplyMask(imaging::Raster& tile, const std::vector<uint8_t>& mask) {
  uint8_t* px = tile.pixels();
  for (size_t i = 0; i < mask.size(); ++i) {
    px[i * 4 + 3] = mask[i];
    if (mask[i] == 0) px[i * 4 + 0] = px[i * 4 + 1] = px[i * 4 + 2] = 0;
  }
}

double PixelsOf(const models::PreTilesInfo& grid, int64_t preTileSize) {
  return static_cast<double>(grid.MaxRow) * static_cast<double>(grid.MaxCol) *
         static_cast<double>(preTileSize) * static_cast<double>(preTileSize);
}

}  // namespace

Result<models::CutEstimate> EstimateCut(const models::TaskConfig& settings) {
  auto grid = MeasureSourceGrid(settings.SourcePath);
  if (!grid) return Fail(grid.error());
  CutPlan plan;
  plan.Grid = std::move(*grid);
  auto layout = LayOutPreTiles(plan.Grid, plan.PreTileSize, settings.OriginalLevel);
  if (!layout) return Fail(layout.error());
  plan.AllWidth = layout->Top.AllWidth;
  plan.AllHeight = layout->Top.AllHeight;
  // The levels the cut would write, and the pre-tile levels they need.
  auto written = WrittenLevelsOf(settings, layout->MinLevel);
  if (!written) return Fail(written.error());
  plan.Written = std::move(*written);
  plan.MinLevel = LowestPreTileLevel(settings, plan.Written);
  const int64_t p = plan.PreTileSize;

  try {
    auto coverage = CoverageOfLevels(layout->Top, p, plan.MinLevel);
    if (!coverage) return Fail(coverage.error());
    for (const auto& [z, level] : *coverage) plan.Levels[z] = level.Grid();
    plan.Levels[layout->Top.Level] = layout->Top;
    const StageContext ctx{.settings = settings, .plan = plan};
    auto levels = LevelsWritten(ctx);
    if (!levels) return Fail(levels.error());

    // The sample.
    Rates rates;
    std::vector<Window> windows = PlaceWindows(*layout, p);
    if (auto st = DecodeWindows(windows, rates); !st) return Fail(st.error());
    if (auto st = HalveWindows(windows, settings.OriginalLevel - plan.MinLevel, rates); !st)
      return Fail(st.error());

    const TileEncoding encoding = TileEncoding::Of(settings);
    const double cores = static_cast<double>(util::LogicalProcessors());
    const double cutThreads = std::min(cores, static_cast<double>(FinalCuttingThreads()));
    const double cacheIo = rates.Copy * kCacheIoFactor;

    models::CutEstimate out;
    for (const PreparedLevel& level : *levels) {
      const int64_t z = level.Info.Level, s = level.Info.PreImageLevel;
      auto range = TileRangeOf(ctx, level);
      if (!range) return Fail(range.error());
      const LevelTiles tiles = ClassifyTiles(*range, coverage->at(s));
      const int side = static_cast<int>(level.TileSize);

      // Opaque tiles: the mean of the sample's.
      auto samples = SampleTiles(windows, settings.OriginalLevel - s, side, kOpaqueSamples);
      if (!samples) return Fail(samples.error());
      Encoded opaque;
      double spent = 0;
      size_t encoded = 0;
      for (const imaging::Raster& tile : *samples) {
        if (encoded >= kFewestOpaqueSamples && spent > kLevelEncodeBudgetSeconds / 2) break;
        auto clone = imaging::Raster::Clone(tile.view());
        if (!clone) return Fail(clone.error());
        auto e = Encode(encoding, std::move(*clone));
        if (!e) return Fail(e.error());
        opaque.Bytes += e->Bytes;
        opaque.Seconds += e->Seconds;
        spent += e->Seconds;
        ++encoded;
        ++out.SampleTiles;
      }
      if (encoded > 0) {
        opaque.Bytes /= static_cast<double>(encoded);
        opaque.Seconds /= static_cast<double>(encoded);
      }
      double bytes = opaque.Bytes * static_cast<double>(tiles.Opaque);
      double encodeSeconds = opaque.Seconds * static_cast<double>(tiles.Opaque);
      int64_t count = tiles.Opaque;

      // Edge tiles: the commonest kinds encoded with their own alpha, the
      // rest by the bytes per visible pixel of those.
      double edgeBytes = 0, edgeSeconds = 0, edgeVisible = 0;
      for (size_t k = 0; k < tiles.Edges.size(); ++k) {
        const EdgeKind& kind = tiles.Edges[k];
        count += kind.Count;
        const bool sample = k < kFewestEdgeSamples || (k < kEdgeSamples && spent < kLevelEncodeBudgetSeconds);
        if (sample && !samples->empty()) {
          auto clone = imaging::Raster::Clone((*samples)[k % samples->size()].view());
          if (!clone) return Fail(clone.error());
          ApplyMask(*clone, kind.Mask);
          auto e = Encode(encoding, std::move(*clone));
          if (!e) return Fail(e.error());
          ++out.SampleTiles;
          spent += e->Seconds;
          bytes += e->Bytes * static_cast<double>(kind.Count);
          encodeSeconds += e->Seconds * static_cast<double>(kind.Count);
          edgeBytes += e->Bytes;
          edgeSeconds += e->Seconds;
          edgeVisible += static_cast<double>(kind.Visible);
        } else if (edgeVisible > 0) {
          const double share = static_cast<double>(kind.Visible) / edgeVisible;
          bytes += edgeBytes * share * static_cast<double>(kind.Count);
          encodeSeconds += edgeSeconds * share * static_cast<double>(kind.Count);
        }
      }

      // The level's own work: its pre-tiles (the top level's decoded from
      // the pieces, the others halved from the level above), read back for
      // cutting, and its tiles encoded and stored.
      const models::PreTilesInfo& own = plan.Levels.at(z);
      double prepare = 0;
      if (z == settings.OriginalLevel) {
        double decode = 0;
        for (const ImagePlacement& piece : layout->Images) {
          const bool jpeg = piece.Image.Name.ends_with(".jpg");
          decode += static_cast<double>(piece.Image.Width) * static_cast<double>(piece.Image.Height) *
                    (jpeg ? rates.DecodeJpeg : rates.DecodePng);
        }
        const double threads = std::min(cores, static_cast<double>(layout->Images.size()));
        prepare = (decode + PixelsOf(own, p) * cacheIo) / std::max(threads, 1.0);
      } else if (auto above = plan.Levels.find(z + 1); above != plan.Levels.end()) {
        prepare = (PixelsOf(above->second, p) * (rates.Halve + cacheIo) + PixelsOf(own, p) * cacheIo) / cores;
      }
      const double read = PixelsOf(plan.Levels.at(s), p) * cacheIo * 9.0 / 8.0;
      const double store = static_cast<double>(count) * kTileStoreSeconds + bytes / kStoreBytesPerSecond;
      const double cut = (encodeSeconds + read + store) / cutThreads;

      models::LevelEstimate row{.Level = z,
                                .TileSize = level.TileSize,
                                .Tiles = count,
                                .Bytes = static_cast<int64_t>(bytes + 0.5),
                                .Seconds = prepare + cut};
      out.Tiles += row.Tiles;
      out.Bytes += row.Bytes;
      out.Seconds += row.Seconds;
      out.Levels.push_back(row);
    }
    return out;
  } catch (const std::bad_alloc&) {
    return Fail("估算内存不足");
  }
}

}  // namespace velto::logic
