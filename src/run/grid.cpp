/*
 * Reads the grid file's header and its galaxy rows, checks them, and supplies the seed and path
 * rules that go with them. Header values are read first and judged by a separate check; only the
 * directory lines are tested while reading. Directories stay in their raw form, ended by two
 * blanks, and are cut to their real text when a path is built. A row's joined path lengths should
 * be checked before make_path is used, since that function fits its result to a fixed width.
 */
#include "run/grid.h"

#include <climits>
#include <iostream>

#include "core/console.h"
#include "core/errors.h"
#include "textio/format.h"
#include "textio/text.h"

namespace korvendal {

namespace {

constexpr int kSeedForZero = -123456;

// Leaves by a throw, so a check in check_grid_header can rely on the ones before it having passed.
[[noreturn]] void stop_on_grid_problem(const std::string& reason) {
  throw FatalStop("grid header: " + reason);
}

void write_grid_problem_heading() {
  static constexpr Format kLine("(a)");
  write(console(), kLine, " Problem with your grid file! ");
}

bool is_switch(int value) { return value == 0 || value == 1; }

// A directory line keeps 100 characters: a directory that does not end
// (two blanks) within them would be cut, or lost altogether, and its files
// looked for, or written, elsewhere.
void read_directory_line(RecordReader& grid, std::string& dir, const char* what) {
  // The test has to follow each read at once, while line_number() still points at the directory's
  // own line.
  grid.read_line(dir, kPathLength);
  if (!directory_fits(dir)) {
    throw InputError(grid.name(), grid.line_number(),
                     std::string(what) + ": the directory is longer than the " + std::to_string(kPathLength - 2) +
                         " characters a directory line keeps (it must be followed by two blanks within the first " +
                         std::to_string(kPathLength) + ")");
  }
}

}  // namespace

// The calls follow the order of the header's lines, so moving one would put values into the wrong
// fields.
void read_grid_header(RecordReader& grid, GridHeader& h) {
  grid.read_setting("N_fits", h.N_fits);
  read_directory_line(grid, h.dir_base, "dir_base");
  read_directory_line(grid, h.dir_obs, "dir_obs");
  read_directory_line(grid, h.dir_masks, "dir_masks");
  read_directory_line(grid, h.dir_out, "dir_out");
  grid.read_setting("idum", h.idum);
  grid.read_setting("llow_SN", h.llow_SN);
  grid.read_setting("lupp_SN", h.lupp_SN);
  grid.read_setting("l_ini", h.l_ini);
  grid.read_setting("l_fin", h.l_fin);
  grid.read_setting("dl", h.dl);
  grid.read_setting("fscale_chi2", h.fscale_chi2);
  grid.read_setting("fit_mode", text(h.fit_mode, kFitModeLength));
  grid.read_setting("IsErrSpecAvailable", h.IsErrSpecAvailable);
  grid.read_setting("IsFlagSpecAvailable", h.IsFlagSpecAvailable);
}

// The mode is compared exactly, in capitals. Both switches are known to be 0 or 1 by the time
// their combination is tested, so that test need only look for errors 0 with flags 1.
void check_grid_header(const GridHeader& h) {
  if (h.fit_mode != "PDF" && h.fit_mode != "FIT" && h.fit_mode != "FXK") {
    static constexpr Format kFmt("(a,a,a)");
    write_grid_problem_heading();
    write(console(), kFmt, " What are you doing? ", h.fit_mode, " should be = FIT or FXK ...");
    stop_on_grid_problem("bad fit_mode");
  }
  static constexpr Format kSwitch("(a,a,i3)");
  if (!is_switch(h.IsErrSpecAvailable)) {
    write_grid_problem_heading();
    write(console(), kSwitch, " What are you doing? ", " IsErrSpecAvailable = ", h.IsErrSpecAvailable);
    stop_on_grid_problem("bad IsErrSpecAvailable");
  }
  if (!is_switch(h.IsFlagSpecAvailable)) {
    write_grid_problem_heading();
    write(console(), kSwitch, " What are you doing? ", " IsFlagSpecAvailable = ", h.IsFlagSpecAvailable);
    stop_on_grid_problem("bad IsFlagSpecAvailable");
  }
  // Flags without errors cannot be used: the flags only refine pixels that
  // already carry an error.
  if (h.IsErrSpecAvailable == 0 && h.IsFlagSpecAvailable == 1) {
    static constexpr Format kFmt("(a,a,i3,a,i3)");
    write_grid_problem_heading();
    write(console(), kFmt, " What are you doing? ", " IsFlagSpecAvailable = ", h.IsFlagSpecAvailable,
          " but IsErrSpecAvailable = ", h.IsErrSpecAvailable);
    stop_on_grid_problem("flag column without error column");
  }
}

void read_grid_row(RecordReader& grid, GridRow& row, int row_number) {
  static constexpr std::string_view kValues[] = {"arq_obs", "arq_config", "arq_base", "arq_masks",
                                                 "red_law_option", "v0_ini", "vd_ini", "arq_out"};
  const RecordNames names{"grid row", row_number, kValues};
  // The targets stand in the same order as kValues, which gives their names for diagnostics;
  // change both together.
  grid.read_record(names, name_text(row.arq_obs, kPathLength), name_text(row.arq_config, kPathLength),
                   name_text(row.arq_base, kPathLength), name_text(row.arq_masks, kPathLength),
                   text(row.red_law_option, kRedLawLength), row.v0_ini, row.vd_ini,
                   name_text(row.arq_out, kPathLength));

  // A quoted empty name would open a directory or nothing at all.
  struct FileName {
    const std::string& value;
    const char* what;
  };
  const FileName files[] = {{row.arq_obs, "the observed spectrum file name (arq_obs)"},
                            {row.arq_config, "the configuration file name (arq_config)"},
                            {row.arq_base, "the base file name (arq_base)"},
                            {row.arq_masks, "the masks file name (arq_masks)"},
                            {row.arq_out, "the result file name (arq_out)"}};
  for (const FileName& f : files) {
    // Trimming first makes a name of blanks alone count as empty too.
    if (trim_right(f.value).empty()) {
      throw InputError(grid.name(), grid.line_number(),
                       "grid row " + std::to_string(row_number) + ": " + f.what + " is empty");
    }
  }
}

// Gives a seed that is always negative: 42 becomes -42, -7 stays -7, and 0 is replaced by
// kSeedForZero. Negating a positive int cannot overflow.
int first_galaxy_seed(int idum_read) {
  if (idum_read == 0) return kSeedForZero;
  return idum_read > 0 ? -idum_read : idum_read;
}

// Takes the header's value as well as the current seed, because a header value of 0 gives every
// galaxy the same seed. Otherwise the seeds count down, -42 being followed by -43, and so stay
// negative.
int next_galaxy_seed(int idum_read, int seed) {
  if (idum_read == 0) return seed;
  // The most negative seed seeds the generator like -1, so the next one is
  // -2; decreasing it would leave the integers.
  if (seed == INT_MIN) return -2;
  return seed - 1;
}

// Returns the text before the first pair of blanks, so a single blank inside a directory name is
// kept: "my data/" followed by two blanks gives "my data/". The last pair examined starts at index
// kPathLength - 2, which is therefore the longest directory. The result is empty both when the
// line starts with two blanks and when no pair is found.
std::string directory_prefix(std::string_view dir) {
  // Pairs start at the first kPathLength - 1 characters.
  for (std::size_t p = 0; p + 1 < kPathLength && p + 1 < dir.size(); ++p) {
    if (dir[p] == ' ' && dir[p + 1] == ' ') return std::string(dir.substr(0, p));
  }
  return {};
}

// Tells apart the two cases in which directory_prefix returns an empty text: a blank directory,
// accepted here, and one without its closing blanks, refused. The loop bounds must stay equal to
// those of directory_prefix.
bool directory_fits(std::string_view dir) {
  for (std::size_t p = 0; p + 1 < kPathLength && p + 1 < dir.size(); ++p) {
    if (dir[p] == ' ' && dir[p + 1] == ' ') return true;
  }
  return false;
}

// Measures the path before it is fitted to kPathLength; on the result of make_path an excess could
// no longer be seen.
std::size_t joined_length(std::string_view dir, std::string_view file_name) {
  return directory_prefix(dir).size() + trim_right(file_name).size();
}

void check_row_paths(const RecordReader& grid, const GridHeader& run, const GridRow& row, int row_number) {
  struct Joined {
    const std::string& dir;
    const std::string& name;
    const char* what;
  };
  // The entries hold references, so the loop can recognise dir_out by its address even when
  // another directory has the same text.
  const Joined joined[] = {{run.dir_obs, row.arq_obs, "dir_obs and arq_obs"},
                           {run.dir_masks, row.arq_masks, "dir_masks and arq_masks"},
                           {run.dir_out, row.arq_out, "dir_out and arq_out"}};
  for (const Joined& j : joined) {
    // The sampling mode writes its step file under arq_out alone.
    if (&j.dir == &run.dir_out && run.fit_mode == "PDF") continue;
    // A path of exactly kPathLength characters still passes.
    const std::size_t length = joined_length(j.dir, j.name);
    if (length > kPathLength) {
      throw InputError(grid.name(), grid.line_number(),
                       "grid row " + std::to_string(row_number) + ": the path joined from " + j.what + " has " +
                           std::to_string(length) + " characters, more than the " + std::to_string(kPathLength) +
                           " a path keeps");
    }
  }
}

// Nothing is put between the two parts, so the directory must bring its own separator: "out/" and
// "g1.txt" give "out/g1.txt".
std::string make_path(std::string_view dir, std::string_view file_name) {
  return fixed_text(directory_prefix(dir) + std::string(file_name), kPathLength);
}

std::string open_name(std::string_view path) { return std::string(trim_right(path)); }

}  // namespace korvendal
