#include "format/record.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace kv {
namespace {

VALUE I(int X) { return VALUE{'I', X, 0.0f, {}}; }
VALUE R(float X) { return VALUE{'R', 0, X, {}}; }
VALUE A(std::string_view X) { return VALUE{'A', 0, 0.0f, X}; }

// The lines of one record; a line written without its line end is marked with a
// trailing "<$>".
std::vector<std::string> Format(std::string_view LAYOUT, const std::vector<VALUE>& V) {
  static LINES out;
  FMTREC(LAYOUT, V.data(), static_cast<int>(V.size()), out);
  std::vector<std::string> lines;
  for (int i = 0; i < out.N; ++i) {
    std::string s(out.T[i], static_cast<std::size_t>(out.LEN[i]));
    if (out.NOEND[i]) s += "<$>";
    lines.push_back(s);
  }
  return lines;
}

// One field alone: the layout is "(" FIELD ")".
std::string Field(const std::string& FIELD, VALUE V) {
  const std::string layout = "(" + FIELD + ")";
  std::vector<std::string> l = Format(layout, {V});
  EXPECT_EQ(l.size(), 1u) << layout;
  return l.empty() ? std::string() : l[0];
}

struct FIELDCASE {
  const char* FIELD;
  VALUE V;
  const char* EXPECT;
};

TEST(FieldTest, NumbersAndTextsAreWrittenAsTheFieldRulesSay) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const FIELDCASE cases[] = {
      // Integers: right-aligned, a minus sign counts, asterisks when too wide.
      {"I3", I(999), "999"},
      {"I3", I(1000), "***"},
      {"I3", I(-99), "-99"},
      {"I3", I(-100), "***"},
      {"I3", I(0), "  0"},
      {"I11", I(-2147483647 - 1), "-2147483648"},
      {"I10", I(-2147483647 - 1), "**********"},
      // Fixed point: rounding of the exact stored value, ties to even.
      {"F7.3", R(0.0625f), "  0.062"},
      {"F7.3", R(0.1875f), "  0.188"},
      {"F7.1", R(22.25f), "   22.2"},
      {"F7.1", R(22.75f), "   22.8"},
      {"F7.3", R(0.0005f), "  0.001"},   // 0.0005f is just above 0.0005
      {"F7.1", R(360.0f), "  360.0"},
      {"F6.1", R(-180.0f), "-180.0"},
      {"F7.3", R(999.9996f), "*******"},
      {"F7.3", R(999.9994f), "999.999"},
      {"F7.3", R(12345.0f), "*******"},
      {"F7.1", R(-123456.0f), "*******"},
      // No minus sign when every printed digit is zero.
      {"F7.3", R(-0.0004f), "  0.000"},
      {"F7.3", R(-0.0f), "  0.000"},
      {"F12.7", R(-4.0e-8f), "   0.0000000"},
      {"F12.7", R(-6.0e-8f), "  -0.0000001"},
      // The "0" before the point, dropped only when exactly one column is missing.
      {"F7.3", R(0.5f), "  0.500"},
      {"F7.3", R(-0.25f), " -0.250"},
      {"F4.3", R(0.5f), ".500"},
      {"F5.3", R(-0.5f), "-.500"},
      {"F4.3", R(-0.5f), "****"},
      {"F3.3", R(0.5f), "***"},
      {"F4.3", R(-0.0f), ".000"},
      // No decimals: the point is still written.
      {"F5.0", R(1.0f), "   1."},
      {"F5.0", R(12.0f), "  12."},
      {"F5.0", R(0.5f), "   0."},
      {"F5.0", R(1.5f), "   2."},
      {"F5.0", R(-0.4f), "   0."},
      {"F2.0", R(0.4f), "0."},
      {"F4.0", R(-99.0f), "-99."},
      {"F4.0", R(-999.0f), "****"},
      {"F12.7", R(1.0f), "   1.0000000"},
      {"F45.1", R(3.4028235e38f), "    340282346638528859811704183484516925440.0"},
      // Exponent form.
      {"E10.3", R(12.34f), " 0.123E+02"},
      {"E10.3", R(-12.34f), "-0.123E+02"},
      {"E10.3", R(0.0001234f), " 0.123E-03"},
      {"E10.3", R(1.0f), " 0.100E+01"},
      {"E10.3", R(0.1f), " 0.100E+00"},
      {"E10.3", R(999.6f), " 0.100E+04"},
      {"E10.3", R(0.99951f), " 0.100E+01"},
      {"E10.3", R(0.9994f), " 0.999E+00"},
      {"E10.3", R(0.0099996f), " 0.100E-01"},
      {"E10.3", R(1.0e-30f), " 0.100E-29"},
      {"E10.3", R(0.0f), " 0.000E+00"},
      {"E10.3", R(-0.0f), " 0.000E+00"},
      {"E10.3", R(3.4028235e38f), " 0.340E+39"},
      {"E10.3", R(-1.4e-45f), "-0.140E-44"},
      {"E10.2", R(0.0625f), "  0.62E-01"},
      {"E10.2", R(0.375f), "  0.38E+00"},
      {"E12.5", R(-188.4955597f), "-0.18850E+03"},
      {"E7.1", R(5.0f), "0.5E+01"},
      {"E9.3", R(12.34f), "0.123E+02"},
      {"E9.3", R(-12.34f), "-.123E+02"},
      {"E9.3", R(-1.0f), "-.100E+01"},
      {"E9.3", R(0.0f), "0.000E+00"},
      {"E9.3", R(-0.0f), "0.000E+00"},
      {"E8.3", R(1.0f), ".100E+01"},
      {"E8.3", R(-1.0f), "********"},
      // Values that are not numbers fill the field with asterisks.
      {"F7.3", R(nan), "*******"},
      {"F7.3", R(-inf), "*******"},
      {"E10.3", R(inf), "**********"},
      {"E10.3", R(-nan), "**********"},
      // Texts: right-aligned when shorter, cut when longer, whole without a width.
      {"A6", A("ABC"), "   ABC"},
      {"A2", A("ABC"), "AB"},
      {"A3", A(""), "   "},
      {"A", A("ANTENNA(6) : "), "ANTENNA(6) : "},
      {"A", A(""), ""},
  };
  for (const FIELDCASE& c : cases) {
    SCOPED_TRACE(c.FIELD);
    EXPECT_EQ(Field(c.FIELD, c.V), c.EXPECT) << "value " << c.V.I << " / " << c.V.R;
  }
}

