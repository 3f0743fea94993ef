// The archive sink (tile_sink.h): a part store in the map's cache, turned
// into an MBTiles or PMTiles file at commit.
//
// The store is two files. tiles.data holds the tiles' bytes, appended.
// tiles.index holds one 40-byte record per tile stored, written after its
// bytes: level, column, row and offset (8 bytes each, little-endian), the
// length (4 bytes) and a check of the 36 bytes before it (the low half of
// their XXH3-64), so a record a kill cut short, or one naming bytes the
// data file does not hold, is known and dropped on loading.
#include <xxhash.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "archive/mbtiles.h"
#include "archive/pmtiles.h"
#include "logic/stage_context.h"
#include "logic/tile_index.h"
#include "logic/tile_sink.h"
#include "models/task_config.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/sys_file.h"
#include "util/utf8_path.h"

namespace velto::logic {
namespace {

namespace fs = std::filesystem;

// Four 8-byte fields, a 4-byte length and a 4-byte check: 8×4 + 4 + 4 = 40.
constexpr size_t kRecordBytes = 40;

// Fixed little-endian order, so the store reads back the same whatever the host's byte order.
void PutLE(uint8_t* at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t GetLE(const uint8_t* at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(at[i]) << (8 * i);
  return v;
}

std::array<uint8_t, kRecordBytes> EncodeRecord(const TileAddress& at, uint64_t offset, uint32_t length,
                                               TileKind kind) {
  std::array<uint8_t, kRecordBytes> r{};
  // The kind rides in the level's top byte.
  PutLE(r.data(), static_cast<uint64_t>(at.Z) | (static_cast<uint64_t>(kind) << 56), 8);
  PutLE(r.data() + 8, static_cast<uint64_t>(at.X), 8);
  PutLE(r.data() + 16, static_cast<uint64_t>(at.Y), 8);
  PutLE(r.data() + 24, offset, 8);
  PutLE(r.data() + 32, length, 4);
  // The check covers bytes 0 to 35, kind included, so a torn record fails it in Load except by
  // rare chance.
  PutLE(r.data() + 36, static_cast<uint32_t>(XXH3_64bits(r.data(), 36)), 4);
  return r;
}

// Positional writes at an explicit offset, advanced after each partial write; the descriptor's own
// position is not used.
Status WriteAll(int fd, const void* data, size_t size, uint64_t offset, const std::string& path) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = util::sys::PWriteFd(fd, p, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("write " + path + ": " + util::ErrnoText(errno));
    }
    p += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return Ok();
}

Result<util::ScopedFd> OpenStoreFile(const std::string& path, bool keep) {
  unsigned flags = util::sys::kReadWrite | util::sys::kCreate;
  // Without keep the file is emptied, so a cut that is not resumed starts from an empty store.
  if (!keep) flags |= util::sys::kTruncate;
  util::ScopedFd fd(util::sys::OpenFd(path, flags));
  if (fd.get() < 0) return Fail("open " + path + ": " + util::ErrnoText(errno));
  return fd;
}

class ArchiveSink final : public TileSink {
 public:
  ArchiveSink(std::string format, std::string dataPath, std::string indexPath, util::ScopedFd data,
              util::ScopedFd index)
      : format_(std::move(format)),
        dataPath_(std::move(dataPath)),
        indexPath_(std::move(indexPath)),
        data_(std::move(data)),
        index_(std::move(index)) {}

