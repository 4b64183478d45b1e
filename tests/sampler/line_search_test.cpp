#include "sampler/line_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "run/run_state.h"

namespace korvendal {
namespace {

// Abscissae at which the objective was evaluated, in order.
std::vector<float> g_evaluated;

float parabola(FitState&, float x) {
  g_evaluated.push_back(x);
  return (x - 1.0f) * (x - 1.0f) + 2.0f;
}

float flat(FitState&, float x) {
  g_evaluated.push_back(x);
  return 3.0f;
}

float falling(FitState&, float x) {
  g_evaluated.push_back(x);
  return -x;
}

float not_a_number(FitState&, float x) {
  g_evaluated.push_back(x);
  return std::numeric_limits<float>::quiet_NaN();
}

class LineSearchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { st_ = make_run_state(); }
  static void TearDownTestSuite() { st_.reset(); }
  void SetUp() override { g_evaluated.clear(); }
  FitState& st() { return *st_; }

 private:
  static std::unique_ptr<FitState> st_;
};
std::unique_ptr<FitState> LineSearchTest::st_;

void expect_ordered(float ax, float bx, float cx) {
  EXPECT_TRUE((ax < bx && bx < cx) || (cx < bx && bx < ax)) << ax << " " << bx << " " << cx;
}

TEST_F(LineSearchTest, BracketsAndFindsTheMinimumOfAParabola) {
  const struct { float ax, bx; } starts[] = {{-100.0f, -99.0f}, {0.0f, 500.0f}, {40.0f, 41.0f},
                                             {0.9f, 1.2f}};
  for (const auto& s : starts) {
    SCOPED_TRACE(s.ax);
    float ax = s.ax, bx = s.bx, cx, fa, fb, fc;
    mnbrak(st(), ax, bx, cx, fa, fb, fc, parabola);
    expect_ordered(ax, bx, cx);
    EXPECT_LE(fb, fa);
    EXPECT_LT(fb, fc);
    EXPECT_EQ(fa, parabola(st(), ax));
    EXPECT_EQ(fb, parabola(st(), bx));
    EXPECT_EQ(fc, parabola(st(), cx));

    float xmin = 0.0f;
    const float fmin = golden(st(), ax, bx, cx, parabola, 1e-6f, xmin);
    EXPECT_NEAR(xmin, 1.0f, 1e-3f);
    EXPECT_EQ(fmin, parabola(st(), xmin));
    EXPECT_EQ(fmin, 2.0f);
  }
}

TEST_F(LineSearchTest, MnbrakGoesDownhillFromTheLowerStart) {
  // Rising from ax to bx: the points are swapped before the first
  // extrapolation, which then goes from 2 away from 3.
  float ax = 2.0f, bx = 3.0f, cx, fa, fb, fc;
  mnbrak(st(), ax, bx, cx, fa, fb, fc, parabola);
  ASSERT_GE(g_evaluated.size(), 3u);
  EXPECT_EQ(g_evaluated[0], 2.0f);
  EXPECT_EQ(g_evaluated[1], 3.0f);
  EXPECT_EQ(g_evaluated[2], 2.0f + 1.618034f * (2.0f - 3.0f));
  EXPECT_LT(cx, bx);
  EXPECT_LT(bx, ax);
}

TEST_F(LineSearchTest, MnbrakEndsOnFunctionsWithoutAMinimum) {
  // Flat or ever falling: the steps grow until the next one would overflow;
  // the last finite triple comes back, still ordered, and the function never
  // saw a value that is not finite.
  for (LineFunction f : {flat, falling}) {
    g_evaluated.clear();
    float ax = 0.0f, bx = 1.0f, cx, fa, fb, fc;
    mnbrak(st(), ax, bx, cx, fa, fb, fc, f);
    expect_ordered(ax, bx, cx);
    EXPECT_TRUE(std::isfinite(ax) && std::isfinite(bx) && std::isfinite(cx));
    EXPECT_GT(std::fabs(cx), 1e37f);
    EXPECT_GE(fb, fc);
    for (float x : g_evaluated) EXPECT_TRUE(std::isfinite(x));
  }
}

TEST_F(LineSearchTest, SearchesEndWhenTheFunctionIsNotANumber) {
  float ax = 0.0f, bx = 1.0f, cx, fa, fb, fc;
  mnbrak(st(), ax, bx, cx, fa, fb, fc, not_a_number);
  EXPECT_EQ(g_evaluated.size(), 3u);
  float xmin = 0.0f;
  const float fmin = golden(st(), -1.0f, 0.5f, 2.0f, not_a_number, 1e-6f, xmin);
  EXPECT_TRUE(std::isnan(fmin));
  EXPECT_GE(xmin, -1.0f);
  EXPECT_LE(xmin, 2.0f);
}

TEST_F(LineSearchTest, GoldenOnAFlatFunctionReturnsTheUpperInnerPoint) {
  // On ties the search keeps narrowing towards ax and returns x2, the inner
  // point evaluated before the last one.
  for (float ax : {-1.0f, 0.0f}) {  // 0 lets the bracket collapse onto 0 itself
    SCOPED_TRACE(ax);
    g_evaluated.clear();
    float xmin = 99.0f;
    const float fmin = golden(st(), ax, 0.5f, 2.0f, flat, 1e-6f, xmin);
    EXPECT_EQ(fmin, 3.0f);
    ASSERT_GE(g_evaluated.size(), 2u);
    EXPECT_EQ(xmin, g_evaluated[g_evaluated.size() - 2]);
    EXPECT_NEAR(xmin, ax, 1e-5f);
  }
}

}  // namespace
}  // namespace korvendal
