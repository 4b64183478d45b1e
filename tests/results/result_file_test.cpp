/*
 * Checks the result file and console summary that write_result_file produces for a fit state built
 * by hand. In the ResultFile fixture, build fills the state and the ResultFileData that points
 * into the fixture's own arrays; write_file then puts a placeholder on disk, runs the writer over
 * it and returns the lines. A test therefore calls build first, may change single inputs, and then
 * writes. The checks go by line position and column, so a change of layout in the writer has to be
 * matched here. The last test covers failures, where the placeholder must survive.
 */
#include "results/result_file.h"

#include <unistd.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "run/run_state.h"

namespace korvendal {
namespace {

namespace fs = std::filesystem;

// Line breaks are dropped, and blank lines in the middle are kept as empty strings, so an index
// into the result is the zero-based line position in the file.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Text without a number gives 0.0 here, not NAN, so where a printed zero matters the text itself
// is compared as well.
double number(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// Index of the first line that starts with `prefix`, or -1.
int find_line(const std::vector<std::string>& lines, const std::string& prefix) {
  // A search with rfind from position 0 can match only at the start of the line, so the same words
  // further along a line do not count.
  for (std::size_t k = 0; k < lines.size(); ++k)
    if (lines[k].rfind(prefix, 0) == 0) return static_cast<int>(k);
  // Callers assert that the index is not negative before they use it to reach into the lines.
  return -1;
}

// The fit range covers pixels 5 to 54, which is 50 pixels, with five cushion pixels on each side.
constexpr int kPixels = 60;  // 3995 .. 4054 A; the fit range is 4000 .. 4049

// A fitted galaxy in fixed-kinematics mode, built directly: N_base
// elements (the last one the built-in power law when asked), N_chains
// chains, a few clipped and flagged pixels and the cushion pixels at both
// ends of the grid.
class ResultFile : public ::testing::Test {
 protected:
  // May be called again in the same test with another size: the entries in use are set anew and
  // the pointers in d are taken again. N_base must leave room for three more parameters after the
  // fractions in the parameter arrays.
  void build(int N_base, bool power_law, int N_chains) {
    st->IsThisAnFXKFit = 1;
    st->base.N_base = N_base;
    st->calcmass.i_FitPowerLaw = power_law ? 1 : 0;
    st->calcmass.q_norm = 1.1f;
    st->calcmass.fobs_norm = 2.5e-16f;
    st->scalechi2_factor = 1.0f;
    st->obs.Nl_obs = kPixels;
    for (int i = 0; i < kPixels; ++i) {
      st->obs.l_obs[i] = 3995.0f + i;
      st->obs.f_obs[i] = 1.0f + 0.05f * std::sin(0.3f * i);
      // The cushion pixels carry weight zero and mask -2, the same mark as a flagged pixel; what
      // keeps them out of the spectrum listing is the fit range.
      st->obs.wei_obs[i] = (i < 5 || i >= 55) ? 0.0f : 10.0f;
      st->red_factor.red_term[i] = -0.01f * (i - 30) / 30.0f;
      f_mask[i] = (i < 5 || i >= 55) ? -2.0f : 1.0f;
      for (int j = 0; j < N_base; ++j) st->base.f_base[base_index(j, i)] = 1.0f + 0.02f * j * std::cos(0.1f * i * j);
    }
    // Clipped pixels get mask -1 and flagged ones -2. Both have weight zero, so only the mask can
    // tell them apart in the output.
    for (int i : {20, 21}) {  // clipped
      st->obs.wei_obs[i] = 0.0f;
      f_mask[i] = -1.0f;
    }
    st->obs.wei_obs[30] = 0.0f;  // flagged bad in the input
    f_mask[30] = -2.0f;

    components.assign(N_base, "");
    for (int j = 0; j < N_base; ++j) {
      const bool pl = power_law && j == N_base - 1;
      // The power law gets zero age, metallicity, light-to-mass ratio and Mstars, so the table
      // must cope with an element that has no mass and a zero ratio.
      st->age_and_met.age_base[j] = pl ? 0.0f : 1e7f * (j + 1);
      st->age_and_met.Z_base[j] = pl ? 0.0f : 0.004f * (1 + j % 3);
      st->calcmass.LtoM_base[j] = pl ? 0.0f : 1.0f / (j + 1);
      Mstars[j] = pl ? 0.0f : 0.6f;
      aFe[j] = 0.0f;
      components[j] = pl ? "PowerLaw" : "ssp_" + std::to_string(j + 1);
      // Best, average and chain values differ on purpose: with four elements they are 22.5 %, 27.5
      // % and, for the first chain, 25 %, so a swapped column shows up.
      x_min[j] = 1.0f / N_base;
      Gpar_min[j] = 0.9f / N_base;
      Gpar_ave[j] = 1.1f / N_base;
      for (int ic = 0; ic < N_chains; ++ic) chainpar(j, ic) = (1.0f + 0.01f * ic) / N_base;
      ssp.SSP_chi2[j] = 100.0f + j;
      ssp.SSP_adev[j] = 2.0f;
      ssp.SSP_AV[j] = 0.1f;
      ssp.SSP_x[j] = 0.9f;
    }
    // The three parameters after the fractions move with N_base: with 10 elements they sit at
    // indices 10 to 12, with 11 elements at 11 to 13, and index 10 then holds the last fraction.
    const int N_par = N_base + 3;
    for (float* par : {Gpar_min, Gpar_ave}) {
      par[N_par - 3] = 0.2f;
      par[N_par - 2] = 0.0f;
      par[N_par - 1] = 1.0f;
    }
    for (int ic = 0; ic < N_chains; ++ic) {
      chainpar(N_par - 3, ic) = 0.2f + 0.01f * ic;
      chainpar(N_par - 2, ic) = 0.0f;
      chainpar(N_par - 1, ic) = 1.0f;
    }

    files.arq_obs = "spec.txt";
    files.arq_base = "base.in";
    files.arq_masks = "masks.in";
    files.arq_config = "config.in";
    files.arq_out = "spec.out";
    files.red_law_option = "CCM";
    // d keeps the address of files, so a test can still change a name after build and the writer
    // will see it.
    d.files = &files;
    d.idum_orig = -123456;
    d.l_ini = 4000.0f;
    d.l_fin = 4049.0f;
    d.dl = 1.0f;
    d.llow_SN = 4010.0f;
    d.lupp_SN = 4060.0f;
    d.l_norm = 4020.0f;
    d.llow_norm = 4010.0f;
    d.lupp_norm = 4060.0f;
    d.dl_cushion = 5.0f;
    d.alpha_PowerLaw = power_law ? -0.5f : -9.99f;
    d.clip_method_option = "NSIGMA";
    d.wei_nsig_threshold = 0.0f;
    d.N_chains = N_chains;
    d.i_verbose_main = 1;
    d.Mstars = Mstars;
    // The pointer is taken after components has been resized and filled; resizing the vector later
    // would leave d with a stale address.
    d.component_base = components.data();
    d.aFe_base = aFe;
    d.f_mask = f_mask;
    d.SN_snwin = 20.0f;
    d.SN_normwin = 21.0f;
    d.SNerr_snwin = 19.0f;
    d.SNerr_normwin = 18.0f;
    // These counts agree with the masks above: 50 pixels in the fit range less the flagged one
    // gives 49, and less the two clipped ones gives 47.
    d.NOl_eff = 49;
    d.Nl_eff = 47;
    d.Ntot_cliped = 2;
    d.Nglobal_steps = 123456;
    d.NEX0s_base = N_base;
    d.i_Burn_In_FLAG = 1;
    d.timing.FF = {12, 11.5f, 11.0f, 0.5f};
    d.timing.EX0 = {5, 4.25f, 4.0f, 0.25f};
    d.timing.ALL = {30, 29.0f, 28.0f, 1.0f};
    d.v0_before_EX0s = 10.0f;
    d.vd_before_EX0s = 150.0f;
    d.x_min = x_min;
    d.AV_min = 0.2f;
    d.v0_min = 10.0f;
    d.vd_min = 150.0f;
    d.Gpar_min_EX0s = Gpar_min;
    d.Gpar_ave = Gpar_ave;
    d.chainpar = &chainpar;
    d.ssp = &ssp;
  }

  // Writes the file over a placeholder and returns its lines.
  std::vector<std::string> write_file() {
    { std::ofstream(path) << "This file will be overwritten in a few minutes...\n"; }
    // The inner block above closes the placeholder stream first, so its text is on disk before the
    // writer replaces it.
    write_result_file(*st, d, path.string(), console);
    return lines_of(read_file(path));
  }

  void TearDown() override { fs::remove_all(dir); }

  // The test name and process number keep tests that run at the same time in separate folders.
  fs::path dir = fs::temp_directory_path() /
                 ("korvendal_result_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "." +
                  std::to_string(getpid()));
  // The comma expression creates the folder before the path is formed. It relies on dir being
  // declared first, since members are initialised in order of declaration. A parameterised test
  // has a slash in its name, so create_directories is needed to make the nested folders.
  fs::path path = (fs::create_directories(dir), dir / "spec.out");
  std::unique_ptr<FitState> st = make_run_state();
  ChainTable chainpar;
  float x_min[Nb_max] = {};
  float Gpar_min[Np_max] = {};
  float Gpar_ave[Np_max] = {};
  float Mstars[Nb_max] = {};
  float aFe[Nb_max] = {};
  float f_mask[Nl_max] = {};
  std::vector<std::string> components;
  SspStatistics ssp;
  GalaxyFiles files;
  ResultFileData d;
  std::ostringstream console;
};

TEST_F(ResultFile, SettingsBlockLines) {
  build(3, false, 2);
  // The name is longer than its 40-character column, so the file must show only the first 40
  // characters, up to "long_sp", and the label stays in place.
  files.arq_obs = "a_very_long_directory_name/and_a_long_spectrum_name.txt";
  const auto lines = write_file();
  ASSERT_GT(lines.size(), 46u);
  EXPECT_EQ(lines[0], std::string(67, '#'));
  EXPECT_EQ(lines[1], "## OUTPUT of KorvendalChains_v04PRATOX ##");
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[5], "a_very_long_directory_name/and_a_long_sp [arq_obs]");
  EXPECT_EQ(lines[6], "base.in" + std::string(33, ' ') + " [arq_base]");
  EXPECT_EQ(lines[13], "CCM" + std::string(37, ' ') + " [red_law_option]");
  EXPECT_EQ(lines[19], "    1.00" + std::string(32, ' ') + " [dl    (A)]     (OBS: dl_cushion =     5.00 A)");
  EXPECT_EQ(lines[37], "     -123456" + std::string(28, ' ') + " [idum_orig]");
  EXPECT_EQ(lines[40], "     2    NSIGMA" + std::string(25, ' ') + "[Ntot_cliped & clip_method]");
  EXPECT_EQ(lines[44],
            " 0   0   1        0   0.0   0.000E+00   "
            " [Clip-Bug, RC-Crash & Burn-In warning-flags, n_censored_weights, wei_nsig_threshold & wei_limit]");
  EXPECT_EQ(lines[45],
            "    30     29.000     28.000      1.000  [idt_all, wdt_TotTime, wdt_UsrTime & wdt_SysTime (sec)]");
  EXPECT_EQ(lines[47], "## Synthesis Results - Best model ##");
  EXPECT_EQ(lines[57], "  10.00" + std::string(34, ' ') + "[v0_min  (km/s)]");
}

TEST_F(ResultFile, PopulationTableEndsWithTheMasslessPowerLaw) {
  build(25, true, 7);
  const auto lines = write_file();
  const int heading = find_line(lines, "# j     x_j(%)");
  // The position is fixed as well as the text: a line added or lost in the blocks above would move
  // the heading from index 62.
  ASSERT_EQ(heading, 62);
  EXPECT_EQ(lines[heading],
            "# j     x_j(%)      Mini_j(%)     Mcor_j(%)     age_j(yr)     Z_j      (L/M)_j    YAV?  Mstars"
            "   component_j        a/Fe...       SSP_chi2r SSP_adev(%)   SSP_AV   SSP_x(%)");
  double mini_sum = 0, mcor_sum = 0;
  for (int j = 1; j <= 25; ++j) {
    const std::string& row = lines[heading + j];
    ASSERT_EQ(row.size(), 171u) << row;
    EXPECT_EQ(number(row.substr(0, 3)), j);
    // With 25 equal fractions of 1/25, each row shows 4 %, the power law included.
    EXPECT_NEAR(number(row.substr(5, 10)), 4.0, 1e-4);
    mini_sum += number(row.substr(18, 12));
    mcor_sum += number(row.substr(32, 12));
    // The chi-square of a single element is printed per effective pixel: the first row has 100 /
    // 47, about 2.128.
    EXPECT_NEAR(number(row.substr(129, 11)), (100.0 + j - 1) / 47.0, 1e-3 * (100.0 + j) / 47.0);
  }
  // The power law row adds zero to both sums, so the other 24 rows alone must reach 100 %.
  EXPECT_NEAR(mini_sum, 100.0, 1e-2);
  EXPECT_NEAR(mcor_sum, 100.0, 1e-2);
  const std::string& pl = lines[heading + 25];
  EXPECT_EQ(pl.substr(97, 15), "PowerLaw       ");
  // Pairs of start column and width: the two mass fractions, the age, Z and the light-to-mass
  // ratio.
  for (auto [from, width] : std::vector<std::pair<int, int>>{{18, 12}, {32, 12}, {48, 12}, {62, 7}, {71, 9}})
    EXPECT_EQ(number(pl.substr(from, width)), 0.0) << pl.substr(from, width);
  // A zero from number could also come from text that is not a number, so this column is compared
  // as text.
  EXPECT_EQ(pl.substr(62, 7), "0.00000");
  EXPECT_EQ(lines[heading + 26], "");
  EXPECT_EQ(lines[heading + 27], "");
  EXPECT_EQ(lines[heading + 28], "## Synthesis Results - Average & Chains ##");
}

// With more than 18 chains a row of per-solution values continues on a
// second line in the layout of its repeated group.
class ResultFileChains : public ResultFile, public ::testing::WithParamInterface<int> {};

TEST_P(ResultFileChains, RowsHoldBestAverageAndEveryChain) {
  const int N_chains = GetParam();
  const int values = N_chains + 2;
  // A line holds at most 20 values. With 7 chains there are 9 values and nothing is left over;
  // with 20 chains there are 22, so two go to the second line.
  const int rest = values > 20 ? values - 20 : 0;
  build(4, false, N_chains);
  const auto lines = write_file();
  const int x_head = find_line(lines, "# j      x_j: min, <> & last-chain-values for 1 ...");
  ASSERT_GE(x_head, 0);
  EXPECT_EQ(lines[x_head], "# j      x_j: min, <> & last-chain-values for 1 ..." +
                               std::string(N_chains < 10 ? "  " : " ") + std::to_string(N_chains) + " chains");
  const int per_row = rest > 0 ? 2 : 1;
  // For 20 chains the first line is 3 + 12 * 20 = 243 characters long and the second 24, without
  // an element number of its own.
  const std::size_t first_width = 3u + 12u * std::min(values, 20);
  const std::size_t rest_width = 12u * rest;
  for (int j = 0; j < 4; ++j) {
    const std::string& row = lines[x_head + 1 + per_row * j];
    ASSERT_EQ(row.size(), first_width) << row;
    EXPECT_EQ(number(row.substr(0, 3)), j + 1);
    EXPECT_NEAR(number(row.substr(3, 12)), 100.0 * 0.9 / 4, 1e-4);
    EXPECT_NEAR(number(row.substr(15, 12)), 100.0 * 1.1 / 4, 1e-4);
    EXPECT_NEAR(number(row.substr(27, 12)), 100.0 * 1.0 / 4, 1e-4);
    if (rest > 0) {
      const std::string& more = lines[x_head + 2 + 2 * j];
      ASSERT_EQ(more.size(), rest_width) << more;
      // The last chain ends the continuation line: for 20 chains it starts at character 12 and
      // reads 100 * 1.19 / 4 = 29.75.
      EXPECT_NEAR(number(more.substr(12 * (rest - 1), 12)), 100.0 * (1.0 + 0.01 * (N_chains - 1)) / 4, 1e-4);
    }
  }
  const int m_head = find_line(lines, "# j      m_j: min, <> & last-chain-values for 1 ...");
  // One line separates the four rows from the next heading, which puts it 6 lines after x_head for
  // 7 chains and 10 for 20.
  ASSERT_EQ(m_head, x_head + 1 + 4 * per_row + 1);
  for (int k = 1; k <= 4 * per_row; ++k) {
    // When rows take two lines, odd k is the first line of a row and even k its continuation.
    const std::size_t width = (per_row == 2 && k % 2 == 0) ? rest_width : first_width;
    EXPECT_EQ(lines[m_head + k].size(), width) << lines[m_head + k];
  }
  const int s_head = find_line(lines, "# AV, chi2 & Mass for <> & i_chain = 1 ...");
  ASSERT_EQ(s_head, m_head + 1 + 4 * per_row + 1);
  // k walks through the three labelled rows, taking one more step for a continuation line, and
  // ends on the line that follows them.
  int k = s_head + 1;
  for (const char* label : {"AV   ", "chi2 ", "Mass "}) {
    EXPECT_EQ(lines[k].substr(0, 5), label);
    // The blanks after the last value end the line and are not written.
    ASSERT_EQ(lines[k].size(), 5u + 12u * std::min(values, 20) - 2u) << lines[k];
    if (rest > 0) {
      ++k;
      EXPECT_EQ(lines[k].size(), 12u * rest - 2u) << lines[k];
    }
    ++k;
  }
  EXPECT_NEAR(number(lines[s_head + 1].substr(5, 10)), 0.2, 1e-4);
  EXPECT_EQ(lines[k], "  10.00" + std::string(34, ' ') + "[v0_min (km/s) before EX0s...]");
}

// The two values stand on either side of the 20-value limit, so both the single-line and the
// continued layout are run.
INSTANTIATE_TEST_SUITE_P(SevenAndTwenty, ResultFileChains, ::testing::Values(7, 20));

TEST_F(ResultFile, SpectrumListsTheFitRangeWithMaskMarks) {
  build(3, false, 2);
  const auto lines = write_file();
  const int title = find_line(lines, "## Synthetic spectrum (Best Model) ##");
  ASSERT_GE(title, 0);
  EXPECT_EQ(lines[title], "## Synthetic spectrum (Best Model) ##l_obs f_obs f_syn wei");
  EXPECT_EQ(lines[title + 1], "   50    [Nl_obs]");
  // The spectrum closes the file: after the title and the count come exactly 50 lines, without the
  // cushion pixels.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(title + 2 + 50));
  EXPECT_EQ(lines[title + 2].substr(0, 8), " 4000.00");
  EXPECT_EQ(lines.back().substr(0, 8), " 4049.00");
  // Pixel i of the grid is line title + 2 + (i - 5).
  EXPECT_EQ(lines[title + 2 + 15].substr(30), "  -1.000");  // clipped
  EXPECT_EQ(lines[title + 2 + 16].substr(30), "  -1.000");
  EXPECT_EQ(lines[title + 2 + 25].substr(30), "  -2.000");  // flagged in the input
  // Pixel 19, just before the clipped ones, is not masked and shows its weight of 10 in the column
  // where the others show their mark.
  EXPECT_EQ(lines[title + 2 + 14].substr(30), "  10.000");
}

TEST_F(ResultFile, ConsoleSummaryContinuesAfterTenElements) {
  // Ten elements fill the summary line exactly; the eleventh is the first to need another line,
  // which shifts the later lines by one.
  for (int N_base : {10, 11}) {
    SCOPED_TRACE(N_base);
    build(N_base, false, 2);
    // The stream belongs to the fixture and still holds the summary of the first pass, so it is
    // emptied before the second.
    console.str("");
    write_file();
    const auto lines = lines_of(console.str());
    const std::size_t more = N_base > 10 ? 1 : 0;
    ASSERT_EQ(lines.size(), 11u + more);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "**> RESULTS for spec.out" + std::string(92, ' '));
    EXPECT_EQ(lines[2],
              "   N_tot chi2/Nl_eff    adev |     v0    vd | sum       A_V  Y_AV |     x_j... [%], j = 1 ..." +
                  std::to_string(N_base).insert(0, 3 - std::to_string(N_base).size(), ' '));
    EXPECT_EQ(lines[3].substr(0, 8), "  123456");
    // Equal fractions give 100 / 10 = 10.00 or 100 / 11 = 9.09 for the last value on the line.
    EXPECT_EQ(lines[3].substr(lines[3].size() - 7), std::string(" ") + (N_base == 10 ? " 10.00" : "  9.09"));
    if (more) {
      EXPECT_EQ(lines[4], std::string(68, ' ') + "   9.09");
    }
    EXPECT_EQ(lines[4 + more].substr(0, 83), std::string(70, ' ') + "Total chi2 = ");
    EXPECT_EQ(lines[5 + more], "");
    const std::string fit = " sec - fit = spec.out" + std::string(92, ' ');
    // RF and BI are not set by build, so their zeros here come from the defaults of the timing
    // data.
    EXPECT_EQ(lines[6 + more],
              "*ZebTIME>  FF=       12   RF=        0   BI=        0   EX0=        5   ALL=       30  " + fit);
    EXPECT_EQ(lines[7 + more],
              "*TotTIME>  FF=   11.500   RF=    0.000   BI=    0.000   EX0=    4.250   ALL=   29.000  " + fit);
    EXPECT_EQ(lines[8 + more],
              "*UsrTIME>  FF=   11.000   RF=    0.000   BI=    0.000   EX0=    4.000   ALL=   28.000  " + fit);
    EXPECT_EQ(lines[9 + more],
              "*SysTIME>  FF=    0.500   RF=    0.000   BI=    0.000   EX0=    0.250   ALL=    1.000  " + fit);
    EXPECT_EQ(lines[10 + more], "");
  }
}

TEST_F(ResultFile, QuietDriverWritesNoSummary) {
  build(3, false, 2);
  // The file is still written; only the console text depends on this setting.
  d.i_verbose_main = 0;
  write_file();
  EXPECT_EQ(console.str(), "");
}

TEST_F(ResultFile, ReplacesThePlaceholderOnlyWhenComplete) {
  build(3, false, 2);
  const auto lines = write_file();
  EXPECT_EQ(lines[0], std::string(67, '#'));
  // No temporary file is left beside it.
  auto files_in_folder = [&] { return std::distance(fs::directory_iterator(dir), fs::directory_iterator()); };
  // Counting the folder entries would reveal a temporary file under whatever name the writer used.
  EXPECT_EQ(files_in_folder(), 1);

  // A fit state that stops the run halfway through the file (a solution
  // without elements) leaves the placeholder as it was.
  const std::string placeholder = "This file will be overwritten in a few minutes...\n";
  { std::ofstream(path) << placeholder; }
  st->base.N_base = 0;
  EXPECT_THROW(write_result_file(*st, d, path.string(), console), FatalStop);
  EXPECT_EQ(read_file(path), placeholder);
  // The failed run must clean up too, so the folder again holds just the placeholder.
  EXPECT_EQ(files_in_folder(), 1);

  // A directory that does not exist cannot take the file.
  st->base.N_base = 3;
  // The element count is restored first, so that the error comes from the missing folder and not
  // from the empty solution. It is an InputError, unlike the FatalStop above.
  EXPECT_THROW(write_result_file(*st, d, (dir / "missing" / "spec.out").string(), console), InputError);
}

}  // namespace
}  // namespace korvendal