struct RECORDCASE {
  const char* LAYOUT;
  std::vector<VALUE> V;
  std::vector<std::string> EXPECT;
};

TEST(RecordTest, LayoutsProduceTheirLines) {
  const std::string eq80(80, '=');
  const std::string design = "A DESIGN TEXT WITH BLANKS AT ITS END            ";
  ASSERT_EQ(design.size(), 48u);
  const RECORDCASE cases[] = {
      // Literals, doubled quotes, repeated characters, blanks.
      {"(1X,\"+  EMAX    +\",E10.3,\" +\")", {R(12.34f)}, {" +  EMAX    + 0.123E+02 +"}},
      {"(1X,\"OUTPUT DATA FILE = \"\"E3DOUT\"\"\")", {}, {" OUTPUT DATA FILE = \"E3DOUT\""}},
      {"(\"\"\"\")", {}, {"\""}},
      {"(1X,80\"=\")", {}, {" " + eq80}},
      {"(1X,25\"*\",\"W.R.O.N.G\",3\"ab\")", {}, {" *************************W.R.O.N.Gababab"}},
      {"(3X,\"AM = \",E10.3,3X,\"DMIN = \",E10.3)",
       {R(1.0e-4f), R(0.0f)},
       {"   AM =  0.100E-03   DMIN =  0.000E+00"}},
      {"(2X,\"[Z]\")", {}, {"  [Z]"}},
      // Repeat counts on fields and groups.
      {"(1X,I3,6(1X,F7.3))",
       {I(2), R(0.0f), R(-0.5f), R(1.25f), R(0.0f), R(0.0f), R(1.0f)},
       {"   2   0.000  -0.500   1.250   0.000   0.000   1.000"}},
      {"(1X,I3,2(1X,F7.1))", {I(7), R(45.0f), R(30.0f)}, {"   7    45.0    30.0"}},
      {"(3I2,2A2)", {I(1), I(2), I(3), A("x"), A("yz")}, {" 1 2 3 xyz"}},
      {"(2(\"<\",2(I1,\",\"),\">\"))",
       {I(1), I(2), I(3), I(4)},
       {"<1,2,><3,4,>"}},
      // Consumption stops at the first value field without a value, after the
      // literals before it; blank columns just before the stop are not written.
      {"(1X,I3,6(1X,F7.3))", {I(5)}, {"   5"}},
      {"(1X,I3)", {}, {""}},
      {"(1X,10(\"I\",F5.0,\"/\",F5.0))",
       {R(1.0f), R(1.0f), R(1.0f), R(2.0f)},
       {" I   1./   1.I   1./   2.I"}},
      {"(1X,10(\"I\",1X,E9.3,1X))",
       {R(73.1f), R(-29.6f)},
       {" I 0.731E+02 I -.296E+02 I"}},
      {"(1X,30A4)",
       {A("+---"), A("----"), A("----")},
       {" +-----------"}},
      {"(\"a\",/,\"b\",I1,/,\"c\",I1)", {I(1)}, {"a", "b1", "c"}},
      // Line breaks.
      {"(/,1X,80\"=\")", {}, {"", " " + eq80}},
      {"(/,/,\"  [I]\")", {}, {"", "", "  [I]"}},
      {"(1X,/)", {}, {" ", ""}},
      {"(1X,\"+---+\",/)", {}, {" +---+", ""}},
      {"(/,\" O U T\",/,/)", {}, {"", " O U T", "", ""}},
      {"()", {}, {""}},
      {"(2X)", {}, {"  "}},
      // '$': the next line ended goes without its line end; the blanks at the end of
      // the text stay inside the line.
      {"(1X,A13,$,A6,/)", {A("ANTENNA(6) : "), A("DIPOL1")}, {" ANTENNA(6) : DIPOL1<$>", ""}},
      {"(1X,A13,$,A48,/)", {A("DESIGN(48) : "), A(design)}, {" DESIGN(48) : " + design + "<$>", ""}},
      {"($,\"a\",/,\"b\",/,\"c\")", {}, {"a<$>", "b", "c"}},
  };
  for (const RECORDCASE& c : cases) {
    SCOPED_TRACE(c.LAYOUT);
    EXPECT_EQ(Format(c.LAYOUT, c.V), c.EXPECT);
  }
}

