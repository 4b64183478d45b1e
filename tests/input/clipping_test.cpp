// Sigma clipping of the observed spectrum against a model.
#include "input/clipping.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "model/fit_state.h"
#include "run/run_state.h"

namespace korvendal {
namespace {

// A spectrum of n pixels with unit flux and weight, a model equal to it, and
// mask values of 1, to which each test adds its residuals.
class ClipSpectrum : public testing::Test {
 protected:
  void make_spectrum(int n) {
    st_->obs.Nl_obs = n;
    f_syn_.assign(n, 1.0f);
    f_mask_.assign(n, 1.0f);
    for (int i = 0; i < n; ++i) {
      st_->obs.f_obs[i] = 1.0f;
      st_->obs.wei_obs[i] = 1.0f;
    }
  }
  void set_pixel(int i, float residual, float weight) {
    f_syn_[i] = st_->obs.f_obs[i] + residual;
    st_->obs.wei_obs[i] = weight;
  }
  int weighted_pixels() const {
    int n = 0;
    for (int i = 0; i < st_->obs.Nl_obs; ++i) n += st_->obs.wei_obs[i] > 0.0f;
    return n;
  }
  // Runs the clipping and returns what it wrote to standard output.
  std::string clip(std::string method, float threshold) {
    NOl_eff_ = weighted_pixels();
    Nl_eff_ = NOl_eff_;
    method_ = method;
    testing::internal::CaptureStdout();
    clip_spectrum(*st_, method_, f_syn_.data(), threshold, f_mask_.data(), NOl_eff_, Nl_eff_,
                  Ntot_cliped_, flag_);
    return testing::internal::GetCapturedStdout();
  }
  std::set<int> clipped() const {
    std::set<int> s;
    for (int i = 0; i < st_->obs.Nl_obs; ++i) {
      if (f_mask_[i] == -1.0f) s.insert(i);
    }
    return s;
  }

  // One fit state for the suite: it is large, and every test refills what it uses.
  static void SetUpTestSuite() { shared_state_ = make_run_state(); }
  static void TearDownTestSuite() { shared_state_.reset(); }
  static inline std::unique_ptr<FitState> shared_state_;

