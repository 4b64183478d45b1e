/*
 * Checks an ascending in-place sort against std::sort over several sizes, and a median that
 * averages the two central values when the count is even.
 */
#include "core/median.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace korvendal {
namespace {

TEST(Heapsort, SortsAscendingForEverySize) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> u(-10.0f, 10.0f);
  for (int n : {0, 1, 2, 3, 10, 101, 1000}) {
    std::vector<float> x(n);
    for (float& v : x) v = std::round(u(gen));  // plenty of ties
    std::vector<float> expected = x;
    std::sort(expected.begin(), expected.end());
    sort(n, x.data());
    EXPECT_EQ(x, expected) << "n = " << n;
  }
}

TEST(Mdian1, MiddleValueOrMeanOfTheTwoMiddleValues) {
  float odd[] = {5, 1, 3};
  float even[] = {4, 1, 3, 2};
  float median = 0.0f;
  mdian1(odd, 3, median);
  EXPECT_EQ(median, 3.0f);
  // Sorted, the values are 1, 2, 3, 4, so the median is (2 + 3) / 2 = 2.5.
  mdian1(even, 4, median);
  EXPECT_EQ(median, 2.5f);
}

}  // namespace
}  // namespace korvendal