TEST(RecordTest, FullMatrixBlockHasNoClosingSeparator) {
  std::vector<VALUE> v;
  std::string expect = " ";
  for (int j = 1; j <= 10; ++j) {
    v.push_back(R(3.0f));
    v.push_back(R(static_cast<float>(j)));
    char cell[16];
    std::snprintf(cell, sizeof cell, "I   3./%4d.", j);
    expect += cell;
  }
  EXPECT_EQ(Format("(1X,10(\"I\",F5.0,\"/\",F5.0))", v), std::vector<std::string>{expect});
}

TEST(RecordTest, ComplexValuesFillTwoRealFields) {
  DEST d{DEST::FILEDEST, nullptr, false};
  char* buf = nullptr;
  std::size_t size = 0;
  d.FP = open_memstream(&buf, &size);
  ASSERT_NE(d.FP, nullptr);
  WRITE(d, "(1X,\"+  ZINP    +\",E10.3,\" +\",E10.3,\" +\")", CX(73.1f, 42.5f));
  WRITE(d, "(1X,\"+ \",I3,\"    +\",F7.3,1X,A)", 4, 0.5f, "end");
  std::fclose(d.FP);
  EXPECT_EQ(std::string(buf, size),
            " +  ZINP    + 0.731E+02 + 0.425E+02 +\r\n"
            " +   4    +  0.500 end\r\n");
  std::free(buf);
}

