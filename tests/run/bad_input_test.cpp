// Malformed and extreme inputs through the built program. Each row of the
// table starts from a small sound galaxy (synthetic spectrum, three-element
// base, masks, the example configuration), changes its files, and states
// the exit status, the console lines, the diagnostic on standard error and
// what the result name holds afterwards. A new case is one more row.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "run/run_test_support.h"

namespace korvendal {
namespace {

using testing::config_text;
using testing::GridText;
using testing::read_file;
using testing::ScratchDir;

namespace fs = std::filesystem;

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// Three base elements with different slopes and absorption lines.
double element_flux(int k, double l) {
  const double slope[] = {0.8, 0.0, -0.6};
  const double centre[] = {4300.0, 5175.0, 6560.0};
  const double x = (l - 5500.0) / 2000.0;
  return 1.0 + slope[k] * x - 0.4 * std::exp(-0.5 * std::pow((l - centre[k]) / 15.0, 2.0));
}

std::string element_file(int k, double first = 3500.0, int rows = 2001, double scale = 1.0) {
  std::string s = "# synthetic population " + std::to_string(k + 1) + "\n";
  for (int i = 0; i < rows; ++i) {
    const double l = first + 2.0 * i;
    s += number(l) + "  " + number(scale * element_flux(k, l)) + "\n";
  }
  return s;
}

// One observed row: wavelength, flux, error, flag.
struct ObsRow {
  std::string l, f, err, flag;
};

std::vector<ObsRow> observed_rows() {
  std::vector<ObsRow> rows;
  for (double l = 3700.0; l <= 7100.0; l += 1.0) {
    const double f = 100.0 * (0.5 * element_flux(0, l) + 0.3 * element_flux(1, l) + 0.2 * element_flux(2, l));
    rows.push_back({number(l), number(f), "1.0", "0"});
  }
  return rows;
}

std::string observed_file(const std::vector<ObsRow>& rows) {
  std::string s;
  for (const ObsRow& r : rows) s += r.l + "  " + r.f + "  " + r.err + "  " + r.flag + "\n";
  return s;
}

// The example configuration with shorter fits: fewer chains, loops and steps.
const std::map<int, std::string> kQuickFits = {{48, "4   [N_chains]"},
                                               {73, "2   [N_loops_FF]"},
                                               {76, "300.0   [fNmax_steps_FF]"},
                                               {101, "300.0   [fNmax_steps_EX0s]"}};

// The files of one run, by name relative to its directory; an absent name
// is a file not written.
struct Galaxy {
  GridText grid;
  std::string grid_text;  // when not empty, replaces grid.str()
  bool empty_grid = false;
  std::vector<ObsRow> obs = observed_rows();
  std::map<std::string, std::string> files = {
      {"config", config_text(kQuickFits)},
      {"base.txt",
       "3   [N_base]\n"
       "e1.txt  1.0e9   0.02   SYN  0.6  0  0.0\n"
       "e2.txt  5.0e9   0.02   SYN  0.7  0  0.0\n"
       "e3.txt  1.0e10  0.008  SYN  0.8  0  0.0\n"},
      {"base/e1.txt", element_file(0)},
      {"base/e2.txt", element_file(1)},
      {"base/e3.txt", element_file(2)},
      {"masks.txt", "1   [N_masks]\n5000.0  5010.0  0.0\n"},
  };
  bool write_obs = true;
  std::vector<std::string> folders;                 // created before the run
  std::map<std::string, std::string> links;         // name -> where it points