  FitState* st_ = shared_state_.get();
  std::vector<float> f_syn_;
  std::vector<float> f_mask_;
  std::string method_;
  int NOl_eff_ = 0;
  int Nl_eff_ = 0;
  int Ntot_cliped_ = 0;
  int flag_ = 7;  // left alone unless the clipping is undone
};

TEST_F(ClipSpectrum, NsigmaClipsWeightedResidualsStrictlyBeyondTheThreshold) {
  make_spectrum(100);
  set_pixel(10, 7.0f, 0.5f);     // 3.5 errors: clipped
  set_pixel(20, 6.0f, 0.5f);     // exactly 3 errors: kept
  set_pixel(30, -7.0f, 0.5f);    // -3.5 errors: clipped
  set_pixel(40, 1000.0f, 0.0f);  // outside the fit: ignored
  set_pixel(50, 3.5f, 0.5f);     // 1.75 errors, though the plain residual is beyond 3: kept

  EXPECT_EQ(clip("NSIGMA", 3.0f), "");
  EXPECT_EQ(clipped(), (std::set<int>{10, 30}));
  EXPECT_EQ(Ntot_cliped_, 2);
  EXPECT_EQ(Nl_eff_, 99 - 2);
  EXPECT_EQ(st_->obs.wei_obs[10], 0.0f);
  EXPECT_EQ(st_->obs.wei_obs[30], 0.0f);
  EXPECT_EQ(st_->obs.wei_obs[20], 0.5f);
  EXPECT_EQ(flag_, 7);
}

// Residuals of +-5 on unit weights, and two pixels that only one of the
// scatter methods singles out: pixel 10 has a large plain residual on a
// small weight, pixel 20 a small residual on a large weight.
TEST_F(ClipSpectrum, ScatterMethodsMeasureTheirOwnResidual) {
  struct Case {
    const char* method;
    std::set<int> expected;
  };
  const Case cases[] = {{"RELRES", {20}}, {"ABSRES", {10}}, {"NOCLIP", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    make_spectrum(100);
    for (int i = 0; i < 100; ++i) set_pixel(i, (i % 2 == 0) ? 5.0f : -5.0f, 1.0f);
    set_pixel(10, 40.0f, 0.1f);    // d w = 4, d = 40
    set_pixel(20, 5.0f, 10.0f);    // d w = 50, d = 5
    set_pixel(30, 1000.0f, 0.0f);  // outside the fit: neither clipped nor in the scatter
    Ntot_cliped_ = 0;

    EXPECT_EQ(clip(c.method, 3.0f), "");
    EXPECT_EQ(clipped(), c.expected);
    EXPECT_EQ(Ntot_cliped_, static_cast<int>(c.expected.size()));
    EXPECT_EQ(Nl_eff_, 99 - static_cast<int>(c.expected.size()));
    for (int i : c.expected) EXPECT_EQ(st_->obs.wei_obs[i], 0.0f);
  }
}

TEST_F(ClipSpectrum, ScatterOfFewerThanTwoPixelsClipsNothing) {
  for (const char* method : {"RELRES", "ABSRES"}) {
    SCOPED_TRACE(method);
    make_spectrum(100);
    for (int i = 1; i < 100; ++i) st_->obs.wei_obs[i] = 0.0f;
    set_pixel(0, 5.0f, 1.0f);
    clip(method, 3.0f);
    EXPECT_TRUE(clipped().empty());
    EXPECT_EQ(st_->obs.wei_obs[0], 1.0f);
  }
}

TEST_F(ClipSpectrum, UndoneWhenFewerThan50PixelsWouldRemain) {
  make_spectrum(60);
  std::set<int> outliers;
  for (int i = 0; i < 60; i += 4) {
    set_pixel(i, 10.0f, 0.5f + 0.01f * i);
    outliers.insert(i);
  }
  ASSERT_EQ(outliers.size(), 15u);
  std::vector<float> weights_before(st_->obs.wei_obs.begin(), st_->obs.wei_obs.begin() + 60);

  // 15 of 60 is over 20%, but the undo leaves nothing clipped, so no warning.
  EXPECT_EQ(clip("NSIGMA", 3.0f), "[Clip_Spectrum] Too few points to model! clipping aborted    45\n");
  EXPECT_EQ(Nl_eff_, 60);
  EXPECT_EQ(Ntot_cliped_, 0);
  EXPECT_EQ(flag_, 1);
  EXPECT_EQ(clipped(), outliers);  // the marks stay
  EXPECT_EQ(std::vector<float>(st_->obs.wei_obs.begin(), st_->obs.wei_obs.begin() + 60), weights_before);
}

TEST_F(ClipSpectrum, FiftyRemainingPixelsAreEnough) {
  struct Case {
    int n_clipped;
    bool undone;
  };
  for (const Case& c : {Case{10, false}, Case{11, true}}) {
    SCOPED_TRACE(c.n_clipped);
    make_spectrum(60);
    flag_ = 7;
    for (int i = 0; i < c.n_clipped; ++i) set_pixel(i, 4.0f, 1.0f);
    clip("NSIGMA", 3.0f);
    EXPECT_EQ(flag_, c.undone ? 1 : 7);
    EXPECT_EQ(Nl_eff_, c.undone ? 60 : 50);
    EXPECT_EQ(st_->obs.wei_obs[0], c.undone ? 1.0f : 0.0f);
  }
}

TEST_F(ClipSpectrum, WarnsWhenMoreThanAFifthIsClipped) {
  struct Case {
    int n_clipped;
    std::string output;
  };
  const Case cases[] = {
      {201, "[Clip_Spectrum] WARNING ! > 20% of original data are being clipped-out...   201    1000\n"},
      {200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n_clipped);
    make_spectrum(1000);
    for (int i = 0; i < c.n_clipped; ++i) set_pixel(i, 4.0f, 1.0f);
    EXPECT_EQ(clip("NSIGMA", 3.0f), c.output);
    EXPECT_EQ(Ntot_cliped_, c.n_clipped);  // the clipping stands
    EXPECT_EQ(Nl_eff_, 1000 - c.n_clipped);
  }
}

TEST_F(ClipSpectrum, NoclipStillReportsTooFewPixels) {
  make_spectrum(40);
  set_pixel(5, 100.0f, 1.0f);
  EXPECT_EQ(clip("NOCLIP", 3.0f), "[Clip_Spectrum] Too few points to model! clipping aborted    40\n");
  EXPECT_EQ(flag_, 1);
  EXPECT_EQ(Nl_eff_, 40);
  EXPECT_TRUE(clipped().empty());
  EXPECT_EQ(st_->obs.wei_obs[5], 1.0f);
}

TEST_F(ClipSpectrum, UnknownMethodBecomesNoclip) {
  make_spectrum(100);
  set_pixel(5, 100.0f, 1.0f);
  EXPECT_EQ(clip("nsigma", 3.0f),
            "[Clip_Spectrum] Bad clip_method_option: nsigma\n"
            "[Clip_Spectrum] Assuming method = NOCLIP\n");
  EXPECT_EQ(method_, "NOCLIP");
  EXPECT_TRUE(clipped().empty());
  EXPECT_EQ(Nl_eff_, 100);
}

}  // namespace
}  // namespace korvendal
