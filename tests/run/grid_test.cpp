#include "run/grid.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <sstream>
#include <string>

#include "core/errors.h"
#include "run/run_test_support.h"
#include "textio/record_reader.h"
#include "textio/text.h"

namespace korvendal {
namespace {

TEST(SeedRule, GalaxySeedsFollowTheValueRead) {
  struct Case {
    int idum_read;
    int seeds[3];
  };
  const Case cases[] = {
      {0, {-123456, -123456, -123456}},  // every galaxy repeats the same sequence
      {5, {-5, -6, -7}},
      {-5, {-5, -6, -7}},
      {1, {-1, -2, -3}},
      // The most negative seed seeds the generator like -1: the next is -2,
      // and a sequence that reaches it goes on from there.
      {INT_MIN, {INT_MIN, -2, -3}},
      {-INT_MAX, {-INT_MAX, INT_MIN, -2}},
      {INT_MAX, {-INT_MAX, INT_MIN, -2}},
  };
  for (const Case& c : cases) {
    int seed = first_galaxy_seed(c.idum_read);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(seed, c.seeds[k]) << "idum " << c.idum_read << ", galaxy " << k + 1;
      seed = next_galaxy_seed(c.idum_read, seed);
    }
  }
}

TEST(DirectoryPrefix, EndsAtTheFirstPairOfBlanks) {
  struct Case {
    std::string line;
    std::string prefix;
  };
  const Case cases[] = {
      {"data/base/  [dir_base] where the base lives", "data/base/"},
      {"data/base/ comment after one blank", "data/base/ comment after one blank"},
      {"my dir/  comment", "my dir/"},
      {"  data/base/", ""},               // an empty directory line: working directory
      {"", ""},
      {std::string(100, 'd'), ""},        // no pair of blanks at all
      {std::string(99, 'd') + " ", ""},   // a single trailing blank is no pair
      {std::string(98, 'd') + "  ", std::string(98, 'd')},  // the last pair tested
  };
  for (const Case& c : cases) {
    EXPECT_EQ(directory_prefix(fixed_text(c.line, kPathLength)), c.prefix) << "[" << c.line << "]";
  }
}

TEST(MakePath, JoinsPrefixAndNameCutToOneHundredCharacters) {
  const std::string dir = fixed_text("spectra/   [dir_obs]", kPathLength);

  const std::string path = make_path(dir, fixed_text("ngc.txt", kPathLength));
  EXPECT_EQ(path.size(), kPathLength);
  EXPECT_EQ(open_name(path), "spectra/ngc.txt");

  const std::string long_name(120, 'n');
  EXPECT_EQ(make_path(dir, long_name), "spectra/" + std::string(92, 'n'));
}

TEST(GridRow, EightValuesMaySpanLines) {
  std::istringstream in(
      "obs.txt cfg\n"
      "\n"
      "base.b masks.txt CCM 12.5\n"
      "150 out.txt  anything after the eighth value\n"
      "next.txt\n");
  RecordReader grid(in, "grid");
  GridRow row;
  read_grid_row(grid, row, 1);
  EXPECT_EQ(open_name(row.arq_obs), "obs.txt");
  EXPECT_EQ(row.arq_obs.size(), kPathLength);
  EXPECT_EQ(open_name(row.arq_config), "cfg");
  EXPECT_EQ(open_name(row.arq_base), "base.b");
  EXPECT_EQ(open_name(row.arq_masks), "masks.txt");
  EXPECT_EQ(row.red_law_option, "CCM");
  EXPECT_FLOAT_EQ(row.v0_ini, 12.5f);
  EXPECT_FLOAT_EQ(row.vd_ini, 150.0f);
  EXPECT_EQ(open_name(row.arq_out), "out.txt");

  // The next row starts on the following line, not after the comment.
  std::string next;
  grid.read(text(next, kPathLength));
  EXPECT_EQ(open_name(next), "next.txt");
}

// A quoted empty file name is an input error that says which name of which
// row is empty; so is a name cut at a slash (the reader's rule for rows).
TEST(GridRow, EmptyOrCutFileNamesStopTheRun) {
  struct Case {
    const char* row;
    const char* message;
  };
  const Case cases[] = {
      {"'' cfg b.base m.txt CCM 0 150 o.out", "grid row 3: the observed spectrum file name (arq_obs) is empty"},
      {"obs.txt '  ' b.base m.txt CCM 0 150 o.out", "grid row 3: the configuration file name (arq_config) is empty"},
      {"obs.txt cfg b.base \"\" CCM 0 150 o.out", "grid row 3: the masks file name (arq_masks) is empty"},
      {"obs.txt cfg b.base m.txt CCM 0 150 ''", "grid row 3: the result file name (arq_out) is empty"},
      {"obs.txt cfg /data/b.base m.txt CCM 0 150 o.out",
       "grid row 3: a slash (at \"/data/b.base\") ends the record before arq_base, arq_masks, red_law_option, "
       "v0_ini, vd_ini and arq_out are read; a path with a slash must be quoted, as in '/data/b.base'"},
  };
  for (const Case& c : cases) {
    std::istringstream in(std::string("\n") + c.row + "\n");
    RecordReader grid(in, "standard input");
    GridRow row;
    try {
      read_grid_row(grid, row, 3);
      ADD_FAILURE() << c.row;
    } catch (const InputError& e) {
      EXPECT_EQ(e.file(), "standard input");
      EXPECT_EQ(e.line(), 2);
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(GridHeader, DirectoriesAreWholeLinesAndNumbersTakeTheirFirstToken) {
  testing::GridText grid_text;
  grid_text.dir_obs = "spectra with blank/";
  std::istringstream in(grid_text.str());
  RecordReader grid(in, "grid");
  GridHeader h;
  read_grid_header(grid, h);

  EXPECT_EQ(h.N_fits, 1);
  EXPECT_EQ(h.dir_obs, fixed_text("spectra with blank/    [comment]", kPathLength));
  EXPECT_EQ(directory_prefix(h.dir_obs), "spectra with blank/");
  EXPECT_EQ(h.idum, 7);
  EXPECT_FLOAT_EQ(h.llow_SN, 4730.0f);
  EXPECT_FLOAT_EQ(h.lupp_SN, 4780.0f);
  EXPECT_FLOAT_EQ(h.l_ini, 3800.0f);
  EXPECT_FLOAT_EQ(h.l_fin, 7000.0f);
  EXPECT_FLOAT_EQ(h.dl, 1.0f);
  EXPECT_FLOAT_EQ(h.fscale_chi2, 1.0f);
  EXPECT_EQ(h.fit_mode, "FIT");
  EXPECT_EQ(h.IsErrSpecAvailable, 1);
  EXPECT_EQ(h.IsFlagSpecAvailable, 1);
}

// A slash ends a read statement, so a file name holding one must be quoted
// for the row to be read whole.
TEST(GridExample, HeaderAndRowReadWhole) {
  std::ifstream file(std::string(KORVENDAL_SOURCE_DIR) + "/examples/grid.in");
  ASSERT_TRUE(file.is_open());
  RecordReader grid(file, "grid.in");
  GridHeader h;
  read_grid_header(grid, h);
  EXPECT_NO_THROW(check_grid_header(h));
  ASSERT_EQ(h.N_fits, 1);
  EXPECT_EQ(directory_prefix(h.dir_base), "base/");
  EXPECT_EQ(directory_prefix(h.dir_obs), "spectra/");
  EXPECT_EQ(directory_prefix(h.dir_masks), "./");
  EXPECT_EQ(directory_prefix(h.dir_out), "out/");

  GridRow row;
  read_grid_row(grid, row, 1);
  EXPECT_EQ(open_name(make_path(h.dir_obs, row.arq_obs)), "spectra/NGC3522_SDSS_DR8.txt");
  EXPECT_EQ(open_name(row.arq_config), "config");
  EXPECT_EQ(open_name(row.arq_base), "base/miles10.base");
  EXPECT_EQ(open_name(make_path(h.dir_masks, row.arq_masks)), "./masks.txt");
  EXPECT_EQ(row.red_law_option, "CCM");
  EXPECT_FLOAT_EQ(row.vd_ini, 150.0f);
  EXPECT_EQ(open_name(make_path(h.dir_out, row.arq_out)), "out/NGC3522_SDSS_DR8.out");
}

}  // namespace
}  // namespace korvendal