  void set_row(const std::string& law = "CCM") {
    grid.rows = {"obs.txt config base.txt masks.txt " + law + " 0.0 150.0 result.out"};
  }
  std::map<int, std::string> config_lines = kQuickFits;
  void config_line(int n, const std::string& text) {
    config_lines[n] = text;
    files["config"] = config_text(config_lines);
  }
};

using Outcome = testing::ProgramOutcome;
using testing::expect_in_order;

Outcome run(const ScratchDir& dir, const Galaxy& g) {
  fs::create_directories(dir.path() / "base");
  fs::create_directories(dir.path() / "spectra");
  fs::create_directories(dir.path() / "out");
  dir.write("grid.in", g.empty_grid ? "" : (g.grid_text.empty() ? g.grid.str() : g.grid_text));
  if (g.write_obs) dir.write("spectra/obs.txt", observed_file(g.obs));
  for (const auto& [name, text] : g.files) dir.write(name, text);
  for (const std::string& folder : g.folders) fs::create_directories(dir.path() / folder);
  for (const auto& [name, to] : g.links) fs::create_symlink(to, dir.path() / name);
  return testing::run_program_in(dir);
}


// The first line of `text` that shows a value which is not a number, or "".
std::string line_with_non_number(const std::string& text) {
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t to = text.find('\n', from);
    if (to == std::string::npos) to = text.size();
    const std::string line = text.substr(from, to - from);
    if (line.find("NaN") != std::string::npos || line.find("Infinity") != std::string::npos) return line;
    from = to + 1;
  }
  return "";
}

// What a run leaves under the result name.
enum class Leaves {
  kResult,     // out/result.out, a result file free of non-numbers
  kAbortFile,  // result.out (the row's name as given), holding `abort` lines
  kNothing,    // neither
};

struct Case {
  const char* name;
  std::function<void(Galaxy&)> change;
  int status;
  std::vector<std::string> out = {};  // console fragments, in this order
  std::string err = "";               // fragment of the diagnostic (status 2), else standard error is empty
  Leaves leaves = Leaves::kNothing;
  std::vector<std::string> abort = {};  // fragments of the abort file, in this order
};

const std::string kAbandoned = "## Run aborted & silly file produced :(";
const std::string kNoPixel = "## ATT: Nl_eff = 0: no pixel with positive weight in the fit range";
const std::string kNotNormal = "## fobs_norm is not a normal positive number: the flux cannot be normalised";

void set_column(std::vector<ObsRow>& rows, std::string ObsRow::*column, const std::string& value) {
  for (ObsRow& r : rows) r.*column = value;
}

std::string base_rows(int n) {
  std::string s = std::to_string(n) + "   [N_base]\n";
  for (int j = 0; j < n; ++j) s += "e1.txt  1.0e9  0.02  SYN  0.6  0  0.0\n";
  return s;
}

void set_law(Galaxy& g, const std::string& table) {
  g.set_row("TAB");
  g.files["ExtinctionLaw.TAB"] = table;
}

void scale_column(std::vector<ObsRow>& rows, std::string ObsRow::*column, double factor) {
  for (ObsRow& r : rows) r.*column = number(std::stod(r.*column) * factor);
}

// Base element 2 takes `flux` from 4000 to 4040 A, around l_norm = 4020 A.
void set_flux_near_l_norm(Galaxy& g, const std::string& flux) {
  std::string e = "# synthetic population 2\n";
  for (int i = 0; i < 2001; ++i) {
    const double l = 3500.0 + 2.0 * i;
    e += number(l) + "  " + (l >= 4000.0 && l <= 4040.0 ? flux : number(element_flux(1, l))) + "\n";
  }
  g.files["base/e2.txt"] = e;
}

std::string law_table(const std::string& q) {
  return "3000.0  " + q + "\n5000.0  " + q + "\n5500.0  1.0\n6000.0  " + q + "\n9000.0  " + q + "\n";
}

const Case kCases[] = {
    {"a sound galaxy", [](Galaxy&) {}, 0, {"**> Read config file: config"}, "", Leaves::kResult},

    // Missing files of every kind.
    {"missing configuration", [](Galaxy& g) { g.files.erase("config"); }, 2, {},
     "korvendal: config: cannot open the file"},
    {"missing observed spectrum", [](Galaxy& g) { g.write_obs = false; }, 2, {},
     "korvendal: spectra/obs.txt: cannot open the file"},
    {"missing base file", [](Galaxy& g) { g.files.erase("base.txt"); }, 2, {},
     "korvendal: base.txt: cannot open the file"},
    {"missing base spectrum", [](Galaxy& g) { g.files.erase("base/e2.txt"); }, 2, {},
     "korvendal: base/e2.txt: cannot open the file"},
    {"missing masks file", [](Galaxy& g) { g.files.erase("masks.txt"); }, 2, {},
     "korvendal: ./masks.txt: cannot open the file"},
    {"unknown law without a file", [](Galaxy& g) { g.set_row("XYZ"); }, 1,
     {"[Calc_red_term] OOPS! Bad red_law_option: XYZ\n",
      "[Calc_red_term] File ExtinctionLaw.XYZ does not exist either!\n", "[Calc_red_term] Run aborted!\n"}},

    // Empty files of every kind.
    {"empty grid", [](Galaxy& g) { g.empty_grid = true; }, 2, {}, "korvendal: standard input: the file is empty"},
    {"empty configuration", [](Galaxy& g) { g.files["config"] = ""; }, 2, {},
     "korvendal: config: the file is empty"},
    {"empty observed spectrum", [](Galaxy& g) { g.obs.clear(); }, 2, {},
     "korvendal: spectra/obs.txt: the file is empty"},
    {"empty base file", [](Galaxy& g) { g.files["base.txt"] = ""; }, 2, {}, "korvendal: base.txt: the file is empty"},
    {"empty base spectrum", [](Galaxy& g) { g.files["base/e3.txt"] = ""; }, 2, {},
     "korvendal: base/e3.txt: the file is empty"},
    {"empty masks file", [](Galaxy& g) { g.files["masks.txt"] = ""; }, 2, {},
     "korvendal: ./masks.txt: the file is empty"},
    {"empty extinction-law file",
     [](Galaxy& g) {
       g.set_row("TAB");
       g.files["ExtinctionLaw.TAB"] = "";
     },
     2, {}, "korvendal: ExtinctionLaw.TAB: the file is empty: an extinction law needs at least two records"},

    // Files cut short.
    {"grid cut inside its header", [](Galaxy& g) { g.grid.header_values = 9; }, 2, {},
     "korvendal: standard input, line 9: the file ends before the record is complete"},
    {"grid row cut short", [](Galaxy& g) { g.grid.rows = {"obs.txt config base.txt"}; }, 2, {},
     "korvendal: standard input, line 16: the file ends inside grid row 1 before arq_masks, red_law_option, v0_ini, "
     "vd_ini and arq_out are read"},
    {"configuration cut short", [](Galaxy& g) { g.files["config"] = config_text({}, 60); }, 2, {},
     "korvendal: config, line 60: the file ends before the record is complete"},
    {"base file cut short", [](Galaxy& g) { g.files["base.txt"] = base_rows(3).substr(0, 60); }, 2, {},
     "korvendal: base.txt, line 3: the file ends inside base element 2 before the metallicity, the component name, "
     "Mstars, the YAV flag and a/Fe are read"},
    {"masks file cut short", [](Galaxy& g) { g.files["masks.txt"] = "3\n5000.0 5010.0 0.0\n"; }, 2, {},
     "korvendal: ./masks.txt, line 2: the file ends before mask window 2 is read"},

    // Text where a number is expected.
    {"text for a grid number", [](Galaxy& g) { g.grid.idum = "seven"; }, 2, {},
     "korvendal: standard input, line 6: \"seven\" is not an integer"},
    {"text for a configuration number", [](Galaxy& g) { g.config_line(48, "many   [N_chains]"); }, 2, {},
     "korvendal: config, line 48: \"many\" is not an integer"},
    {"text for an observed flux", [](Galaxy& g) { g.obs[9].f = "abc"; }, 2, {},
     "korvendal: spectra/obs.txt, line 10: \"abc\" is not a real number"},
    {"text for a base age",
     [](Galaxy& g) { g.files["base.txt"] = "1\ne1.txt  old  0.02  SYN  0.6  0  0.0\n"; }, 2, {},
     "korvendal: base.txt, line 2: \"old\" is not a real number"},
    {"text for a mask weight", [](Galaxy& g) { g.files["masks.txt"] = "1\n5000.0 5010.0 heavy\n"; }, 2, {},
     "korvendal: ./masks.txt, line 2: \"heavy\" is not a real number"},

    // Every value of a data row comes from its own row: an empty value or a
    // slash before the last value would leave the value of an earlier row.
    {"empty value in an observed row",
     [](Galaxy& g) {
       g.obs[9].l += ",";
       g.obs[9].f = "," + g.obs[9].f;
     },
     2, {}, "korvendal: spectra/obs.txt, line 10: no value 2 of 4 between two commas"},
    {"slash before the last value of an observed row", [](Galaxy& g) { g.obs[9].err = "/"; }, 2, {},
     "korvendal: spectra/obs.txt, line 10: a slash ends the row before value 3 of 4 is read"},
    {"empty value in a base spectrum row",
     [](Galaxy& g) {
       std::string& e = g.files["base/e2.txt"];
       e.insert(e.find('\n') + 1, "3498,,1.0\n");
     },
     2, {}, "korvendal: base/e2.txt, line 2: no value 2 of 2 between two commas"},
    {"slash in a base spectrum row",
     [](Galaxy& g) {
       std::string& e = g.files["base/e2.txt"];
       e.insert(e.find('\n') + 1, "3498/1.0\n");
     },
     2, {}, "korvendal: base/e2.txt, line 2: a slash ends the row before value 2 of 2 is read"},
    {"empty value in an extinction-law row",
     [](Galaxy& g) {
       g.set_row("TAB");
       g.files["ExtinctionLaw.TAB"] = "3000.0  2.0\n5000.0 , , 1.5\n9000.0  1.0\n";
     },
     2, {}, "korvendal: ExtinctionLaw.TAB, line 2: no value 2 of 2 between two commas"},
    {"slash in an extinction-law row",
     [](Galaxy& g) {
       g.set_row("TAB");
       g.files["ExtinctionLaw.TAB"] = "3000.0  2.0\n5000.0 /\n9000.0  1.0\n";
     },
     2, {}, "korvendal: ExtinctionLaw.TAB, line 2: a slash ends the row before value 2 of 2 is read"},

    // A slash that cuts the last value of a data row, and a row short of a
    // value on its line (the last row too, with or without its line end),
    // would take a value the file never gave.
    {"slash inside the last value of a base spectrum row",
     [](Galaxy& g) {
       std::string& e = g.files["base/e2.txt"];
       e.insert(e.find('\n') + 1, "3499  1.7277/02e-04\n");
     },
     2, {}, "korvendal: base/e2.txt, line 2: a slash cuts value 2 of 2 (\"1.7277/02e-04\")"},
    {"slash inside an observed flag", [](Galaxy& g) { g.obs[9].flag = "2/0"; }, 2, {},
     "korvendal: spectra/obs.txt, line 10: a slash cuts value 4 of 4 (\"2/0\")"},
    {"incomplete last observed row", [](Galaxy& g) { g.obs.back().err = g.obs.back().flag = ""; }, 2, {},
     "korvendal: spectra/obs.txt, line 3401: the row ends after value 2 of 4; every value of a row must be given on "
     "its line"},
    {"incomplete last observed row without a line end",
     [](Galaxy& g) {
       g.obs.back().flag = "";
       std::string text = observed_file(g.obs);
       text.erase(text.find_last_not_of(" \n") + 1);
       g.files["spectra/obs.txt"] = text;
       g.write_obs = false;
     },
     2, {}, "korvendal: spectra/obs.txt, line 3401: the row ends after value 3 of 4"},
    {"incomplete last base spectrum row",
     [](Galaxy& g) { g.files["base/e3.txt"] += "7502\n"; }, 2, {},
     "korvendal: base/e3.txt, line 2003: the row ends after value 1 of 2"},
    {"observed spectrum without its flag column",
     [](Galaxy& g) { set_column(g.obs, &ObsRow::flag, ""); }, 2,
     {"ATT: You said there are error & flag columns in obs.txt", "     but I counted only   3 columns!!"},
     "korvendal: spectra/obs.txt, line 1: the row ends after value 3 of 4"},

    // A one-value line whose value is left out (a comma or a slash before
    // it) would leave the setting at 0.
    {"comma before a grid header value", [](Galaxy& g) { g.grid.IsFlagSpecAvailable = ",1"; }, 2, {},
     "korvendal: standard input, line 15: no value for IsFlagSpecAvailable: a comma comes before it"},
    {"slash before the grid's N_fits", [](Galaxy& g) { g.grid.N_fits = "/1"; }, 2, {},
     "korvendal: standard input, line 1: no value for N_fits: a slash ends the line before it"},
    {"comma before a configuration value", [](Galaxy& g) { g.config_line(14, ",4.0   [AV_upp]"); }, 2, {},
     "korvendal: config, line 14: no value for AV_upp: a comma comes before it"},
    {"comma before the base file's N_base",
     [](Galaxy& g) { g.files["base.txt"].insert(0, ","); }, 2, {},
     "korvendal: base.txt, line 1: no value for N_base: a comma comes before it"},

    // A configuration line missing: the diagnostic names the setting the
    // layout puts where the values went wrong.
    {"configuration without its line 10",
     [](Galaxy& g) {
       std::string& c = g.files["config"];
       const std::size_t line10 = c.find("---- Parameter limits");
       c.erase(line10, c.find('\n', line10) + 1 - line10);
     },
     2, {},
     "korvendal: config, line 23: \"----\" is not a real number (line 22 of the 106-line layout holds vd_upp, a real "
     "number, but that line of the file holds no value"},
    {"missing configuration names the folder", [](Galaxy& g) { g.files.erase("config"); }, 2, {},
     "korvendal: config: cannot open the file (a relative name, looked for from the folder /"},

    // Limits and settings no fit can work with are refused before the fit.
    {"inverted v0 limits", [](Galaxy& g) { g.config_line(19, "600.0   [v0_low]"); }, 1,
     {"**> Read config file: config",
      " [MAIN] Bad v0_low: 600 (line 19) is above v0_upp = 500 (line 20); it must be at most v0_upp\n"}},
    {"xmax_PopVector below its floor", [](Galaxy& g) { g.config_line(49, "1e-7   [xmax_PopVector]"); }, 1,
     {" [MAIN] Bad xmax_PopVector: 1e-07 (line 49; must be at least 0.001)\n"}},

    // Rows after the count are left unread, as the count says, and the
    // console says how many.
    {"grid row after the N_fits rows",
     [](Galaxy& g) { g.grid.rows.push_back("obs.txt config base.txt masks.txt CCM 0.0 150.0 second.out\n\n"); }, 0,
     {"**> Read config file: config", " [MAIN] ATT: 1 row of the grid after its N_fits = 1 was left unread\n"}, "",
     Leaves::kResult},
    {"base element rows after the N_base rows",
     [](Galaxy& g) { g.files["base.txt"] += "e1.txt  2.0e9  0.02  SYN  0.6  0  0.0\n\ne2.txt 3.0e9 0.02 SYN 0.6 0 0.0\n"; },
     0, {" [MAIN] ATT: 2 rows of the base file base.txt after its N_base = 3 were left unread\n"}, "",
     Leaves::kResult},

    // Names and directories longer than the 100 characters a path keeps are
    // refused before the galaxy is fitted: a cut path reads or writes another
    // file, and two rows cut alike would share one result file.
    {"directory line of 99 characters",
     [](Galaxy& g) {
       static const std::string dir = "out/" + std::string(95, 'd');
       g.grid.dir_out = dir.c_str();
     },
     2, {}, "korvendal: standard input, line 5: dir_out: the directory is longer than the 98 characters"},
    {"result paths that would be cut alike",
     [](Galaxy& g) {
       static const std::string dir = "out/" + std::string(61, 'd');
       g.grid.dir_out = dir.c_str();
       g.grid.N_fits = "2";
       const std::string stem(40, 'n');
       g.grid.rows = {"obs.txt config base.txt masks.txt CCM 0.0 150.0 " + stem + "_first.out",
                      "obs.txt config base.txt masks.txt CCM 0.0 150.0 " + stem + "_second.out"};
     },
     2, {}, "korvendal: standard input, line 16: grid row 1: the path joined from dir_out and arq_out has 115 "
     "characters, more than the 100 a path keeps"},
    {"result name of 101 characters",
     [](Galaxy& g) { g.grid.rows = {"obs.txt config base.txt masks.txt CCM 0.0 150.0 " + std::string(101, 'r')}; }, 2,
     {}, "korvendal: standard input, line 16: grid row 1: arq_out is longer than the 100 characters a name may have"},
    {"base spectrum path of 102 characters",
     [](Galaxy& g) {
       g.files["base.txt"] = "1\n'" + std::string(97, 'e') + "'  1.0e9  0.02  SYN  0.6  0  0.0\n";
     },
     2, {}, "korvendal: base.txt, line 2: base element 1: the path joined from dir_base and the spectrum file name "
     "has 102 characters, more than the 100 a path keeps"},

    // Output names that no file can take are found before the fit; in skip
    // mode a folder or a link to nothing is not a finished galaxy.
    {"result name that is a folder", [](Galaxy& g) { g.folders = {"out/result.out"}; }, 2, {},
     "korvendal: out/result.out: the output name is a directory"},
    {"result name that is a folder, skip mode",
     [](Galaxy& g) {
       g.folders = {"out/result.out"};
       g.config_line(43, "1   [i_SkipExistingOutfiles]");
     },
     2, {}, "korvendal: out/result.out: the output name is a directory"},
    {"result name that is a link to nothing, skip mode",
     [](Galaxy& g) {
       g.links = {{"out/result.out", "gone/result.out"}};
       g.config_line(43, "1   [i_SkipExistingOutfiles]");
     },
     2, {}, "korvendal: out/result.out: the output name is a link to a file that does not exist"},
    {"abort file's folder missing",
     [](Galaxy& g) {
       g.folders = {"out/sub"};
       g.grid.rows = {"obs.txt config base.txt masks.txt CCM 0.0 150.0 'sub/result.out'"};
     },
     2, {}, "korvendal: sub/result.out: cannot create a file in the folder of this file"},

    // Values that are not finite numbers are refused where they are read.
    {"NaN observed flux", [](Galaxy& g) { g.obs[99].f = "NaN"; }, 2, {},
     "korvendal: spectra/obs.txt, line 100: \"NaN\" is not a real number"},
    {"infinite observed error", [](Galaxy& g) { g.obs[99].err = "inf"; }, 2, {},
     "korvendal: spectra/obs.txt, line 100: \"inf\" is not a real number"},
    {"base flux beyond the float range",
     [](Galaxy& g) {
       std::string& e = g.files["base/e1.txt"];
       e.insert(e.find('\n') + 1, "3499  1e39\n");
     },
     2, {}, "korvendal: base/e1.txt, line 2: \"1e39\" is not a real number"},
    {"NaN in an extinction-law file",
     [](Galaxy& g) {
       g.set_row("TAB");
       g.files["ExtinctionLaw.TAB"] = law_table("nan");
     },
     2, {}, "korvendal: ExtinctionLaw.TAB, line 1: \"nan\" is not a real number"},

    // Wavelengths not increasing.
    {"observed wavelengths not increasing", [](Galaxy& g) { std::swap(g.obs[20].l, g.obs[21].l); }, 1,
     {" [MAIN] PROBLEM w/spectrum: lambda should be given in increasing order! :           21",
      " [MAIN] obs-file = spectra/obs.txt"}},
    {"base wavelengths not increasing",
     [](Galaxy& g) {
       std::string& e = g.files["base/e2.txt"];
       e.insert(e.find('\n') + 1, "3600  1.0\n");
     },
     1,
     {" [MAIN] PROBLEM w/base spectrum: lambda should be given in increasing order! :            1",
      " [MAIN] base-file = base/e2.txt"}},

    // Past the fixed tables.
    {"301 base elements", [](Galaxy& g) { g.files["base.txt"] = base_rows(301); }, 1,
     {" [MAIN] OOPS! N_base > Nb_max:          301         300\n", " [MAIN] base-file = base.txt"}},
    {"14000-row spectrum",
     [](Galaxy& g) {
       g.obs.clear();
       for (int i = 0; i < 14000; ++i) g.obs.push_back({number(3000.0 + 0.5 * i), "100.0", "1.0", "0"});
     },
     1, {" [MAIN] BUG reading input spectrum! N > Nl_max!!        14000\n", " [MAIN] obs-file = spectra/obs.txt"}},
    {"1001 chains", [](Galaxy& g) { g.config_line(48, "1001   [N_chains]"); }, 1,
     {"**> Read config file: config", " [MAIN] Bad N_chains:         1001 (must be 1 to 1000)"}},
    {"n_gauss of 4", [](Galaxy& g) { g.config_line(36, "4   [n_gauss]"); }, 1, {" [MAIN] Bad n_gauss:            4 (must be 5 to 1001)"}},

    // No pixel with a positive weight: the galaxy is abandoned, the run goes on.
    {"every error 0", [](Galaxy& g) { set_column(g.obs, &ObsRow::err, "0.0"); }, 0, {kNoPixel, kAbandoned}, "",
     Leaves::kAbortFile, {kNoPixel, "## arq_obs = obs.txt", "## Run aborted:("}},
    {"every pixel flagged", [](Galaxy& g) { set_column(g.obs, &ObsRow::flag, "2"); }, 0, {kNoPixel, kAbandoned}, "",
     Leaves::kAbortFile, {kNoPixel}},
    {"masks exclude the fit range", [](Galaxy& g) { g.files["masks.txt"] = "1\n3000.0 8000.0 0.0\n"; }, 0,
     {kNoPixel, kAbandoned}, "", Leaves::kAbortFile, {kNoPixel}},
    {"fobs_cut above every flux", [](Galaxy& g) { g.config_line(35, "5.0   [fobs_cut]"); }, 0, {kNoPixel, kAbandoned},
     "", Leaves::kAbortFile, {kNoPixel}},

    // Extreme values that can be read but not fitted.
    {"fluxes of 1e-40", [](Galaxy& g) { set_column(g.obs, &ObsRow::f, "1e-40"); }, 0,
     {"## ATT: fobs_norm =    1.000E-40", kNotNormal, kAbandoned}, "", Leaves::kAbortFile,
     {"## ATT: fobs_norm =    1.000E-40", kNotNormal, "## Run aborted:("}},
    {"fluxes of 3.4e38",
     [](Galaxy& g) { set_column(g.obs, &ObsRow::f, "3.4e38"); }, 0,
     {"## ATT: wei_obs =    3.400E+38 at l_obs =    3800.00: its square is not a normal float", kAbandoned}, "",
     Leaves::kAbortFile, {"## ATT: wei_obs =    3.400E+38", "fitted pixels have such weights"}},
    {"base flux of 3.4e38",
     [](Galaxy& g) {
       std::string& e = g.files["base/e1.txt"];
       const std::size_t at = e.find("\n4500 ");
       e.replace(at + 6, e.find('\n', at + 1) - at - 6, "3.4e38");
     },
     0, {"## ATT: chi2 = ", kAbandoned}, "", Leaves::kAbortFile, {"## ATT: chi2 = ", "in stage FF (first fits)"}},
    {"extinction table with q = 99",
     [](Galaxy& g) {
       g.set_row("TAB");
       g.files["ExtinctionLaw.TAB"] = law_table("99.0");
       g.config_line(13, "-20.0   [AV_low]");
     },
     2, {}, "korvendal: ExtinctionLaw.TAB, line 2: q_norm = 99 at l_norm makes 10^(0.4 AV q_norm) overflow a float "
     "for AV from -20 to 4"},

    // Answers that would not depend on the data. An extinction law that
    // gives no law is refused where it is read.
    {"one-line extinction-law file", [](Galaxy& g) { set_law(g, "5500 1.0\n"); }, 2, {},
     "korvendal: ExtinctionLaw.TAB, line 1: an extinction law needs at least two records; the file holds 1"},
    {"extinction-law wavelengths decreasing", [](Galaxy& g) { set_law(g, "9000 0.5\n5500 1.0\n3000 1.5\n"); }, 2,
     {}, "korvendal: ExtinctionLaw.TAB, line 2: the wavelengths must increase: 5500 follows 9000"},
    {"extinction-law table over part of the fit range",
     [](Galaxy& g) { set_law(g, "3000 1.5\n5500 1.0\n6000 0.9\n"); }, 2, {},
     "korvendal: ExtinctionLaw.TAB, line 3: the table ends at 6000 A: the table must cover l_norm and the fit grid"},
    {"extinction-law table of zeros", [](Galaxy& g) { set_law(g, "3000 0\n9000 0\n"); }, 2, {},
     "korvendal: ExtinctionLaw.TAB: q is the same at every wavelength of the fit grid"},
    {"extinction-law table of 1e30", [](Galaxy& g) { set_law(g, law_table("1e30")); }, 2, {},
     "korvendal: ExtinctionLaw.TAB, line 2: q_norm = 1e+30 at l_norm makes 10^(0.4 AV q_norm) overflow a float "
     "for AV from -1 to 4"},
    // Weights whose squares are not normal floats: every chi-square term
    // underflows (or overflows), and every model would fit alike.
    {"mask weight of 1e-30", [](Galaxy& g) { g.files["masks.txt"] = "1\n3000.0 8000.0 1e-30\n"; }, 0,
     {"## ATT: wei_obs = ", ": its square is not a normal float", kAbandoned}, "", Leaves::kAbortFile,
     {"## ATT: wei_obs = ", "its square is not a normal float", "fitted pixels have such weights",
      "## Run aborted:("}},
    {"every error 3e38", [](Galaxy& g) { set_column(g.obs, &ObsRow::err, "3e38"); }, 0,
     {"## ATT: wei_obs = ", kAbandoned}, "", Leaves::kAbortFile, {"its square is not a normal float"}},
    // Fewer fitted pixels than free parameters: three light fractions, AV,
    // v0 and vd (no element is flagged for YAV).
    {"one pixel left by the masks",
     [](Galaxy& g) { g.files["masks.txt"] = "2\n3000.0 4999.5 0.0\n5000.5 8000.0 0.0\n"; }, 0,
     {"## ATT: Nl_eff = 1 is fewer than the 6 free parameters of the fit", kAbandoned}, "", Leaves::kAbortFile,
     {"## ATT: Nl_eff = 1 is fewer than the 6 free parameters of the fit\n"
      "## free parameters: 3 base elements, AV, v0, vd\n"}},
    // A base element whose flux at l_norm cannot normalise it.
    {"base flux at l_norm negative", [](Galaxy& g) { set_flux_near_l_norm(g, "-1.0"); }, 1,
     {" [MAIN] OOPS! Base element            2 has flux  -1.00000000     at l_norm =",
      "[MAIN] The flux of a base element at l_norm must be a normal positive number.",
      " [MAIN] base-file = base/e2.txt"}},
    {"base flux at l_norm subnormal", [](Galaxy& g) { set_flux_near_l_norm(g, "1e-40"); }, 1,
     {" [MAIN] OOPS! Base element            2 has flux", " [MAIN] base-file = base/e2.txt"}},
    {"base flux at l_norm 0", [](Galaxy& g) { set_flux_near_l_norm(g, "0"); }, 1,
     {" [MAIN] OOPS! Base element            2 has flux   0.00000000     at l_norm =",
      " [MAIN] base-file = base/e2.txt"}},
    // Result values that overflow their type: no Infinity or NaN is written.
    {"masses beyond the float range",
     [](Galaxy& g) {
       scale_column(g.obs, &ObsRow::f, 1e33);
       set_column(g.obs, &ObsRow::err, "1e33");
       for (int k = 0; k < 3; ++k) g.files["base/e" + std::to_string(k + 1) + ".txt"] = element_file(k, 3500.0, 2001, 1e-6);
     },
     0, {"in stage results", kAbandoned}, "", Leaves::kAbortFile,
     {"## ATT: Mini_tot =     Infinity in stage results", "a result value is not a finite number"}},
    {"flat spectrum", [](Galaxy& g) { set_column(g.obs, &ObsRow::f, "100.0"); }, 0,
     {"## ATT: SN_snwin =     Infinity in stage results", kAbandoned}, "", Leaves::kAbortFile,
     {"## ATT: SN_snwin =     Infinity in stage results", "## Run aborted:("}},
};

TEST(BadInput, TableOfCases) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    Galaxy g;
    c.change(g);
    const Outcome o = run(dir, g);
    EXPECT_EQ(o.status, c.status) << o.out << o.err;
    expect_in_order(o.out, c.out);
    if (c.status == 2) {
      EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    } else {
      EXPECT_EQ(o.err, "");
    }
    const bool result = fs::is_regular_file(dir.file("out/result.out"));
    const bool abort_file = fs::is_regular_file(dir.file("result.out"));
    EXPECT_EQ(result, c.leaves == Leaves::kResult);
    EXPECT_EQ(abort_file, c.leaves == Leaves::kAbortFile);
    if (result) {
      EXPECT_EQ(line_with_non_number(read_file(dir.file("out/result.out"))), "");
    }
    if (abort_file) {
      expect_in_order(read_file(dir.file("result.out")), c.abort);
    }
  }
}

