/*
 * Splits lines of free-format text into typed values and reports bad input as an InputError built
 * from the file name and the line number. The templated read calls hand a target list to
 * read_targets(), whose loop parses each value into staged_ through take_value() and
 * take_quoted(); the targets are written only after that loop ends without an error. line_ holds
 * the current line and next_line() replaces it, so a position or a view into it is good only until
 * the next call. The whole-line reads and count_lines_left() advance the same stream, so the order
 * of calls decides which line each gets.
 */
#include "textio/record_reader.h"

#include <filesystem>
#include <string>
#include <string_view>

#include "core/console.h"
#include "core/errors.h"
#include "textio/number_text.h"
#include "textio/text.h"

namespace korvendal {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool ends_token(char c) { return is_blank(c) || c == ',' || c == '/'; }

std::size_t skip_blanks(const std::string& line, std::size_t pos) {
  while (pos < line.size() && is_blank(line[pos])) ++pos;
  return pos;
}

// Stops at a slash as well: in run1/g1.out, from 0, it returns 4, where written_token_end()
// returns 11.
std::size_t token_end(const std::string& line, std::size_t pos) {
  while (pos < line.size() && !ends_token(line[pos])) ++pos;
  return pos;
}

// Whether a text, trailing blanks aside, is longer than `length`.
bool longer_than(std::string_view token, std::size_t length) {
  return trim_right(token).size() > length;
}

// Both steps are needed: substr() cuts a long token but leaves a short one short, and resize()
// then pads it. With length 5, "abc" gains two blanks.
void assign_fixed(std::string& out, std::string_view token, std::size_t length) {
  out.assign(token.substr(0, length));
  out.resize(length, ' ');
}

// The end of the text a user wrote as one value: slashes included.
std::size_t written_token_end(const std::string& line, std::size_t pos) {
  while (pos < line.size() && !is_blank(line[pos]) && line[pos] != ',') ++pos;
  return pos;
}

// A slash right after a token cuts it when the token goes on after the
// slash (run1/g1.out); before a blank, a comma or the end of the line it
// only ends the statement.
bool slash_cuts_token(const std::string& line, std::size_t pos) {
  // The first test guards both indexes, so `pos` may be the end of the line. "a/b" is cut at 1;
  // "a/" and "a/,b" are not.
  return pos + 1 < line.size() && line[pos] == '/' && !is_blank(line[pos + 1]) && line[pos + 1] != ',';
}

std::string record_label(const RecordNames& names) {
  std::string label(names.record);
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about the
  // temporary of " " + std::to_string(...).
  if (names.number > 0) {
    label += ' ';
    label += std::to_string(names.number);
  }
  return label;
}

std::string_view value_name(const RecordNames& names, std::size_t k) {
  // A record may name fewer values than it reads; the message then stays readable.
  return k < names.values.size() ? names.values[k] : std::string_view("a value");
}

// "a", "a and b", "a, b and c".
std::string value_list(const RecordNames& names, std::size_t first, std::size_t count) {
  // `count` is the end index, not the number of names listed: first 1 and count 4 give "b, c and
  // d".
  std::string list;
  for (std::size_t k = first; k < count; ++k) {
    if (k > first) list += k + 1 == count ? " and " : ", ";
    list += value_name(names, k);
  }
  return list;
}

std::string are_read(std::size_t first, std::size_t count) { return count - first == 1 ? " is read" : " are read"; }

}  // namespace

// The stream is borrowed: owned_ stays null, and the caller must keep `in` alive as long as the
// reader.
RecordReader::RecordReader(std::istream& in, std::string name) : in_(&in), name_(std::move(name)) {}

RecordReader::RecordReader(const std::string& path) : name_(trim_right(path)) {
  if (name_.empty()) throw InputError("(empty file name)", 0, "a file to be read has an empty name");
  owned_ = std::make_unique<std::ifstream>(name_);
  if (!*owned_) {
    std::string what = "cannot open the file";
    // A relative name is looked for from the working folder, which a user
    // started in the wrong place does not expect: the message names it.
    std::error_code unknown;
    const std::filesystem::path folder = std::filesystem::current_path(unknown);
    // front() has a character to return because an empty name was refused above. When the folder
    // cannot be found out, the message goes without it.
    if (name_.front() != '/' && !unknown) what += " (a relative name, looked for from the folder " + folder.string() + ")";
    throw InputError(name_, 0, what);
  }
  in_ = owned_.get();
}

RecordReader::~RecordReader() = default;

// The number moves only when a line was read, so an error at the end of the file names the last
// line, and 0 means that none was read; fail_at_end() relies on this.
bool RecordReader::next_line() {
  if (!std::getline(*in_, line_)) return false;
  // Without this the '\r' would stick to the last token of the line, since it is neither a blank
  // nor a separator.
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  ++line_number_;
  return true;
}

void RecordReader::fail(const std::string& what) const { throw InputError(name_, line_number_, what); }

