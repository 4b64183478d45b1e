#include "sampler/population_vector.h"
#include "sampler/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "core/errors.h"

namespace korvendal {
namespace {

constexpr float kLargestUniform = 0x1.fffffcp-1f;  // 0.99999988

// The stream position of the generator: the caller's seed variable plus the
// generator's state. Two positions are equal exactly when both have drawn
// the same number of uniforms from the same start.
struct StreamPosition {
  int idum;
  RandomState state;
  bool operator==(const StreamPosition& o) const {
    return idum == o.idum && state.iv == o.state.iv && state.iy == o.state.iy &&
           state.idum2 == o.state.idum2;
  }
};

// Position reached from `start` after `n` uniforms.
StreamPosition after_uniforms(const StreamPosition& start, int n) {
  RandomState s = start.state;
  int idum = start.idum;
  for (int i = 0; i < n; ++i) ran2(s, idum);
  return {idum, s};
}

// Every test draws from a fresh state of its own, as a fit does.
class RandomTest : public ::testing::Test {
 protected:
  RandomState rng;
  StreamPosition position(int idum) const { return {idum, rng}; }
};

TEST_F(RandomTest, Ran2MatchesAnIndependentComputation) {
  // Seed variable and value after each draw from seed -1, from
  // tests/sampler/reference/ran2_reference.py (exact integers, float results
  // rounded to single precision with exact rational arithmetic).
  const struct { int idum; float u; } expected[] = {
      {1454538876, 0x1.243ae6p-2f}, {819059838, 0x1.037056p-2f},
      {1113702789, 0x1.7ed8dcp-4f}, {1271983233, 0x1.378ce8p-1f},
      {1776642162, 0x1.ce8d1cp-1f}, {263600716, 0x1.9125fap-3f},
      {1427272131, 0x1.da1082p-2f}, {689175412, 0x1.e0c76ap-1f},
  };
  int idum = -1;
  for (const auto& e : expected) {
    const float u = ran2(rng, idum);
    EXPECT_EQ(idum, e.idum);
    EXPECT_EQ(u, e.u);
  }
}

TEST_F(RandomTest, Ran2SeedsZeroAndMostNegativeLikeMinusOne) {
  std::vector<float> reference;
  int idum = -1;
  for (int i = 0; i < 50; ++i) reference.push_back(ran2(rng, idum));
  const int reference_idum = idum;

  for (int seed : {0, INT_MIN}) {
    SCOPED_TRACE(seed);
    rng = RandomState{};
    // A used table must not matter: seeding rebuilds it.
    int other = -99;
    for (int i = 0; i < 10; ++i) ran2(rng, other);
    idum = seed;
    for (int i = 0; i < 50; ++i) ASSERT_EQ(ran2(rng, idum), reference[i]) << "draw " << i;
    EXPECT_EQ(idum, reference_idum);
  }
}

TEST_F(RandomTest, Ran2MapsTheShuffleOutputOntoItsRange) {
  // With idum2 = 1 the second generator moves to 40692 and the shuffle
  // output is iv[0] - 40692, lifted by 2147483562 when below 1.
  const struct { int iv0; float u; } cases[] = {
      {40692 + 1, 0x1.000002p-31f},           // smallest output: the scale itself, above 1/2147483563
      {40692 + 2, 0x1.000002p-30f},
      {40692, kLargestUniform},               // 2147483562 rounds up to 1: held below
      {40692 - 300, kLargestUniform},         // 1 - 2^-24 before it is held below
      {40692 + 1073741824, 0x1.000002p-1f},   // 2^30 times the scale
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.iv0);
    rng = RandomState{};
    rng.idum2 = 1;
    rng.iy = 0;
    rng.iv[0] = c.iv0;
    int idum = 1;
    EXPECT_EQ(ran2(rng, idum), c.u);
  }
}

TEST_F(RandomTest, Ran2NeverLeavesItsRange) {
  int idum = -20240611;
  float lo = 1.0f;
  float hi = 0.0f;
  for (int i = 0; i < 4'000'000; ++i) {
    const float u = ran2(rng, idum);
    lo = std::min(lo, u);
    hi = std::max(hi, u);
  }
  EXPECT_GT(lo, 0.0f);
  EXPECT_LE(hi, kLargestUniform);
  EXPECT_GT(hi, 0.9999f);
  EXPECT_LT(lo, 1e-4f);
}

TEST_F(RandomTest, GasdevReturnsBothMembersOfAPairFromTwoUniforms) {
  int idum = -3;
  const StreamPosition start = position(idum);

  // The pair the polar method must produce, drawn here from the same stream.
  RandomState probe_state = rng;
  int probe = idum;
  float w1;
  float w2;
  float rsq;
  int uniforms = 0;
  do {
    w1 = 2.0f * ran2(probe_state, probe) - 1.0f;
    w2 = 2.0f * ran2(probe_state, probe) - 1.0f;
    rsq = w1 * w1 + w2 * w2;
    uniforms += 2;
  } while (rsq >= 1.0f || rsq == 0.0f);
  const float fac = std::sqrt(-2.0f * std::log(rsq) / rsq);

  EXPECT_EQ(gasdev(rng, idum), w2 * fac);
  EXPECT_EQ(position(idum), after_uniforms(start, uniforms));

  // The kept member goes to the next caller whatever its seed variable, and
  // draws nothing.
  int other_caller = 12345;
  const StreamPosition before_second = position(idum);
  EXPECT_EQ(gasdev(rng, other_caller), w1 * fac);
  EXPECT_EQ(other_caller, 12345);
  EXPECT_EQ(position(idum), before_second);

  // The third call starts a new pair.
  gasdev(rng, idum);
  EXPECT_NE(position(idum), before_second);
}

// Two fits' generators drawn in turn give each the stream it gives alone:
// neither the shuffle table nor a saved Gaussian deviate passes between them.
TEST_F(RandomTest, EachStateKeepsItsOwnStream) {
  auto alone = [](int seed) {
    RandomState s;
    std::vector<float> v;
    for (int i = 0; i < 25; ++i) {
      v.push_back(gasdev(s, seed));
      v.push_back(ran2(s, seed));
    }
    return v;
  };
  const std::vector<float> a_alone = alone(-5);
  const std::vector<float> b_alone = alone(-6);

  RandomState b_state;
  int a_seed = -5;
  int b_seed = -6;
  std::vector<float> a_turns;
  std::vector<float> b_turns;
  for (int i = 0; i < 25; ++i) {
    a_turns.push_back(gasdev(rng, a_seed));
    b_turns.push_back(gasdev(b_state, b_seed));
    a_turns.push_back(ran2(rng, a_seed));
    b_turns.push_back(ran2(b_state, b_seed));
  }
  EXPECT_EQ(a_turns, a_alone);
  EXPECT_EQ(b_turns, b_alone);
}

TEST_F(RandomTest, GasdevHasUnitMoments) {
  int idum = -77;
  double sum = 0.0;
  double sum2 = 0.0;
  const int n = 200'000;
  for (int i = 0; i < n; ++i) {
    const double g = gasdev(rng, idum);
    sum += g;
    sum2 += g * g;
  }
  EXPECT_NEAR(sum / n, 0.0, 0.01);
  EXPECT_NEAR(sum2 / n, 1.0, 0.01);
}

TEST_F(RandomTest, PopvectorMatchesAnIndependentComputation) {
  // From tests/sampler/reference/ran2_reference.py: seed -7, six elements,
  // limit 0.3. The order drawn is 3, 6, 2, 4, 5, 1, so element 1 takes the
  // remainder and is the only one above the limit.
  const float expected[] = {0x1.03bb64p-1f, 0x1.86b496p-3f, 0x1.96b34p-3f,
                            0x1.f33bc8p-7f, 0x1.16bbd2p-4f, 0x1.48c7bp-6f};
  int idum = -7;
  float x[6];
  generate_popvector(rng, idum, 6, 0.3f, x);
  for (int j = 0; j < 6; ++j) EXPECT_EQ(x[j], expected[j]) << "element " << j + 1;
  EXPECT_EQ(idum, 1194120857);
}

TEST_F(RandomTest, PopvectorOfOneElementIsOneAfterOneDraw) {
  int idum = -5;
  ran2(rng, idum);
  const StreamPosition start = position(idum);
  float x = 0.0f;
  generate_popvector(rng, idum, 1, 0.5f, &x);
  EXPECT_EQ(x, 1.0f);
  EXPECT_EQ(position(idum), after_uniforms(start, 1));
}

TEST_F(RandomTest, PopvectorKeepsAllButTheLastElementUnderTheLimit) {
  const float xmax = 0.05f;
  for (int seed : {-1, -2, -3, -100}) {
    SCOPED_TRACE(seed);
    int idum = seed;
    std::vector<float> x(12, -1.0f);
    generate_popvector(rng, idum, 12, xmax, x.data());
    int above = 0;
    float sum = 0.0f;
    for (float v : x) {
      EXPECT_GE(v, 0.0f);  // every element was filled
      if (v > xmax) ++above;
      sum += v;
    }
    // Eleven fractions of at most 0.05 leave more than 0.45 to the last.
    EXPECT_EQ(above, 1);
    EXPECT_NEAR(sum, 1.0f, 1e-6f);
  }
}

TEST_F(RandomTest, PopvectorFillsTheLargestBase) {
  int idum = -11;
  std::vector<float> x(300, -1.0f);
  generate_popvector(rng, idum, 300, 1.0f, x.data());
  EXPECT_EQ(std::count_if(x.begin(), x.end(), [](float v) { return v < 0.0f; }), 0);
}

TEST_F(RandomTest, PopvectorRejectsWhatCannotBeDrawn) {
  float x[301];
  int idum = -1;

  testing::internal::CaptureStdout();
  EXPECT_THROW(generate_popvector(rng, idum, 301, 0.5f, x), FatalStop);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" [Generate_PopVector] N > N_max! "), std::string::npos);
  EXPECT_NE(out.find("301"), std::string::npos);
  EXPECT_NE(out.find("300"), std::string::npos);

  // With no positive limit no fraction could ever be accepted.
  for (float xmax : {0.0f, -0.1f, NAN}) {
    testing::internal::CaptureStdout();
    EXPECT_THROW(generate_popvector(rng, idum, 2, xmax, x), FatalStop);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("xmax_PopVector"), std::string::npos);
  }
  // One element needs no fraction drawn, so any limit will do.
  EXPECT_NO_THROW(generate_popvector(rng, idum, 1, 0.0f, x));
  EXPECT_EQ(x[0], 1.0f);
}

}  // namespace
}  // namespace korvendal