// In sampling mode a chi-square that is not finite ends the galaxy at once:
// no step file of non-numbers, only the abort file under its name.
TEST(BadInput, SamplingModeAbandonsANonFiniteChiSquare) {
  ScratchDir dir;
  Galaxy g;
  g.grid.fit_mode = "PDF";
  std::string& e = g.files["base/e1.txt"];
  const std::size_t at = e.find("\n4500 ");
  e.replace(at + 6, e.find('\n', at + 1) - at - 6, "3.4e38");
  const Outcome o = run(dir, g);
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  const std::string kept = read_file(dir.file("result.out"));
  expect_in_order(kept, {"## ATT: chi2 = ", "## Run aborted:("});
  EXPECT_LT(kept.size(), 1000u);
}

// An abort file that cannot be written (a file-size limit of 0 as the full
// disk) stops the run and leaves nothing under its name, not an empty file
// that a skip-mode run would take for a finished galaxy.
TEST(BadInput, AbortFileIsWholeOrAbsent) {
  ScratchDir dir;
  Galaxy g;
  set_column(g.obs, &ObsRow::err, "0.0");
  ASSERT_EQ(run(dir, g).status, 0);
  fs::remove(dir.file("result.out"));
  // The limit holds for the program alone: its console goes through a pipe.
  const std::string command = "cd '" + dir.path().string() + "' && (ulimit -f 0; '" KORVENDAL_BINARY
                              "' < grid.in 2>&1; echo \"exit status $?\") | cat > stdout.txt";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string out = read_file(dir.file("stdout.txt"));
  EXPECT_NE(out.find("exit status 1\n"), std::string::npos) << out;
  expect_in_order(out, {kNoPixel, " [MAIN] OOPS! Could not write the abort file result.out"});
  EXPECT_FALSE(fs::exists(dir.file("result.out")));
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
}

