/*
 * Closes a fitted galaxy: it runs the single-element fits at the final kinematics, stops the total
 * clock, then passes the best model on to the certificate and the result text.
 * finish_fitted_galaxy drives this order and chooses between streams supplied by a caller and
 * files in the result directory. Both routes fill the same flat record of settings, counters and
 * best values.
 */
#include "run/galaxy_results.h"

#include <iostream>

#include "core/console.h"
#include "input/prepared_input.h"
#include "results/certificate.h"
#include "results/result_file.h"
#include "results/results_scratch.h"
#include "run/clock.h"
#include "textio/output_files.h"

namespace korvendal {

namespace {

// The record holds pointers into st and g, so both must outlive it and stay unchanged until the
// text is written. The S/N window comes from g, not run, because this galaxy may have widened its
// own.
ResultFileData result_file_data(const FitState& st, const GalaxyFit& g, const GridHeader& run) {
  const Config& c = g.config;
  const PreparedInput& in = *st.prepared_input;
  ResultFileData d;
  d.files = &g.row;
  d.idum_orig = g.idum_orig;
  d.l_ini = run.l_ini;
  d.l_fin = run.l_fin;
  d.dl = run.dl;
  d.llow_SN = g.llow_SN;
  d.lupp_SN = g.lupp_SN;

  d.l_norm = c.l_norm;
  d.llow_norm = c.llow_norm;
  d.lupp_norm = c.lupp_norm;
  d.dl_cushion = c.dl_cushion;
  d.alpha_PowerLaw = c.alpha_PowerLaw;
  d.clip_method_option = c.clip_method_option;
  d.wei_nsig_threshold = c.wei_nsig_threshold;
  d.N_chains = c.N_chains;
  d.i_verbose_main = c.i_verbose_main;

  d.Mstars = in.Mstars.data();
  d.component_base = in.component_base.data();
  d.aFe_base = in.aFe_base.data();
  d.f_mask = in.f_mask.data();
  d.SN_snwin = in.SN_snwin;
  d.SN_normwin = in.SN_normwin;
  d.SNerr_snwin = in.SNerr_snwin;
  d.SNerr_normwin = in.SNerr_normwin;
  d.n_censored_weights = in.n_censored_weights;
  d.wei_limit = in.wei_limit;
  d.NOl_eff = g.NOl_eff;

  d.Nl_eff = g.Nl_eff;
  d.Ntot_cliped = g.Ntot_cliped;
  d.Nglobal_steps = g.Nglobal_steps;
  d.NEX0s_base = g.NEX0s_base;
  d.i_Clip_Bug_FLAG = g.i_Clip_Bug_FLAG;
  d.i_Burn_In_FLAG = g.i_Burn_In_FLAG;
  d.timing = g.timing;
  d.v0_before_EX0s = g.v0_before_EX0s;
  d.vd_before_EX0s = g.vd_before_EX0s;

  d.x_min = g.best.x.data();
  d.AV_min = g.best.AV;
  d.YAV_min = g.best.YAV;
  d.v0_min = g.best.v0;
  d.vd_min = g.best.vd;
  // This comes from the reduced-base refit's chains, while the averages and chain parameters below
  // come from the full-base ones.
  d.Gpar_min_EX0s = g.chains_EX0s.Gpar_min.data();
  d.Gpar_ave = g.chains.Gpar_ave.data();
  d.chainpar = &g.chains.chainpar;
  d.ssp = &g.ssp;
  return d;
}

}  // namespace

// Describes g.best as it stands at the call, so call it only after the last change to the best
// model.
const Certificate& galaxy_certificate(FitState& st, GalaxyFit& g, std::string_view mode) {
  return compute_certificate(st, st.results_scratch->certificate, mode, st.IsThisAnFXKFit == 1, g.best.x.data(),
                             g.best.AV, g.best.YAV, g.best.v0, g.best.vd);
}

void write_certificate_file(FitState& st, GalaxyFit& g, const GridHeader& run, const std::string& output_name) {
  const Certificate& c = galaxy_certificate(st, g, run.fit_mode);
  ReplacingFile file(certificate_name(output_name));
  write_certificate(file.stream(), c, output_name);
  file.commit();
}

void finish_fitted_galaxy(FitState& st, GalaxyFit& g, const GridHeader& run) {
  const Config& c = g.config;
  const int N_base = st.base.N_base;
  // Runs before the clock is read, so ALL includes these fits but not the certificate or the
  // writing of the result, which has to show that time.
  calc_ssp_statistics(st, N_base, g.best.v0, g.best.vd, c.AV_low, c.AV_upp, g.ssp);

  g.timing.ALL = elapsed(g.start, read_clocks());

  // The built-in power law has no mass: the result file shows its (L/M) as 0.
  if (st.calcmass.i_FitPowerLaw == 1) st.calcmass.LtoM_base[N_base - 1] = 0.0f;

  if (g.result_out != nullptr) {
    // Named like the file would be: the row's name without its padding.
    if (g.certificate_out != nullptr) write_certificate(*g.certificate_out, galaxy_certificate(st, g, run.fit_mode),
                                                        open_name(g.row.arq_out));
    write_result_text(st, result_file_data(st, g, run), *g.result_out, console());
  } else {
    // The certificate goes first: a result file never stands beside the
    // certificate of another fit (a fit that starts removes the old one).
    const std::string result_path = make_path(run.dir_out, g.row.arq_out);
    // open_name strips the trailing blanks of the fixed-width path, so the certificate is named
    // after the file on disk.
    write_certificate_file(st, g, run, open_name(result_path));
    write_result_file(st, result_file_data(st, g, run), result_path, console());
  }
}

}  // namespace korvendal
