
/*
 * Reads a PMTiles v3 archive through positional reads on one open descriptor. Open stats the file
 * once, and Load decodes the header and the root directory. Get then walks from the root through
 * leaf directories to the tile's bytes. Each read is bounds-checked against the size seen at open.
 * Decoded leaves are cached in a mutex-guarded map of shared pointers, so clearing the cache never
 * frees a directory another call is still walking. The metadata is read and decompressed again on
 * each call.
 */
#include <algorithm>
#include <cerrno>
#include <limits>
#include <mutex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "archive/gzip.h"
#include "archive/pmtiles.h"
#include "archive/pmtiles_format.h"
#include "archive/writer_support.h"
#include "util/fs.h"
#include "util/sys_file.h"

namespace velto::archive {

namespace {

using pmtiles::Entry;
using Directory = std::vector<Entry>;

// Decompressed directories and metadata larger than this are refused: a
// few bytes of a damaged file must not claim gigabytes of memory.
constexpr size_t kMaxDecodedBytes = size_t{64} << 20;
// The root and one level of leaves is what writers make; a little more
// depth is read, and a loop of leaves ends here.
constexpr int kMaxDepth = 4;
// Leaf directories kept decoded; past this the cache starts afresh.
constexpr size_t kMaxCachedLeaves = 64;

class FileReader final : public PmtilesReader {
 public:
  FileReader(std::string path, util::ScopedFd fd, uint64_t size)
      : path_(std::move(path)), fd_(std::move(fd)), size_(size) {}

  // Must succeed before any other member is used, as Open ensures. A file shorter than 127 bytes
  // is still passed to DecodeHeader, which refuses it.
  Status Load() {
    auto head = ReadAt(0, std::min<uint64_t>(size_, pmtiles::kHeaderBytes));
    if (!head) return Fail(head.error());
    auto header = pmtiles::DecodeHeader(*head);
    if (!header) return Fail(header.error());
    header_ = *header;
    // Only the internal compression is checked. Tile bytes are returned as stored, whatever their
    // compression.
    if (header_.InternalCompression != pmtiles::kCompressionNone &&
        header_.InternalCompression != pmtiles::kCompressionGzip)
      return Fail("不支持的内部压缩方式 " + std::to_string(header_.InternalCompression));
    auto root = ReadDirectory(header_.RootOffset, header_.RootLength);
    if (!root) return FailWrap("根目录无效: ", root.error());
    root_ = std::move(*root);
    return Ok();
  }

  const PmtilesHeader& Header() const override { return header_; }

  Result<std::string> Metadata() const override {
    auto bytes = ReadAt(header_.MetadataOffset, header_.MetadataLength);
    if (!bytes) return Fail(Failure(Error::Wrap("元数据无效: ", bytes.error())));
    auto text = Decode(std::move(*bytes));
    if (!text) return Fail(Failure(Error::Wrap("元数据无效: ", text.error())));
    return text;
  }

  // A zoom or coordinate outside the grid yields nullopt, not an error. Each loop pass either
  // returns or descends one level, so at most kMaxDepth directories are visited before failing.
  Result<std::optional<std::string>> Get(int z, int64_t x, int64_t y) const override {
    if (z < 0 || z > kMaxArchiveZoom) return std::nullopt;
    const int64_t side = int64_t{1} << z;
    if (x < 0 || y < 0 || x >= side || y >= side) return std::nullopt;
    const uint64_t id = PmtilesTileId(z, x, y);
    const Directory* directory = &root_;
    std::shared_ptr<const Directory> held;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
      // The last entry starting at or before the id.
      auto after = std::upper_bound(directory->begin(), directory->end(), id,
                                    [](uint64_t v, const Entry& e) { return v < e.TileId; });
      // The id is below the first entry's id.
      if (after == directory->begin()) return std::nullopt;
      const Entry& entry = *std::prev(after);
      if (entry.RunLength > 0) {
        // An entry with TileId 100 and RunLength 3 covers ids 100..102; id 103 is reported as no
        // tile.
        if (id - entry.TileId >= entry.RunLength) return std::nullopt;
        // Tile offsets are relative to the start of the data section.
        auto bytes = ReadAt(header_.DataOffset, entry.Offset, entry.Length);
        if (!bytes) return Fail(Failure(bytes.error()));
        return std::optional<std::string>(std::move(*bytes));
      }
      auto leaf = Leaf(entry);
      if (!leaf) return Fail(Failure(Error::Wrap("叶目录无效: ", leaf.error())));
      // Holding the shared pointer keeps the leaf alive even if another thread clears the cache.
      held = std::move(*leaf);
      directory = held.get();
    }
    return Fail(Failure(Error("叶目录层级过深")));
  }