// A step whose stellar mass overflows a float ends the sampling: the abort
// file takes the step file's place, with no Infinity or NaN line.
TEST(BadInput, SamplingModeAbandonsMassesBeyondTheFloatRange) {
  ScratchDir dir;
  Galaxy g;
  g.grid.fit_mode = "PDF";
  scale_column(g.obs, &ObsRow::f, 1e33);
  set_column(g.obs, &ObsRow::err, "1e33");
  for (int k = 0; k < 3; ++k) g.files["base/e" + std::to_string(k + 1) + ".txt"] = element_file(k, 3500.0, 2001, 1e-6);
  const Outcome o = run(dir, g);
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  const std::string kept = read_file(dir.file("result.out"));
  expect_in_order(kept, {"## ATT: Mass =     Infinity in stage ", "the stellar mass of a chain step is not a finite number",
                         "## Run aborted:("});
  EXPECT_EQ(line_with_non_number(kept.substr(kept.find('\n'))), "");
}

// The run goes on after an abandoned galaxy: the next row is fitted.
TEST(BadInput, RunGoesOnAfterAnAbandonedGalaxy) {
  ScratchDir dir;
  Galaxy g;
  g.grid.N_fits = "2";
  g.grid.rows = {"zero.txt config base.txt masks.txt CCM 0.0 150.0 zero.out",
                 "obs.txt config base.txt masks.txt CCM 0.0 150.0 result.out"};
  std::vector<ObsRow> zero = g.obs;
  set_column(zero, &ObsRow::err, "0.0");
  g.files["spectra/zero.txt"] = observed_file(zero);
  const Outcome o = run(dir, g);
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  expect_in_order(o.out, {kNoPixel, kAbandoned});
  expect_in_order(read_file(dir.file("zero.out")), {kNoPixel, "## arq_obs = zero.txt"});
  EXPECT_TRUE(fs::exists(dir.file("out/result.out")));
}

}  // namespace
}  // namespace korvendal
