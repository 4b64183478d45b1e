/*
 * Checks a reader of list-directed input, the loose Fortran way of writing values separated by
 * blanks or commas. One read call is one statement: it takes values across as many lines as it
 * needs and then drops the rest of the last line, which is what allows comments after values. An
 * empty value or a slash leaves targets as they were, and the stricter calls for records, data
 * rows and settings turn such gaps into errors. Most tests run on text held in memory, and the
 * last ones open real files. Since each statement starts where the previous one stopped, the order
 * of reads within a test matters.
 */
#include "textio/record_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/errors.h"

namespace korvendal {
namespace {

// A reader over `content`, named as a file would be in diagnostics.
struct Text {
  explicit Text(const std::string& content) : in(content), reader(in, "conf.in") {}
  // The stream has to be declared before the reader: members are initialised in order of
  // declaration, and the reader is built from the stream.
  std::istringstream in;
  RecordReader reader;
};

// Gives the blank-filled form in which text values arrive. n must be at least the length of s,
// because the subtraction is unsigned.
std::string padded(const std::string& s, std::size_t n) { return s + std::string(n - s.size(), ' '); }

// The read stops once its target is filled, so the bracketed words are discarded without being
// parsed as values.
TEST(RecordReaderTest, ValueFollowedByACommentOnItsLine) {
  Text t("4020.     [l_norm (in A)]\n7   [N]\n");
  float l_norm = 0;
  int n = 0;
  t.reader.read(l_norm);
  t.reader.read(n);
  EXPECT_EQ(l_norm, 4020.0f);
  EXPECT_EQ(n, 7);
}

TEST(RecordReaderTest, StatementGoesOnOverLinesAndDiscardsTheRestOfItsLast) {
  // The first statement takes 1, passes two blank lines, takes 2.5 and drops "9 9". The second
  // takes 3 and 4, with blanks around a comma counting as part of one separator, and drops the 5.
  Text t("1\n\n   \n2.5 9 9\n3 , 4,5\n6\n");
  int a = 0, c = 0, d = 0, e = 0;
  float b = 0;
  t.reader.read(a, b);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2.5f);
  t.reader.read(c, d);
  EXPECT_EQ(c, 3);
  EXPECT_EQ(d, 4);
  t.reader.read(e);
  EXPECT_EQ(e, 6);
  // Blank lines count too, so the number agrees with what an editor shows.
  EXPECT_EQ(t.reader.line_number(), 6);
}

TEST(RecordReaderTest, StatementWithoutValuesSkipsExactlyOneLine) {
  Text t("# heading\n\n5\n\n6\n");
  int v = 0;
  // A read without targets consumes one line whatever it holds, just as skip_line() does. Only a
  // read that still wants a value passes over empty lines.
  t.reader.read();
  t.reader.skip_line();  // the empty line
  t.reader.read(v);
  EXPECT_EQ(v, 5);
  t.reader.read(v);  // passes over the empty line
  EXPECT_EQ(v, 6);
}

TEST(RecordReaderTest, TextTokens) {
  // Longer than the 100 characters of its target, so the value has to be cut.
  const std::string long_token(120, 'x');
  Text t("'my spectrum.txt' 3\n"
         "my spectrum.txt\n"
         "\"say \"\"hi\"\"\",'it''s' , plain\n"
         "abc,def/ghi\n" +
         long_token + "\n");
  std::string name, a, b, c;
  int n = 0;
  t.reader.read(text(name, 100), n);
  EXPECT_EQ(name, padded("my spectrum.txt", 100));
  EXPECT_EQ(n, 3);

  // Unquoted, the same name breaks at the blank into two values, and "spectrum.txt" loses its last
  // two characters to the width of 10.
  t.reader.read(text(a, 10), text(b, 10));
  EXPECT_EQ(a, padded("my", 10));
  EXPECT_EQ(b, padded("spectrum.t", 10));

  // Doubled quotes inside a quoted text become single ones, and the comma and blanks between
  // values belong to none of them.
  t.reader.read(text(a, 12), text(b, 12), text(c, 5));
  EXPECT_EQ(a, padded("say \"hi\"", 12));
  EXPECT_EQ(b, padded("it's", 12));
  EXPECT_EQ(c, "plain");

  // Four characters for a target of width 3: finding "keep" afterwards shows the value was not
  // even cut or padded.
  c = "keep";
  t.reader.read(text(a, 3), text(b, 3), text(c, 3));
  EXPECT_EQ(a, "abc");
  EXPECT_EQ(b, "def");
  EXPECT_EQ(c, "keep");  // the slash ended the statement

  t.reader.read(text(name, 100));
  EXPECT_EQ(name, long_token.substr(0, 100));
}

TEST(RecordReaderTest, NumberForms) {
  // D and d mark an exponent just as E does, for float targets as well as double ones, and a
  // leading plus sign is accepted for reals and integers.
  Text t("1.5D+02 2.5d-1 -3E2 +4 .5 4020. -7 +8\n"
         "0.1 1.0000001788139343261718749 1e-50 1d-400\n");
  float a, b, c, d, e, f;
  double g;
  int h;
  t.reader.read(a, b, c, d, e, f, g, h);
  EXPECT_EQ(a, 150.0f);
  EXPECT_EQ(b, 0.25f);
  EXPECT_EQ(c, -300.0f);
  EXPECT_EQ(d, 4.0f);
  EXPECT_EQ(e, 0.5f);
  EXPECT_EQ(f, 4020.0f);
  EXPECT_EQ(g, -7.0);
  EXPECT_EQ(h, 8);

  float tenth, near_tie, tiny;
  // Starting from 1 makes sure that the zero found below came from the read.
  double tiny_double = 1;
  t.reader.read(tenth, near_tie, tiny, tiny_double);
  EXPECT_EQ(tenth, 0.1f);
  // Just below the midpoint of two floats: rounding through a double would
  // land on the midpoint and then on the upper float.
  EXPECT_EQ(near_tie, std::nextafter(1.0f, 2.0f));
  // A value too small for its type becomes zero without an error, unlike one too large: 1e99 is
  // refused for a float in a later test.
  EXPECT_EQ(tiny, 0.0f);
  EXPECT_EQ(tiny_double, 0.0);
}

TEST(RecordReaderTest, EmptyValuesAndSlashLeaveTargetsAlone) {
  // Two commas in a row enclose an empty value, and a comma at the start of a line has an empty
  // value before it. The slash ends the statement after 7, so the 9 on the next line is left for
  // the next read.
  Text t("1,,3\n,5\n7 /\n9\n");
  int a = -1, b = -1, c = -1;
  t.reader.read(a, b, c);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, -1);
  EXPECT_EQ(c, 3);
  a = b = -1;
  t.reader.read(a, b);
  EXPECT_EQ(a, -1);
  EXPECT_EQ(b, 5);
  a = b = -1;
  t.reader.read(a, b);
  EXPECT_EQ(a, 7);
  EXPECT_EQ(b, -1);
  t.reader.read(a);
  EXPECT_EQ(a, 9);
}