// `value` is the value the slash cut (token_start < slash) or the first one
// it left unread (token_start == slash).
void RecordReader::fail_on_slash(const RecordNames& names, std::size_t value, std::size_t count,
                                 std::size_t token_start, std::size_t slash) const {
  // The search for the end starts at the slash, so the message shows the whole text: for
  // run1/g1.out with the slash at 4, "run1" is the part taken and `written` is all of it.
  const std::string written = line_.substr(token_start, written_token_end(line_, slash) - token_start);
  std::string what = record_label(names) + ": ";
  std::size_t first_unread = value;
  if (token_start < slash) {
    what += "a slash cuts " + std::string(value_name(names, value)) + " after \"" +
            line_.substr(token_start, slash - token_start) + "\" (of \"" + written + "\")";
    first_unread = value + 1;
    // When the cut value is the last one, nothing is left to list.
    if (first_unread < count) {
      what += " and ends the record before " + value_list(names, first_unread, count) + are_read(first_unread, count);
    }
  } else {
    what += "a slash (at \"" + written + "\") ends the record before " + value_list(names, first_unread, count) +
            are_read(first_unread, count);
  }
  what += "; a path with a slash must be quoted";
  // A slash standing alone gives no path to show in quotes.
  if (written.size() > 1) what += ", as in '" + written + "'";
  fail(what);
}

// An empty file is named as such: "ends before the record" would send the
// reader looking for a record cut short.
void RecordReader::fail_at_end(const char* what) const { fail(line_number_ == 0 ? "the file is empty" : what); }

// Returns only in the two modes where the end of the file is a normal end; in the others it
// throws.
bool RecordReader::end_of_file(ReadMode mode) const {
  if (mode != ReadMode::kListEntry && mode != ReadMode::kTableRow) fail_at_end("the file ends before the record is complete");
  return false;
}

void RecordReader::skip_line() {
  if (!next_line()) fail_at_end("the file ends where a line was expected");
}

// Runs the stream to its end, so nothing can be read from it afterwards.
int RecordReader::count_lines_left() {
  int n = 0;
  while (next_line()) {
    if (skip_blanks(line_, 0) < line_.size()) ++n;
  }
  return n;
}

void RecordReader::read_line(std::string& value, std::size_t length) {
  if (!next_line()) fail_at_end("the file ends where a line was expected");
  assign_fixed(value, line_, length);
}

bool RecordReader::read_line_or_end(std::string& value) {
  if (!next_line()) return false;
  value = line_;
  return true;
}

char RecordReader::read_first_char() {
  if (!next_line()) fail_at_end("the file ends where a line was expected");
  return line_.empty() ? ' ' : line_[0];
}

// `names` must not be null in kRecord mode. Returns true also when a slash ended the statement
// early, and false only at an end of file the mode allows.
bool RecordReader::read_targets(Target* targets, std::size_t count, ReadMode mode, const RecordNames* names,
                                std::string_view setting) {
  const bool record = mode == ReadMode::kRecord;
  const bool row = mode == ReadMode::kTableRow;
  const bool one_setting = mode == ReadMode::kSetting;
  if (!next_line()) {
    if (record && count > 0) fail("the file ends before " + record_label(*names) + " is read");
    return end_of_file(mode);
  }
  // Tested after next_line(), so that a statement without targets still uses up its line.
  if (count == 0) return true;
  // The entries are reused and never shrunk, so they hold leftovers of earlier statements; only
  // the first `filled` belong to this one.
  if (staged_.size() < count) staged_.resize(count);

  std::size_t filled = 0;
  std::size_t pos = 0;
  // A comma that follows a value (blanks and line ends aside) only separates
  // it from the next one; any further comma stands for an empty value.
  bool comma_separates = false;
  // Stops at the last value without looking at what follows; the next statement drops that text by
  // reading a new line.
  while (filled < count) {
    pos = skip_blanks(line_, pos);
    if (pos == line_.size()) {
      // With nothing filled yet the line was blank, and the search goes on to the next one.
      if (row && filled > 0) {
        fail("the row ends after value " + std::to_string(filled) + " of " + std::to_string(count) +
             "; every value of a row must be given on its line");
      }
      if (!next_line()) {
        if (record) {
          fail("the file ends inside " + record_label(*names) + " before " + value_list(*names, filled, count) +
               are_read(filled, count));
        }
        return end_of_file(mode);
      }
      pos = 0;
      continue;
    }
    const char c = line_[pos];
    if (c == '/') {
      // Equal positions tell fail_on_slash() that no value was begun.
      if (record) fail_on_slash(*names, filled, count, pos, pos);
      if (one_setting) fail("no value for " + std::string(setting) + ": a slash ends the line before it");
      if (row) {
        fail("a slash ends the row before value " + std::to_string(filled + 1) + " of " + std::to_string(count) +
             " is read; every value of a row must be given");
      }
      break;  // the statement ends here; later targets keep their values
    }
    // For three targets, "1,,3" stages 1, an empty value and 3: the first comma clears the flag,
    // the second finds it clear. A leading comma is an empty value too.
    if (c == ',') {
      ++pos;
      if (comma_separates) {
        comma_separates = false;
      } else {
        if (record) {
          fail(record_label(*names) + ": no value for " + std::string(value_name(*names, filled)) +
               " between two commas");
        }
        if (row) {
          fail("no value " + std::to_string(filled + 1) + " of " + std::to_string(count) +
               " between two commas; every value of a row must be given");
        }
        if (one_setting) fail("no value for " + std::string(setting) + ": a comma comes before it");
        // The mark keeps the copying loop from writing the leftover value of this entry.
        staged_[filled++].null = true;
      }
      continue;
    }
    const std::size_t start = pos;
    // Must match the test in take_value(). A slash after a closing quote is outside the text, so
    // it does not cut it.
    const bool quoted = targets[filled].kind == Target::kText && (c == '\'' || c == '"');
    pos = take_value(targets[filled], staged_[filled], pos);
    if (record && !quoted && slash_cuts_token(line_, pos)) fail_on_slash(*names, filled, count, start, pos);
    // Only the last value needs this test: after an earlier one, the next turn of the loop meets
    // the slash and fails there.
    if (row && filled + 1 == count && slash_cuts_token(line_, pos)) {
      fail("a slash cuts value " + std::to_string(count) + " of " + std::to_string(count) + " (\"" +
           line_.substr(start, written_token_end(line_, pos) - start) + "\"); every value of a row must be given");
    }
    if (record && targets[filled].whole && staged_[filled].cut) {
      fail(record_label(*names) + ": " + std::string(value_name(*names, filled)) + " is longer than the " +
           std::to_string(targets[filled].length) + " characters a name may have");
    }
    staged_[filled++].null = false;
    comma_separates = true;
  }

  // Nothing can be half written by a bad value, as errors throw before this point. After a slash
  // `filled` is below `count`, and the later targets are not touched.
  for (std::size_t k = 0; k < filled; ++k) {
    const Staged& v = staged_[k];
    if (v.null) continue;
    switch (targets[k].kind) {
      case Target::kInt: *static_cast<int*>(targets[k].ptr) = v.i; break;
      case Target::kFloat: *static_cast<float*>(targets[k].ptr) = v.f; break;
      case Target::kDouble: *static_cast<double*>(targets[k].ptr) = v.d; break;
      case Target::kText: static_cast<std::string*>(targets[k].ptr)->assign(v.s); break;
      case Target::kNone: break;
    }
  }
  return true;
}

