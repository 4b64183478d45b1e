#include "input/normalisation.h"

#include <cmath>
#include <iostream>

#include "core/console.h"
#include "core/errors.h"
#include "input/abort_file.h"
#include "input/prepared_input.h"
#include "input/window_stats.h"
#include "textio/format.h"
#include "textio/free_format.h"
#include "textio/text.h"

namespace korvendal {

void calc_fnorm(int N, const float* l, const float* f, float l_norm, float& fnorm) {
  for (int i = 0; i + 1 < N; ++i) {
    if (l[i] <= l_norm && l_norm <= l[i + 1]) {
      fnorm = f[i + 1] + (l_norm - l[i + 1]) * (f[i + 1] - f[i]) / (l[i + 1] - l[i]);
      return;
    }
  }
  static constexpr Format kOutside("(3(a,f7.1))");
  const float l_first = N > 0 ? l[0] : 0.0f;
  const float l_last = N > 0 ? l[N - 1] : 0.0f;
  write(console(), kOutside, "[calc_Fnorm] Spectrum does NOT contain l_norm = ", l_norm,
        " l goes from ", l_first, " -> ", l_last);
  throw FatalStop("l_norm outside the spectrum");
}

void write_abort_file(const InputSettings& s, float fobs_norm) {
  static constexpr Format kNorm("(a,1p,e12.3)");
  static constexpr Format kLine("(a)");
  std::string reason = render(kNorm, "## ATT: fobs_norm = ", fobs_norm);
  // A positive flux too small (denormal) or too large to divide by gives
  // infinite or meaningless normalised fluxes: it is no better than 0.
  if (fobs_norm > 0.0f) {
    reason += render(kLine, "## fobs_norm is not a normal positive number: the flux cannot be normalised");
  }
  abandon_galaxy(s, reason);
}

bool normalise_observed(FitState& st, const InputSettings& s) {
  PreparedInput& in = *st.prepared_input;
  const int n = in.Nl_syn;
  float ave = 0.0f;
  float sig = 0.0f;
  float median = 0.0f;
  stats_f(n, in.ol_obs.data(), in.of_obs.data(), s.llow_norm, s.lupp_norm, ave, sig, median,
          in.work.data());
  const float fobs_norm = median;
  st.calcmass.fobs_norm = fobs_norm;
  if (!(fobs_norm > 0.0f) || !std::isnormal(fobs_norm)) {
    write_abort_file(s, fobs_norm);
    return false;
  }
  for (int i = 0; i < n; ++i) {
    in.of_obs[i] = in.of_obs[i] / fobs_norm;
    in.oerr_obs[i] = in.oerr_obs[i] / fobs_norm;
  }
  return true;
}

void normalise_base(FitState& st, const InputSettings& s) {
  PreparedInput& in = *st.prepared_input;
  const int n = in.Nl_syn;
  for (int j = 0; j < st.base.N_base; ++j) {
    for (int i = 0; i < n; ++i) in.column_in[i] = st.obase.f_obase[base_index(j, i)];
    float fnorm = 0.0f;
    calc_fnorm(n, in.ol_obs.data(), in.column_in.data(), s.l_norm, fnorm);
    // Dividing by 0 would fill the element with infinities and poison every
    // chi-square of the fit; a negative flux gives negative masses, and a
    // subnormal one (like an observed flux too small to divide by) gives
    // infinite or meaningless normalised fluxes and masses.
    if (!(fnorm > 0.0f) || !std::isnormal(fnorm)) {
      write_free(console(), " [MAIN] OOPS! Base element ", j + 1, "has flux", fnorm, "at l_norm = ", s.l_norm);
      write_free(console(), " [MAIN] The flux of a base element at l_norm must be a normal positive number.");
      write_free(console(), " [MAIN] base-file = ", fixed_text(in.base_path[j], kPathLength));
      throw FatalStop("base element whose flux at l_norm is not a normal positive number");
    }
    st.calcmass.LtoM_base[j] = fnorm;
    for (int i = 0; i < n; ++i) st.obase.f_obase[base_index(j, i)] = in.column_in[i] / fnorm;
  }
}

}  // namespace korvendal
