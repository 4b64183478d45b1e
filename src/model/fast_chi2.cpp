#include "model/fast_chi2.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>

#include "core/console.h"
#include "core/float_bits.h"
#include "model/fast_chi2_coverage.h"
#include "model/fast_chi2_kernels.h"
#include "model/instruction_sets.h"
#include "model/synthesis.h"
#include "textio/format.h"
#include "textio/free_format.h"

namespace korvendal {
namespace {

constexpr int R = kFastRows;

// ln 10 rounded to float, then widened: the terms are defined with this
// value, not with the double-precision one.
constexpr double kLn10AsFloat = 2.3025851249694824;
static_assert(kLn10AsFloat == static_cast<double>(2.302585093f));

// Integer powers of the series are formed by repeated multiplication,
// 1, b, b*b, (b*b)*b, ..., so a running product over k gives the same values
// as raising to each power in turn.

void cap_series_length(FitState& st) {
  RcAvStuffRecord& rc = st.rc_av_stuff;
  if (rc.NRC_AV <= NRCAV_max) return;
  static constexpr Format kAtLine("(55('@'))");
  write(console(), kAtLine);
  write_free(console(), "[calc_RC_terms] SERIOUS BUG! NRC_AV > NRCAV_max ", rc.NRC_AV, NRCAV_max);
  write(console(), kAtLine);
  rc.NRC_AV = NRCAV_max;
  rc.i_RC_Crash_FLAG = 1;
}

// fact[k] = k! for the series term k counted from 0.
std::array<double, NRCAV_max> series_factorials(int K) {
  std::array<double, NRCAV_max> fact{};
  fact[0] = 1.0;
  fact[1] = 1.0;
  for (int k = 2; k < K; ++k) fact[k] = static_cast<double>(k) * fact[k - 1];
  return fact;
}

// Fills rho and beta; returns their mean, 0 for an empty grid.
double centre_extinction_curve(FitState& st) {
  const int Nl = st.obs.Nl_obs;
  FastChi2Scratch& sc = st.fast_chi2_scratch;
  double sum = 0.0;
  for (int i = 0; i < Nl; ++i) {
    sc.rho[i] = static_cast<double>(st.red_factor.red_term[i]) * kLn10AsFloat;
    sum = sum + sc.rho[i];
  }
  const double mu = Nl > 0 ? sum / static_cast<double>(Nl) : 0.0;
  for (int i = 0; i < Nl; ++i) sc.beta[i] = sc.rho[i] - mu;
  return mu;
}

// The kernels for this state: the widest set the processor has, within the
// state's cap.
FastChi2Kernels kernels(const FitState& st) { return fast_chi2_kernels(instruction_set_in_use(st)); }

std::uint32_t bits_of(float v) {
  std::uint32_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

bool same_extinctions(const FastChi2Cache& c, int N, int K, const float* AV_base) {
  if (!c.matchable || c.N_base != N || c.NRC_AV != K) return false;
  for (int j = 0; j < N; ++j) {
    if (bits_of(c.AV_base[j]) != bits_of(AV_base[j])) return false;
  }
  return true;
}

// Refills cache slot `c` for AV_base from the current terms.
void fill_cache(FitState& st, FastChi2Cache& c, const float* AV_base) {
  const FastChi2Scratch& sc = st.fast_chi2_scratch;
  const int K = st.rc_av_stuff.NRC_AV;
  const int N = st.base.N_base;
  const double mu = st.rapidchi2.RC_MeanRho;
  c.matchable = true;
  c.N_base = N;
  c.NRC_AV = K;
  std::copy_n(AV_base, std::max(N, 0), c.AV_base.data());

  // Distinct extinctions, by their bits.
  std::array<int, Nb_max> cls{};
  std::array<float, kMaxClasses> value{};
  int D = 0;
  for (int j = 0; j < N && D <= kMaxClasses; ++j) {
    int found = -1;
    for (int d = 0; d < D; ++d) {
      if (bits_of(value[d]) == bits_of(AV_base[j])) found = d;
    }
    if (found < 0) {
      if (D == kMaxClasses) {
        D = kMaxClasses + 1;
        break;
      }
      value[D] = AV_base[j];
      found = D++;
    }
    cls[j] = found;
  }

  FillInputs in{K, N, mu, AV_base, sc.obs_base.data(), sc.base_base.data(), 0, cls.data(),
                nullptr, nullptr, nullptr, nullptr, c.smat1.data(), c.smat2.data()};
  if (D > kMaxClasses) {
    fill_cache_each(in);
    return;
  }
  double single_pw[kMaxClasses][NRCAV_max];
  double single_exp[kMaxClasses];
  double pair_pw[kMaxClasses][kMaxClasses][NRCAV_max];
  double pair_exp[kMaxClasses][kMaxClasses];
  auto powers = [&](float A, double* out) {
    float power = 1.0f;
    for (int k = 0; k < K; ++k) {
      out[k] = static_cast<double>(power);
      power = power * A;
    }
  };
  for (int d = 0; d < D; ++d) {
    powers(value[d], single_pw[d]);
    single_exp[d] = std::exp(static_cast<double>(value[d]) * mu);
    for (int e = 0; e < D; ++e) {
      const float A = value[d] + value[e];
      powers(A, pair_pw[d][e]);
      pair_exp[d][e] = std::exp(static_cast<double>(A) * mu);
    }
  }
  in.n_classes = D;
  in.single_pw = single_pw;
  in.single_exp = single_exp;
  in.pair_pw = pair_pw;
  in.pair_exp = pair_exp;
  kernels(st).fill_cache(in);
}

// The centre of the terms about to be built: the one asked for while
// elements carry extra extinction (only then can a fit reach where the
// series about 0 fails), else 0. Fills each element's centre and the
// pixel factors of the centred terms.
void take_series_centre(FitState& st) {
  FastChi2Scratch& sc = st.fast_chi2_scratch;
  const int N_base = st.base.N_base;
  const bool centred = sc.centre.centred && st.yav_stuff.N_YAV_components > 0;
  sc.terms_centre = centred ? sc.centre : SeriesCentre{};
  if (!centred) return;
  const float c[2] = {sc.centre.unflagged, sc.centre.flagged};
  for (int j = 0; j < N_base; ++j) sc.centre_base[j] = c[st.yav_stuff.YAV_flag[j] == 1 ? 1 : 0];
  const double c0 = static_cast<double>(c[0]);
  const double c1 = static_cast<double>(c[1]);
  for (int i = 0; i < st.obs.Nl_obs; ++i) {
    const double rho = sc.rho[i];
    sc.centre_single[i] = std::exp(rho * c0);
    sc.centre_single[Nl_max + i] = std::exp(rho * c1);
    sc.centre_pair[i] = std::exp(rho * (c0 + c0));
    sc.centre_pair[Nl_max + i] = std::exp(rho * (c0 + c1));
    sc.centre_pair[2 * Nl_max + i] = std::exp(rho * (c1 + c1));
  }
}

bool same_centre(const SeriesCentre& a, const SeriesCentre& b) {
  if (a.centred != b.centred) return false;
  return !a.centred || (bits_of(a.unflagged) == bits_of(b.unflagged) && bits_of(a.flagged) == bits_of(b.flagged));
}

// How many of the terms now held the present inputs may keep: all of them
// when they were built from the same weights, fluxes, extinction curve,
// base and centre (bit for bit), else none, in which case the present
// inputs become the held ones.
int reusable_terms(FitState& st) {
  FastChi2Scratch& sc = st.fast_chi2_scratch;
  HeldTermsInputs& h = sc.held;
  const int N = st.base.N_base;
  const int Nl = st.obs.Nl_obs;
  const float* w = st.obs.wei_obs.data();
  const float* F = st.obs.f_obs.data();
  const float* red = st.red_factor.red_term.data();
  const float* B = st.base.f_base.data();
  const int* flag = st.yav_stuff.YAV_flag.data();
  const bool centred = sc.terms_centre.centred;

  bool same = h.K > 0 && h.N_base == N && h.Nl == Nl && same_centre(h.centre, sc.terms_centre) &&
              same_bits(sc.held_w.data(), w, Nl) && same_bits(sc.held_F.data(), F, Nl) &&
              same_bits(sc.held_red_term.data(), red, Nl);
  if (same && centred) same = std::equal(flag, flag + N, sc.held_flag.begin());
  for (int i = 0; same && i < Nl; ++i) same = same_bits(sc.held_base.data() + N * i, B + base_index(0, i), N);
  if (same) return h.K;

  h = HeldTermsInputs{0, N, Nl, sc.terms_centre};
  std::copy_n(w, Nl, sc.held_w.begin());
  std::copy_n(F, Nl, sc.held_F.begin());
  std::copy_n(red, Nl, sc.held_red_term.begin());
  std::copy_n(flag, N, sc.held_flag.begin());
  for (int i = 0; i < Nl; ++i) std::copy_n(B + base_index(0, i), N, sc.held_base.begin() + N * i);
  return 0;
}

// Moves the first `keep` terms of the packed tables from their places in a
// series of K_from terms to those in a series of K_to terms. Longer: from
// the end backwards; shorter: from the start (each destination lies on the
// side not yet read).
void repack_terms(FastChi2Scratch& sc, int N, int K_from, int K_to, int keep) {
  if (K_from == K_to || keep <= 0) return;
  const int blocks = (N + R - 1) / R;
  double* ob = sc.obs_base.data();
  double* bb = sc.base_base.data();
  const std::size_t chunk = static_cast<std::size_t>(keep) * R * sizeof(double);
  auto move_block = [&](int b) {
    const int j_end = std::min(R * (b + 1), N);
    if (K_to > K_from) {
      for (int j = j_end - 1; j >= 0; --j)
        std::memmove(bb + packed_pair_index(b, j, 0, K_to), bb + packed_pair_index(b, j, 0, K_from), chunk);
      std::memmove(ob + packed_cross_index(b, 0, K_to), ob + packed_cross_index(b, 0, K_from), chunk);
    } else {
      std::memmove(ob + packed_cross_index(b, 0, K_to), ob + packed_cross_index(b, 0, K_from), chunk);
      for (int j = 0; j < j_end; ++j)
        std::memmove(bb + packed_pair_index(b, j, 0, K_to), bb + packed_pair_index(b, j, 0, K_from), chunk);
    }
  };
  if (K_to > K_from) {
    for (int b = blocks - 1; b >= 0; --b) move_block(b);
  } else {
    for (int b = 0; b < blocks; ++b) move_block(b);
  }
}

}  // namespace

void centre_extinction_series(FitState& st, float A_unflagged, float A_flagged) {
  st.fast_chi2_scratch.centre = {true, A_unflagged, A_flagged};
}

bool extinction_series_centred(const FitState& st) { return st.fast_chi2_scratch.centre.centred; }

const float* series_extinctions(FitState& st, const float* AV_base) {
  FastChi2Scratch& sc = st.fast_chi2_scratch;
  if (!sc.terms_centre.centred) return AV_base;
  for (int j = 0; j < st.base.N_base; ++j) sc.AV_series[j] = AV_base[j] - sc.centre_base[j];
  return sc.AV_series.data();
}

void calc_rc_terms(FitState& st) {
  cap_series_length(st);
  const int K = st.rc_av_stuff.NRC_AV;
  const int N_base = st.base.N_base;
  const int Nl = st.obs.Nl_obs;
  const float* w = st.obs.wei_obs.data();
  const float* F = st.obs.f_obs.data();
  Rapidchi2Record& rc = st.rapidchi2;
  FastChi2Scratch& sc = st.fast_chi2_scratch;

  // The cached extinction factors were made from the old terms.
  for (FastChi2Cache& c : sc.cache) c.matchable = false;
  sc.par_extinctions.valid = false;

  const std::array<double, NRCAV_max> fact = series_factorials(K);
  rc.RC_MeanRho = centre_extinction_curve(st);
  profile_series_error(st);
  take_series_centre(st);

  rc.RC_ObsObs = 0.0;
  for (int i = 0; i < Nl; ++i) rc.RC_ObsObs = rc.RC_ObsObs + static_cast<double>(w[i] * (F[i] * (F[i] * w[i])));

  if (K <= 0 || N_base <= 0) {
    sc.held.K = 0;
    return;
  }
  // Terms shared with those held are kept; only the others are formed.
  const int K_held = reusable_terms(st);
  const int k_first = std::min(K_held, K);
  repack_terms(sc, N_base, K_held, K, k_first);
  sc.held.K = K;

  double* pw = sc.beta_powers.data();
  for (int i = 0; i < Nl; ++i) {
    double power = 1.0;
    for (int k = 0; k < K; ++k) {
      pw[i * K + k] = power;
      power = power * sc.beta[i];
    }
  }

  const RcInputs in{K, k_first, N_base, Nl, w, F, st.base.f_base.data(), pw, fact.data(), sc.obs_base.data(),
                    sc.base_base.data()};
  if (k_first == K) {
    // Every term is held.
  } else if (sc.terms_centre.centred) {
    kernels(st).centred_rc_terms({in, st.yav_stuff.YAV_flag.data(), sc.centre_single.data(), sc.centre_pair.data()});
  } else {
    kernels(st).rc_terms(in);
  }

  // The terms in their documented places (those kept are there already).
  for (int j = 0; j < N_base; ++j) {
    const int b = j / R;
    for (int k = k_first; k < K; ++k) rc.ObsBase(k, j) = sc.obs_base[packed_cross_index(b, k, K) + (j - R * b)];
  }
  for (int m = 0; m < N_base; ++m) {
    const int b = m / R;
    for (int j = 0; j <= m; ++j) {
      for (int k = k_first; k < K; ++k) {
        const double V = sc.base_base[packed_pair_index(b, j, k, K) + (m - R * b)];
        rc.BaseBase(k, m, j) = V;
        rc.BaseBase(k, j, m) = V;
      }
    }
  }
}

float veryfastf_chi2(FitState& st, const float* x, const float* AV_base, int i_mode) {
  static constexpr Format kResized("(a,i3,a,f12.3,a)");
  const Rapidchi2Record& rc = st.rapidchi2;
  FastChi2Scratch& sc = st.fast_chi2_scratch;
  const int N_base = st.base.N_base;
  bool use_cache = i_mode == 1;

  for (;;) {
    const int K = st.rc_av_stuff.NRC_AV;
    const double C = rc.RC_ObsObs;
    double T1 = 0.0;
    double T2 = 0.0;

    if (N_base > 0) {
      if (!use_cache) {
        // The factors are those of the extinctions less the centre.
        const float* A = series_extinctions(st, AV_base);
        // A full evaluation at extinctions whose factors are still held
        // gives the same factors: reuse them.
        int slot = -1;
        for (int s = 0; s < kFastCacheSlots; ++s) {
          const int t = (sc.current + s) % kFastCacheSlots;
          if (same_extinctions(sc.cache[t], N_base, K, A)) {
            slot = t;
            break;
          }
        }
        if (slot < 0) {
          slot = (sc.current + 1) % kFastCacheSlots;
          fill_cache(st, sc.cache[slot], A);
        }
        sc.current = slot;
      }
      const FastChi2Cache& c = sc.cache[sc.current];
      const SumResult r = kernels(st).sums({N_base, x, sc.abs_x.data(), c.smat1.data(), c.smat2.data()});
      T1 = r.T1;
      T2 = r.T2;
    }

    const double chi2 = C + T1 + T2;
    sc.last_chi2 = chi2;
    if (!(chi2 < 0.0)) return static_cast<float>(chi2);

    // A sum of squares cannot be negative: the series is too short.
    st.rc_av_stuff.NRC_AV = st.rc_av_stuff.NRC_AV + 1;
    write(console(), kResized, "[VeryFastF_chi2] ATT!! Resized NRC_AV to", st.rc_av_stuff.NRC_AV,
          "  because chi2 = ", chi2, "!");
    calc_rc_terms(st);
    if (st.rc_av_stuff.i_RC_Crash_FLAG != 0) return static_cast<float>(chi2);
    use_cache = false;
  }
}

float fpar_vfchi2(FitState& st, int N_par, const float* par, int i_mode) {
  FastChi2Scratch& scratch = st.fast_chi2_scratch;
  auto& held = scratch.par_extinctions;
  const std::uint32_t AV = N_par >= 3 ? bits_of(par[N_par - 3]) : 0;
  const std::uint32_t YAV = N_par >= 2 ? bits_of(par[N_par - 2]) : 0;
  if (held.valid && held.N_par == N_par && held.N_base == st.base.N_base && held.AV == AV && held.YAV == YAV) {
    // The extinctions (and the zeros past the vector's fractions) are those
    // par_to_model_inputs made for the last vector: only the fractions move.
    std::copy_n(par, std::clamp(N_par - 3, 0, Nb_max), scratch.x_par.begin());
  } else {
    par_to_model_inputs(st, N_par, par, scratch.x_par.data(), scratch.AV_base_par.data());
    held.valid = true;
    held.N_par = N_par;
    held.N_base = st.base.N_base;
    held.AV = AV;
    held.YAV = YAV;
  }
  return covered_fast_chi2(st, scratch.x_par.data(), scratch.AV_base_par.data(), i_mode);
}

}  // namespace korvendal