// Rows that name files take every value from the text: a slash that cuts a
// value or ends the row early, and an empty value, stop the read with a
// message naming the record, the value, the values left unread and the
// quoting rule. The targets keep what they held.
TEST(RecordReaderTest, RecordsReadWholeOrNotAtAll) {
  static constexpr std::string_view kNames[] = {"name", "a", "b", "out"};
  // The label and number give the "row 2" of the messages, and the names, in the order of the
  // targets, say which values are missing.
  const RecordNames names{"row", 2, kNames};
  struct Case {
    const char* text;
    const char* message;  // empty: read whole
    int line;
  };
  const Case cases[] = {
      {"x.txt 1 2 run1/g1.out\n",
       "row 2: a slash cuts out after \"run1\" (of \"run1/g1.out\"); a path with a slash must be quoted, "
       "as in 'run1/g1.out'", 1},
      {"x.txt 1\n/abs/y.txt o.out\n",
       "row 2: a slash (at \"/abs/y.txt\") ends the record before b and out are read; a path with a "
       "slash must be quoted, as in '/abs/y.txt'", 2},
      {"d/x.txt 1 2 o.out\n",
       "row 2: a slash cuts name after \"d\" (of \"d/x.txt\") and ends the record before a, b and out are "
       "read; a path with a slash must be quoted, as in 'd/x.txt'", 1},
      {"x.txt 1 2/3 o.out\n", "row 2: a slash cuts b after \"2\" (of \"2/3\") and ends the record before out is read", 1},
      {"x.txt 1 2 /\n", "row 2: a slash (at \"/\") ends the record before out is read; a path with a slash must be quoted", 1},
      {"x.txt,,2 o.out\n", "row 2: no value for a between two commas", 1},
      {"x.txt 1 2\n", "conf.in: the file ends inside row 2 before out is read", 1},
      {"", "the file ends before row 2 is read", 0},
      // Read whole: quoted paths, a slash that only ends the statement after
      // the last value, slashes in the comment.
      {"'d/x.txt' 1 2 \"/abs/o.out\"  a/b comment\n", "", 1},
      {"x.txt 1 2 o.out/ rest/of/line\n", "", 1},
      {"x.txt 1 2 o.out/\n", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Text t(c.text);
    std::string name = "kept", out = "kept";
    int a = -1, b = -1;
    if (*c.message == 0) {
      // The widths of 10 and 12 differ from the lengths of the texts, so the check on out searches
      // for "o.out" instead of comparing the padded value.
      t.reader.read_record(names, text(name, 10), a, b, text(out, 12));
      EXPECT_EQ(a, 1);
      EXPECT_EQ(b, 2);
      EXPECT_NE(out.find("o.out"), std::string::npos) << out;
      continue;
    }
    try {
      t.reader.read_record(names, text(name, 10), a, b, text(out, 12));
      ADD_FAILURE() << "no error";
    } catch (const InputError& e) {
      EXPECT_EQ(e.file(), "conf.in");
      EXPECT_EQ(e.line(), c.line);
      // The file name is put in front because one expected message begins with "conf.in: ", which
      // comes from file() and not from what().
      EXPECT_NE((std::string(e.file()) + ": " + e.what()).find(c.message), std::string::npos) << e.what();
    }
    // Targets must stay untouched even when their own values were good: in "x.txt 1 2 /" name, a
    // and b are all readable, yet nothing may be stored.
    EXPECT_EQ(name, "kept");
    EXPECT_EQ(out, "kept");
    EXPECT_EQ(a, -1);
  }
}

// Data rows take every value from their own line: a row short of a value
// (the last one too, with or without its line end) or a slash that cuts
// its last value is an error naming the line; blank lines before a row
// are passed over and a slash after the last value ends the row.
TEST(RecordReaderTest, DataRowsTakeEveryValueFromTheirOwnLine) {
  struct Case {
    const char* text;
    int rows;             // rows read before the end or the error
    const char* message;  // empty: the whole file is read
    int line;
  };
  // Staying on one line is the difference from a plain read. For "1 2" followed by "3 4 5", a
  // plain read would take the 3 as the third value and put every later row out of step; here the
  // first row already fails, with no row counted.
  const Case cases[] = {
      {"1 2 3\n\n  \n4 5 6\n\n", 2, "", 0},
      {"1 2 3/ comment/with slashes\n4 5 6/\n", 2, "", 0},
      {"1 2 3\n4 5 6", 2, "", 0},
      {"1 2 3\n4 5 1.7277/02e-04\n", 1, "a slash cuts value 3 of 3 (\"1.7277/02e-04\")", 2},
      {"1 2 3\n4 5 2/0 comment\n", 1, "a slash cuts value 3 of 3 (\"2/0\")", 2},
      {"1 2 3\n4 5\n", 1, "the row ends after value 2 of 3; every value of a row must be given on its line", 2},
      {"1 2 3\n4 5", 1, "the row ends after value 2 of 3", 2},
      {"1 2\n3 4 5\n", 0, "the row ends after value 2 of 3", 1},
      {"1 2 3\n4,\n", 1, "the row ends after value 1 of 3", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Text t(c.text);
    float l = 0, f = 0, e = 0;
    int rows = 0;
    try {
      while (t.reader.read_row_or_end(l, f, e)) ++rows;
      // Getting here means the text ended without an error, which is right only for the cases with
      // an empty message.
      EXPECT_STREQ(c.message, "") << "no error";
    } catch (const InputError& error) {
      EXPECT_EQ(error.line(), c.line);
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
      // An empty message is found in any text, so the search above cannot notice an unexpected
      // error in a case that should read whole. This line does.
      EXPECT_NE(*c.message, 0) << error.what();
    }
    // Rows read before the bad one still count: "1 2 3" followed by a short row gives 1.
    EXPECT_EQ(rows, c.rows);
  }
}

// A one-value line whose value is left out (a comma or a slash before it)
// names the setting: the value would otherwise stay what it was.
TEST(RecordReaderTest, SettingWithoutItsValueNamesTheSetting) {
  struct Case {
    const char* text;
    const char* message;  // empty: read
    int line;
  };
  const Case cases[] = {
      {",4.0   [AV_upp]\n", "no value for AV_upp: a comma comes before it", 1},
      {"  / 4.0\n", "no value for AV_upp: a slash ends the line before it", 1},
      {"\n ,4.0\n", "no value for AV_upp: a comma comes before it", 2},
      {"4.5 , [AV_upp]\n", "", 1},
      {"4.5/[AV_upp]\n", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Text t(c.text);
    float v = -1.0f;
    if (*c.message == 0) {
      t.reader.read_setting("AV_upp", v);
      EXPECT_EQ(v, 4.5f);
      continue;
    }
    try {
      t.reader.read_setting("AV_upp", v);
      ADD_FAILURE() << "no error";
    } catch (const InputError& e) {
      EXPECT_EQ(e.line(), c.line);
      EXPECT_STREQ(e.what(), c.message);
    }
    // The target keeps its old value even though the call failed, so a caller that catches the
    // error sees no half-made change.
    EXPECT_EQ(v, -1.0f);
  }
  // Text settings follow the same rule: without the error, mode would quietly stay "PDF" although
  // the line says FIT.
  Text t(",FIT\n");
  std::string mode = "PDF";
  EXPECT_THROW(t.reader.read_setting("fit_mode", text(mode, 3)), InputError);
  EXPECT_EQ(mode, "PDF");
}

TEST(RecordReaderTest, EndOfFile) {
  {
    Text t("1 2\n3\n");
    float x = -1, y = -1;
    EXPECT_TRUE(t.reader.read_or_end(x, y));
    EXPECT_EQ(y, 2.0f);
    // The second line offers one value where two are wanted. Running out in the middle of a
    // statement counts as the end, not as an error.
    EXPECT_FALSE(t.reader.read_or_end(x, y));
    EXPECT_EQ(x, 1.0f);  // the incomplete statement is discarded whole
    // Asking again after the end gives the same answer.
    EXPECT_FALSE(t.reader.read_or_end(x, y));
  }
  {
    Text t("1\n");
    int a = 0, b = 0;
    try {
      t.reader.read(a, b);
      FAIL() << "expected an input error";
    } catch (const InputError& e) {
      EXPECT_EQ(e.file(), "conf.in");
      EXPECT_EQ(e.line(), 1);
    }
    EXPECT_EQ(a, 0);
  }
  for (int kind = 0; kind < 4; ++kind) {
    SCOPED_TRACE(kind);
    Text t("");
    std::string s;
    int v;
    // Wrapping the four calls in one lambda lets a single EXPECT_THROW cover them, with a fresh
    // reader for each kind.
    auto read = [&] {
      switch (kind) {
        case 0: t.reader.read(v); break;
        case 1: t.reader.skip_line(); break;
        case 2: t.reader.read_line(s, 10); break;
        default: t.reader.read_first_char(); break;
      }
    };
    EXPECT_THROW(read(), InputError);
  }
}

TEST(RecordReaderTest, ValueOfTheWrongTypeNamesFileAndLine) {
  // An integer target takes no decimal point or exponent, even for whole values such as 3.0 and
  // 1e5. The eleven nines do not fit an int, and a quoted 7 is text.
  const char* bad_lines[] = {"x3", "3.0", "1e5", "--2", "+", "99999999999", "'7'"};
  for (const char* bad : bad_lines) {
    SCOPED_TRACE(bad);
    Text t(std::string("1\n\n") + bad + "\n");
    int a = 0, b = 0;
    try {
      t.reader.read(a, b);
      FAIL() << "expected an input error";
    } catch (const InputError& e) {
      EXPECT_EQ(e.file(), "conf.in");
      EXPECT_EQ(e.line(), 3);
      EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
    }
  }
  // In "1,5x" the first value is good and the second is not, which is why two targets are read.
  // "4020.[x]" shows that a comment must be set off by a blank, or it becomes part of the number.
  for (const char* bad : {"1.5.2", "e5", "1e", "1e+", ".", "nan", "inf", "1,5x", "1e99", "0x10", "4020.[x]"}) {
    SCOPED_TRACE(bad);
    Text t(bad);
    float a = 0, b = 0;
    EXPECT_THROW(t.reader.read(a, b), InputError);
  }
  Text unclosed("'no end\n");
  std::string s;
  EXPECT_THROW(unclosed.reader.read(text(s, 10)), InputError);
}

TEST(RecordReaderTest, WholeLineReads) {
  // Whole-line reads give commas, quotes and leading blanks no meaning. The line is cut or
  // blank-filled to the width asked for: 8 keeps "  spaced" and 6 turns "abc" into "abc   ".
  Text t("  spaced line, with 'quotes'  \r\n\nabc\n");
  std::string line;
  t.reader.read_line(line, 8);
  EXPECT_EQ(line, "  spaced");
  // An empty line has no first character, and a blank stands in for it.
  EXPECT_EQ(t.reader.read_first_char(), ' ');
  t.reader.read_line(line, 6);
  EXPECT_EQ(line, "abc   ");
}

TEST(RecordReaderTest, FilesOpenByNameWithoutTrailingBlanks) {
  const std::string path = ::testing::TempDir() + "record_reader_test.txt";
  // The lines end in a carriage return and a newline, and the return must not stick to the second
  // number.
  std::ofstream(path) << "# header\r\n3540.5  9.129463e-05\r\n";
  // Names read as fixed-width text carry trailing blanks, so the reader drops them before opening
  // the file and reports the trimmed name.
  RecordReader reader(padded(path, 100));
  EXPECT_EQ(reader.name(), path);
  float l = 0, f = 0;
  reader.skip_line();
  ASSERT_TRUE(reader.read_or_end(l, f));
  EXPECT_EQ(l, 3540.5f);
  EXPECT_EQ(f, 9.129463e-05f);
  EXPECT_FALSE(reader.read_or_end(l, f));
  std::filesystem::remove(path);

  try {
    RecordReader missing("no/such/file.txt   ");
    FAIL() << "expected an input error";
  } catch (const InputError& e) {
    EXPECT_EQ(e.file(), "no/such/file.txt");
    // A relative name can fail simply because the program was started in another folder, so the
    // message says where the search began. The absolute name below gets the short message.
    EXPECT_EQ(std::string(e.what()), "cannot open the file (a relative name, looked for from the folder " +
                                         std::filesystem::current_path().string() + ")");
  }
  try {
    RecordReader missing("/no/such/file.txt");
    FAIL() << "expected an input error";
  } catch (const InputError& e) {
    EXPECT_STREQ(e.what(), "cannot open the file");
  }
}

TEST(RecordReaderTest, ReadsAMilesSpectrum) {
  const std::filesystem::path file = std::filesystem::path(KORVENDAL_DATA_DIR) / "miles" / "Mun1.30Zm0.40T01.0000.txt";
  // The data folder may be absent on a machine, and the test then counts as skipped instead of
  // failed.
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "no data at " << file;
  RecordReader reader(file.string());
  for (int k = 0; k < 3; ++k) reader.skip_line();
  float l = 0, f = 0, first_l = 0;
  int rows = 0;
  // The call that meets the end stores nothing, so after the loop l still holds the last row's
  // value, which the final check relies on.
  while (reader.read_or_end(l, f)) {
    if (rows++ == 0) first_l = l;
  }
  EXPECT_EQ(rows, 4300);
  EXPECT_EQ(first_l, 3540.5f);
  // The figures agree with an even step of 0.9: 3540.5 + 4299 * 0.9 = 7409.6. The tolerance leaves
  // room for float rounding at this size.
  EXPECT_NEAR(l, 7409.6f, 1e-3f);
}

}  // namespace
}  // namespace korvendal