TEST(RecordTest, CachedLayoutIsNotReusedForNewTextAtTheSameAddress) {
  char layout[16];
  std::strcpy(layout, "(I3)");
  EXPECT_EQ(Format(layout, {I(7)}), std::vector<std::string>{"  7"});
  std::strcpy(layout, "(I4)");
  EXPECT_EQ(Format(layout, {I(7)}), std::vector<std::string>{"   7"});
}

TEST(RecordTest, ManyDistinctLayoutsOutgrowTheCacheSafely) {
  // More layouts than the cache holds: it is emptied and refilled; results stay right.
  std::vector<std::string> layouts;
  for (int i = 1; i <= 3000; ++i) {
    char l[32];
    std::snprintf(l, sizeof l, "(%dX,\"%d\")", i % 200 + 1, i);
    layouts.push_back(l);
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 1; i <= 3000; ++i) {
      const std::vector<std::string> l = Format(layouts[static_cast<std::size_t>(i - 1)], {});
      ASSERT_EQ(l.size(), 1u);
      ASSERT_EQ(l[0], std::string(static_cast<std::size_t>(i % 200 + 1), ' ') + std::to_string(i));
    }
  }
}

TEST(RecordDeathTest, MalformedLayoutsAbortWithAMessage) {
  const char* bad[] = {
      "1X,I3",        // no parentheses
      "(1X,I3",       // unclosed
      "(1X,I3))",     // text after the end
      "(1X I3)",      // no separator
      "(1X,)",        // missing item
      "(I)",          // no width
      "(F7)",         // no decimals
      "(F7.)",        // no decimal count
      "(E9.0)",       // no mantissa digit
      "(X)",          // no blank count
      "(0X)",         // zero count
      "(3/)",         // count on a slash
      "(2$)",         // count on a dollar
      "(\"abc)",      // unterminated literal
      "(\"\")",       // empty literal
      "(Q3)",         // unknown item
      "(i3)",         // lower case
      "(I300)",       // wider than a line
      "(300\"=\")",   // literal longer than a line
      "(3(100X))",    // line longer than LINEMAX
      "(9(\"a\",/))",  // more lines than LINESMAX
      "(A,A)",        // two unbounded texts on one line
      "(1(1(1(1(1(1(1(1(1X)))))))))",   // nested too deeply
  };
  for (const char* l : bad) {
    SCOPED_TRACE(l);
    EXPECT_DEATH(Format(l, {}), "malformed record layout");
  }
}

TEST(RecordDeathTest, ValuesThatDoNotMatchTheirFieldsAbort) {
  EXPECT_DEATH(Format("(I3)", {R(1.0f)}), "not an integer");
  EXPECT_DEATH(Format("(F7.3)", {I(1)}), "not a real");
  EXPECT_DEATH(Format("(A3)", {I(1)}), "not a text");
  EXPECT_DEATH(Format("(I3)", {I(1), I(2)}), "more values than value fields");
}

TEST(RecordTest, TextWithoutWidthIsCutToTheRoomOfItsLine) {
  const std::string longtext(400, 'x');
  const std::vector<std::string> l = Format("(1X,A,\"<>\")", {A(longtext)});
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0], " " + std::string(LINEMAX - 3, 'x') + "<>");
}

