// Small synthetic fit states for the model tests: a smooth extinction curve,
// a few base spectra with absorption features, and an observation made from
// a known mixture with a deterministic wiggle standing in for noise.
#pragma once

#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>

#include "model/fit_state.h"

namespace korvendal::testing {

struct SyntheticSpec {
  int Nl = 400;
  int N_base = 6;
  float l_first = 3800.0f;
  float dl = 8.0f;
  float l_norm = 5500.0f;
};

// A curve shaped like a dust law (q rising to the blue), zero at l_norm.
inline float synthetic_red_term(float l, float l_norm) { return -0.4f * (5500.0f / l - 5500.0f / l_norm); }

inline float synthetic_base_flux(int j, float l) {
  const float slope = 1.0f + 0.15f * static_cast<float>(j) * (l - 5500.0f) / 2000.0f;
  const float line_centre = 4000.0f + 350.0f * static_cast<float>(j);
  const float depth = 0.3f + 0.05f * static_cast<float>(j % 3);
  const float x = (l - line_centre) / 20.0f;
  return slope * (1.0f - depth * std::exp(-0.5f * x * x));
}

inline std::unique_ptr<FitState> make_synthetic_state(const SyntheticSpec& spec = {}) {
  auto st = make_fit_state();
  st->obs.Nl_obs = spec.Nl;
  st->base.N_base = spec.N_base;
  st->n_gauss = 31;
  st->rc_av_stuff.NRC_AV = 10;
  for (int j = 0; j < spec.N_base; ++j) st->yav_stuff.YAV_flag[j] = j % 2;
  for (int i = 0; i < spec.Nl; ++i) {
    const float l = spec.l_first + spec.dl * static_cast<float>(i);
    st->obs.l_obs[i] = l;
    st->red_factor.red_term[i] = synthetic_red_term(l, spec.l_norm);
    float model = 0.0f;
    for (int j = 0; j < spec.N_base; ++j) {
      const float b = synthetic_base_flux(j, l);
      st->base.f_base[base_index(j, i)] = b;
      model += b * std::pow(10.0f, st->red_factor.red_term[i] * 0.4f) / static_cast<float>(spec.N_base);
    }
    st->obs.f_obs[i] = model * (1.0f + 0.02f * std::sin(0.7f * static_cast<float>(i)));
    st->obs.wei_obs[i] = i % 37 == 5 ? 0.0f : 30.0f / st->obs.f_obs[i];
  }
  return st;
}

// Collects what is written to std::cout while it lives.
class CoutCapture {
 public:
  CoutCapture() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
  ~CoutCapture() { std::cout.rdbuf(old_); }
  std::string text() const { return buffer_.str(); }

 private:
  std::ostringstream buffer_;
  std::streambuf* old_;
};

}  // namespace korvendal::testing
