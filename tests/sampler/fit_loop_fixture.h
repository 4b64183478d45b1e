// A small fitting problem for the fit loop: a few base spectra with narrow
// absorption lines on a 1 A grid, and a galaxy made of them with known light
// fractions and extinction, broadened to known kinematics, with a 1 % ripple
// for noise (S/N 100).
// The fit state, the chains and the stage settings are filled the way the
// driver leaves them before a stage: f_base holds the unbroadened base.
#pragma once

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "model/fit_state.h"
#include "run/run_state.h"
#include "sampler/fit_loop.h"

namespace korvendal::fit_loop_testing {

inline constexpr int kNBase = 3;
inline constexpr float kTrueX[kNBase] = {0.5f, 0.3f, 0.2f};
inline constexpr float kTrueAV = 0.4f;
inline constexpr float kTrueV0 = 40.0f;
inline constexpr float kTrueVd = 120.0f;

struct FitProblem {
  std::unique_ptr<FitState> st = make_run_state();
  std::unique_ptr<ChainState> chains = std::make_unique<ChainState>();
  FitSchedule schedule;
  KinematicLimits limits;
  BestModel best;
  StageOutcome outcome;
  int N_par = kNBase + 3;
  int N_chains = 5;
  int Nl_eff = 0;
  int idum = -12345;

  float energy(const float* par);
  void run(int i_verbose, int IsKinFixed = 0, int i_LogAgeZMass = 0);
};

// The problem above, with the chains spread over the parameter space and a
// three-loop schedule from temperature 100 to 1.
std::unique_ptr<FitProblem> make_fit_problem();

// The unbroadened model of light fractions x and extinction AV (YAV 0) into f.
void unbroadened_model(FitState& st, const float* x, float AV, float* f);

// Makes the observed spectrum the unbroadened model of the true point and
// rebuilds the fast chi-square terms on the unbroadened base.
void use_unbroadened_galaxy(FitProblem& p);

// Collects what is written to std::cout while it lives.
class CoutCapture {
 public:
  CoutCapture() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
  ~CoutCapture() { std::cout.rdbuf(old_); }
  std::vector<std::string> lines() const;

 private:
  std::ostringstream buffer_;
  std::streambuf* old_;
};

}  // namespace korvendal::fit_loop_testing
