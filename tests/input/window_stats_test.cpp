#include "input/window_stats.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvendal {
namespace {

TEST(Stats4sn, UsesOnlyWeightedPixelsInsideTheWindow) {
  const float l[] = {1, 2, 3, 4, 5, 6};
  const float f[] = {100, 2, 4, 99, 6, 100};
  const float w[] = {1, 1, 1, 0, 1, 1};  // pixel 4 has no weight
  float ave = 0.0f;
  float sig = 0.0f;
  stats4sn(6, l, f, w, 2.0f, 5.0f, ave, sig);  // ends of the window count
  EXPECT_EQ(ave, 4.0f);
  EXPECT_FLOAT_EQ(sig, 2.0f);

  stats4sn(6, l, f, w, 3.5f, 4.5f, ave, sig);  // one pixel in, without weight
  EXPECT_EQ(ave, 0.0f);
  EXPECT_EQ(sig, 0.0f);
  stats4sn(6, l, f, w, 4.5f, 5.5f, ave, sig);  // a single weighted pixel
  EXPECT_EQ(ave, 0.0f);
  EXPECT_EQ(sig, 0.0f);
}

TEST(StatsF, EvenCountMedianIsTheMeanOfTheMiddleValuesAndInputStaysUnsorted) {
  const float l[] = {1, 2, 3, 4, 5};
  const float f[] = {9, 1, 7, 3, -50};
  float work[5];
  float ave = 0.0f;
  float sig = 0.0f;
  float median = 0.0f;
  stats_f(5, l, f, 1.0f, 4.0f, ave, sig, median, work);
  EXPECT_EQ(median, 5.0f);  // (3 + 7) / 2
  EXPECT_EQ(ave, 5.0f);
  EXPECT_FLOAT_EQ(sig, std::sqrt(40.0f / 3.0f));
  EXPECT_EQ(f[0], 9.0f);
  EXPECT_EQ(f[1], 1.0f);

  stats_f(5, l, f, 4.5f, 5.5f, ave, sig, median, work);  // one pixel: all zero
  EXPECT_EQ(ave, 0.0f);
  EXPECT_EQ(sig, 0.0f);
  EXPECT_EQ(median, 0.0f);
}

}  // namespace
}  // namespace korvendal
