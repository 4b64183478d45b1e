#include "run/config.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iostream>
#include <string>

#include "core/console.h"
#include "core/errors.h"
#include "core/limits.h"
#include "run/grid.h"
#include "textio/format.h"
#include "textio/free_format.h"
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
  const char* name = "";
};

constexpr ConfigValue real(int line, float Config::*m, const char* name) {
  return {line, m, nullptr, nullptr, 0, name};
}
constexpr ConfigValue integer(int line, int Config::*m, const char* name) {
  return {line, nullptr, m, nullptr, 0, name};
}
constexpr ConfigValue text_of(int line, std::string Config::*m, std::size_t n, const char* name) {
  return {line, nullptr, nullptr, m, n, name};
}

constexpr ConfigValue kValues[] = {
    real(6, &Config::l_norm, "l_norm"),
    real(7, &Config::llow_norm, "llow_norm"),
    real(8, &Config::lupp_norm, "lupp_norm"),
    real(13, &Config::AV_low, "AV_low"),
    real(14, &Config::AV_upp, "AV_upp"),
    real(15, &Config::YAV_low, "YAV_low"),
    real(16, &Config::YAV_upp, "YAV_upp"),
    real(17, &Config::fn_low, "fn_low"),
    real(18, &Config::fn_upp, "fn_upp"),
    real(19, &Config::v0_low, "v0_low"),
    real(20, &Config::v0_upp, "v0_upp"),
    real(21, &Config::vd_low, "vd_low"),
    real(22, &Config::vd_upp, "vd_upp"),
    text_of(27, &Config::clip_method_option, 6, "clip_method_option"),
    real(28, &Config::sig_clip_threshold, "sig_clip_threshold"),
    real(29, &Config::wei_nsig_threshold, "wei_nsig_threshold"),
    real(34, &Config::dl_cushion, "dl_cushion"),
    real(35, &Config::fobs_cut, "fobs_cut"),
    integer(36, &Config::n_gauss, "n_gauss"),
    integer(37, &Config::i_verbose_main, "i_verbose_main"),
    integer(38, &Config::i_verbose, "i_verbose"),
    integer(39, &Config::i_SkipObsHeaderLine, "i_SkipObsHeaderLine"),
    integer(40, &Config::i_FastBC03_FLAG, "i_FastBC03_FLAG"),
    integer(41, &Config::i_FitPowerLaw, "i_FitPowerLaw"),
    real(42, &Config::alpha_PowerLaw, "alpha_PowerLaw"),
    integer(43, &Config::i_SkipExistingOutfiles, "i_SkipExistingOutfiles"),
    integer(48, &Config::N_chains, "N_chains"),
    real(49, &Config::xmax_PopVector, "xmax_PopVector"),
    integer(50, &Config::i_RescaleEps, "i_RescaleEps"),
    integer(51, &Config::i_AdaptAlpha, "i_AdaptAlpha"),
    real(52, &Config::alpha_base, "alpha_base"),
    integer(53, &Config::i_MoveOneParOnly, "i_MoveOneParOnly"),
    integer(54, &Config::i_AdaptEpsAV, "i_AdaptEpsAV"),
    integer(55, &Config::i_MoveWorstPar, "i_MoveWorstPar"),
    real(56, &Config::prob_MoveWorstPar, "prob_MoveWorstPar"),
    integer(57, &Config::i_HelpPopVectorMove2Average, "i_HelpPopVectorMove2Average"),
    real(58, &Config::prob_HelpPopVectorMove2Average, "prob_HelpPopVectorMove2Average"),
    integer(59, &Config::i_HelpAVYAVMove2Average, "i_HelpAVYAVMove2Average"),
    real(60, &Config::prob_HelpAVYAVMove2Average, "prob_HelpAVYAVMove2Average"),
    integer(61, &Config::NRC_AV_Default, "NRC_AV_Default"),
    real(66, &Config::Temp_ini_FF, "Temp_ini_FF"),
    real(67, &Config::Temp_fin_FF, "Temp_fin_FF"),
    real(68, &Config::fini_eps_FF, "fini_eps_FF"),
    real(69, &Config::ffin_eps_FF, "ffin_eps_FF"),
    real(70, &Config::R_ini_FF, "R_ini_FF"),
    real(71, &Config::R_fin_FF, "R_fin_FF"),
    integer(72, &Config::i_GR_Method_FF, "i_GR_Method_FF"),
    integer(73, &Config::N_loops_FF, "N_loops_FF"),
    integer(74, &Config::i_Worst2Best_FF, "i_Worst2Best_FF"),
    real(75, &Config::fN_sim_FF, "fN_sim_FF"),
    real(76, &Config::fNmax_steps_FF, "fNmax_steps_FF"),
    real(77, &Config::eff_target_FF, "eff_target_FF"),
    real(82, &Config::R_BI, "R_BI"),
    integer(83, &Config::i_GR_Method_BI, "i_GR_Method_BI"),
    text_of(88, &Config::EXOs_PopVector_option, 3, "EXOs_PopVector_option"),
    text_of(89, &Config::EXOs_method_option, 5, "EXOs_method_option"),
    real(90, &Config::EX0s_Threshold, "EX0s_Threshold"),
    real(91, &Config::Temp_ini_EX0s, "Temp_ini_EX0s"),
    real(92, &Config::Temp_fin_EX0s, "Temp_fin_EX0s"),
    real(93, &Config::fini_eps_EX0s, "fini_eps_EX0s"),
    real(94, &Config::ffin_eps_EX0s, "ffin_eps_EX0s"),
    real(95, &Config::R_ini_EX0s, "R_ini_EX0s"),
    real(96, &Config::R_fin_EX0s, "R_fin_EX0s"),
    integer(97, &Config::i_GR_Method_EX0s, "i_GR_Method_EX0s"),
    integer(98, &Config::N_loops_EX0s, "N_loops_EX0s"),
    integer(99, &Config::i_Worst2Best_EX0s, "i_Worst2Best_EX0s"),
    real(100, &Config::fN_sim_EX0s, "fN_sim_EX0s"),
    real(101, &Config::fNmax_steps_EX0s, "fNmax_steps_EX0s"),
    real(102, &Config::eff_target_EX0s, "eff_target_EX0s"),
    integer(103, &Config::i_EX0sScaleSteps, "i_EX0sScaleSteps"),
    integer(104, &Config::i_EX0sFreezeKin, "i_EX0sFreezeKin"),
    real(105, &Config::fN_base_FreezeKin, "fN_base_FreezeKin"),
    real(106, &Config::fN_base_min, "fN_base_min"),
};

