#include "run/config.h"

#include <iostream>
#include <string>

#include "core/console.h"
#include "core/errors.h"
#include "core/limits.h"
#include "run/grid.h"
#include "textio/format.h"
#include "textio/record_reader.h"

namespace korvendal {

namespace {

// One value line of the file: its line number and the member it fills.
// Lines not listed are read as statements without values.
struct ConfigValue {
  int line;
  float Config::*real = nullptr;
  int Config::*integer = nullptr;
  std::string Config::*text = nullptr;
  std::size_t length = 0;
};

constexpr ConfigValue real(int line, float Config::*m) { return {line, m, nullptr, nullptr, 0}; }
constexpr ConfigValue integer(int line, int Config::*m) { return {line, nullptr, m, nullptr, 0}; }
constexpr ConfigValue text_of(int line, std::string Config::*m, std::size_t n) {
  return {line, nullptr, nullptr, m, n};
}

constexpr ConfigValue kValues[] = {
    real(6, &Config::l_norm),
    real(7, &Config::llow_norm),
    real(8, &Config::lupp_norm),
    real(13, &Config::AV_low),
    real(14, &Config::AV_upp),
    real(15, &Config::YAV_low),
    real(16, &Config::YAV_upp),
    real(17, &Config::fn_low),
    real(18, &Config::fn_upp),
    real(19, &Config::v0_low),
    real(20, &Config::v0_upp),
    real(21, &Config::vd_low),
    real(22, &Config::vd_upp),
    text_of(27, &Config::clip_method_option, 6),
    real(28, &Config::sig_clip_threshold),
    real(29, &Config::wei_nsig_threshold),
    real(34, &Config::dl_cushion),
    real(35, &Config::fobs_cut),
    integer(36, &Config::n_gauss),
    integer(37, &Config::i_verbose_main),
    integer(38, &Config::i_verbose),
    integer(39, &Config::i_SkipObsHeaderLine),
    integer(40, &Config::i_FastBC03_FLAG),
    integer(41, &Config::i_FitPowerLaw),
    real(42, &Config::alpha_PowerLaw),
    integer(43, &Config::i_SkipExistingOutfiles),
    integer(48, &Config::N_chains),
    real(49, &Config::xmax_PopVector),
    integer(50, &Config::i_RescaleEps),
    integer(51, &Config::i_AdaptAlpha),
    real(52, &Config::alpha_base),
    integer(53, &Config::i_MoveOneParOnly),
    integer(54, &Config::i_AdaptEpsAV),
    integer(55, &Config::i_MoveWorstPar),
    real(56, &Config::prob_MoveWorstPar),
    integer(57, &Config::i_HelpPopVectorMove2Average),
    real(58, &Config::prob_HelpPopVectorMove2Average),
    integer(59, &Config::i_HelpAVYAVMove2Average),
    real(60, &Config::prob_HelpAVYAVMove2Average),
    integer(61, &Config::NRC_AV_Default),
    real(66, &Config::Temp_ini_FF),
    real(67, &Config::Temp_fin_FF),
    real(68, &Config::fini_eps_FF),
    real(69, &Config::ffin_eps_FF),
    real(70, &Config::R_ini_FF),
    real(71, &Config::R_fin_FF),
    integer(72, &Config::i_GR_Method_FF),
    integer(73, &Config::N_loops_FF),
    integer(74, &Config::i_Worst2Best_FF),
    real(75, &Config::fN_sim_FF),
    real(76, &Config::fNmax_steps_FF),
    real(77, &Config::eff_target_FF),
    real(82, &Config::R_BI),
    integer(83, &Config::i_GR_Method_BI),
    text_of(88, &Config::EXOs_PopVector_option, 3),
    text_of(89, &Config::EXOs_method_option, 5),
    real(90, &Config::EX0s_Threshold),
    real(91, &Config::Temp_ini_EX0s),
    real(92, &Config::Temp_fin_EX0s),
    real(93, &Config::fini_eps_EX0s),
    real(94, &Config::ffin_eps_EX0s),
    real(95, &Config::R_ini_EX0s),
    real(96, &Config::R_fin_EX0s),
    integer(97, &Config::i_GR_Method_EX0s),
    integer(98, &Config::N_loops_EX0s),
    integer(99, &Config::i_Worst2Best_EX0s),
    real(100, &Config::fN_sim_EX0s),
    real(101, &Config::fNmax_steps_EX0s),
    real(102, &Config::eff_target_EX0s),
    integer(103, &Config::i_EX0sScaleSteps),
    integer(104, &Config::i_EX0sFreezeKin),
    real(105, &Config::fN_base_FreezeKin),
    real(106, &Config::fN_base_min),
};

// The lines after which the reader checks what it has so far.
constexpr int kLastNormLine = 8;
constexpr int kPowerLawIndexLine = 42;

void read_value(RecordReader& r, Config& c, const ConfigValue& v) {
  if (v.real) {
    r.read(c.*v.real);
  } else if (v.integer) {
    r.read(c.*v.integer);
  } else {
    r.read(text(c.*v.text, v.length));
  }
}

// Option 1 keeps the index of the file and is warned about; option 2 (the
// power law with extra extinction) keeps it too; without a built-in power
// law the index is recorded as absent.
void apply_power_law_rule(Config& c) {
  if (c.i_FitPowerLaw == 1) {
    static constexpr Format kWarning("(a,a)");
    write(console(), kWarning, " @@> You are using and ~ obsolete buit-in PL component!",
          " It is more elegant to include the PL in your base-files!");
  }
  if (c.i_FitPowerLaw != 1 && c.i_FitPowerLaw != 2) c.alpha_PowerLaw = kNoPowerLawIndex;
}

bool is_switch(int value) { return value == 0 || value == 1; }

[[noreturn]] void stop_on_option(const std::string& name) {
  throw FatalStop("bad configuration option " + name);
}

// A count that must lie in [lowest, highest].
void check_count(const char* name, int value, int lowest, int highest) {
  if (value >= lowest && value <= highest) return;
  write_free(console(), "[MAIN] Bad " + std::string(name) + ": ", value,
             "(must be " + std::to_string(lowest) + " to " + std::to_string(highest) + ")");
  stop_on_option(name);
}

}  // namespace

void check_l_norm(const Config& c) {
  if (c.llow_norm > c.l_norm || c.l_norm > c.lupp_norm) {
    write_free(console(), "[MAIN] l_norm outside llow_norm ==> lupp_norm!");
    write_free(console(), c.llow_norm, c.l_norm, c.lupp_norm);
    throw FatalStop("l_norm outside its normalisation window");
  }
}

void read_config(const std::string& path, Config& c) {
  RecordReader r(open_name(path));
  int line = 1;
  for (const ConfigValue& v : kValues) {
    for (; line < v.line; ++line) r.skip_line();
    read_value(r, c, v);
    ++line;
    if (v.line == kLastNormLine) check_l_norm(c);
    if (v.line == kPowerLawIndexLine) apply_power_law_rule(c);
  }
  for (; line <= kConfigLines; ++line) r.skip_line();
}

void check_config_options(const Config& c) {
  if (c.EXOs_method_option != "CUMUL" && c.EXOs_method_option != "SMALL") {
    static constexpr Format kFmt("(a,a)");
    write(console(), kFmt, " [MAIN] OOPS! Bad EXOs_method_option ", c.EXOs_method_option);
    stop_on_option("EXOs_method_option");
  }
  if (!is_switch(c.i_HelpPopVectorMove2Average)) {
    write_free(console(), "[MAIN] Bad i_HelpPopVectorMove2Average! ", c.i_HelpPopVectorMove2Average);
    stop_on_option("i_HelpPopVectorMove2Average");
  }
  if (!is_switch(c.i_HelpAVYAVMove2Average)) {
    write_free(console(), "[MAIN] Bad i_HelpAVYAVMove2Average! ", c.i_HelpAVYAVMove2Average);
    stop_on_option("i_HelpAVYAVMove2Average");
  }
  if (c.EXOs_PopVector_option != "AVE" && c.EXOs_PopVector_option != "MIN") {
    write_free(console(), "[MAIN] Bad EXOs_PopVector_option! ", c.EXOs_PopVector_option);
    stop_on_option("EXOs_PopVector_option");
  }
  if (c.i_MoveOneParOnly != 1) {
    write_free(console(), "[MAIN] Bad i_MoveOneParOnly: ", c.i_MoveOneParOnly);
    stop_on_option("i_MoveOneParOnly");
  }
  if (c.clip_method_option != "NOCLIP" && c.clip_method_option != "NSIGMA" &&
      c.clip_method_option != "RELRES" && c.clip_method_option != "ABSRES") {
    write_free(console(), "[MAIN] Bad clip_method_option ", c.clip_method_option);
    stop_on_option("clip_method_option");
  }
  // The chain tables hold Nchains_max chains, and at least one is needed.
  check_count("N_chains", c.N_chains, 1, Nchains_max);
  // Random starting vectors draw every fraction but the last below this
  // bound; with no room above 0 such a draw could never be accepted.
  if (!(c.xmax_PopVector > 0.0f)) {
    write_free(console(), "[MAIN] Bad xmax_PopVector: ", c.xmax_PopVector, " (must be > 0)");
    stop_on_option("xmax_PopVector");
  }
  // The counts of the file, each within the range a fit can use: checked
  // here so that a bad one stops the run before any fit has started.
  check_count("n_gauss", c.n_gauss, kGaussPointsMin, kGaussPointsMax);
  check_count("NRC_AV_Default", c.NRC_AV_Default, 1, NRCAV_max);
  check_count("N_loops_FF", c.N_loops_FF, 1, kAnnealingLoopsMax);
  // 0 or less means no reduced-base refit.
  if (c.N_loops_EX0s > kAnnealingLoopsMax) {
    write_free(console(), "[MAIN] Bad N_loops_EX0s: ", c.N_loops_EX0s,
               "(must be at most " + std::to_string(kAnnealingLoopsMax) + "; 0 or less: no refit)");
    stop_on_option("N_loops_EX0s");
  }
}

void store_config_settings(FitState& st, const Config& c) {
  st.n_gauss = c.n_gauss;
  st.calcmass.i_FitPowerLaw = c.i_FitPowerLaw;

  ZiruvTechnicalParameters& z = st.ziruv_technicalparameters;
  z.alpha = 1.0f;
  z.alpha_base = c.alpha_base;
  z.i_RescaleEps = c.i_RescaleEps;
  z.i_AdaptAlpha = c.i_AdaptAlpha;
  z.i_MoveOneParOnly = c.i_MoveOneParOnly;
  z.i_AdaptEpsAV = c.i_AdaptEpsAV;
  z.i_MoveWorstPar = c.i_MoveWorstPar;
  z.prob_MoveWorstPar = c.prob_MoveWorstPar;

  st.rc_av_stuff.NRC_AV_Default = c.NRC_AV_Default;
  st.rc_av_stuff.NRC_AV = c.NRC_AV_Default;
}

}  // namespace korvendal