// F and E fields against the C library's formatting, which also rounds the exact value
// with ties to even, on random floats of many magnitudes.
TEST(FieldTest, FixedAndExponentFieldsAgreeWithSnprintf) {
  std::mt19937 gen(20240611u);
  std::uniform_int_distribution<int> sign(0, 1);
  std::uniform_real_distribution<float> mant(1.0f, 2.0f);
  std::uniform_int_distribution<int> exp2(-40, 40);
  std::uniform_int_distribution<int> wideexp2(-149, 127);
  std::uniform_int_distribution<int> numerator(1, 1 << 16);
  std::uniform_int_distribution<int> shift(1, 12);
  std::uniform_int_distribution<int> decimals(0, 12);
  std::uniform_int_distribution<int> digits(1, 9);
  int comparedf = 0, comparede = 0;
  for (int n = 0; n < 20000; ++n) {
    float x = std::ldexp(mant(gen), n % 4 == 3 ? wideexp2(gen) : exp2(gen));
    if (n % 5 == 0) {
      // Values near a decimal grid, where carries happen.
      x = static_cast<float>(std::round(static_cast<double>(x) * 1000.0) / 1000.0);
    } else if (n % 7 == 0) {
      // Short binary fractions, where exact ties happen.
      x = std::ldexp(static_cast<float>(numerator(gen)), -shift(gen));
    }
    if (sign(gen) != 0) x = -x;
    const int d = decimals(gen);
    const int w = d + 2 + n % 16;
    char field[16];
    std::snprintf(field, sizeof field, "F%d.%d", w, d);
    char ref[128];
    std::snprintf(ref, sizeof ref, "%.*f", d, static_cast<double>(x));
    std::string expect = ref;
    if (d == 0) expect += '.';
    // Compared where the C library's text must be the field's: digits not all zero
    // (no "-0.000") and room for the whole text, right-aligned.
    const bool allzero = expect.find_first_of("123456789") == std::string::npos;
    if (!allzero && static_cast<int>(expect.size()) <= w) {
      ++comparedf;
      expect.insert(0, static_cast<std::size_t>(w) - expect.size(), ' ');
      EXPECT_EQ(Field(field, R(x)), expect) << field << " of " << x;
    }

    if (x == 0.0f) continue;   // zero has its own rule
    const int m = n % 50 == 1 ? 20 : digits(gen);
    const int we = m + 7;
    std::snprintf(field, sizeof field, "E%d.%d", we, m);
    std::snprintf(ref, sizeof ref, "%.*e", m - 1, static_cast<double>(x));
    // ref is [-]d[.ddd]e±XX: the mantissa 0.dddd has the exponent XX + 1.
    std::string s = ref;
    const bool neg = s[0] == '-';
    if (neg) s.erase(0, 1);
    const std::size_t epos = s.find('e');
    std::string digs = s.substr(0, epos);
    if (digs.size() > 1) digs.erase(1, 1);
    const int e10 = std::atoi(s.c_str() + epos + 1) + 1;
    char tail[16];
    std::snprintf(tail, sizeof tail, "E%c%02d", e10 < 0 ? '-' : '+', e10 < 0 ? -e10 : e10);
    std::string eexpect = std::string(neg ? "-" : " ") + "0." + digs + tail;
    ASSERT_EQ(static_cast<int>(eexpect.size()), we);
    ++comparede;
    EXPECT_EQ(Field(field, R(x)), eexpect) << field << " of " << x;
  }
  EXPECT_GT(comparedf, 8000);
  EXPECT_GT(comparede, 18000);
}

// Output of one or more records to a destination of kind K, as a string.
struct CAPTURE {
  char* BUF = nullptr;
  std::size_t SIZE = 0;
  DEST D{};
  explicit CAPTURE(enum DEST::KIND K) { D = DEST{K, open_memstream(&BUF, &SIZE), false}; }
  std::string Text() {
    std::fflush(D.FP);
    return std::string(BUF, SIZE);
  }
  ~CAPTURE() {
    std::fclose(D.FP);
    std::free(BUF);
  }
};

TEST(DestinationTest, FilesKeepTheFirstColumnAndEndLinesWithCrLf) {
  CAPTURE f(DEST::FILEDEST);
  WRITE(f.D, "(1X,\"+  EMAX    +\",E10.3,\" +\")", 12.34f);
  WRITE(f.D, "(/,1X,3\"=\")");
  WRITE(f.D, "(1X,/)");
  WRITE(f.D, "(F12.7,1X,F12.7,1X,F12.7,\",\")", 0.0f, -0.0f, 1.0f);
  WRITE(f.D, "(\"0zero\")");
  EXPECT_EQ(f.Text(),
            " +  EMAX    + 0.123E+02 +\r\n"
            "\r\n ===\r\n"
            " \r\n\r\n"
            "   0.0000000    0.0000000    1.0000000,\r\n"
            "0zero\r\n");
  EXPECT_FALSE(f.D.FAILED);
}