// The lines after which the reader checks what it has so far.
constexpr int kLastNormLine = 8;
constexpr int kPowerLawIndexLine = 42;

const char* type_of(const ConfigValue& v) {
  if (v.real) return "a real number";
  return v.integer ? "an integer" : "a text";
}

// A value line the reader could not take. The values are positional, so a
// line missing or added above shows only further down, as a heading or a
// comment read for a number: the diagnostic names the setting the layout
// puts at this line, and says so when the value was looked for on later
// lines because its own line held none.
[[noreturn]] void rethrow_with_layout(const InputError& e, const ConfigValue& v) {
  std::string what = e.what();
  const std::string at = "line " + std::to_string(v.line) + " of the " + std::to_string(kConfigLines) + "-line layout";
  if (e.line() <= v.line - 1) {
    what += " (" + at + " holds " + v.name + ", " + type_of(v) + "; the file has " + std::to_string(e.line()) +
            " lines)";
  } else if (e.line() > v.line) {
    what += " (" + at + " holds " + v.name + ", " + type_of(v) + ", but that line of the file holds no value and " +
            "it was looked for on the lines after it; is a line missing above, or empty?)";
  } else if (what.find(v.name) == std::string::npos) {
    what += " (" + at + " holds " + v.name + ", " + type_of(v) +
            "; a line missing or added above moves every value after it)";
  }
  throw InputError(e.file(), e.line(), what);
}

void read_value(RecordReader& r, Config& c, const ConfigValue& v) {
  try {
    if (v.real) {
      r.read_setting(v.name, c.*v.real);
    } else if (v.integer) {
      r.read_setting(v.name, c.*v.integer);
    } else {
      r.read_setting(v.name, text(c.*v.text, v.length));
    }
  } catch (const InputError& e) {
    rethrow_with_layout(e, v);
  }
}

