// The example galaxy in the two other fit modes, run from the example grids
// as a user runs them: fixed kinematics (examples/grid_fxk.in) and sampling
// of the posterior into a step file (examples/grid_pdf.in).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run/example_run_support.h"
#include "run/run_test_support.h"
#include "slow/result_reading.h"

namespace korvendal {
namespace {

using testing::example_data_available;
using testing::examples_dir;
using testing::labelled_value;
using testing::read_file;
using testing::run_program;
using testing::ScratchDir;
using testing::stage_example;

namespace fs = std::filesystem;

TEST(ExampleModes, FixedKinematicsKeepsTheGivenVelocities) {
  if (!example_data_available()) GTEST_SKIP() << "example data absent";
  ScratchDir dir;
  stage_example(dir, read_file(examples_dir() + "/config"), read_file(examples_dir() + "/grid_fxk.in"));
  ASSERT_EQ(run_program(dir), 0) << read_file(dir.file("console.txt"));
  const std::string result = read_file(dir.file("out/NGC3522_SDSS_DR8_fxk.out"));
  ASSERT_FALSE(result.empty()) << read_file(dir.file("console.txt"));

  EXPECT_EQ(labelled_value(result, "[v0_min  (km/s)]"), 0.0f);
  EXPECT_EQ(labelled_value(result, "[vd_min  (km/s)]"), 100.0f);
  EXPECT_EQ(labelled_value(result, "[v0_min (km/s) before EX0s...]"), 0.0f);
  EXPECT_EQ(labelled_value(result, "[vd_min (km/s) before EX0s...]"), 100.0f);
  // The populations are still fitted: an old galaxy stays old with the
  // dispersion held near its own.
  EXPECT_LT(labelled_value(result, "[chi2/Nl_eff]"), 3.0f);
}

// The number after `label` on the header line that starts with it.
int header_value(const std::vector<std::string>& header, const std::string& label) {
  for (const std::string& line : header)
    if (line.rfind(label, 0) == 0) return std::stoi(line.substr(label.size()));
  ADD_FAILURE() << "no header line " << label;
  return 0;
}

// Total steps of the last fit, from its log line on the console.
long last_fit_steps(const std::string& console) {
  std::istringstream in(console);
  std::string line, last;
  while (std::getline(in, line))
    if (line.rfind("FitScub ", 0) == 0 && line.find("RC-test") == std::string::npos) last = line;
  std::istringstream fields(last);
  std::string tag, loop, temp, eps;
  long N = -1;
  fields >> tag >> loop >> temp >> eps >> N;
  return N;
}

TEST(ExampleModes, SamplingWritesEveryChainStepAndNoResultFile) {
  if (!example_data_available()) GTEST_SKIP() << "example data absent";
  ScratchDir dir;
  stage_example(dir, read_file(examples_dir() + "/config"), read_file(examples_dir() + "/grid_pdf.in"));
  ASSERT_EQ(run_program(dir), 0) << read_file(dir.file("console.txt"));

  // The step file takes the row's file name in the working directory; the
  // result directory stays empty.
  EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
  std::ifstream steps(dir.file("NGC3522_SDSS_DR8.pdf"));
  ASSERT_TRUE(steps.is_open());

  std::vector<std::string> header;
  std::string line;
  for (int k = 0; k < 15 && std::getline(steps, line); ++k) header.push_back(line);
  ASSERT_EQ(header.size(), 15u);
  for (const std::string& h : header) EXPECT_EQ(h.substr(0, 1), "#") << h;
  EXPECT_EQ(header[14], "# i_chain at_flux am_flux at_mass am_mass AV log(Mass) & log(Chi2)");
  const int N_chains = header_value(header, "# N_chains");
  const int N_sim = header_value(header, "# N_sim");
  const int Nmax_steps = header_value(header, "# Nmax_steps");
  EXPECT_EQ(N_chains, 7);
  ASSERT_GT(N_sim, 0);

  // In each cycle the sampler runs N_sim steps of chain 1, then of chain 2,
  // and so on; every step, accepted or not, is one line.
  long n_lines = 0;
  long out_of_order = 0;
  while (std::getline(steps, line)) {
    const int expected_chain = static_cast<int>((n_lines / N_sim) % N_chains) + 1;
    std::istringstream fields(line);
    int i_chain = 0;
    float value;
    int n_values = 0;
    fields >> i_chain;
    while (fields >> value) ++n_values;
    if (i_chain != expected_chain || n_values != 7) {
      if (out_of_order++ < 5) ADD_FAILURE() << "data line " << n_lines + 1 << ": " << line;
    }
    ++n_lines;
  }
  EXPECT_EQ(out_of_order, 0);
  EXPECT_EQ(n_lines % (static_cast<long>(N_chains) * N_sim), 0);
  EXPECT_EQ(n_lines, last_fit_steps(read_file(dir.file("console.txt"))));
  // Whole cycles until convergence or until a cycle ends beyond the step
  // limit.
  EXPECT_LE(n_lines / N_chains, static_cast<long>(Nmax_steps) + N_sim);
}

}  // namespace
}  // namespace korvendal
