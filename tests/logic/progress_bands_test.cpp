#include "logic/progress_bands.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace velto::logic {
namespace {

// Final cutting moves 3 per level from 60 while the levels fit into 80
// that way, else in proportion; whole numbers, never down, never past 80.
TEST(ProgressBands, FinalCuttingStaysWithinSixtyToEightyAndRises) {
  EXPECT_EQ(BandPercent(kFinalCuttingBand, 0, 2), 60);
  EXPECT_EQ(BandPercent(kFinalCuttingBand, 1, 2), 63);
  EXPECT_EQ(BandPercent(kFinalCuttingBand, 2, 2), 66);
  EXPECT_EQ(BandPercent(kFinalCuttingBand, 6, 6), 78);
  EXPECT_EQ(BandPercent(kFinalCuttingBand, 1, 7), 62);  // 60 + 20 / 7, whole
  for (int64_t levels : {1, 5, 6, 7, 10, 13, 23}) {
    int64_t last = 60;
    for (int64_t k = 1; k <= levels; ++k) {
      const int64_t p = BandPercent(kFinalCuttingBand, k, levels);
      if (levels <= 6) {
        EXPECT_GT(p, last) << k << " of " << levels;
      } else {
        EXPECT_GE(p, last) << k << " of " << levels;
      }
      EXPECT_LE(p, 80) << k << " of " << levels;
      last = p;
    }
    if (levels > 6) {
      EXPECT_EQ(last, 80) << levels;
    }
  }
}

// Compression moves 2 per folder from 80 while the expected folders fit into
// 90 that way (or when none are expected), else in proportion.
TEST(ProgressBands, CompressionStaysInItsBand) {
  EXPECT_EQ(BandPercent(kCompressionBand, 0, 0), 80);
  EXPECT_EQ(BandPercent(kCompressionBand, 1, 0), 82);
  EXPECT_EQ(BandPercent(kCompressionBand, 5, 0), 90);
  EXPECT_EQ(BandPercent(kCompressionBand, 3, 5), 86);
  EXPECT_EQ(BandPercent(kCompressionBand, 1, 10), 81);
  EXPECT_EQ(BandPercent(kCompressionBand, 2, 6), 83);
  EXPECT_EQ(BandPercent(kCompressionBand, 10, 10), 90);
  for (int64_t expected : {0, 1, 3, 5, 6, 11, 23, 400}) {
    int64_t prev = 80;
    for (int64_t done = 0; done <= expected + 30; ++done) {
      const int64_t p = BandPercent(kCompressionBand, done, expected);
      EXPECT_GE(p, prev) << expected << " " << done;
      EXPECT_LE(p, 90) << expected << " " << done;
      prev = p;
    }
    if (expected >= 5) {
      EXPECT_EQ(BandPercent(kCompressionBand, expected, expected), 90);
    }
  }
}

}  // namespace
}  // namespace velto::logic