  // Loads the records whose bytes the data file holds, up to the first
  // record that is not whole; what follows it is cut off.
  Status Load() {
    util::sys::FileInfo dataInfo, indexInfo;
    if (util::sys::StatFd(data_.get(), dataInfo) != 0 || util::sys::StatFd(index_.get(), indexInfo) != 0)
      return Fail("stat " + indexPath_ + ": " + util::ErrnoText(errno));
    // New tile bytes go after everything the data file holds, including bytes that no surviving
    // record names.
    dataEnd_ = dataInfo.size;
    std::vector<uint8_t> bytes(static_cast<size_t>(indexInfo.size));
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = util::sys::PReadFd(index_.get(), bytes.data() + got, bytes.size() - got, got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    size_t whole = 0;
    // Stops at the first record that is incomplete, fails its check, has an unknown kind, has an
    // address TileIndex cannot hold, or names bytes past the data file's end. For example, with a
    // 1000-byte data file, offset 990 and length 20 reach 1010, so that record and all after it
    // are dropped.
    for (; whole + kRecordBytes <= got; whole += kRecordBytes) {
      const uint8_t* r = bytes.data() + whole;
      if (GetLE(r + 36, 4) != static_cast<uint32_t>(XXH3_64bits(r, 36))) break;
      const uint64_t zk = GetLE(r, 8);
      const auto kind = static_cast<size_t>(zk >> 56);
      // The level is read back from the low byte and the kind from the top byte, as EncodeRecord
      // packed them.
      const TileAddress at{static_cast<int64_t>(zk & 0xff), static_cast<int64_t>(GetLE(r + 8, 8)),
                           static_cast<int64_t>(GetLE(r + 16, 8))};
      const uint64_t offset = GetLE(r + 24, 8);
      const uint32_t length = static_cast<uint32_t>(GetLE(r + 32, 4));
      if (kind >= kTileKinds || !TileIndex::Fits(at) || offset + length > dataEnd_) break;
      tiles_.Put(at, {.Offset = offset, .Bytes = length, .Kind = static_cast<TileKind>(kind)});
    }
    // The next Put writes its record here, over whatever was cut off; truncating makes the file
    // match that.
    indexEnd_ = whole;
    if (whole != indexInfo.size && util::sys::TruncateFd(index_.get(), whole) != 0)
      return Fail("truncate " + indexPath_ + ": " + util::ErrnoText(errno));
    return Ok();
  }

  Status Put(const TileAddress& at, std::string_view bytes, TileKind kind) override {
    // Checked before anything is written, so an address the index cannot hold leaves both files
    // untouched.
    if (!TileIndex::Fits(at)) return Fail("切片编号超出范围: " + std::to_string(at.Z));
    std::lock_guard lock(mu_);
    const uint64_t offset = dataEnd_;
    if (auto s = WriteAll(data_.get(), bytes.data(), bytes.size(), offset, dataPath_); !s) return s;
    // If the record write then fails, these bytes stay unnamed, and the next record is written at
    // the same indexEnd_.
    dataEnd_ += bytes.size();
    const auto record = EncodeRecord(at, offset, static_cast<uint32_t>(bytes.size()), kind);
    if (auto s = WriteAll(index_.get(), record.data(), record.size(), indexEnd_, indexPath_); !s) return s;
    indexEnd_ += record.size();
    // The in-memory index changes only after both writes have succeeded.
    tiles_.Put(at, {.Offset = offset, .Bytes = static_cast<uint32_t>(bytes.size()), .Kind = kind});
    return Ok();
  }

  std::vector<HeldTile> Held(int64_t z) const override {
    std::lock_guard lock(mu_);
    return tiles_.Held(z);
  }

  SinkRecord Record() const override {
    std::lock_guard lock(mu_);
    return tiles_.Record();
  }

  Result<SinkRecord> Commit(const CommitOptions& options) override {
    // mu_ is held for the whole archive write, so no Put, Held or Record call runs meanwhile and
    // the tile set cannot change under the writer.
    std::lock_guard lock(mu_);
    std::vector<archive::TileRef> refs;
    // The refs list every address in tiles_. read then fetches each tile's bytes from the data
    // file using the offset and length recorded for it.
    tiles_.ForEach([&](const TileAddress& at, const TileIndex::Entry&) {
      refs.push_back({static_cast<int>(at.Z), at.X, at.Y});
    });
    const int64_t total = static_cast<int64_t>(refs.size());
    archive::ReadTile read = [&](const archive::TileRef& t) -> Result<std::string> {
      const TileIndex::Entry* entry = tiles_.Find({t.z, t.x, t.y});
      if (entry == nullptr) return Fail("切片不在归档暂存中");
      std::string bytes(entry->Bytes, '\0');
      size_t got = 0;
      // Loops over partial reads. A 0-byte read before the length is reached means the data file
      // holds fewer bytes than the index says, and the tile fails.
      while (got < bytes.size()) {
        const ssize_t n = util::sys::PReadFd(data_.get(), bytes.data() + got, bytes.size() - got,
                                             entry->Offset + got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Fail("read " + dataPath_ + ": " + (n < 0 ? util::ErrnoText(errno) : "short read"));
        got += static_cast<size_t>(n);
      }
      return bytes;
    };
    archive::WriteOptions write{
        .stop = options.Stop,
        .stopped = [] { return CutStopped(); },
        .progress = [&](int64_t done) {
          if (options.Progress) options.Progress(done, total);
        },
    };
    // Progress reports 0 of total before the writer reports anything.
    if (options.Progress) options.Progress(0, total);
    const std::string& part = options.ArchivePart;
    std::error_code ec;
    // The part file is written from scratch. A leftover from a killed cut is removed first; the
    // error code is ignored when there is nothing to remove.
    fs::remove(util::Utf8Path(part), ec);  // a killed cut's leftover
    Status written = format_ == models::kOutputMbtiles
                         ? archive::WriteMbtiles(part, options.Tileset, std::move(refs), read, write)
                         : archive::WritePmtiles(part, options.Tileset, std::move(refs), read, write);
    if (!written) {
      fs::remove(util::Utf8Path(part), ec);
      // A requested stop is reported as CutStopped() instead of the writer's own error.
      if (options.Stop.stop_requested()) return Fail(CutStopped());
      return Fail(written.error());
    }
    SinkRecord record = tiles_.Record();
    record.ArchivePart = part;
    // If the size cannot be read, ArchiveBytes keeps the value that tiles_.Record() gave it.
    const auto size = fs::file_size(util::Utf8Path(part), ec);
    if (!ec) record.ArchiveBytes = static_cast<int64_t>(size);
    return record;
  }

 private:
  const std::string format_;
  const std::string dataPath_;
  const std::string indexPath_;
  util::ScopedFd data_;
  util::ScopedFd index_;
  mutable std::mutex mu_;
  uint64_t dataEnd_ = 0;
  uint64_t indexEnd_ = 0;
  TileIndex tiles_;
};

}  // namespace

Result<std::unique_ptr<TileSink>> MakeArchiveSink(const std::string& cacheDir, std::string format,
                                                  bool resumed) {
  const std::string dataPath = util::paths::ArchiveStoreDataPath(cacheDir);
  const std::string indexPath = util::paths::ArchiveStoreIndexPath(cacheDir);
  // With resumed, both files are kept and reloaded; otherwise both are truncated and the sink
  // starts empty.
  auto data = OpenStoreFile(dataPath, resumed);
  if (!data) return Fail(data.error());
  auto index = OpenStoreFile(indexPath, resumed);
  if (!index) return Fail(index.error());
  auto sink = std::make_unique<ArchiveSink>(std::move(format), dataPath, indexPath,
                                            std::move(*data), std::move(*index));
  // Load runs before the sink is handed out, because it sets dataEnd_ and indexEnd_, the offsets
  // where Put writes.
  if (resumed) {
    if (auto loaded = sink->Load(); !loaded) return Fail(loaded.error());
  }
  return std::unique_ptr<TileSink>(std::move(sink));
}

}  // namespace velto::logic
