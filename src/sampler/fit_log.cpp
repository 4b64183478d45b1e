/*
 * Turns a filled LoopReport into fixed-column text, with write_loop_log setting the order of the
 * lines. The light fractions are split over a first line and its continuations, which share one
 * row length so that their columns line up. Fractions are stored as parts of one and scaled to
 * percent only as they are printed. The report's pointer x must cover the whole base, while
 * AV_base is read only when the age and mass lines are requested.
 */
#include "sampler/fit_log.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "sampler/fit_loop.h"
#include "sampler/mean_age_and_z.h"
#include "textio/format.h"

namespace korvendal {
namespace {

constexpr int kFractionsPerLine = 10;
constexpr float kMassUnit = 383171.15625f;

void write_fractions_line(std::ostream& out, const LoopReport& r, int N_base) {
  // The 0p after each 1p field matters: the scale factor persists, and would multiply the
  // following f fields by ten.
  static constexpr Format kLine(
      "(a7,i3,1x,1p,e7.1,0p,2x,f5.3,1x,i9,1x,1p,e10.4,0p,2x,           f7.4,2x,f4.1,' | ',f6.1,1x,f5.1,' | ', f7.3,1x,f5.2,1x            ,f5.2,' | ', 10(1x,f5.2))");
  using enum ItemKind;
  static_assert(matches_rows(kLine, {kText, kInt, kReal, kReal, kInt, kReal, kReal, kReal, kReal, kReal, kReal, kReal, kReal},
                             kReal, kFractionsPerLine));
  std::array<FormatItem, 13 + kFractionsPerLine> items = {
      std::string_view("FitScub"), r.i_loop, r.Temp, r.eps_first, r.N_steps_tot, r.chi2_red,
      r.adev, 100.0f * r.eff, r.v0, r.vd, r.sum, r.AV, r.YAV};
  // Fractions start after the 13 fixed items; a base of fewer than ten elements gives a shorter
  // row, so n is passed on.
  std::size_t n = 13;
  for (int j = 0; j < std::min(N_base, kFractionsPerLine); ++j) items[n++] = 100.0f * r.x[j];
  out << kLine.render(items.data(), n);
}

void write_continuation_lines(std::ostream& out, const LoopReport& r, int N_base) {
  // The 101 blanks equal the width of everything before the first fraction in kLine.
  static constexpr Format kMore("(101x,10(1x,f5.2))");
  static_assert(matches_rows(kMore, {}, ItemKind::kReal, kFractionsPerLine));
  std::array<FormatItem, kFractionsPerLine> items;
  // With 23 elements this writes 10 to 19, then 20 to 22; with ten or fewer it writes nothing.
  for (int first = kFractionsPerLine; first < N_base; first += kFractionsPerLine) {
    const int last = std::min(N_base, first + kFractionsPerLine);
    std::size_t n = 0;
    for (int j = first; j < last; ++j) items[n++] = 100.0f * r.x[j];
    out << kMore.render(items.data(), n);
  }
}

void write_age_z_and_mass(std::ostream& out, const FitState& st, const LoopReport& r) {
  static constexpr Format kAgeZ(
      "(102x,'<log t> = ',f7.4,' +/- ',f7.4,                            '   <Z> = ',f7.4,' +/- ',f7.4)");
  static constexpr Format kMass(
      "(102x,'Mass = ',1p,e12.3,6x,'log Mass = ',0p,f8.3,            '  [ref units]')");
  float logt_mean = 0.0f, logt_sig = 0.0f, Z_mean = 0.0f, Z_sig = 0.0f;
  calc_mean_age_and_z(st, st.base.N_base, r.x, logt_mean, logt_sig, Z_mean, Z_sig);
  write(out, kAgeZ, logt_mean, logt_sig, Z_mean, Z_sig);
  const float Mass = loop_mass(st, r.x, r.AV_base);
  write(out, kMass, Mass, std::log10(Mass));
}

}  // namespace

float loop_mass(const FitState& st, const float* x, const float* AV_base) {
  const CalcmassRecord& cm = st.calcmass;
  // The power-law element is the last of the base, so shortening the count leaves it out.
  const int N = cm.i_FitPowerLaw == 1 ? st.base.N_base - 1 : st.base.N_base;
  float sum = 0.0f;
  // An extinction of 1 with q_norm 1 raises the fraction by 10^0.4, about 2.51.
  for (int j = 0; j < N; ++j)
    sum = sum + x[j] * std::pow(10.0f, 0.4f * AV_base[j] * cm.q_norm) / cm.LtoM_base[j];
  return kMassUnit * sum;
}

void write_loop_log(std::ostream& out, const FitState& st, const LoopReport& r) {
  static constexpr Format kHeader(
      "('#   i_loop    Temp  eps           N ',                        'chi2         adev    eff  |   v0    vd   | ',                    'sum      A_V   Y_AV |    x_j... [%]')");
  static constexpr Format kTotal("(102x,a,1p,e12.4)");
  static constexpr Format kText("(102x,a)");
  const int N_base = st.base.N_base;
  write(out, kHeader);
  write_fractions_line(out, r, N_base);
  write_continuation_lines(out, r, N_base);
  // Undoes the per-pixel division: 1.2 over 1000 pixels prints as 1200.
  write(out, kTotal, "Total chi2 = ", static_cast<float>(r.Nl_eff) * r.chi2_red);
  if (r.i_LogAgeZMass > 0) write_age_z_and_mass(out, st, r);
  if (r.bf_flag == 1) write(out, kText, "OBS: Brute-Force AV/YAV search helped in this loop!");
}

}  // namespace korvendal
