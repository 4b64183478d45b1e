/*
 * Prints the state of a chain call to the console: one line at convergence, at the step limit or
 * after a cycle, and a four-part report on exit. Energies are half a chi-square, so they are
 * doubled for display, and the exit report shows light fractions in percent. Means and spreads
 * come from stats_of; for a parameter, one value per chain is first gathered in the scratch array
 * across, which each use overwrites. Parameters and chains are numbered from 1 in the output.
 */
#include "sampler/chain_report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>

#include "core/avevar.h"
#include "core/console.h"
#include "model/chi2.h"
#include "model/fast_chi2.h"
#include "sampler/sampler_scratch.h"
#include "textio/format.h"
#include "textio/free_format.h"

namespace korvendal {

namespace {

struct MeanSigma {
  float mean;
  float sigma;
};

MeanSigma stats_of(const float* v, int n) {
  float ave = 0.0f;
  float var = 0.0f;
  avevar(v, n, ave, var);
  // avevar yields the variance; its root is the spread printed after +/-.
  return {ave, std::sqrt(var)};
}

// Statistics over the chains of parameter k of a chain table.
MeanSigma stats_over_chains(const ChainCall& c, const ChainTable& t, int k) {
  // A table keeps each chain's parameters together, so one parameter's values are copied into a
  // contiguous array before the statistics are taken.
  float* across = c.st.sampler_scratch->across.data();
  for (int ic = 0; ic < c.N_chains; ++ic) across[ic] = t(k, ic);
  return stats_of(across, c.N_chains);
}

// Light fractions are shown in percent.
float display_scale(const ChainCall& c, int k) { return k < c.N_pop ? 100.0f : 1.0f; }

void write_energies(ChainCall& c) {
  static constexpr Format kLine1("(1p,3(a,e12.5))");
  static constexpr Format kLine2("(28x,1p,2(a,e12.5),a)");
  auto& s = *c.st.sampler_scratch;
  // The mean last position must be complete before its chi-square is evaluated below. That result
  // is already a chi-square and is printed without the factor 2.
  for (int k = 0; k < c.N_par; ++k) s.p_last_mean[k] = stats_over_chains(c, c.chainpar, k).mean;
  const MeanSigma E_last = stats_of(c.CEne_last, c.N_chains);
  const float chi2_mean_point = fpar_vfchi2(c.st, c.N_par, s.p_last_mean.data(), 0);
  write(console(), kLine1, "[Devuduz] Leaving routine with <chi2> = ", 2.0f * E_last.mean, " +/- ",
        2.0f * E_last.sigma, "   |  chi2(<p_last>) = ", chi2_mean_point);
  // Shows one best vector by both routes, the stored fast value and a fresh slow evaluation, so
  // the gap between them tells how far the fast approximation is off.
  write(console(), kLine2, "Gchi2_min = ", 2.0f * c.GE_min, " (FAST) &  ", fpar_slowchi2(c.st, c.N_par, c.Gpar_min),
        " (SLOW)");
}

void write_settings(const ChainCall& c, float a_bar) {
  static constexpr Format kEff("(30x,2(a,f12.5))");
  static constexpr Format kAlpha("(30x,1p,2(a,e12.5))");
  static constexpr Format kEps("(30x,1p,4(a,e12.5))");
  static constexpr Format kR("(34x,2(a,f12.5),a,i1,a)");
  static constexpr Format kSteps("(30x,a,i8,a,i8)");
  static constexpr Format kImprove("(28x,a,1p,e12.5)");
  const auto& s = *c.st.sampler_scratch;
  const auto& tp = c.st.ziruv_technicalparameters;

  const MeanSigma eff = stats_of(s.eff_chain.data(), c.N_chains);
  write(console(), kEff, "<eff %> = ", 100.0f * eff.mean, " +/- ", 100.0f * eff.sigma);

  // Unless each chain adapts its own scale they share one, and the spread is shown as 0.
  const float a_sigma = tp.i_AdaptAlpha == 2 ? stats_of(s.a.data(), c.N_chains).sigma : 0.0f;
  write(console(), kAlpha, "<alpha> = ", a_bar, " +/- ", a_sigma);

  const MeanSigma eps = stats_of(s.eps.data(), c.N_par);
  write(console(), kEps, "<eps_j> = ", eps.mean, " +/- ", eps.sigma, "   |  <a> * <eps_j>  = ", a_bar * eps.mean,
        "   |  <a> * eps_AV  = ", a_bar * s.eps[c.iAV]);

  write(console(), kR, "<R> = ", c.R_mean, "  | R_Threshold = ", c.R_Threshold, "  (", tp.i_GR_Method, ")");
  write(console(), kSteps, "N_steps = ", c.N_steps, "   <= Nmax_steps = ", c.Nmax_steps);
  // The product is formed in double because N_steps * N_chains could overflow an int.
  const float steps_all = static_cast<float>(static_cast<double>(c.N_steps) * c.N_chains);
  // 50 improvements in 1000 steps of each of 10 chains print as 0.5.
  write(console(), kImprove, "eff_min % = ", 100.0f * static_cast<float>(c.n_improve) / steps_all);
  write_free(console());
}

void write_parameter_stats(const ChainCall& c) {
  static constexpr Format kTitle("(a,a)");
  static constexpr Format kRow("(a,i3,7(a,f6.2),a,f7.3,a,i3,a,f7.3)");
  const auto& s = *c.st.sampler_scratch;
  write(console(), kTitle, "[Devuduz] Gpar_ave & par_last(j) ", "chain-stats after Ziruv-run");
  for (int k = 0; k < c.N_par; ++k) {
    // One factor serves the whole row except R_j, so a fraction of 0.25 with a sigma of 0.02 reads
    // 25.00 +/- 2.00.
    const float sk = display_scale(c, k);
    const MeanSigma ave = stats_over_chains(c, s.cpar_ave, k);
    const MeanSigma last = stats_over_chains(c, c.chainpar, k);
    const float lo = sk * c.plast_min[k];
    const float hi = sk * c.plast_max[k];
    const float best = sk * c.Gpar_min[k];
    // The best value appears twice, with three decimals and then rounded to an integer: 12.600 is
    // followed by 13.
    write(console(), kRow, "[Devuduz] j =", k + 1, "  <Gp>= ", sk * c.Gpar_ave[k], " +/- ", sk * ave.sigma,
          " | <p_last> = ", sk * last.mean, " +/- ", sk * last.sigma, "  |  Range=", lo, " --> ", hi,
          " |  Delta= ", hi - lo, "  |  Gp_min= ", best, " ~ ", static_cast<int>(std::lround(best)), " | R_j = ",
          s.R_j[k]);
  }
  write_free(console());
}

void write_chain_minima(const ChainCall& c) {
  static constexpr Format kTitle("(a)");
  static constexpr Format kEnergies("(a,12(1x,f8.2))");
  static constexpr Format kPoints("(a,i3,a,12(2x,f7.3))");
  static constexpr Format kBest("(a,i3,3(a,f8.2))");
  using enum ItemKind;
  // Compile-time checks that both formats accept a row for Nchains_max chains after their leading
  // items; a larger Nchains_max may need a larger repeat count in them.
  static_assert(matches_rows(kEnergies, {kText}, kReal, Nchains_max));
  static_assert(matches_rows(kPoints, {kText, kInt, kText}, kReal, Nchains_max));
  // Sized for the longer of the two layouts, three leading items plus one per chain. Both kinds of
  // row reuse the array, so each row sets the slots it prints.
  std::array<FormatItem, Nchains_max + 3> items;

  write(console(), kTitle, "[Devuduz] Chains Minima after Ziruv-run");

  items[0] = "[Devuduz] Chain-chi2_min = ";
  for (int ic = 0; ic < c.N_chains; ++ic) items[1 + ic] = 2.0f * c.CEne_min[ic];
  // Only the filled part is passed on, as N_chains may be below Nchains_max.
  console() << kEnergies.render(items.data(), 1 + c.N_chains);

  for (int k = 0; k < c.N_par; ++k) {
    const float sk = display_scale(c, k);
    items[0] = "[Devuduz] j =";
    items[1] = k + 1;
    items[2] = "  |  p_j = ";
    for (int ic = 0; ic < c.N_chains; ++ic) items[3 + ic] = sk * c.cpar_min(k, ic);
    console() << kPoints.render(items.data(), 3 + c.N_chains);
  }

  int best = 0;
  for (int ic = 1; ic < c.N_chains; ++ic) {
    if (c.CEne_min[ic] < c.CEne_min[best]) best = ic;
  }
  // Diff is how far the best chain's minimum lies above the global best: energies of 50.5 and 50
  // print as 101, 100 and 1. It is positive when another vector, such as an average over the
  // chains, holds the global best.
  write(console(), kBest, "[Devuduz] Best Chain = ", best + 1, "  2*CEne_min = ", 2.0f * c.CEne_min[best],
        " | 2*GE_min = ", 2.0f * c.GE_min, "  | Diff = ", 2.0f * (c.CEne_min[best] - c.GE_min));
  write_free(console());
}

}  // namespace

void write_burn_in_over(const ChainCall& c) {
  static constexpr Format kLine("(a,i8,a,1p,e9.3)");
  write(console(), kLine, "[Devuduz] Burn In over after ", c.N_steps, " steps :)    @ T = ", c.Temp);
}

// Only reports; end_cycle itself clears IsBurnInOver and ends the call.
void write_no_convergence(const ChainCall& c) {
  static constexpr Format kLine("(a,i8,1p,2(a,e9.3),a)");
  write(console(), kLine, "[Devuduz] ATT: NO CONVERGENCE after ", c.N_steps, " steps:(    @ Temperature = ", c.Temp,
        "  <R> =", c.R_mean, " :(   ...but will keep going...");
}

void write_cycle_line(const ChainCall& c, float a_bar) {
  static constexpr Format kLine("(a,i9,1p,a,e10.4,4(a,e8.2),0p,3(a,f6.2),1x,i3,2(a,f7.4))");
  const auto& s = *c.st.sampler_scratch;
  const int jw = c.j_worst;
  float* across = c.st.sampler_scratch->across.data();
  for (int ic = 0; ic < c.N_chains; ++ic) across[ic] = c.chainpar(jw, ic);
  const auto [lo, hi] = std::minmax_element(across, across + c.N_chains);
  // d is the full width the chains span in the worst parameter and sigma their scatter. Both stay
  // unscaled, so a light fraction is not in percent here.
  const float d = *hi - *lo;
  const float sigma = stats_of(across, c.N_chains).sigma;
  write(console(), kLine, "[Devuduz] N_steps=", c.N_steps, " 2Emin=", 2.0f * c.GE_min, "  T=", c.Temp, "  a=", a_bar,
        "  a*eps_x=", a_bar * s.eps[0], "  a*eps_AV=", a_bar * s.eps[c.iAV], "  eff%=",
        100.0f * mean_of(s.eff_chain.data(), c.N_chains), "  <R>=", c.R_mean, " <", s.R_j[jw], jw + 1, " d=", d,
        " sig=", sigma);
}

void write_exit_report(ChainCall& c, float a_bar) {
  // Only this part evaluates chi-squares again; the other three summarise numbers the call already
  // holds.
  write_energies(c);
  write_settings(c, a_bar);
  write_parameter_stats(c);
  write_chain_minima(c);
}

}  // namespace korvendal
