// The fast fit of the example galaxy (examples/config_miles10_fast): it
// ends at the exact minimum over the light fractions at its own
// extinction and kinematics, or with "FAST SPREAD" within the chi-square
// it may give away of it, and the same seed gives the same result file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "model/broadening.h"
#include "model/chi2.h"
#include "model/synthesis.h"
#include "run/example_run_support.h"
#include "run/fitspectrum.h"
#include "run/galaxy_fit.h"
#include "run/grid.h"
#include "run/run_state.h"
#include "run/run_test_support.h"
#include "sampler/fast_fit.h"
#include "textio/record_reader.h"

namespace korvendal {
namespace {

using testing::example_data_available;
using testing::examples_dir;
using testing::read_file;
using testing::run_program;
using testing::ScratchDir;
using testing::stage_example;
using testing::without_timing_line;

namespace fs = std::filesystem;

// Runs in `dir` for the test's duration.
class InDirectory {
 public:
  explicit InDirectory(const fs::path& dir) : before_(fs::current_path()) { fs::current_path(dir); }
  ~InDirectory() { fs::current_path(before_); }

 private:
  fs::path before_;
};

// The example's fast configuration with its line 107 replaced.
std::string fast_config(const std::string& line107) {
  std::string text = read_file(examples_dir() + "/config_miles10_fast");
  const std::size_t at = text.rfind("\nFAST");
  EXPECT_NE(at, std::string::npos);
  const std::size_t end = text.find('\n', at + 1);
  return text.substr(0, at + 1) + line107 + (end == std::string::npos ? "\n" : text.substr(end));
}

struct Line107 {
  const char* name;
  const char* line;
  double allowance;  // chi-square the spread may give away
};
const Line107 kLines107[] = {
    {"Exact", "FAST", 0.0}, {"Spread", "FAST SPREAD", 1.0}, {"Spread4", "FAST SPREAD 4 [fit method]", 4.0}};

void PrintTo(const Line107& l, std::ostream* os) { *os << '"' << l.line << '"'; }

class FastFitLine : public ::testing::TestWithParam<Line107> {};

TEST_P(FastFitLine, EndsWithinItsAllowanceOfTheExactMinimum) {
  if (!example_data_available()) GTEST_SKIP() << "example data absent";
  ScratchDir dir;
  stage_example(dir, fast_config(GetParam().line), read_file(examples_dir() + "/grid.in"));
  const InDirectory in_dir(dir.path());

  const std::unique_ptr<FitState> st = make_run_state();
  const auto g = std::make_unique<GalaxyFit>();
  std::istringstream grid_text(read_file("grid.in"));
  RecordReader grid(grid_text, "grid.in");
  GridHeader header;
  read_grid_header(grid, header);
  testing::CoutCapture quiet;
  ASSERT_EQ(fitspectrum(*st, *g, grid, 1, first_galaxy_seed(header.idum), header), GalaxyEnd::kDone);
  ASSERT_EQ(g->config.i_FastFit, 1);
  ASSERT_EQ(g->config.fast_spread_dchi2, static_cast<float>(GetParam().allowance));

  // The chi-square of the fit's fractions, by the model itself: the base
  // broadened to the fit's kinematics, reddened by its extinctions.
  FitState& s = *st;
  const int N = s.base.N_base;
  std::vector<float> in(s.obs.Nl_obs), out(s.obs.Nl_obs);
  for (int j = 0; j < N; ++j) {
    for (int i = 0; i < s.obs.Nl_obs; ++i) in[i] = s.obase.f_obase[base_index(j, i)];
    gausssmooth(s, s.obs.Nl_obs, s.obs.l_obs.data(), in.data(), g->best.v0, g->best.vd, s.n_gauss, s.obs.Nl_obs,
                s.obs.l_obs.data(), out.data());
    for (int i = 0; i < s.obs.Nl_obs; ++i) s.base.f_base[base_index(j, i)] = out[i];
  }
  std::vector<float> AV_base(N);
  update_av_array(s, N, g->best.AV, g->best.YAV, AV_base.data());
  const double chi2_fit = slowf_chi2(s, g->best.x.data(), AV_base.data());
  for (int j = 0; j < N; ++j)
    for (int i = 0; i < s.obs.Nl_obs; ++i) s.base.f_base[base_index(j, i)] = s.obase.f_obase[base_index(j, i)];

  std::vector<double> x(N);
  const double chi2_min = exact_fraction_minimum(s, g->best.AV, g->best.YAV, g->best.v0, g->best.vd, x.data());
  // Float sums of the model differ from the double minimum's by rounding.
  const double rounding = 1e-4 * chi2_min;
  const double allowance = GetParam().allowance;
  EXPECT_LE(chi2_fit - chi2_min, allowance + rounding) << chi2_fit << " against " << chi2_min;
  EXPECT_GE(chi2_fit - chi2_min, -rounding);
  if (allowance > 0.0) {
    // The spread takes what it may (it lands in the last 5 % of the
    // allowance) and moves light off the elements of most mass per unit
    // light: its weighted sum of squares is below the minimum's.
    EXPECT_GE(chi2_fit - chi2_min, 0.9 * allowance - rounding) << chi2_fit << " against " << chi2_min;
    double fit_spread = 0.0, min_spread = 0.0;
    for (int j = 0; j < N; ++j) {
      const double a = std::pow(10.0, 0.4 * AV_base[j] * s.calcmass.q_norm) / s.calcmass.LtoM_base[j];
      const double wj = a * a * a * a;
      fit_spread += wj * g->best.x[j] * g->best.x[j];
      min_spread += wj * x[j] * x[j];
    }
    EXPECT_LT(fit_spread, 0.99 * min_spread);
  }
}

TEST_P(FastFitLine, SameSeedSameResultFile) {
  if (!example_data_available()) GTEST_SKIP() << "example data absent";
  std::string results[2];
  for (std::string& result : results) {
    ScratchDir dir;
    stage_example(dir, fast_config(GetParam().line), read_file(examples_dir() + "/grid.in"));
    ASSERT_EQ(run_program(dir), 0) << read_file(dir.file("console.txt"));
    result = without_timing_line(read_file(dir.file("out/NGC3522_SDSS_DR8.out")));
    ASSERT_FALSE(result.empty());
  }
  EXPECT_EQ(results[0], results[1]);
}

INSTANTIATE_TEST_SUITE_P(FastFit, FastFitLine, ::testing::ValuesIn(kLines107),
                         [](const ::testing::TestParamInfo<Line107>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvendal
