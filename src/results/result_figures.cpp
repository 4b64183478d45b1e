#include "results/result_figures.h"

#include <cmath>

#include "core/errors.h"
#include "model/chi2.h"
#include "model/synthesis.h"
#include "results/masses.h"
#include "results/results_scratch.h"

namespace korvendal {
namespace {

BestModelFigures compute_best_model(FitState& st, const ResultFileData& d) {
  ResultsScratch& s = *st.results_scratch;
  const int N_base = st.base.N_base;
  BestModelFigures b;
  update_av_array(st, N_base, d.AV_min, d.YAV_min, s.AV_base.data());
  kcalc_fsyn(st, st.obs.Nl_obs, d.x_min, s.AV_base.data(), d.v0_min, d.vd_min, s.f_syn.data());
  const float chi2 = fk_chi2(st, d.x_min, s.AV_base.data(), d.v0_min, d.vd_min);
  b.chi2r = chi2 / static_cast<float>(d.Nl_eff);
  b.adev = f_adev(st, s.f_syn.data());
  b.sum_x = 100.0f * sum_of_x(d.x_min, N_base);
  convertlight2mass(N_base, d.x_min, s.AV_base.data(), st.calcmass.q_norm, st.calcmass.fobs_norm,
                    st.calcmass.LtoM_base.data(), st.calcmass.i_FitPowerLaw, d.Mstars, b.Flux_tot, b.Mini_tot,
                    b.Mcor_tot, s.Mini_j.data(), s.Mcor_j.data());
  return b;
}

// AV, chi2/Nl_eff and current masses of solution s: 0 is the chain
// average, ic + 1 chain ic.
void compute_solution(FitState& st, const ResultFileData& d, int s_index, const float* par) {
  ResultsScratch& s = *st.results_scratch;
  const int N_base = st.base.N_base;
  float AV = 0.0f, YAV = 0.0f, fn = 0.0f, Flux_tot = 0.0f, Mini_tot = 0.0f;
  unpack_par2xavyavfn(N_base + 3, par, s.x.data(), AV, YAV, fn);
  update_av_array(st, N_base, AV, YAV, s.AV_base.data());
  s.solution_AV[s_index] = AV;
  s.solution_chi2r[s_index] =
      fk_chi2(st, s.x.data(), s.AV_base.data(), d.v0_min, d.vd_min) / static_cast<float>(d.Nl_eff);
  convertlight2mass(N_base, s.x.data(), s.AV_base.data(), st.calcmass.q_norm, st.calcmass.fobs_norm,
                    st.calcmass.LtoM_base.data(), st.calcmass.i_FitPowerLaw, d.Mstars, Flux_tot, Mini_tot,
                    s.solution_Mcor_tot[s_index], s.solution_Mini_j.data(),
                    s.solution_Mcor_j.data() + static_cast<std::size_t>(Nb_max) * s_index);
}

void compute_solutions(FitState& st, const ResultFileData& d) {
  for (int ic = 0; ic < d.N_chains; ++ic) compute_solution(st, d, ic + 1, d.chainpar->chain(ic));
  compute_solution(st, d, 0, d.Gpar_ave);
}

// The first value bound for the result file (or its console summary) that
// is not a finite number, as a name and the value; nullptr when every one
// is finite. Masses of very bright spectra overflow a float, a flat
// spectrum has an infinite S/N: such a value is no answer, and Infinity or
// NaN in the file would be taken for one. wei_limit is left out: with fewer
// than two positive weights it is not a number by definition, and it is a
// setting, not a result.
struct NonFinite {
  const char* name = nullptr;
  float value = 0.0f;
};

NonFinite first_non_finite(const FitState& st, const ResultFileData& d, const BestModelFigures& b) {
  NonFinite bad;
  auto check = [&bad](const char* name, float v) {
    if (bad.name == nullptr && !std::isfinite(v)) bad = {name, v};
  };
  const ResultsScratch& s = *st.results_scratch;
  const SspStatistics& ssp = *d.ssp;
  const int N_base = st.base.N_base;
  check("q_norm", st.calcmass.q_norm);
  check("fobs_norm", st.calcmass.fobs_norm);
  check("SN_snwin", d.SN_snwin);
  check("SN_normwin", d.SN_normwin);
  check("SNerr_snwin", d.SNerr_snwin);
  check("SNerr_normwin", d.SNerr_normwin);
  check("chi2/Nl_eff", b.chi2r);
  check("adev", b.adev);
  check("sum-of-x", b.sum_x);
  check("Flux_tot", b.Flux_tot);
  check("Mini_tot", b.Mini_tot);
  check("Mcor_tot", b.Mcor_tot);
  for (int j = 0; j < N_base; ++j) {
    check("x_j", d.x_min[j]);
    check("Mini_j", s.Mini_j[j]);
    check("Mcor_j", s.Mcor_j[j]);
    check("(L/M)_j", st.calcmass.LtoM_base[j]);
    check("SSP_chi2r", ssp.SSP_chi2[j]);
    check("SSP_adev", ssp.SSP_adev[j]);
    check("SSP_AV", ssp.SSP_AV[j]);
    check("SSP_x", ssp.SSP_x[j]);
  }
  for (int sol = 0; sol <= d.N_chains; ++sol) {
    check("AV of a chain", s.solution_AV[sol]);
    check("chi2 of a chain", s.solution_chi2r[sol]);
    check("Mass of a chain", s.solution_Mcor_tot[sol]);
    for (int j = 0; j < N_base; ++j) check("m_j of a chain", s.solution_Mcor_j[j + static_cast<std::size_t>(Nb_max) * sol]);
  }
  for (int i = 0; i < st.obs.Nl_obs; ++i) {
    check("f_obs", st.obs.f_obs[i]);
    check("f_syn", s.f_syn[i]);
  }
  return bad;
}

}  // namespace

BestModelFigures compute_result_figures(FitState& st, const ResultFileData& d) {
  BestModelFigures best = compute_best_model(st, d);
  compute_solutions(st, d);
  const NonFinite bad = first_non_finite(st, d, best);
  if (bad.name != nullptr) {
    throw GalaxyAbandoned(bad.name, bad.value,
                          "a result value is not a finite number: it overflows its type, and the result file "
                          "would show Infinity or NaN");
  }
  const float Nl_eff = static_cast<float>(d.Nl_eff);
  best.chi2_tot = best.chi2r * Nl_eff;
  for (int j = 0; j < st.base.N_base; ++j) st.results_scratch->SSP_chi2r[j] = d.ssp->SSP_chi2[j] / Nl_eff;
  for (int i = 0; i < st.obs.Nl_obs; ++i)
    if (in_fit_range(st.obs, d, i)) ++best.Nl_fit_range;
  return best;
}

}  // namespace korvendal
