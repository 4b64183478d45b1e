/*
 * Prints a fitted galaxy as a text of fixed sections: settings, best model, population table,
 * chains and spectrum, with a summary sent to the console on request. The figures are computed
 * first, partly returned and partly left in the results scratch block, so the section writers do
 * little more than scale fractions to percent and lay values out with Fortran-style formats. The
 * rows of the chain section share one item buffer in the scratch block, so a row must be rendered
 * before the next is filled. The version that writes to a path goes through a replacing file,
 * committed once the whole text is in it.
 */
#include "results/result_file.h"

#include <ostream>

#include "results/result_figures.h"
#include "results/results_scratch.h"
#include "textio/format.h"
#include "textio/free_format.h"
#include "textio/output_files.h"
#include "textio/text.h"

namespace korvendal {
namespace {

void empty_line(std::ostream& out) { write_free(out); }

// Field and gap are chosen so that the opening bracket of a label falls on column 42: i5 with 35x
// fills 40 columns and the label brings a blank of its own. A changed width needs its gap changed
// with it, here and in the best-model section.
void write_settings(std::ostream& out, const FitState& st, const ResultFileData& d) {
  static constexpr Format kRule("(67('#'))");
  static constexpr Format kAA("(a,a)");
  static constexpr Format kA("(a)");
  // The path is passed at its full fixed length, but a40 takes the leading 40 characters of a
  // longer text, so the tail of a long path does not show.
  static constexpr Format kName("(a40,a)");
  static constexpr Format kI5("(i5,35x,a)");
  static constexpr Format kF5_2("(f5.2,35x,a)");
  static constexpr Format kA3("(a3,37x,a)");
  static constexpr Format kF9_6("(f9.6,31x,a)");
  static constexpr Format kF8_2("(f8.2,32x,a)");
  static constexpr Format kDl("(f8.2,32x,a,f8.2,a)");
  // Under 1p a positive value fills the 12 columns exactly, as in 1.234567E+00; a minus sign would
  // have no room.
  static constexpr Format kE12_6("(1p,e12.6,28x,a)");
  static constexpr Format kF8_3("(f8.3,32x,a)");
  static constexpr Format kF8_4("(f8.4,32x,a)");
  static constexpr Format kI12("(i12,28x,a)");
  static constexpr Format kI6("(i6,34x,a)");
  // This adds up to 41 columns (6 + 4 + 6 + 25), so its label starts directly with the bracket to
  // stay in line.
  static constexpr Format kClip("(i6,4x,a6,25x,a)");
  static constexpr Format kI9("(i9,31x,a)");
  static constexpr Format kI4("(i4,36x,a)");
  // The three flags take 12 columns and the rest 2 + 5 + 2 + 4 + 2 + 10 + 3 = 28, which again
  // makes 40 before the label.
  static constexpr Format kFlags("(3(i2,2x),2x,i5,2x,f4.1,2x,1p,e10.3,3x,a,a)");
  static constexpr Format kTimes("(i6,3(3x,f8.3),1x,a)");

  write(out, kRule);
  write(out, kAA, "## OUTPUT of KorvendalChains_v04PRATOX", " ##");
  write(out, kRule);
  empty_line(out);
  write(out, kA, "## Some input info");
  write(out, kName, fixed_text(d.files->arq_obs, kPathLength), " [arq_obs]");
  write(out, kName, fixed_text(d.files->arq_base, kPathLength), " [arq_base]");
  write(out, kName, fixed_text(d.files->arq_masks, kPathLength), " [arq_masks]");
  write(out, kName, fixed_text(d.files->arq_config, kPathLength), " [arq_config]");
  write(out, kI5, st.base.N_base, " [N_base]");
  write(out, kI5, st.yav_stuff.N_YAV_components, " [N_YAV_components = # of components with extra extinction!]");
  write(out, kI5, st.calcmass.i_FitPowerLaw, " [i_FitPowerLaw (1/0 = Yes/No)]");
  write(out, kF5_2, d.alpha_PowerLaw, " [alpha_PowerLaw]");
  write(out, kA3, fixed_text(d.files->red_law_option, 3), " [red_law_option]");
  write(out, kF9_6, st.calcmass.q_norm, " [q_norm = A(l_norm)/A(V)]");
  empty_line(out);
  write(out, kA, "## (Re)Sampling Parameters");
  write(out, kF8_2, d.l_ini, " [l_ini (A)]");
  write(out, kF8_2, d.l_fin, " [l_fin (A)]");
  write(out, kDl, d.dl, " [dl    (A)]     (OBS: dl_cushion = ", d.dl_cushion, " A)");
  empty_line(out);
  write(out, kA, "## Normalization info");
  write(out, kF8_2, d.l_norm, " [l_norm (A) - for base]");
  write(out, kF8_2, d.llow_norm, " [llow_norm (A) - window for f_obs]");
  write(out, kF8_2, d.lupp_norm, " [lupp_norm (A) - window for f_obs]");
  write(out, kE12_6, st.calcmass.fobs_norm, " [fobs_norm (in input units)]");
  empty_line(out);
  write(out, kA, "## S/N");
  write(out, kF8_2, d.llow_SN, " [llow_SN (A) - window for S/N]");
  write(out, kF8_2, d.lupp_SN, " [lupp_SN (A) - window for S/N]");
  write(out, kF8_3, d.SN_snwin, " [S/N in S/N window]");
  write(out, kF8_3, d.SN_normwin, " [S/N in norm. window]");
  write(out, kF8_3, d.SNerr_snwin, " [S/N_err in S/N window]");
  write(out, kF8_3, d.SNerr_normwin, " [S/N_err in norm. window]");
  write(out, kF8_4, st.scalechi2_factor, " [fscale_chi2]");
  empty_line(out);
  write(out, kA, "## etc...");
  write(out, kI12, d.idum_orig, " [idum_orig]");
  write(out, kI6, d.NOl_eff, " [NOl_eff]");
  write(out, kI6, d.Nl_eff, " [Nl_eff]");
  write(out, kClip, d.Ntot_cliped, fixed_text(d.clip_method_option, 6), "[Ntot_cliped & clip_method]");
  write(out, kI9, d.Nglobal_steps, " [Nglobal_steps]");
  write(out, kI4, d.N_chains, " [N_chains]");
  write(out, kI4, d.NEX0s_base, " [NEX0s_base = N_base in EX0s-fits]");
  write(out, kFlags, d.i_Clip_Bug_FLAG, st.rc_av_stuff.i_RC_Crash_FLAG, d.i_Burn_In_FLAG, d.n_censored_weights,
        d.wei_nsig_threshold, d.wei_limit, " [Clip-Bug, RC-Crash & Burn-In warning-flags,",
        " n_censored_weights, wei_nsig_threshold & wei_limit]");
  const StageTiming& all = d.timing.ALL;
  write(out, kTimes, all.wall_seconds, all.cpu_total, all.cpu_user, all.cpu_system,
        " [idt_all, wdt_TotTime, wdt_UsrTime & wdt_SysTime (sec)]");
}

// adev and sum_x arrive in percent, so unlike the fractions in the tables they are not multiplied
// by 100 here.
void write_best_model(std::ostream& out, const ResultFileData& d, const BestModelFigures& b) {
  static constexpr Format kA("(a)");
  static constexpr Format kE12_5("(1p,e12.5,28x,a)");
  static constexpr Format kF12_5("(f12.5,28x,a)");
  static constexpr Format kF7_2("(f7.2,34x,a)");
  static constexpr Format kF7_4("(f7.4,34x,a)");

  empty_line(out);
  write(out, kA, "## Synthesis Results - Best model ##");
  empty_line(out);
  write(out, kE12_5, b.chi2r, " [chi2/Nl_eff]");
  write(out, kF12_5, b.adev, " [adev (%)]");
  empty_line(out);
  write(out, kF12_5, b.sum_x, " [sum-of-x (%)]");
  write(out, kE12_5, b.Flux_tot, " [Flux_tot (units of input spectrum!)]");
  // The escapes print plain question marks. Unescaped, two of them before the closing parenthesis
  // form a trigraph for a square bracket, which compilers honouring the rules before C++17 would
  // substitute.
  write(out, kE12_5, b.Mini_tot, " [Mini_tot (\?\?\?)]");
  write(out, kE12_5, b.Mcor_tot, " [Mcor_tot (\?\?\?)]");
  empty_line(out);
  write(out, kF7_2, d.v0_min, "[v0_min  (km/s)]");
  write(out, kF7_2, d.vd_min, "[vd_min  (km/s)]");
  write(out, kF7_4, d.AV_min, "[AV_min  (mag)]");
  write(out, kF7_4, d.YAV_min, "[YAV_min (mag)]");
  empty_line(out);
}

// Takes the masses and SSP_chi2r from the scratch block, so compute_result_figures must have run
// for this same fit. Light and mass fractions and SSP_x are scaled to percent here; SSP_adev
// already is one. Elements are numbered from 1 in the file and from 0 in the arrays.
void write_population_table(std::ostream& out, const FitState& st, const ResultFileData& d) {
  static constexpr Format kHeading(
      "('# j     x_j(%)      Mini_j(%)     Mcor_j(%)',"
      "'     age_j(yr)     Z_j      (L/M)_j    YAV?  Mstars',"
      "'   component_j        a/Fe...',"
      "'       SSP_chi2r SSP_adev(%)   SSP_AV   SSP_x(%)')");
  // A scale factor stays in force until the next one, and under 1p an f field prints ten times its
  // value. Without the 0p before f7.5 a Z of 0.02 would come out as 0.20000, so keep the 0p
  // whenever fields are moved.
  static constexpr Format kRow(
      "(i3,2x,f10.4,3x,1p,e12.4,2x,e12.4,4x,e12.6,2x,0p,f7.5,2x,1p,e9.3,3x,0p,i2,3x,f6.4,3x,"
      "a15,4x,f9.4,4x,1p,e11.4,0p,3x,f8.4,2x,f7.4,2x,f9.4)");
  const ResultsScratch& s = *st.results_scratch;
  const SspStatistics& ssp = *d.ssp;
  write(out, kHeading);
  for (int j = 0; j < st.base.N_base; ++j) {
    write(out, kRow, j + 1, 100.0f * d.x_min[j], 100.0f * s.Mini_j[j], 100.0f * s.Mcor_j[j],
          st.age_and_met.age_base[j], st.age_and_met.Z_base[j], st.calcmass.LtoM_base[j], st.yav_stuff.YAV_flag[j],
          d.Mstars[j], fixed_text(d.component_base[j], kComponentNameLength), d.aFe_base[j],
          s.SSP_chi2r[j], ssp.SSP_adev[j], ssp.SSP_AV[j], 100.0f * ssp.SSP_x[j]);
  }
}

// The light fractions run ten to a line: with N_base = 23 the first line carries ten after the
// eight leading figures, and two more lines carry ten and three. With N_base of 10 or less there
// is no further line.
void write_console_summary(std::ostream& out, const FitState& st, const ResultFileData& d, const BestModelFigures& b) {
  static constexpr Format kAA("(a,a)");
  static constexpr Format kHeading(
      "('   N_tot chi2/Nl_eff    adev |     v0    vd | ',              "
      "'sum       A_V  Y_AV |     x_j... [%], j = 1 ...',i3)");
  static constexpr Format kValues(
      "(i8,1x,1p,e10.4,0p,2x,f7.4,' | ' ,                              "
      "f6.1,1x,f5.1,' | ',f7.3,1x,f5.2,1x,f5.2,' | ',10(1x,f6.2))");
  // The 68 blanks equal the width of what precedes the fractions in kValues, so further fractions
  // stand under the first ten.
  static constexpr Format kMore("(68x,10(1x,f6.2))");
  static constexpr Format kTotal("(70x,a,1p,e12.4,a,0p,i6,a)");
  static constexpr Format kWall("(5(a,i8,2x),a,a)");
  static constexpr Format kCpu("(5(a,f8.3,2x),a,a)");
  using enum ItemKind;
  // These rows are rendered from an array filled at run time, so their item kinds are checked
  // against the formats here, at compile time: one integer and seven reals, then up to ten reals.
  static_assert(matches_rows(kValues, {kInt, kReal, kReal, kReal, kReal, kReal, kReal, kReal}, kReal, 10));
  static_assert(matches_rows(kMore, {}, kReal, 10));

  const int N_base = st.base.N_base;
  const std::string arq_out = fixed_text(d.files->arq_out, kPathLength);
  // Room for the fullest line: 8 leading figures and 10 fractions. A longer row needs a larger
  // array.
  FormatItem items[18];
  int n = 0;
  // The order here must be that of the fields in kValues, since items are matched to fields by
  // position.
  for (const FormatItem item : {FormatItem(d.Nglobal_steps), FormatItem(b.chi2r), FormatItem(b.adev),
                                FormatItem(d.v0_min), FormatItem(d.vd_min), FormatItem(b.sum_x),
                                FormatItem(d.AV_min), FormatItem(d.YAV_min)})
    items[n++] = item;
  for (int j = 0; j < N_base && j < 10; ++j) items[n++] = 100.0f * d.x_min[j];

  empty_line(out);
  write(out, kAA, "**> RESULTS for ", arq_out);
  write(out, kHeading, N_base);
  out << kValues.render(items, n);
  for (int first = 10; first < N_base; first += 10) {
    // The leading figures are dropped, so a further line starts again from the front of the array.
    n = 0;
    for (int j = first; j < N_base && j < first + 10; ++j) items[n++] = 100.0f * d.x_min[j];
    out << kMore.render(items, n);
  }
  write(out, kTotal, "Total chi2 = ", b.chi2_tot, "  for Nl_eff =", d.Nl_eff, " lambdas!");
  empty_line(out);
  const ResultTimings& t = d.timing;
  using Text = std::string_view;
  // One line of the timing block: the member pointer picks the same clock from the five stages. T
  // follows from that member, so one lambda serves both the wall clock with its integer format and
  // the CPU times with their real one.
  auto times_line = [&]<class T>(FormatFor<Text, T, Text, T, Text, T, Text, T, Text, T, Text, Text> format, Text label,
                                 T StageTiming::*field) {
    write(out, format, label, t.FF.*field, " RF= ", t.RF.*field, " BI= ", t.BI.*field, " EX0= ", t.EX0.*field,
          " ALL= ", t.ALL.*field, " sec - fit = ", arq_out);
  };
  times_line(kWall, "*ZebTIME>  FF= ", &StageTiming::wall_seconds);
  times_line(kCpu, "*TotTIME>  FF= ", &StageTiming::cpu_total);
  times_line(kCpu, "*UsrTIME>  FF= ", &StageTiming::cpu_user);
  times_line(kCpu, "*SysTIME>  FF= ", &StageTiming::cpu_system);
  empty_line(out);
}

// One row of the chain section: the label, then the best model, the
// average solution and every chain.
void write_solution_row(std::ostream& out, FitState& st, const Format& format, FormatItem label, float best,
                        const float* per_solution, std::size_t stride, int N_chains) {
  // Overwrites the shared row buffer from its start. It has Nchains_max + 3 places, so N_chains
  // must not exceed Nchains_max.
  FormatItem* items = st.results_scratch->row_items.data();
  items[0] = label;
  items[1] = best;
  // Solution 0 is the average and chain ic is solution ic + 1, so N_chains = 7 gives eight values
  // here and ten items in the row.
  for (int s = 0; s <= N_chains; ++s) items[2 + s] = per_solution[stride * s];
  out << format.render(items, static_cast<std::size_t>(N_chains) + 3);
}

// The columns keep one order throughout: best model, average, then the chains. Fractions come from
// the driver's tables, while masses, AV and chi2 per solution come from the scratch block and need
// compute_result_figures to have run.
void write_chain_section(std::ostream& out, FitState& st, const ResultFileData& d, const BestModelFigures& b) {
  static constexpr Format kA("(a)");
  static constexpr Format kAIA("(a,i3,a)");
  // A line has room for 20 values, which the best model, the average and 18 chains fill exactly.
  // By Fortran's rule for a format that runs out, further values go on a new line from the
  // repeated group, without the row's label.
  static constexpr Format kX("(i3,20(2x,f10.4))");
  static constexpr Format kM("(i3,1p,20(2x,e10.4))");
  static constexpr Format kAV("(a5,20(f10.4,2x))");
  static constexpr Format kE("(a5,1p,20(e10.4,2x))");
  using enum ItemKind;
  // The fixed lead is the label and the best model; the average and the largest number of chains
  // make up the Nchains_max + 1 reals after it.
  static_assert(matches_rows(kX, {kInt, kReal}, kReal, Nchains_max + 1));
  static_assert(matches_rows(kM, {kInt, kReal}, kReal, Nchains_max + 1));
  static_assert(matches_rows(kAV, {kText, kReal}, kReal, Nchains_max + 1));
  static_assert(matches_rows(kE, {kText, kReal}, kReal, Nchains_max + 1));
  static constexpr Format kF7_2("(f7.2,34x,a)");

  ResultsScratch& s = *st.results_scratch;
  const int N_base = st.base.N_base;
  const int N_chains = d.N_chains;
  FormatItem* items = s.row_items.data();

  empty_line(out);
  empty_line(out);
  write(out, kA, "## Synthesis Results - Average & Chains ##");
  empty_line(out);
  write(out, kAIA, "# j      x_j: min, <> & last-chain-values for 1 ...", N_chains, " chains");
  for (int j = 0; j < N_base; ++j) {
    items[0] = j + 1;
    // This column shows Gpar_min_EX0s, a different table from the x_min printed in the population
    // table.
    items[1] = 100.0f * d.Gpar_min_EX0s[j];
    items[2] = 100.0f * d.Gpar_ave[j];
    for (int ic = 0; ic < N_chains; ++ic) items[3 + ic] = 100.0f * (*d.chainpar)(j, ic);
    out << kX.render(items, static_cast<std::size_t>(N_chains) + 3);
  }
  empty_line(out);
  write(out, kAIA, "# j      m_j: min, <> & last-chain-values for 1 ...", N_chains, " chains");
  for (int j = 0; j < N_base; ++j) {
    items[0] = j + 1;
    items[1] = 100.0f * s.Mcor_j[j];
    // Solutions lie Nb_max apart whatever N_base is: element j = 4 of chain ic = 1 (solution 2) is
    // at 4 + 2 Nb_max. Stepping by N_base would mix elements of different solutions.
    for (int sol = 0; sol <= N_chains; ++sol)
      items[2 + sol] = 100.0f * s.solution_Mcor_j[j + static_cast<std::size_t>(Nb_max) * sol];
    out << kM.render(items, static_cast<std::size_t>(N_chains) + 3);
  }
  empty_line(out);
  write(out, kAIA, "# AV, chi2 & Mass for <> & i_chain = 1 ...", N_chains, " solutions");
  // The labels are padded to five characters because a5 would push a shorter text to the right.
  write_solution_row(out, st, kAV, std::string_view("AV   "), d.AV_min, s.solution_AV.data(), 1, N_chains);
  write_solution_row(out, st, kE, std::string_view("chi2 "), b.chi2r, s.solution_chi2r.data(), 1, N_chains);
  write_solution_row(out, st, kE, std::string_view("Mass "), b.Mcor_tot, s.solution_Mcor_tot.data(), 1, N_chains);
  write(out, kF7_2, d.v0_before_EX0s, "[v0_min (km/s) before EX0s...]");
  write(out, kF7_2, d.vd_before_EX0s, "[vd_min (km/s) before EX0s...]");
}

// The count printed ahead of the pixels must equal the number of lines that follow, so
// Nl_fit_range has to come from the same range test as the loop. Both limits belong to the range.
void write_spectrum(std::ostream& out, const FitState& st, const ResultFileData& d, const BestModelFigures& b) {
  static constexpr Format kTitle("(a,a)");
  static constexpr Format kCount("(i5,4x,a)");
  static constexpr Format kPixel("(f8.2,1x,f10.5,1x,f9.5,1x,f8.3)");

  const ObsRecord& obs = st.obs;
  const float* f_syn = st.results_scratch->f_syn.data();

  empty_line(out);
  empty_line(out);
  write(out, kTitle, "## Synthetic spectrum (Best Model) ##", "l_obs f_obs f_syn wei");
  write(out, kCount, b.Nl_fit_range, "[Nl_obs]");
  for (int i = 0; i < obs.Nl_obs; ++i) {
    if (!in_fit_range(obs, d, i)) continue;
    // A negative mask mark is printed in place of the weight, so a pixel marked -2 shows -2.000
    // whatever its wei_obs; a mark of 0 or more leaves the weight to be shown.
    const float wei = d.f_mask[i] < 0.0f ? d.f_mask[i] : obs.wei_obs[i];
    write(out, kPixel, obs.l_obs[i], obs.f_obs[i], f_syn[i], wei);
  }
}

}  // namespace

// The figures come first because later sections read what they leave in the scratch block, and
// because a value that is not finite must abandon the galaxy while both streams are still
// untouched.
void write_result_text(FitState& st, const ResultFileData& d, std::ostream& out, std::ostream& console) {
  const BestModelFigures best = compute_result_figures(st, d);
  write_settings(out, st, d);
  write_best_model(out, d, best);
  write_population_table(out, st, d);
  if (d.i_verbose_main > 0) write_console_summary(console, st, d, best);
  write_chain_section(out, st, d, best);
  write_spectrum(out, st, d, best);
}

void write_result_file(FitState& st, const ResultFileData& d, const std::string& path, std::ostream& console) {
  const std::string target(trim_right(path));
  ReplacingFile file(target);
  write_result_text(st, d, file.stream(), console);
  // Reached only when the whole text was written without an exception; until then the file at the
  // target path is not replaced.
  file.commit();
}

}  // namespace korvendal
