/*
 * Pins down how Fortran-style format strings turn lists of typed items into text, and which
 * formats and item lists are refused. A table of formats, items and expected text drives two
 * tests: one renders each row and compares the text, the other reduces the same items to their
 * kinds and expects matches() to accept them. A second table covers free-format output, where the
 * item types alone choose the layout. The remaining tests cover stream output, malformed formats,
 * mismatched items, and the same parsing and matching done in constant expressions. The tests
 * share nothing but constant data, so they can run in any order.
 */
#include "textio/format.h"
#include "textio/free_format.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace korvendal {
namespace {

using namespace std::literals;

// Infinity is spelled out in full where the field has room and cut to Inf where it has not.
// -Infinity needs nine columns, so f9.1 shows all of it, f8.1 shows -Inf after four blanks, and
// f2.0, too narrow even for Inf, shows two stars.
constexpr float kInf = std::numeric_limits<float>::infinity();
// NaN has one spelling of three letters: f6.2 pads it on the left to six columns and f2.0 turns it
// into stars.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One write under one format. The items may be fewer than the descriptors, which ends the line
// early, or more, which starts another line, so a single row can expect several line ends: (a,i3)
// with six items gives three lines.
struct FormatCase {
  // When items remain at the end of the format, the new line restarts at the last group with its
  // repeat count, not at the beginning. In (2(a,i3),2(a,f7.3),a) the tenth item therefore goes to
  // 2(a,f7.3). A scale factor stays in force over that restart: (1p,3(a,e12.5)) still writes 4.0
  // as 4.00000E+00 on its second line.
  const char* format;
  // The C++ type of an item matters as much as its value. Under f20.10 the float 0.1f shows what
  // it really stores, 0.1000000015, while the double 0.1 shows 0.1000000000.
  std::vector<FormatItem> items;
  // A number too wide for its field becomes stars over the whole width, as 1234 does under i3.
  // Exact ties round to the even digit: under f4.2, 0.125 gives 0.12 and 0.375 gives 0.38. Blanks
  // from an x descriptor appear only when something is written after them, so (a,5x) with one text
  // ends right after the text, and (a,3x,'q',2x,i3) ends at the q.
  const char* expected;
};

// No format is needed here, because the type of each item fixes the width and form of its field.
struct FreeCase {
  std::vector<FormatItem> items;
  const char* expected;
};

// Generated from oracle/format_oracle.f90: the expected texts are that program's output.
const FormatCase kFormatCases[] = {
    {"(a,i3)",
     {"N ="sv, 1234},
     "N =***\n"},
    {"(a,i3)",
     {"N ="sv, -12},
     "N =-12\n"},
    {"(a,i3)",
     {"N ="sv, -123},
     "N =***\n"},
    {"(i1,i12,i5)",
     {0, -2147483647, 99999},
     "0 -214748364799999\n"},
    {"(a,a30)",
     {"name: "sv, "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuv"sv},
     "name: abcdefghijklmnopqrstuvwxyzabcd\n"},
    {"(a,a30)",
     {"name: "sv, "short"sv},
     "name:                          short\n"},
    {"(a3,37x,a)",
     {"abcdef"sv, "end"sv},
     "abc                                     end\n"},
    {"(a)",
     {"  padded text    "sv},
     "  padded text    \n"},
    {"(f5.3)",
     {-0.123f},
     "-.123\n"},
    {"(f5.3,f4.3,f6.3,f5.3)",
     {0.123f, 0.123f, -0.123f, -1.5f},
     "0.123.123-0.123*****\n"},
    {"(f4.2,1x,f4.2,1x,f4.1,1x,f3.0,1x,f3.0)",
     {0.125f, 0.375f, 0.25f, 2.5f, 3.5f},
     "0.12 0.38  0.2  2.  4.\n"},
    {"(f6.2,f6.2,f2.0,f1.0,f3.1,f2.1,f3.0,f2.0)",
     {-0.001f, -0.0f, 0.4f, 0.0f, -0.04f, 0.96f, -0.4f, -0.4f},
     " -0.00 -0.000.*-.0**-0.**\n"},
    {"(f20.10,f20.10)",
     {0.1f, 0.1},
     "        0.1000000015        0.1000000000\n"},
    {"(f8.2,1x,f10.5,1x,f9.5,1x,f8.3)",
     {3540.5f, 9.129463e-05f, -1.2345678f, 123456.7f},
     " 3540.50    0.00009  -1.23457 ********\n"},
    {"(f7.1,f4.0,f12.3)",
     {1.0e30f, -999.5, 1234567.8915},
     "*********** 1234567.891\n"},
    {"(1p,e9.3)",
     {12345.678f},
     "1.235E+04\n"},
    {"(e12.5)",
     {0.000123456f},
     " 0.12346E-03\n"},
    {"(e12.5,e12.5)",
     {-98765.4321, 0.0f},
     "-0.98765E+05 0.00000E+00\n"},
    {"(a,1p,e8.2,a,e8.2,0p,a,i2,a)",
     {"x="sv, 1.234e-5f, " y="sv, 9.876e12f, " n="sv, 5, "."sv},
     "x=1.23E-05 y=9.88E+12 n= 5.\n"},
    {"(a,1p,e8.2,a,e8.2)",
     {"x="sv, -1.234e-5f, " y="sv, 0.0f},
     "x=******** y=0.00E+00\n"},
    {"(e8.3,1x,e9.3,1x,e7.3,1x,e10.4)",
     {1234.0f, -1234.0f, 1234.0f, 0.999995f},
     ".123E+04 -.123E+04 ******* 0.1000E+01\n"},
    {"(1p,e10.4,1x,e7.1,1x,e12.5)",
     {9.99995f, 0.0f, -0.0f},
     "1.0000E+01 0.0E+00 -0.00000E+00\n"},
    {"(e12.5,1x,1p,e12.5,1x,e12.5)",
     {-0.0f, -1.0e-30f, 3.4e38f},
     "-0.00000E+00 -1.00000E-30  3.40000E+38\n"},
    {"(1p,e10.4,1x,e7.1,1x,e8.2,1x,e9.3,1x,e12.6)",
     {-0.0f, -0.0f, -0.0f, -0.0f, -0.0f},
     "********** ******* ******** ********* ************\n"},
    {"(1p,e11.4,1x,e10.4,0p,1x,e10.4,1x,e9.4)",
     {-0.0f, 0.0f, -0.0f, -0.0f},
     "-0.0000E+00 0.0000E+00 -.0000E+00 *********\n"},
    {"(e12.4,1x,1p,e12.4,1x,e9.2)",
     {1.5e200, 1.5e-200, -2.5e-100},
     "  0.1500+201   1.5000-200 -2.50-100\n"},
    {"(2p,e12.4,1x,-1p,e12.4,1x,1p,f8.3,0p,f8.3)",
     {3.14159f, 3.14159f, 3.14159f, 3.14159f},
     "  31.416E-01   0.0314E+02   31.416   3.142\n"},
    {"(a,i9,1p,a,e10.4,4(a,e8.2),0p,3(a,f6.2),1x,i3,2(a,f7.4))",
     {"n"sv, 123456789, " c="sv, 1234.5678f, " a="sv, 1.5e-3f, " b="sv, 2.5e-3f, " c="sv, 3.5e-3f, " d="sv, 4.5e-3f, " e="sv, 1.23f, " f="sv, -4.56f, " g="sv, 78.9f, 42, " h="sv, 0.12345f, " i="sv, -0.98765f},
     "n123456789 c=1.2346E+03 a=1.50E-03 b=2.50E-03 c=3.50E-03 d=4.50E-03 e=  1.23 f= -4.56 g= 78.90  42 h= 0.1235 i=-0.9876\n"},
    {"(f6.2,f6.2,e12.2,f3.0,f2.0,f9.1,f8.1,e12.4,e4.1,f6.2,f2.0)",
     {float(kInf), float(-kInf), float(kInf), float(kInf), float(-kInf), float(-kInf), float(-kInf), float(kNaN), float(-kInf), float(kNaN), float(kNaN)},
     "   Inf  -Inf    InfinityInf**-Infinity    -Inf         NaN-Inf   NaN**\n"},
    {"(i3,20(2x,f10.4))",
     {7, -11.20f, -9.83f, -8.46f, -7.09f, -5.72f, -4.35f, -2.98f, -1.61f, -0.24f, 1.13f, 2.50f, 3.87f, 5.24f, 6.61f, 7.98f, 9.35f, 10.72f, 12.09f, 13.46f, 14.83f, 16.20f, 17.57f, 18.94f, 20.31f, 21.68f},
     "  7    -11.2000     -9.8300     -8.4600     -7.0900     -5.7200     -4.3500     -2.9800     -1.6100     -0.2400      1.1300      2.5000      3.8700      5.2400      6.6100      7.9800      9.3500     10.7200     12.0900     13.4600     14.8300\n     16.2000     17.5700     18.9400     20.3100     21.6800\n"},
    {"(a,i3)",
     {"a"sv, 1, "b"sv, 2, "c"sv, 3},
     "a  1\nb  2\nc  3\n"},
    {"(2(a,i3),2(a,f7.3),a)",
     {"p"sv, 1, "q"sv, 2, "r"sv, 1.5f, "s"sv, 2.5f, "t"sv, "u"sv, 3.25f, "v"sv, 4.5f},
     "p  1q  2r  1.500s  2.500t\nu  3.250v  4.500\n"},
    {"(101x,10(1x,f5.2))",
     {0.50f, 1.75f, 3.00f, 4.25f, 5.50f, 6.75f, 8.00f, 9.25f, 10.50f, 11.75f, 13.00f, 14.25f},
     "                                                                                                       0.50  1.75  3.00  4.25  5.50  6.75  8.00  9.25 10.50 11.75\n 13.00 14.25\n"},
    {"(1p,3(a,e12.5))",
     {"a"sv, 1.0f, "b"sv, 2.0f, "c"sv, 3.0f, "d"sv, 4.0f},
     "a 1.00000E+00b 2.00000E+00c 3.00000E+00\nd 4.00000E+00\n"},
    {"(3(a,f7.1))",
     {"x"sv, 1.0f, "y"sv, 2.0f, "z"sv, 3.0f},
     "x    1.0y    2.0z    3.0\n"},
    {"(a,i3,a,12(2x,f7.3))",
     {"j"sv, 3, ":"sv, 1.0f, 2.0f},
     "j  3:    1.000    2.000\n"},
    {"(2(a,2(i2,1x)),a)",
     {"A"sv, 1, 2, "B"sv, 3, 4, "C"sv, "D"sv, 5, 6},
     "A 1  2 B 3  4 C\nD 5  6\n"},
    {"(80a)",
     {"a"sv, "b"sv, "c"sv},
     "abc\n"},
    {"(79(a1))",
     {"xyz"sv, "q"sv, "r"sv},
     "xqr\n"},
    {"(5(a,i8,2x),a,a)",
     {"n1="sv, 1, "n2="sv, 22, "n3="sv, 333, "n4="sv, 4444, "n5="sv, 55555, " |"sv, "end"sv},
     "n1=       1  n2=      22  n3=     333  n4=    4444  n5=   55555   |end\n"},
    {"(a,i3,a,f5.2,a,f5.2,a)",
     {"N ="sv, 3},
     "N =  3\n"},
    {"(a,i3,a,f5.2,a,f5.2,a)",
     {"N ="sv, 3, " x ="sv, 1.5f},
     "N =  3 x = 1.50\n"},
    {"(a,3x,'q',2x,i3)",
     {"ab"sv},
     "ab   q\n"},
    {"(a,5x)",
     {"ab"sv},
     "ab\n"},
    {"(i3,2x)",
     {7, 8},
     "  7\n  8\n"},
    {"(68x,10(1x,f6.2))",
     {1.0f, -2.5f, 33.33f},
     "                                                                       1.00  -2.50  33.33\n"},
    {"(a)",
     {},
     "\n"},
    {"(67('?'))",
     {},
     "???????????????????????????????????????????????????????????????????\n"},
    {"(80('?'))",
     {},
     "????????????????????????????????????????????????????????????????????????????????\n"},
    {"(55('@'))",
     {},
     "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\n"},
    {"(102x,'Mass = ',1p,e12.3,6x,'log Mass = ',0p,f8.3,            '  [ref units]')",
     {1.234e10f, 10.0913f},
     "                                                                                                      Mass =    1.234E+10      log Mass =   10.091  [ref units]\n"},
    {"(102x,'Mass = ',1p,e12.3,6x,'log Mass = ',0p,f8.3,            '  [ref units]')",
     {},
     "                                                                                                      Mass = \n"},
    {"(4x,a,f6.1,a,f6.1,a))",
     {"l="sv, 4020.0f, " to "sv, 7000.0f, " A"sv},
     "    l=4020.0 to 7000.0 A\n"},
    {"(a,i3,1x,1p,e12.3))",
     {"k"sv, 12, 6.02e23f},
     "k 12    6.020E+23\n"},
    {"('it''s',a,\"q\"\"d\",i2)",
     {"!"sv, 5},
     "it's!q\"d 5\n"},
    {"(a7,i3,1x,1p,e7.1,0p,2x,f5.3,1x,i9,1x,1p,e10.4,0p,2x,           f7.4,2x,f4.1,' | ',f6.1,1x,f5.1,' | ', f7.3,1x,f5.2,1x            ,f5.2,' | ', 10(1x,f5.2))",
     {"gal"sv, 12, 0.05f, 0.123f, 4300, 12345.6f, 1.2345f, 25.3f, -12.3f, 150.2f, 0.712f, 0.51f, 0.23f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f, 10.0f},
     "    gal 12 5.0E-02  0.123      4300 1.2346E+04   1.2345  25.3 |  -12.3 150.2 |   0.712  0.51  0.23 |   1.00  2.00  3.00  4.00  5.00  6.00  7.00  8.00  9.00 10.00\n"},
    {"( A , I3 , 2 ( 1X , F5.2 ) )",
     {"X"sv, 1, 1.0f, 2.0f},
     "X  1  1.00  2.00\n"},
};

// With the leading blank counted, an integer takes 12 columns, a float 17 and a double 26. Two
// texts in a row are joined without a blank, so "x" and "y" after a number give xy. Small and
// large values change to exponent form: 0.09999f is written as 9.99900028E-02, but 0.1f as
// 0.100000001. The exponent has two digits for a float and three for a double.
const FreeCase kFreeCases[] = {
    {{},
     "\n"},
    {{"text only"sv},
     " text only\n"},
    {{5, -7, "abc"sv, 12345678},
     "           5          -7 abc    12345678\n"},
    {{1.5f, -2.25f, 0.001f, 1.5e10f, 0.0f, 123456789.0f, 0.1f, 1.0e8f, 99999999.0f},
     "   1.50000000      -2.25000000       1.00000005E-03   1.50000005E+10   0.00000000       123456792.      0.100000001       100000000.       100000000.    \n"},
    {{1.5, 0.1, 1.0e-5, 123.456, 1.0e20},
     "   1.5000000000000000       0.10000000000000001        1.0000000000000001E-005   123.45600000000000        1.0000000000000000E+020\n"},
    {{"abc"sv, 1.5f, "x"sv, "y"sv},
     " abc   1.50000000     xy\n"},
    {{-0.0f, 1.0e-30f, 3.4e38f, 0.09999f, 0.099999999f},
     "  -0.00000000       1.00000000E-30   3.39999995E+38   9.99900028E-02  0.100000001    \n"},
    {{float(kInf), float(-kInf), float(kNaN), 1, double(kInf)},
     "         Infinity        -Infinity              NaN           1                  Infinity\n"},
    {{2147483647, -2147483647},
     "  2147483647 -2147483647\n"},
};

// The comparison is on the exact text, blanks and line ends included, because column positions are
// the point of a fixed format.
TEST(FormatTest, WritesWhatTheReferenceCompilerWrites) {
  for (const FormatCase& c : kFormatCases) {
    SCOPED_TRACE(c.format);
    const Format format(c.format);
    // Rows without items pass a count of zero and still give a line: (a) yields just the line end,
    // while (67('?')) writes all its literals, since no descriptor in it waits for an item.
    EXPECT_EQ(format.render(c.items.data(), c.items.size()), c.expected);
  }
}

TEST(FormatTest, FreeFormatFollowsTheListDirectedLayout) {
  // The loop runs over indexes because a free-format row has no format string that could identify
  // it in a failure message.
  for (std::size_t k = 0; k < std::size(kFreeCases); ++k) {
    SCOPED_TRACE(k);
    const FreeCase& c = kFreeCases[k];
    EXPECT_EQ(render_free(c.items.data(), c.items.size()), c.expected);
  }
}

TEST(FormatTest, WriteSendsTheRenderedLinesToTheStream) {
  // Being constexpr, the format is parsed by the compiler, and a malformed string here would stop
  // the build instead of throwing.
  static constexpr Format kLine("(a,i3,a,f5.2)");
  // A std::string variable goes in next to plain literals, so both ways of passing text to write()
  // are exercised.
  const std::string name = "N = ";
  std::ostringstream out;
  // Traced by field: the text "N = ", then 12 in three columns, then " x = ", then 1.25 in five
  // columns, which together give "N =  12 x =  1.25".
  write(out, kLine, name, 12, " x = ", 1.25f);
  write_free(out, "done", 3);
  // Without arguments the call still writes a line end, which is the empty last line in the
  // expected text.
  write_free(out);
  EXPECT_EQ(out.str(), "N =  12 x =  1.25\n done           3\n\n");
}

TEST(FormatTest, MalformedFormatsAreRejected) {
  // Deriving the length from kMaxDescriptors keeps this format above the limit when the constant
  // changes.
  const std::string too_many = "(" + std::string(2 * Format::kMaxDescriptors, 'a') + ")";
  // The braced list must have a single element type, here const char*, which is why too_many goes
  // in through c_str(). The string has to outlive the loop for that pointer to stay valid.
  for (const std::string text : {"", "a,i3", "(a,i3", "(i,a)", "(f5)", "(f5.)", "(e.3)", "(q)", "(3'x')", "(p,e9.3)",
                                 "(0a)", "(a0)", "('open)", "(2a,((((((((a))))))))", "(i1001)", "(f9.201)",
                                 "(1000(999x))", "(1000(1000(a)))", "(10(10(10(10(10(10('x')))))))", too_many.c_str()}) {
    SCOPED_TRACE(text);
    // The braces matter: Format(text) standing alone as a statement would declare a variable
    // called text instead of building a Format from the string.
    EXPECT_THROW(Format{text}, std::invalid_argument);
  }
  // Repeated groups up to the limit of one pass are a format like any other.
  EXPECT_NO_THROW(Format{"(1000(998x))"});
  // Nested repeat counts multiply: this asks for 10*10*10*10*8 = 80000 copies of the literal and
  // is accepted, while six nested tens in the list above ask for a million and are refused.
  EXPECT_NO_THROW(Format{"(10(10(10(10(8('x'))))))"});
}

// The check made when the program is built agrees with rendering: items
// that render match, and items that make rendering throw do not.
TEST(FormatTest, ItemsMustMatchTheirDescriptors) {
  // matches() looks at kinds alone, so the values are dropped here and the order of the items is
  // kept.
  const auto kinds_of = [](const std::vector<FormatItem>& items) {
    std::vector<ItemKind> kinds;
    for (const FormatItem& item : items) kinds.push_back(item_kind(item));
    return kinds;
  };
  for (const FormatCase& c : kFormatCases) {
    SCOPED_TRACE(c.format);
    // The vector of kinds is a temporary that lives until the end of this full expression, so its
    // data() must not be stored for later use.
    EXPECT_TRUE(Format(c.format).matches(kinds_of(c.items).data(), c.items.size()));
  }
  struct Mismatch {
    const char* format;
    std::vector<FormatItem> items;
    std::size_t index;  // of the first item that does not match; the count when items are left over
  };
  // The index counts items from zero over all lines. In (a,i3,2(1x,f5.2)) the items "n", 1 and
  // 2.0f fit and the integer 3 meets the second f5.2, which gives 3. In the row with reversion,
  // "b" and 2.0 belong to the second pass, and 2.0 meets i3, again at 3.
  const Mismatch mismatches[] = {
      {"(i3)", {1.5f}, 0},
      {"(f5.1)", {3}, 0},
      {"(a)", {3}, 0},
      {"(e9.2)", {"x"sv}, 0},
      {"(a,i3,2(1x,f5.2))", {"n"sv, 1, 2.0f, 3}, 3},
      {"(a,i3)", {"a"sv, 1, "b"sv, 2.0}, 3},  // after format reversion
      // Reverting to a part that takes no item would never end.
      {"('x')", {1}, 1},
      {"(i2,2('x'))", {1, 2}, 2},
  };
  for (const Mismatch& m : mismatches) {
    SCOPED_TRACE(m.format);
    const Format format(m.format);
    // Rendering and matching get the same items, so a change to one that is not made to the other
    // fails here.
    EXPECT_THROW(format.render(m.items.data(), m.items.size()), std::invalid_argument);
    // Several rows expect 0, the starting value, so it is the rows expecting 1, 2 or 3 that show
    // matches() writes the index.
    std::size_t index = 0;
    EXPECT_FALSE(format.matches(kinds_of(m.items).data(), m.items.size(), &index));
    // For left-over items the index is the number of items, not the place of the first one left:
    // (i2,2('x')) with two integers uses up item 0 and reports 2.
    EXPECT_EQ(index, m.index);
  }
}

// Formats of the program are parsed and their writes checked when it is
// built: what the compiler accepts here is what rendering accepts.
TEST(FormatTest, FormatsAreCheckedWhenTheProgramIsBuilt) {
  using enum ItemKind;
  // Inside a literal, a doubled quote of the enclosing sort stands for one: 'it''s' gives it's and
  // "q""d" gives q"d.
  static constexpr Format kQuoted("('it''s',a,\"q\"\"d\",i2)");
  static constexpr Format kParted("('ab' 'cd', A)");  // blanks between the two quotes of a quote
  static constexpr Format kRow("(i3,20(2x,f10.4))");
  constexpr ItemKind kTextInt[] = {kText, kInt};
  static_assert(kQuoted.matches(kTextInt, 2));
  static_assert(kQuoted.matches(kTextInt, 1));  // fewer items end the line early
  // Starting one element further on makes the integer the first item, where the descriptor a wants
  // a text.
  static_assert(!kQuoted.matches(kTextInt + 1, 1));
  // The arguments describe a long write without listing it: the leading kinds, then one kind
  // repeated so many times. After the integer, 20 reals fill the first line, and the others return
  // to the group 20(2x,f10.4), which takes reals only.
  static_assert(matches_rows(kRow, {kInt}, kReal, 1000));
  // The text comes second, where the format has reached f10.4, so the row fails before its three
  // reals count.
  static_assert(!matches_rows(kRow, {kInt, kText}, kReal, 3));
  // One text fits; a second would revert to the group that takes none.
  static_assert(matches_rows(Format("(a,2('|'))"), {}, kText, 1));
  static_assert(!matches_rows(Format("(a,2('|'))"), {}, kText, 2));

  EXPECT_EQ(render(kQuoted, "!", 5), "it's!q\"d 5\n");
  // The blanks between the two quotes are dropped and the quotes then read as a doubled one, so
  // the result is ab'cd and not abcd. The capital A works like a small one.
  EXPECT_EQ(render(kParted, "!"), "ab'cd!\n");
  // A format parsed in a constant expression has to render like one built from the same string
  // inside an ordinary expression.
  EXPECT_EQ(kQuoted.render({"!"sv, 5}), Format("('it''s',a,\"q\"\"d\",i2)").render({"!"sv, 5}));
}

}  // namespace
}  // namespace korvendal