// A line that is not a value line: its absence at the end of the file is
// what the diagnostic names.
void skip_layout_line(RecordReader& r, int line) {
  try {
    r.skip_line();
  } catch (const InputError& e) {
    throw InputError(e.file(), e.line(),
                     std::string(e.what()) + " (the " + std::to_string(kConfigLines) + "-line layout goes on to line " +
                         std::to_string(kConfigLines) + "; the file has " + std::to_string(line - 1) + " lines)");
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

// A float in the fewest digits that read back as itself.
std::string shortest(float v) {
  char buf[32];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  return std::string(buf, end);
}

// A lower limit above its upper one leaves no value to draw: the fit would
// return its starting point. Equal limits fix the parameter.
void check_limits(const Config& c) {
  struct Pair {
    const char* low_name;
    const char* upp_name;
    int line;  // of the lower limit; the upper one follows it
    float Config::*low;
    float Config::*upp;
  };
  static constexpr Pair kPairs[] = {{"AV_low", "AV_upp", 13, &Config::AV_low, &Config::AV_upp},
                                    {"YAV_low", "YAV_upp", 15, &Config::YAV_low, &Config::YAV_upp},
                                    {"fn_low", "fn_upp", 17, &Config::fn_low, &Config::fn_upp},
                                    {"v0_low", "v0_upp", 19, &Config::v0_low, &Config::v0_upp},
                                    {"vd_low", "vd_upp", 21, &Config::vd_low, &Config::vd_upp}};
  for (const Pair& p : kPairs) {
    if (c.*p.low <= c.*p.upp) continue;
    console() << " [MAIN] Bad " << p.low_name << ": " << shortest(c.*p.low) << " (line " << p.line
              << ") is above " << p.upp_name << " = " << shortest(c.*p.upp) << " (line " << p.line + 1
              << "); it must be at most " << p.upp_name << "\n";
    stop_on_option(p.low_name);
  }
}

}  // namespace

void check_l_norm(const Config& c) {
  if (c.llow_norm > c.l_norm || c.l_norm > c.lupp_norm) {
    write_free(console(), "[MAIN] l_norm outside llow_norm ==> lupp_norm!");
    write_free(console(), c.llow_norm, c.l_norm, c.lupp_norm);
    throw FatalStop("l_norm outside its normalisation window");
  }
}

namespace {

// The words of the optional line: "FAST", then optionally "SPREAD" and its
// chi-square. Anything else after "FAST" is a comment, as on every line;
// a word after "SPREAD" that begins like a number must be one, within
// (0, kFastSpreadMax].
void read_fast_fit_line(const std::string& line, const std::string& file, int line_number, Config& c) {
  std::size_t at = 0;
  auto next_word = [&]() {
    const std::size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string::npos) {
      at = line.size();
      return std::string();
    }
    const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
    at = end;
    return line.substr(start, end - start);
  };
  if (next_word() != kFastFitWord) return;
  c.i_FastFit = 1;
  if (next_word() != kFastSpreadWord) return;
  c.fast_spread_dchi2 = kFastSpreadDefault;
  const std::string word = next_word();
  if (word.empty() || !(std::isdigit(static_cast<unsigned char>(word[0])) || word[0] == '.' || word[0] == '+' ||
                        word[0] == '-'))
    return;
  float v = 0.0f;
  const char* first = word.data() + (word[0] == '+' ? 1 : 0);
  const auto [end, ec] = std::from_chars(first, word.data() + word.size(), v);
  if (ec != std::errc() || end != word.data() + word.size() || !(v > 0.0f) || !(v <= kFastSpreadMax)) {
    throw InputError(file, line_number,
                     "\"" + word + "\" after " + kFastSpreadWord + " on the fast-fit line: give the chi-square the " +
                         "spread of the light fractions may give away, a number above 0 and at most " +
                         std::to_string(static_cast<int>(kFastSpreadMax)) + " (or no number, for 1)");
  }
  c.fast_spread_dchi2 = v;
}

}  // namespace

void read_config(const std::string& path, Config& c) {
  RecordReader r(open_name(path));
  int line = 1;
  for (const ConfigValue& v : kValues) {
    for (; line < v.line; ++line) skip_layout_line(r, line);
    read_value(r, c, v);
    ++line;
    if (v.line == kLastNormLine) check_l_norm(c);
    if (v.line == kPowerLawIndexLine) apply_power_law_rule(c);
  }
  for (; line <= kConfigLines; ++line) skip_layout_line(r, line);
  std::string optional;
  c.i_FastFit = 0;
  c.fast_spread_dchi2 = 0.0f;
  if (r.read_line_or_end(optional)) read_fast_fit_line(optional, r.name(), r.line_number(), c);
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
  // Random starting vectors draw every fraction but the last until it falls
  // below this bound, about 1/xmax_PopVector draws each: with no room above
  // 0 no draw is ever accepted, and near 0 the start-up redraws for minutes
  // (for ever below the smallest uniform, 2^-31). At the floor a start-up
  // of the largest tables (999 random chains of 300 elements) takes a few
  // seconds, and lower bounds would start no differently: every fraction
  // but the last starts below 0.1 % of the light either way.
  if (!(c.xmax_PopVector >= kPopVectorBoundMin)) {
    console() << " [MAIN] Bad xmax_PopVector: " << shortest(c.xmax_PopVector) << " (line 49; must be at least "
              << shortest(kPopVectorBoundMin) << ")\n";
    stop_on_option("xmax_PopVector");
  }
  check_limits(c);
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
  // Set from the fast-fit line, which refuses a bad one; a caller that sets
  // it directly is held to the same range (0: no spread).
  if (!(c.fast_spread_dchi2 >= 0.0f && c.fast_spread_dchi2 <= kFastSpreadMax)) {
    write_free(console(), "[MAIN] Bad fast_spread_dchi2: ", c.fast_spread_dchi2,
               "(must be 0, none, to " + std::to_string(static_cast<int>(kFastSpreadMax)) + ")");
    stop_on_option("fast_spread_dchi2");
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