// `pos` must stand on a character that is no blank, comma or slash, so the token is not empty.
// Returns the position just after the value.
std::size_t RecordReader::take_value(const Target& target, Staged& staged, std::size_t pos) {
  const char c = line_[pos];
  if (target.kind == Target::kText && (c == '\'' || c == '"')) return take_quoted(staged, target.length, pos);

  const std::size_t end = token_end(line_, pos);
  const std::string_view token(line_.data() + pos, end - pos);
  switch (target.kind) {
    case Target::kInt:
      if (!parse_integer(token, staged.i)) fail("\"" + std::string(token) + "\" is not an integer");
      break;
    case Target::kFloat:
      if (!parse_real(token, staged.f)) fail("\"" + std::string(token) + "\" is not a real number");
      break;
    case Target::kDouble:
      if (!parse_real(token, staged.d)) fail("\"" + std::string(token) + "\" is not a real number");
      break;
    case Target::kText:
      staged.cut = longer_than(token, target.length);
      assign_fixed(staged.s, token, target.length);
      break;
    case Target::kNone: break;
  }
  return end;
}

// A text in apostrophes or double quotes may hold blanks, commas and
// slashes; its quote written twice stands for one.
std::size_t RecordReader::take_quoted(Staged& staged, std::size_t length, std::size_t pos) {
  const char quote = line_[pos++];
  std::string& s = staged.s;
  s.clear();
  for (;;) {
    // Tested before each character is read, which also catches a quote that is the last character
    // of the line.
    if (pos == line_.size()) fail(std::string("a text opened with ") + quote + " is not closed on its line");
    if (line_[pos] == quote) {
      // 'it''s' gives it's: the pair adds one quote and the text goes on. The other kind of quote
      // is an ordinary character here.
      if (pos + 1 < line_.size() && line_[pos + 1] == quote) {
        s += quote;
        pos += 2;
        continue;
      }
      ++pos;
      break;
    }
    s += line_[pos++];
  }
  // Must come before resize(), which cuts the text and would hide that it was too long.
  staged.cut = longer_than(s, length);
  s.resize(length, ' ');
  return pos;
}

// Call it after the last read, because counting uses up the rest of the input.
void warn_rows_left(RecordReader& reader, std::string_view table, std::string_view count_name, int counted) {
  const int left = reader.count_lines_left();
  if (left == 0) return;
  console() << " [MAIN] ATT: " << left << (left == 1 ? " row of " : " rows of ") << table << " after its "
            << count_name << " = " << counted << (left == 1 ? " was" : " were") << " left unread\n";
}

}  // namespace korvendal
