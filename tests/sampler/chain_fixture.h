// Small problems for the chain tests: a fit state filled directly with a few
// base spectra and an observed spectrum, the chain tables and the settings of
// the sampler, and helpers to run it and to capture its console output.
#pragma once

#include <array>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "model/fit_state.h"
#include "run/run_state.h"
#include "sampler/chain_state.h"
#include "sampler/chain_table.h"
#include "sampler/step_sink.h"

namespace korvendal::testing {

struct ChainProblem {
  std::unique_ptr<FitState> st = make_run_state();
  int N_par = 0;
  ChainState chains;
  ChainTable& chainpar = chains.chainpar;
  ChainTable& cpar_min = chains.cpar_min;
  std::array<float, Nchains_max>& CEne_min = chains.CEne_min;
  std::array<float, Np_max>& Gpar_min = chains.Gpar_min;
  float& GE_min = chains.GE_min;
  std::array<float, Np_max>& Gpar_ave = chains.Gpar_ave;
  std::vector<float> eps, CEne_last, plast_min, plast_max;

  // Outputs of the last call.
  int IsBurnInOver = -1;
  float eff = -1.0f;
  int N_steps = -1;

  explicit ChainProblem(int N_base);

  float energy(const float* par);
  // Chain minima and the global best restarted from the chain positions.
  void restart_minima(int N_chains);
  void run(int& idum, int N_chains, int N_sim, int Nmax_steps, float Temp, float R_Threshold, int i_verbose,
           StepSink* steps = nullptr);
};

// The settings of the sampler with every adaptation and preference switched
// off, one common step scale of 1, and help moves off.
void plain_sampler_settings(FitState& st);

// Three synthetic base spectra (a break, absorption lines, ripples) and a galaxy made of them with light
// fractions (0.5, 0.3, 0.2), AV = 0.4 and a small deterministic ripple as
// noise; fit terms computed with 12 series terms. YAV is not used.
std::unique_ptr<ChainProblem> make_three_element_problem();
inline constexpr float kTrueX[3] = {0.5f, 0.3f, 0.2f};
inline constexpr float kTrueAV = 0.4f;

// Three MILES spectra far apart in age and metallicity (1 Gyr metal-rich,
// 3.2 Gyr metal-poor, 12.6 Gyr solar) on their own 0.9 A pixels over
// 4000-6000 A, each divided by its flux at the pixel nearest 5000 A (l_norm),
// and a noise-free galaxy made of them with light fractions kMilesTrueX and
// CCM extinction kMilesTrueAV, weight 100 per pixel (S/N 100 at l_norm).
// Chains start as in the three-element problem. Null when the MILES spectra
// are absent.
std::unique_ptr<ChainProblem> make_miles_problem();
inline constexpr float kMilesTrueX[3] = {0.3f, 0.3f, 0.4f};
inline constexpr float kMilesTrueAV = 0.3f;

// Two base spectra with values exactly representable in binary, the galaxy
// equal to the first one, every chain at x = (1, 0), AV = YAV = 0, fn = 1:
// the chi-square there is exactly 0 and any real move raises it.
std::unique_ptr<ChainProblem> make_exact_minimum_problem(int N_chains);

// The problem's random generator back to its state at start, as a fit from
// memory starts it, so that a run that reseeds the uniform generator starts
// from a fully known state (no Gaussian deviate saved).
void restart_generator(FitState& st);

// Captures std::cout while alive.
class CoutCapture {
 public:
  CoutCapture() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
  ~CoutCapture() { std::cout.rdbuf(old_); }
  std::string text() const { return buffer_.str(); }
  std::vector<std::string> lines() const;

 private:
  std::ostringstream buffer_;
  std::streambuf* old_;
};

}  // namespace korvendal::testing
