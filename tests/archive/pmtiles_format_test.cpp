/*
 * Round-trips lists of directory entries through EncodeEntries and DecodeEntries. It also feeds
 * DecodeEntries hand-built damaged byte strings, and each must fail with a message containing its
 * stated reason.
 */
#include "archive/pmtiles_format.h"

#include <gtest/gtest.h>

namespace velto::archive::pmtiles {
namespace {

TEST(PmtilesDirectory, EntriesSurviveEncoding) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
  } cases[] = {
      {"one tile", {{0, 0, 10, 1}}},
      {"contiguous", {{1, 0, 10, 1}, {2, 10, 5, 1}, {7, 15, 300, 4}}},
      {"repeated content points back", {{1, 0, 10, 1}, {2, 10, 5, 1}, {3, 0, 10, 2}, {9, 15, 1, 1}}},
      {"gap in the data", {{5, 100, 10, 1}, {6, 200, 10, 1}}},
      {"leaf pointers", {{0, 0, 4000, 0}, {90000, 4000, 3000, 0}}},
      {"large values", {{uint64_t{1} << 62, uint64_t{1} << 40, 0xffffffffu, 0xffffffffu}}},
  };
  // Each list must decode to exactly what was encoded. This includes entries that reuse an earlier
  // offset, out-of-order offsets with gaps, and values beyond 32 bits.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = DecodeEntries(EncodeEntries(c.entries));
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(*decoded, c.entries);
  }
}

TEST(PmtilesDirectory, DamagedDirectoriesAreRefused) {
  // A valid two-entry encoding. It is cut by one byte for the truncation case and given one extra
  // zero byte for the leftover case.
  const std::string good = EncodeEntries(std::vector<Entry>{{1, 0, 10, 1}, {2, 10, 5, 1}});
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"nothing", "", "目录数据不完整"},
      {"no entries", std::string("\x00", 1), "目录为空"},
      {"more entries than bytes", "\x7f\x01\x01\x01\x01", "目录数据不完整"},
      {"cut short", good.substr(0, good.size() - 1), "目录数据不完整"},
      {"bytes left over", good + std::string(1, '\0'), "目录后有多余数据"},
      {"length zero", std::string("\x01\x00\x01\x00\x01", 5), "目录中的长度无效"},
      {"first offset relative", std::string("\x01\x00\x01\x05\x00", 5), "目录中的偏移无效"},
      {"id repeated", std::string("\x02\x01\x00\x01\x01\x05\x05\x01\x00", 9), "瓦片编号未递增"},
      {"varint past 64 bits", std::string("\x01\xff\xff\xff\xff\xff\xff\xff\xff\xff\x7f\x01\x05\x01", 14),
       "目录数据不完整"},
  };
  // Only a substring of the message is checked, so the wording around the reason may vary.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = DecodeEntries(c.bytes);
    ASSERT_FALSE(decoded);
    EXPECT_NE(decoded.error().message().find(c.reason), std::string::npos)
        << decoded.error().message();
  }
}

}  // namespace
}  // namespace velto::archive::pmtiles
