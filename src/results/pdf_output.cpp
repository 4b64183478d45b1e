/*
 * Turns the state of a sampling chain into one text row and writes the heading above those rows. A
 * step's parameter vector is unpacked into light fractions and extinctions, these give a current
 * mass per element, and fractions and masses then weight the mean log age and metallicity. The
 * intermediate arrays and the rendered line live in the scratch storage of the fit state, so each
 * step overwrites the last.
 */
#include "results/pdf_output.h"

#include <algorithm>
#include <cmath>

#include "core/errors.h"
#include "model/synthesis.h"
#include "results/results_scratch.h"
#include "textio/format.h"
#include "textio/text.h"

namespace korvendal {

void savestep(FitState& st, std::ostream& out, const float* Mstars, int i_chain, int N_par, const float* par,
              float E) {
  ResultsScratch& s = *st.results_scratch;
  const float* x = s.step_x.data();
  const float* AV_base = s.step_AV_base.data();
  float* C = s.step_Mcor.data();
  float AV = 0.0f, YAV = 0.0f, fn = 0.0f;
  unpack_par2xavyavfn(N_par, par, s.step_x.data(), AV, YAV, fn);
  // The vector holds one fraction per element plus three more values: N_par = 48 gives N = 45. The
  // extinctions are filled for all N elements before the power law is dropped from the sums.
  int N = N_par - 3;
  update_av_array(st, N, AV, YAV, s.step_AV_base.data());
  if (st.calcmass.i_FitPowerLaw == 1) N -= 1;  // the power law has no stars

  const CalcmassRecord& cm = st.calcmass;
  const AgeAndMetRecord& am = st.age_and_met;
  float Mass = 0.0f;
  for (int j = 0; j < N; ++j) {
    // Same arithmetic as element_mass in masses.cpp, so the two must change together. With AV_base
    // and q_norm both 1, the light is scaled by 10^0.4, about 2.51.
    C[j] = std::pow(10.0f, 0.4f * AV_base[j] * cm.q_norm) * (cm.fobs_norm * x[j]) / cm.LtoM_base[j] * Mstars[j];
    Mass += C[j];
  }
  // The masses of a very bright spectrum overflow a float: a step of
  // Infinity and NaN is no sample of the posterior.
  if (!std::isfinite(Mass)) {
    throw GalaxyAbandoned("Mass", Mass, "the stellar mass of a chain step is not a finite number: it overflows a float");
  }
  float sum_xt = 0.0f, sum_xZ = 0.0f, sum_x = 0.0f;
  float sum_mt = 0.0f, sum_mZ = 0.0f, sum_m = 0.0f;
  for (int j = 0; j < N; ++j) {
    const float mu = C[j] / Mass;
    // Adding 1 keeps an age of 0 finite: its log is 0.
    const float t = std::log10(1.0f + am.age_base[j]);
    const float Z = am.Z_base[j];
    sum_xt += x[j] * t;
    sum_xZ += x[j] * Z;
    sum_x += x[j];
    sum_mt += mu * t;
    sum_mZ += mu * Z;
    sum_m += mu;
  }
  // With no element (or all fractions 0) the quotients are not numbers, and
  // are written as such.
  const float at_flux = sum_xt / sum_x;
  // The fractions summed here need not add up to 1: with 0.2 in the power law, the others may give
  // only 0.8.
  const float Z_flux = sum_xZ / sum_x;
  const float at_mass = sum_mt / sum_m;
  const float Z_mass = sum_mZ / sum_m;

  static constexpr Format kStep("(i2,7(1x,f8.4))");
  static_assert(matches_rows(kStep, {ItemKind::kInt}, ItemKind::kReal, 7));
  // Z is averaged linearly and the log taken last, so a mean of 0.04 prints as 0.3010. E is
  // doubled back to chi-square: 500 prints as 3.0000.
  const FormatItem items[] = {i_chain, at_flux, std::log10(Z_flux / 0.02f), at_mass, std::log10(Z_mass / 0.02f),
                              AV, std::log10(Mass), std::log10(2.0f * E)};
  kStep.render_into(s.step_line, items, std::size(items));
  out << s.step_line;
}

void write_pdf_header(std::ostream& out, const PdfHeaderData& h) {
  static constexpr Format kRule("(79(a1))");
  static_assert(matches_rows(kRule, {}, ItemKind::kText, 79));
  static constexpr Format kA("(a)");
  static constexpr Format kAA("(a,a)");
  static constexpr Format kAI8("(a,i8)");
  // The title and its closing "##" share one line so that every header line
  // starts with "#".
  static constexpr Format kTitle("(a,a,a)");

  FormatItem hashes[79];
  std::fill(std::begin(hashes), std::end(hashes), FormatItem(std::string_view("#")));
  const std::string arq_obs = fixed_text(h.files->arq_obs, kPathLength);
  const std::string arq_base = fixed_text(h.files->arq_base, kPathLength);
  const std::string arq_config = fixed_text(h.files->arq_config, kPathLength);
  const std::string red_law_option = fixed_text(h.files->red_law_option, 3);

  out << kRule.render(hashes, 79);
  write(out, kTitle, "##  OUTPUT OF KorvendalChains_v04", " - SAMPLE-PDF option! -", "  ##");
  out << kRule.render(hashes, 79);
  write(out, kA, "#");
  write(out, kAA, "# arq_obs       ", arq_obs);
  write(out, kAA, "# arq_base      ", arq_base);
  write(out, kAA, "# arq_config    ", arq_config);
  write(out, kAA, "# red_law       ", red_law_option);
  write(out, kAI8, "# N_base      ", h.N_base);
  write(out, kAI8, "# N_chains    ", h.N_chains);
  write(out, kAI8, "# N_sim       ", h.N_sim);
  write(out, kAI8, "# N_FreezeIn  ", h.N_FreezeIn);
  write(out, kAI8, "# Nmax_steps  ", h.Nmax_steps);
  write(out, kA, "#");
  // These names follow the order of the items in savestep; the am columns hold log10(Z / 0.02).
  write(out, kAA, "# i_chain at_flux am_flux", " at_mass am_mass AV log(Mass) & log(Chi2)");
}

}  // namespace korvendal
