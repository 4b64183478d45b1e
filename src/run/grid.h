// The grid read from standard input: a header of run-wide settings and one
// row per galaxy, plus the rules that turn its directory lines into file
// paths.
#pragma once

#include <string>
#include <string_view>

#include "core/galaxy_files.h"
#include "textio/record_reader.h"

namespace korvendal {

inline constexpr std::size_t kFitModeLength = 3;
inline constexpr std::size_t kRedLawLength = 3;

// The fifteen header records, in the order they are read. Directories are
// whole lines cut or padded to 100 characters; a directory that does not end
// within them is refused.
struct GridHeader {
  int N_fits = 0;
  std::string dir_base;
  std::string dir_obs;
  std::string dir_masks;
  std::string dir_out;
  int idum = 0;
  float llow_SN = 0.0f;  // every galaxy starts from this window (see GalaxyFit)
  float lupp_SN = 0.0f;
  float l_ini = 0.0f;
  float l_fin = 0.0f;
  float dl = 0.0f;
  float fscale_chi2 = 0.0f;
  std::string fit_mode;  // "FIT", "FXK" or "PDF"
  int IsErrSpecAvailable = 0;
  int IsFlagSpecAvailable = 0;
};

// One galaxy: eight values taken by one read statement, so a row may span
// several lines: the six names, with the starting kinematics between the
// law and the output file. File names are 100 characters.
struct GridRow : GalaxyFiles {
  float v0_ini = 0.0f;
  float vd_ini = 0.0f;
};

void read_grid_header(RecordReader& grid, GridHeader& header);

// The header checks, in order: fit mode, error column switch, flag column
// switch, their combination. The first failure writes its lines to standard
// output and throws FatalStop.
void check_grid_header(const GridHeader& header);

// Row `row_number` (counted from 1). A slash that cuts a value or ends the
// row before its last value, an empty value between two commas, and an
// empty file name are fatal input errors naming the row and the value.
void read_grid_row(RecordReader& grid, GridRow& row, int row_number);

// Seed of the first galaxy from the value read: 0 becomes -123456, a
// positive value is negated, a negative one is kept.
int first_galaxy_seed(int idum_read);
// Seed of the next galaxy: one lower, except when the value read was 0, in
// which case every galaxy starts from the same seed. The most negative
// integer seeds the generator like -1, so it is followed by -2.
int next_galaxy_seed(int idum_read, int seed);

// The directory part of a directory line: the text before the first pair of
// consecutive blanks, the pairs starting at the first 99 characters tested
// in turn. Two blanks end the directory so that a comment may follow it; a
// line that starts with two blanks names the working directory (empty
// prefix), and so does a line with no pair of blanks.
std::string directory_prefix(std::string_view dir);

// Whether the directory of a directory line ends within the characters the
// line keeps: a pair of blanks starts at one of its first 99 characters.
// Header lines that fail this are refused by read_grid_header().
bool directory_fits(std::string_view dir);

// The length of the path joined from the prefix of `dir` and `file_name`
// (trailing blanks aside).
std::size_t joined_length(std::string_view dir, std::string_view file_name);

// Refuses (InputError naming the row) a row whose observed-spectrum, masks
// or result path, joined with its directory, is longer than the 100
// characters a path keeps: a cut path would read or write another file,
// and two rows could share one result file.
void check_row_paths(const RecordReader& grid, const GridHeader& run, const GridRow& row, int row_number);

// Prefix of `dir` followed by `file_name`, cut or padded to 100 characters.
std::string make_path(std::string_view dir, std::string_view file_name);

// The name under which a 100-character path is opened: without its
// trailing blanks.
std::string open_name(std::string_view path);

}  // namespace korvendal