 private:
  Error Failure(const Error& reason) const {
    return Error::Wrap("读取 PMTiles 文件失败: " + path_ + ": ", reason);
  }

  // `length` bytes at `base + offset`, which must lie within the file.
  Result<std::string> ReadAt(uint64_t base, uint64_t offset, uint64_t length) const {
    // Guards the addition against wrapping before the range check.
    if (offset > std::numeric_limits<uint64_t>::max() - base) return Fail("偏移超出文件末尾");
    return ReadAt(base + offset, length);
  }

  Result<std::string> ReadAt(uint64_t offset, uint64_t length) const {
    // Written as length > size_ - offset so that offset + length cannot overflow. If the file
    // shrinks after open, the loop's zero-byte read catches it.
    if (offset > size_ || length > size_ - offset) return Fail("数据超出文件末尾");
    std::string bytes(length, '\0');
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = util::sys::PReadFd(fd_.get(), bytes.data() + done, bytes.size() - done,
                                static_cast<off_t>(offset + done));
      // An interrupted read is retried, and short reads continue from where they stopped.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail("read: " + util::ErrnoText(errno));
      if (n == 0) return Fail("数据超出文件末尾");
      done += static_cast<size_t>(n);
    }
    return bytes;
  }

  // Load has already refused every compression but none and gzip. Both paths cap the decoded size
  // at kMaxDecodedBytes.
  Result<std::string> Decode(std::string bytes) const {
    if (header_.InternalCompression == pmtiles::kCompressionNone) {
      if (bytes.size() > kMaxDecodedBytes) return Fail("数据过大");
      return bytes;
    }
    return GzipDecompress(bytes, kMaxDecodedBytes);
  }

  Result<Directory> ReadDirectory(uint64_t offset, uint64_t length) const {
    auto bytes = ReadAt(offset, length);
    if (!bytes) return Fail(bytes.error());
    auto decoded = Decode(std::move(*bytes));
    if (!decoded) return Fail(decoded.error());
    return pmtiles::DecodeEntries(*decoded);
  }

  // The cache key is the absolute file offset, so pointers from different directories to the same
  // leaf share one entry.
  Result<std::shared_ptr<const Directory>> Leaf(const Entry& pointer) const {
    if (pointer.Offset > std::numeric_limits<uint64_t>::max() - header_.LeafOffset)
      return Fail("偏移超出文件末尾");
    const uint64_t offset = header_.LeafOffset + pointer.Offset;
    {
      std::lock_guard lock(mutex_);
      if (auto it = leaves_.find(offset); it != leaves_.end()) return it->second;
    }
    // Decoded outside the lock: two threads may decode one leaf at once,
    // and both results are the same.
    auto leaf = ReadDirectory(offset, pointer.Length);
    if (!leaf) return Fail(leaf.error());
    auto shared = std::make_shared<const Directory>(std::move(*leaf));
    std::lock_guard lock(mutex_);
    // When the cache is full, it is emptied and refilled from this leaf on.
    if (leaves_.size() >= kMaxCachedLeaves) leaves_.clear();
    leaves_.emplace(offset, shared);
    return shared;
  }

  const std::string path_;
  const util::ScopedFd fd_;
  const uint64_t size_;
  PmtilesHeader header_;
  Directory root_;
  mutable std::mutex mutex_;
  mutable std::unordered_map<uint64_t, std::shared_ptr<const Directory>> leaves_;
};

}  // namespace

Result<std::optional<std::string>> PmtilesReader::WrittenBy() const {
  auto text = Metadata();
  if (!text) return std::unexpected(text.error());
  // With exceptions off, unparsable text yields a discarded value. That value is not an object, so
  // it fails on the next line.
  const auto json = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return Fail("元数据无效: 不是 JSON 对象");
  const auto found = json.find(kWrittenByKey);
  if (found == json.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The file size is taken once here, and every later read is bounded by it.
Result<std::unique_ptr<PmtilesReader>> PmtilesReader::Open(const std::string& path) {
  const std::string prefix = "读取 PMTiles 文件失败: " + path + ": ";
  auto fd = util::OpenRegularFile(path);
  if (!fd) return FailWrap(prefix, fd.error());
  util::sys::FileInfo st;
  if (util::sys::StatFd(fd->get(), st) != 0) return Fail(prefix + util::ErrnoText(errno));
  auto reader = std::make_unique<FileReader>(path, std::move(*fd), static_cast<uint64_t>(st.size));
  if (Status loaded = reader->Load(); !loaded) return FailWrap(prefix, loaded.error());
  return std::unique_ptr<PmtilesReader>(std::move(reader));
}

}  // namespace velto::archive
