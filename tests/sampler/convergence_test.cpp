#include "sampler/convergence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace korvendal {
namespace {

// Chain statistics for a few parameters: each parameter is given its
// average and variance in every chain.
struct ChainStats {
  ChainTable ave;
  ChainTable var;
  void set(int k, const std::vector<float>& averages, const std::vector<float>& variances) {
    for (std::size_t ic = 0; ic < averages.size(); ++ic) {
      ave(k, static_cast<int>(ic)) = averages[ic];
      var(k, static_cast<int>(ic)) = variances[ic];
    }
  }
};

struct Verdict {
  std::vector<float> R;
  float R_mean;
  int soft;
  int hard;
};

Verdict run(const ChainStats& s, int N_steps, int N_chains, int N_par_GR, float threshold) {
  Verdict v{std::vector<float>(Np_max, -7.0f), 0.0f, -1, -1};
  calc_gr_r(N_steps, N_chains, N_par_GR, s.ave, s.var, threshold, v.R.data(), v.R_mean, v.soft,
            v.hard);
  return v;
}

TEST(CalcGrR, RatioOfBetweenToWithinChainVariance) {
  ChainStats s;
  // Identical averages: the ratio is (n - 1)/n.
  s.set(0, {5.0f, 5.0f, 5.0f}, {1.0f, 2.0f, 3.0f});
  // Averages 1, 3, 2 (mean 2, S_B = 2), W = 2, n = 10: (2*10/2/10 + 0.9*2)/2 = 1.4.
  s.set(1, {1.0f, 3.0f, 2.0f}, {1.0f, 3.0f, 2.0f});

  const Verdict strict = run(s, 10, 3, 2, 1.2f);
  EXPECT_FLOAT_EQ(strict.R[0], 0.9f);
  EXPECT_FLOAT_EQ(strict.R[1], 1.4f);
  EXPECT_FLOAT_EQ(strict.R_mean, 1.15f);
  EXPECT_EQ(strict.soft, 1);  // the mean is under the threshold ...
  EXPECT_EQ(strict.hard, 0);  // ... one ratio is not
  EXPECT_EQ(strict.R[2], -7.0f);  // entries past the tested ones are left alone

  const Verdict loose = run(s, 10, 3, 2, 1.4f);  // a ratio at the threshold passes
  EXPECT_EQ(loose.soft, 1);
  EXPECT_EQ(loose.hard, 1);

  const Verdict tight = run(s, 10, 3, 2, 1.1f);
  EXPECT_EQ(tight.soft, 0);
  EXPECT_EQ(tight.hard, 0);
}

TEST(CalcGrR, ParameterWithoutSpreadCountsAsFarFromConverged) {
  ChainStats s;
  for (int k = 0; k < 5; ++k) s.set(k, {1.0f, 1.0f}, {1.0f, 1.0f});
  s.set(3, {0.5f, 0.5f}, {0.0f, 0.0f});
  const Verdict v = run(s, 100, 2, 5, 1.2f);
  EXPECT_EQ(v.R[3], 10059.0f);
  EXPECT_EQ(v.R[0], 0.99f);
  EXPECT_EQ(v.soft, 0);
  EXPECT_EQ(v.hard, 0);
}

TEST(CalcGrR, SingleChainGivesNoNumberAndPassesBothVerdicts) {
  ChainStats s;
  s.set(0, {2.0f}, {1.0f});
  s.set(1, {3.0f}, {4.0f});
  const Verdict v = run(s, 50, 1, 2, 1.2f);
  EXPECT_TRUE(std::isnan(v.R[0]));
  EXPECT_TRUE(std::isnan(v.R[1]));
  EXPECT_TRUE(std::isnan(v.R_mean));
  EXPECT_EQ(v.soft, 1);
  EXPECT_EQ(v.hard, 1);
}

TEST(CalcGrR, ReportsARatioThatIsNotPositive) {
  // One step per chain and identical averages: (n - 1)/n = 0.
  ChainStats s;
  s.set(0, {1.0f, 1.0f}, {1.0f, 1.0f});
  s.set(1, {2.0f, 2.0f}, {1.0f, 1.0f});
  testing::internal::CaptureStdout();
  const Verdict v = run(s, 1, 2, 2, 1.2f);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(v.R[0], 0.0f);
  EXPECT_EQ(out,
            "[Calc_GR_R] R_j <= 0! This should NOT happen!  1    0.000E+00\n"
            "[Calc_GR_R] R_j <= 0! This should NOT happen!  2    0.000E+00\n");
  EXPECT_EQ(v.soft, 1);
  EXPECT_EQ(v.hard, 1);
}

}  // namespace
}  // namespace korvendal
