#include "core/avevar.h"

#include <gtest/gtest.h>

namespace korvendal {
namespace {

TEST(Avevar, CorrectedTwoPassMeanAndVariance) {
  const float data[] = {1.0f, 2.0f, 3.0f, 4.0f};
  float ave = 0.0f;
  float var = 0.0f;
  avevar(data, 4, ave, var);
  EXPECT_EQ(ave, 2.5f);
  EXPECT_FLOAT_EQ(var, 5.0f / 3.0f);
}

TEST(Avevar, SumsInFloatInIndexOrder) {
  // 1e8 + 1 + 1 - 1e8 in float: the small terms are lost one at a time.
  const float data[] = {1.0e8f, 1.0f, 1.0f, -1.0e8f};
  float ave = 0.0f;
  float var = 0.0f;
  avevar(data, 4, ave, var);
  EXPECT_EQ(ave, 0.0f);
}

}  // namespace
}  // namespace korvendal