TEST(DestinationTest, LabelLineIsOneLineInFilesAndWindows) {
  CAPTURE f(DEST::FILEDEST), w(DEST::WINDOW);
  for (DEST* d : {&f.D, &w.D}) {
    WRITE(*d, "(1X,A13,$,A6,/)", "ANTENNA(6) : ", "DIP   ");
    WRITE(*d, "(1X,\"next\")");
  }
  EXPECT_EQ(f.Text(), " ANTENNA(6) : DIP   \r\n next\r\n");
  EXPECT_EQ(w.Text(), "ANTENNA(6) : DIP   \nnext\n");
}

TEST(DestinationTest, WindowsTakeTheFirstCharacterAsLineControl) {
  CAPTURE w(DEST::WINDOW);
  WRITE(w.D, "(1X,\"+  EMAX    +\",E10.3,\" +\")", 12.34f);   // blank: a new line
  WRITE(w.D, "(\"0after an empty line\")");                  // '0': an empty line first
  WRITE(w.D, "(/,1X,3\"=\")");                               // an empty line
  WRITE(w.D, "(1X,/)");                                      // a blank alone, then empty
  WRITE(w.D, "(\"+other control\")");                        // like a blank
  WRITE(w.D, "(\"0\")");
  EXPECT_EQ(w.Text(),
            "+  EMAX    + 0.123E+02 +\n"
            "\nafter an empty line\n"
            "\n===\n"
            "\n\n"
            "other control\n"
            "\n\n");
}

TEST(DestinationTest, LinesWithoutLineEndStayOpen) {
  LINES l{};
  l.N = 2;
  std::memcpy(l.T[0], "0ab", 3);
  l.LEN[0] = 3;
  l.NOEND[0] = true;
  std::memcpy(l.T[1], " cd", 3);
  l.LEN[1] = 3;
  l.NOEND[1] = true;
  CAPTURE f(DEST::FILEDEST), w(DEST::WINDOW);
  PUTREC(f.D, l);
  PUTREC(w.D, l);
  EXPECT_EQ(f.Text(), "0ab cd");
  EXPECT_EQ(w.Text(), "\nabcd");
}

TEST(DestinationTest, FreeFormatTextIsABlankAndTheText) {
  CAPTURE f(DEST::FILEDEST), w(DEST::WINDOW);
  PUTTEXT(f.D, "WRONG SEQUENCE OF DIPOLES");
  PUTTEXT(w.D, "WRONG SEQUENCE OF DIPOLES");
  PUTTEXT(w.D, "");
  EXPECT_EQ(f.Text(), " WRONG SEQUENCE OF DIPOLES\r\n");
  EXPECT_EQ(w.Text(), "WRONG SEQUENCE OF DIPOLES\n\n");
}

TEST(DestinationTest, NullStreamDiscardsAndAFailedWriteIsRecorded) {
  DEST none{DEST::FILEDEST, nullptr, false};
  WRITE(none, "(1X,I3)", 5);
  PUTTEXT(none, "text");
  EXPECT_FALSE(none.FAILED);

  std::FILE* ro = std::fopen("/dev/null", "r");
  ASSERT_NE(ro, nullptr);
  for (enum DEST::KIND k : {DEST::FILEDEST, DEST::WINDOW}) {
    DEST d{k, ro, false};
    WRITE(d, "(1X,I3)", 5);
    EXPECT_TRUE(d.FAILED);
    EXPECT_EQ(d.ERRNO, EBADF);   // the reason of the failed write is kept
    DEST t{k, ro, false};
    PUTTEXT(t, "text");
    EXPECT_TRUE(t.FAILED);
  }
  std::fclose(ro);
}

}  // namespace
}  // namespace kv
