// The free-format record reader and the whole-line reads "(a)" and "(a1)".
//
// One call of read() is one read statement: it starts at the beginning of
// the next line, takes its values in order from as many lines as it needs
// (blank, comma or end of line separate values; quoted tokens may hold
// blanks; a slash ends the statement and leaves the remaining targets
// untouched; E or D exponents), and discards the rest of its last line.
// A statement with no targets skips exactly one line. Two commas with only
// blanks between them give an empty value, which leaves its target as it was.
// A quoted token must close on its own line. Lines may end in "\r\n"; a tab
// counts as a blank.
#pragma once

#include <cstddef>
#include <fstream>
#include <istream>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvendal {

// A text target of a read statement: a token cut or padded to `length`.
// A name target (a file name) is never cut: in read_record() a longer one
// is an error, since a cut name would open, or overwrite, another file.
struct TextTarget {
  std::string* value;
  std::size_t length;
  bool whole = false;
};
inline TextTarget text(std::string& value, std::size_t length) { return {&value, length}; }
inline TextTarget name_text(std::string& value, std::size_t length) { return {&value, length, true}; }

// What one record holds, for the diagnostics of read_record(): the kind of
// record and its number counted from 1 ("grid row", 2; number 0 for none)
// and the name of each value, in order.
struct RecordNames {
  std::string_view record;
  int number = 0;
  std::span<const std::string_view> values;
};

class RecordReader {
 public:
  // Reads from an open stream; `name` is the file name used in diagnostics.
  RecordReader(std::istream& in, std::string name);
  // Opens a file that must exist; throws InputError naming it otherwise
  // (and, for a relative name, the working folder it was looked for from).
  // Trailing blanks of a fixed-length path are not part of the name.
  explicit RecordReader(const std::string& path);
  ~RecordReader();
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // One read statement over int, float, double and text targets. End of
  // file before the statement is complete, or a value that is not of its
  // type, throws InputError naming the file and the line.
  template <class... T>
  void read(T&&... targets) {
    Target list[] = {Target::of(targets)..., Target{}};
    read_targets(list, sizeof...(T), ReadMode::kStatement);
  }

  // As read(), for lists that end at the end of the file: returns false,
  // discarding the incomplete statement, when the file ends first.
  template <class... T>
  bool read_or_end(T&&... targets) {
    Target list[] = {Target::of(targets)..., Target{}};
    return read_targets(list, sizeof...(T), ReadMode::kListEntry);
  }

  // As read(), for records whose every value must come from the text (rows
  // that name files, with their numbers): a slash that ends the statement
  // before its last value, a slash that cuts a value (one that stands
  // between two characters of a token, as in run1/g1.out), and an empty
  // value between two commas throw InputError. Its message names the record,
  // the value, the values left unread, and says that a path with a slash
  // must be quoted. A slash after the last value, before a blank or the end
  // of the line, still ends the statement. A name longer than its target
  // throws InputError naming the record and the value.
  template <class... T>
  void read_record(const RecordNames& names, T&&... targets) {
    Target list[] = {Target::of(targets)..., Target{}};
    read_targets(list, sizeof...(T), ReadMode::kRecord, &names);
  }

  // As read_or_end(), for the data rows of a table (spectra, base spectra,
  // extinction laws), whose every value must come from the text of its own
  // line: an empty value between two commas, a slash that ends the row
  // before its last value or cuts its last value (1.7277/02e-04), and a line
  // that ends before the row is complete (the last line of the file
  // included) throw InputError naming the file and the line, instead of
  // leaving a target with the value of an earlier row or taking the rest of
  // the row from the next line. Lines with no value before the row are
  // passed over; a slash after the last value still ends the row.
  template <class... T>
  bool read_row_or_end(T&&... targets) {
    Target list[] = {Target::of(targets)..., Target{}};
    return read_targets(list, sizeof...(T), ReadMode::kTableRow);
  }

  // As read(), for a line that gives one setting (a grid header value, a
  // configuration value, a count): a comma or a slash before the value, which
  // would leave the setting as it was, throws InputError naming the file, the
  // line and `setting`.
  template <class T>
  void read_setting(std::string_view setting, T&& target) {
    Target list[] = {Target::of(target), Target{}};
    read_targets(list, 1, ReadMode::kSetting, nullptr, setting);
  }

  // A read statement with no values: skips one line, whatever it holds.
  void skip_line();

  // "(a)": the next whole line, cut or blank-padded to `length`.
  void read_line(std::string& value, std::size_t length);
  // The next whole line as it stands; false, leaving `value` as it was, at
  // the end of the file (an optional last line).
  bool read_line_or_end(std::string& value);
  // "(a1)": the first character of the next line (a blank for an empty line).
  char read_first_char();

  // Reads the rest of the input: the number of lines left that hold more
  // than blanks (rows after the last one a count asked for).
  int count_lines_left();

  const std::string& name() const { return name_; }
  int line_number() const { return line_number_; }  // lines consumed so far

 private:
  struct Target {
    enum Kind { kNone, kInt, kFloat, kDouble, kText } kind = kNone;
    void* ptr = nullptr;
    std::size_t length = 0;
    bool whole = false;
    static Target of(int& v) { return {kInt, &v, 0}; }
    static Target of(float& v) { return {kFloat, &v, 0}; }
    static Target of(double& v) { return {kDouble, &v, 0}; }
    static Target of(TextTarget t) { return {kText, t.value, t.length, t.whole}; }
  };

  // A value taken by the statement, held until the statement is complete
  // so that a statement cut short by the end of the file or a bad value
  // leaves every target as it was.
  struct Staged {
    bool null = true;  // an empty value between two commas: target untouched
    bool cut = false;  // a text longer than its target (trailing blanks aside)
    int i = 0;
    float f = 0.0f;
    double d = 0.0;
    std::string s;
  };

  // The ways a read statement takes its values, one per reading call.
  enum class ReadMode {
    kStatement,  // read(): values from as many lines as needed
    kListEntry,  // read_or_end(): as kStatement, and the end of the file ends the list
    kRecord,     // read_record(): every value from the text; diagnostics use `names`
    kTableRow,   // read_row_or_end(): every value from its own line; the end of the file ends the table
    kSetting,    // read_setting(): one value that must be given; diagnostics name `setting`
  };

  bool read_targets(Target* targets, std::size_t count, ReadMode mode, const RecordNames* names = nullptr,
                    std::string_view setting = {});
  bool next_line();  // false at end of file
  std::size_t take_value(const Target& target, Staged& staged, std::size_t pos);
  std::size_t take_quoted(Staged& staged, std::size_t length, std::size_t pos);
  bool end_of_file(ReadMode mode) const;
  [[noreturn]] void fail(const std::string& what) const;
  [[noreturn]] void fail_on_slash(const RecordNames& names, std::size_t value, std::size_t count,
                                  std::size_t token_start, std::size_t slash) const;
  [[noreturn]] void fail_at_end(const char* what) const;

  std::unique_ptr<std::ifstream> owned_;
  std::istream* in_;
  std::string name_;
  std::string line_;
  int line_number_ = 0;
  std::vector<Staged> staged_;
};

// Rows after the last one a count asked for are left unread, as the count
// says; this reads the rest of `reader` and, when any line there holds more
// than blanks, warns on standard output, for instance
// " [MAIN] ATT: 2 rows of the grid after its N_fits = 3 were left unread".
// `table` names the input ("the grid", "the base file base.txt").
void warn_rows_left(RecordReader& reader, std::string_view table, std::string_view count_name, int counted);

}  // namespace korvendal
