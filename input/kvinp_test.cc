/*
 * Drives KVREAD with texts built in memory and compares what it leaves behind: the outcome, the
 * tables, the console and the echo. READ is the usual way in. It clears the tables, points both
 * destinations at memory streams, runs the reader and returns a RESULT, which DUMP and MSG turn
 * into strings that can be compared. The CASES table is run twice, once for values and messages
 * and once with other line ends, so a new row is covered by both tests. The remaining tests check
 * number conversion, the echo layout, where reading stops, and behaviour on damaged input.
 */
#include "input/kvinp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace kv {
namespace {

// Everything one call of the reader leaves behind.
struct RESULT {
  READSTAT ST;
  DIPOLES DIP;
  DIRECTIONS DIR;
  std::string CON;   // console as shown (line control removed)
  std::string ECHO;  // echo window as shown
};

// Reads a stream written through open_memstream back into a string.
struct CAPTURE {
  // open_memstream keeps the addresses of BUF and SIZE, so a CAPTURE must not be copied or moved
  // while its stream is open. Both are declared before FP because members are initialised in order
  // of declaration.
  char* BUF = nullptr;
  std::size_t SIZE = 0;
  std::FILE* FP = open_memstream(&BUF, &SIZE);
  // Call it exactly once. BUF and SIZE are only brought up to date by a flush or a close, so the
  // fclose must come before the copy. The buffer comes from malloc and belongs to the caller,
  // hence the free after it.
  std::string TAKE() {
    std::fclose(FP);
    std::string S(BUF, SIZE);
    std::free(BUF);
    return S;
  }
};

// Trailing blanks of a shown line are invisible; whether they are written is the
// formatter's affair, so they are dropped before comparing.
std::string SHOWN(const std::string& S) {
  std::string OUT;
  std::size_t B = 0;
  while (B < S.size()) {
    std::size_t E = S.find('\n', B);
    if (E == std::string::npos) E = S.size();
    // F moves back over blanks only, and no further than the start of the line, so an all-blank
    // line becomes an empty one. For example "  2  \n" gives "  2\n", with the leading blanks that
    // belong to the layout kept.
    std::size_t F = E;
    while (F > B && S[F - 1] == ' ') --F;
    OUT.append(S, B, F - B);
    // A last line without a line end stays without one, so a missing final line end still shows up
    // in a comparison.
    if (E < S.size()) OUT += '\n';
    B = E + 1;
  }
  return OUT;
}

// START presets the dipole table before the read, for checking that empty values leave an item
// alone. The returned strings are copies, so they outlive the two streams.
RESULT READ(const std::string& TEXT, const DIPOLES* START = nullptr) {
  // The empty braces zero the status and both tables. KVREAD leaves clearing to its caller, and
  // items left empty in the text show whatever was there before.
  RESULT R{};
  if (START) R.DIP = *START;
  CAPTURE C, E;
  DEST CON{DEST::WINDOW, C.FP, false};
  DEST ECHO{DEST::WINDOW, E.FP, false};
  // The length is passed along with the pointer, so a NUL byte within the text is data to the
  // reader and does not end it.
  KVREAD(TEXT.data(), TEXT.size(), R.DIP, R.DIR, CON, ECHO, R.ST);
  R.CON = SHOWN(C.TAKE());
  R.ECHO = SHOWN(E.TAKE());
  return R;
}

// Built from MSGLEN and not up to the terminating NUL, so a wrong length makes the comparison
// fail.
std::string MSG(const READSTAT& ST) {
  return std::string(ST.MSG, static_cast<std::size_t>(ST.MSGLEN));
}

// The values read, compactly: name|design|NOD;dipoles;NDIR;directions.
std::string DUMP(const RESULT& R) {
  // Large enough for the longest dipole entry: 12 characters for ";-2147483648" and six times 16
  // for a blank and a value such as -1.40129846e-45, 108 in all plus the NUL.
  char B[128];
  // Takes exactly 6 and 48 characters, so no terminator is needed in the table and the blank
  // padding is compared too.
  std::string S = std::string(R.DIP.ANTENNA, 6) + "|" + std::string(R.DIP.DESIGN, 48) + "|";
  std::snprintf(B, sizeof B, "%d", R.DIP.NOD);
  S += B;
  // NOD can be larger than the table after a refused count such as 61, and failed reads are dumped
  // as well, so the loop is capped at the capacity. A negative NOD gives no entries.
  for (int N = 1; N <= std::min(R.DIP.NOD, MAXDIP); ++N) {
    // Nine significant digits tell any two different single-precision values apart, so equal dumps
    // mean equal numbers. The sign of a zero is shown too, as "-0".
    std::snprintf(B, sizeof B, ";%d %.9g %.9g %.9g %.9g %.9g %.9g", R.DIP.NSEQ(N), R.DIP.RKX(N),
                  R.DIP.RKY(N), R.DIP.RKZ(N), R.DIP.LUX(N), R.DIP.LUY(N), R.DIP.LUZ(N));
    S += B;
  }
  std::snprintf(B, sizeof B, "|%d", R.DIR.NDIR);
  S += B;
  for (int K = 1; K <= std::min(R.DIR.NDIR, MAXDIR); ++K) {
    std::snprintf(B, sizeof B, ";%.9g %.9g", R.DIR.TH(K), R.DIR.PH(K));
    S += B;
  }
  return S;
}

// S must not be longer than W: the subtraction is unsigned and would wrap to a huge count.
std::string PAD(const std::string& S, std::size_t W) { return S + std::string(W - S.size(), ' '); }

// These strings are built from one another, and within one source file they are initialised from
// top to bottom. Keep them, and CASES after them, in this order.
const std::string NAME = "YAGI2 |" + PAD("two parallel dipoles along z, spacing 0.25 WL", 48) + "|";
const std::string HEAD = "YAGI2\ntwo parallel dipoles along z, spacing 0.25 WL\n";
const std::string YAGI2 = HEAD +
                          "2\n"
                          "1  0.0 0.0  0.0   0.0 0.0 1.0\n"
                          "2  0.0 0.25 0.0   0.0 0.0 1.0\n"
                          "2\n"
                          "1  90.0  90.0\n"
                          "2  90.0 270.0\n";
const std::string YAGI2VALUES = NAME + "2;1 0 0 0 0 0 1;2 0 0.25 0 0 0 1|2;90 90;90 270";

struct CASE {
  const char* WHAT;
  std::string TEXT;
  enum READSTAT::CODE CODE;
  std::string EXPECT;  // DUMP of the values when OK, else the message
};

const CASE CASES[] = {
    {"the two-dipole example", YAGI2, READSTAT::OK, YAGI2VALUES},
    {"a dipole group split over lines with blank lines between",
     HEAD + "2\n1 0.0 0.0\n\n  \t\n0.0 0.0 0.0 1.0\n2 0.0\n0.25\n0.0 0.0 0.0\n1.0\n2\n1 90 90\n"
            "2\n90\n270\n",
     READSTAT::OK, YAGI2VALUES},
    {"commas with and without blanks, tabs",
     HEAD + "2\n1,0.0,0.0 , 0.0,\t0.0 ,0.0,1.0\n2\t0.0,0.25,0.0,\n0.0,0.0,1.0\n2\n1,90,90\n2 ,90, "
            "270\n",
     READSTAT::OK, YAGI2VALUES},
    {"empty values keep what the item held", HEAD + "2\n1,,,,,,1.0\n2,  ,0.25\t,,,,1\n,\n",
     READSTAT::OK, NAME + "2;1 0 0 0 0 0 1;2 0 0.25 0 0 0 1|0"},
    {"a line end before a comma is one separator, after a comma it is not",
     HEAD + "1\n1 0.5\n,0.25, 0.125,\n,2 3\n0\n", READSTAT::OK,
     NAME + "1;1 0.5 0.25 0.125 0 2 3|0"},
    {"repeats of values and of empty values",
     HEAD + "2\n1 3*0.0 2*0, 1\n2 0 0.25 0 2* 1\n2*2\n1 2*90\n2 90 270\n", READSTAT::OK,
     YAGI2VALUES},
    {"a repeat count far above the group hands out only what the group needs",
     HEAD + "1\n1 2147483647*0.5\n0\n", READSTAT::OK, NAME + "1;1 0.5 0.5 0.5 0.5 0.5 0.5|0"},
    {"an integer repeated into integer and real items", HEAD + "1\n7*1\n0\n", READSTAT::OK,
     NAME + "1;1 1 1 1 1 1 1|0"},
    {"a slash ends the group at once, the rest of its line unread",
     HEAD + "2\n1 0 0 0 / 5 6 7\n2 0 0.25/\n/ 3\n", READSTAT::OK,
     NAME + "2;1 0 0 0 0 0 0;2 0 0.25 0 0 0 0|0"},
    {"remarks after the last value of a group",
     HEAD +
         "2   two dipoles\n1 0 0 0 0 0 1 the fed one, 7 8\n2 0 0.25 0 0 0 1,9/\n2 angles follow\n"
         "1 90 90 broadside\n2 90 270 ,, x\n",
     READSTAT::OK, YAGI2VALUES},
    {"D and E exponents in either case, signs, points",
     HEAD + "1\n+1 -.25D0 2.5d-1 1E-1 +0.5e+0 1. -1D+1\n0\n", READSTAT::OK,
     NAME + "1;1 -0.25 0.25 0.100000001 0.5 1 -10|0"},
    {"a three-character name and a design line cut after 48 columns",
     "ABC\n" + std::string(48, 'x') + "TAIL beyond column 48\n0\n0\n", READSTAT::OK,
     "ABC   |" + std::string(48, 'x') + "|0|0"},
    {"a long name line is cut after 6 columns, an empty design is all blanks",
     "ANTENNA-1\n\n0\n0\n", READSTAT::OK, "ANTENN|" + std::string(48, ' ') + "|0|0"},
    {"NDIR 0 and the file ending right after it without a line end", HEAD + "0\n0", READSTAT::OK,
     NAME + "0|0"},
    {"NDIR negative reads no directions", HEAD + "0\n-3\nnot read\n", READSTAT::OK, NAME + "0|-3"},
    {"NDIR 10 reads ten directions",
     HEAD + "0\n10\n1 1 2\n2 3 4\n3 5 6\n4 7 8\n5 9 10\n6 11 12\n7 13 14\n8 15 16\n9 17 18\n"
            "10 19 20\n",
     READSTAT::OK, NAME + "0|10;1 2;3 4;5 6;7 8;9 10;11 12;13 14;15 16;17 18;19 20"},
    {"a direction number that differs from its position is accepted", HEAD + "0\n1\n7 45.0 30.0\n",
     READSTAT::OK, NAME + "0|1;45 30"},
    {"NOD 0 and below reads no dipoles", HEAD + "-2147483648\n0\n", READSTAT::OK,
     NAME + "-2147483648|0"},
    {"underflow to zero, the smallest and largest singles",
     HEAD + "1\n1 1E-50 -1D-60 1.4E-45 3.4028235E38 -3.40282356E38 1e-400000000000\n0\n",
     READSTAT::OK, NAME + "1;1 0 -0 1.40129846e-45 3.40282347e+38 -3.40282347e+38 0|0"},

    {"NDIR 11", HEAD + "0\n11\n", READSTAT::MANYDIR,
     "KVINP:4: NDIR = 11 directions, at most 10 can be evaluated"},
    {"dipoles numbered 1, 2, 4",
     HEAD + "3\n1 0 0 0 0 0 1\n2 0 0.5 0 0 0 1\n4 0 1 0 0 0 1\n1\n1 0 0\n", READSTAT::WRONGSEQ,
     "KVINP:6: dipole 3 is numbered 4; dipoles must be numbered 1, 2, 3, ... in order"},
    {"a dipole ended by a slash before its number", HEAD + "1\n/\n0\n", READSTAT::WRONGSEQ,
     "KVINP:4: dipole 1 is numbered 0; dipoles must be numbered 1, 2, 3, ... in order"},
    {"NOD 61", HEAD + "61\n1 0 0 0 0 0 1\n", READSTAT::MANYDIP,
     "KVINP:3: NOD = 61 dipoles, at most 60 can be analysed"},

    {"an empty file", "", READSTAT::ENDFILE,
     "KVINP:1: expected ANTENNA (the antenna name, line 1), found the end of the file"},
    {"only a name line without its line end", "YAGI2", READSTAT::ENDFILE,
     "KVINP:2: expected DESIGN (the design text, line 2), found the end of the file"},
    {"nothing after the design line", HEAD + "\n \n", READSTAT::ENDFILE,
     "KVINP:5: expected NOD (the number of dipoles, an integer), found the end of the file"},
    {"the file ends inside a dipole group", HEAD + "2\n1 0 0 0 0 0 1\n2 0.0 0.25 0.0\n",
     READSTAT::ENDFILE,
     "KVINP:6: expected LUX of dipole 2 (a real number), found the end of the file"},
    {"the file ends inside a group after a comma", HEAD + "2\n1 0 0 0 0 0 1\n2 0.0 0.25 0.0,",
     READSTAT::ENDFILE,
     "KVINP:6: expected LUX of dipole 2 (a real number), found the end of the file"},
    {"the file ends before the NDIR group", HEAD + "0\n", READSTAT::ENDFILE,
     "KVINP:4: expected NDIR (the number of directions, an integer), found the end of the file"},
    {"the file ends inside a direction", HEAD + "0\n2\n1 90 90\n2 90", READSTAT::ENDFILE,
     "KVINP:7: expected PH of direction 2 (a real number), found the end of the file"},

    {"two points", HEAD + "2\n1 0 0 0 0 0 1\n2 0.0 0.25 0..3 0 0 1\n", READSTAT::BADVALUE,
     "KVINP:5: expected RKZ of dipole 2 (a real number), found \"0..3\""},
    {"a real where an integer is expected", HEAD + "2.5\n", READSTAT::BADVALUE,
     "KVINP:3: expected NOD (the number of dipoles, an integer), found \"2.5\""},
    {"an exponent where an integer is expected", HEAD + "0\n1E1\n", READSTAT::BADVALUE,
     "KVINP:4: expected NDIR (the number of directions, an integer), found \"1E1\""},
    {"a dipole number that is not an integer", HEAD + "1\n1.0 0 0 0 0 0 1\n", READSTAT::BADVALUE,
     "KVINP:4: expected NSEQ of dipole 1 (the dipole number, an integer), found \"1.0\""},
    {"a direction number that is not an integer", HEAD + "0\n1\nx 0 0\n", READSTAT::BADVALUE,
     "KVINP:5: expected the number of direction 1 (an integer), found \"x\""},
    {"a word for an angle", HEAD + "0\n1\n1 NaN 0\n", READSTAT::BADVALUE,
     "KVINP:5: expected TH of direction 1 (a real number), found \"NaN\""},
    {"an integer outside 32 bits", HEAD + "2147483648\n", READSTAT::BADVALUE,
     "KVINP:3: expected NOD (the number of dipoles, an integer), found \"2147483648\" (out of "
     "range of a 32-bit integer)"},
    {"a negative integer far outside 32 bits", HEAD + "0\n-99999999999999999999999\n",
     READSTAT::BADVALUE,
     "KVINP:4: expected NDIR (the number of directions, an integer), found "
     "\"-99999999999999999999999\" (out of range of a 32-bit integer)"},
    {"a real rounding above the single range", HEAD + "1\n1 0 0 0 0 0 3.4028236E38\n",
     READSTAT::BADVALUE,
     "KVINP:4: expected LUZ of dipole 1 (a real number), found \"3.4028236E38\" (out of range of a "
     "single-precision real)"},
    {"a huge exponent", HEAD + "1\n1 -1D99999999999999999999\n", READSTAT::BADVALUE,
     "KVINP:4: expected RKX of dipole 1 (a real number), found \"-1D99999999999999999999\" (out "
     "of range of a single-precision real)"},
    {"a repeat count of zero", HEAD + "1\n1 0*0.5\n", READSTAT::BADVALUE,
     "KVINP:4: expected RKX of dipole 1 (a real number), found \"0*0.5\" (a repeat count must "
     "be at least 1)"},
    {"a repeat of a real into the integer item", HEAD + "1\n2*0.5\n", READSTAT::BADVALUE,
     "KVINP:4: expected NSEQ of dipole 1 (the dipole number, an integer), found \"2*0.5\""},
    {"a signed repeat count", HEAD + "1\n1 -2*0.5\n", READSTAT::BADVALUE,
     "KVINP:4: expected RKX of dipole 1 (a real number), found \"-2*0.5\""},
    {"a long bad value is cut, control bytes shown in hex",
     HEAD + "0\n1\n1 " + std::string(39, '7') + "\x01" + "99999 0\n", READSTAT::BADVALUE,
     "KVINP:5: expected TH of direction 1 (a real number), found \"" + std::string(39, '7') +
         "\\x01...\""},
    {"a NUL byte inside a value", HEAD + "1\n1 0" + std::string(1, '\0') + "5\n",
     READSTAT::BADVALUE, "KVINP:4: expected RKX of dipole 1 (a real number), found \"0\\x005\""},
};

TEST(KvreadTest, ReadsTheTableOfFiles) {
  for (const CASE& C : CASES) {
    // Names the row in a failure report, since the checks below are the same source lines for the
    // whole table.
    SCOPED_TRACE(C.WHAT);
    const RESULT R = READ(C.TEXT);
    EXPECT_EQ(R.ST.CODE, C.CODE);
    if (C.CODE == READSTAT::OK) {
      // The message is printed along with a mismatch because an unexpected failure of the read
      // would otherwise show only as wrong values.
      EXPECT_EQ(DUMP(R), C.EXPECT) << MSG(R.ST);
      EXPECT_EQ(R.ST.LINE, 0);
      EXPECT_EQ(R.ST.MSGLEN, 0);
    } else {
      EXPECT_EQ(MSG(R.ST), C.EXPECT);
      // rfind with position 0 can match only at the start, so this tests for a prefix: the line
      // number in the text must agree with ST.LINE.
      EXPECT_EQ(MSG(R.ST).rfind("KVINP:" + std::to_string(R.ST.LINE) + ":", 0), 0u);
      // Holds only if the message is terminated right at MSGLEN and has no NUL inside. The row
      // with a NUL byte in a value depends on this, as that byte must appear as \x00.
      EXPECT_EQ(std::strlen(R.ST.MSG), static_cast<std::size_t>(R.ST.MSGLEN));
    }
  }
}

// BY may be longer than one character, so the result is built anew instead of being changed in
// place.
std::string REPLACE(const std::string& S, const std::string& BY) {
  std::string OUT;
  for (const char C : S) {
    if (C == '\n') {
      OUT += BY;
    } else {
      OUT += C;
    }
  }
  return OUT;
}

// A file with CR LF or lone CR line ends, or without its last line end, reads exactly
// like the LF one: values, messages, lines and echo.
TEST(KvreadTest, LineEndsDoNotChangeWhatIsRead) {
  for (const CASE& C : CASES) {
    SCOPED_TRACE(C.WHAT);
    // The line-feed reading is the reference, so this test needs no expected values of its own.
    // The failing rows count as well: what the tables hold after a failure must also be the same.
    const RESULT LF = READ(C.TEXT);
    std::string VARIANTS[3] = {REPLACE(C.TEXT, "\r\n"), REPLACE(C.TEXT, "\r"), C.TEXT};
    // Removes one line end at most. The test for an empty text comes first because back() on an
    // empty string is undefined. A row that has no final line end is simply read again unchanged.
    if (!VARIANTS[2].empty() && VARIANTS[2].back() == '\n') VARIANTS[2].pop_back();
    for (const std::string& V : VARIANTS) {
      const RESULT R = READ(V);
      EXPECT_EQ(R.ST.CODE, LF.ST.CODE);
      EXPECT_EQ(R.ST.LINE, LF.ST.LINE);
      EXPECT_EQ(MSG(R.ST), MSG(LF.ST));
      EXPECT_EQ(DUMP(R), DUMP(LF));
      EXPECT_EQ(R.ECHO, LF.ECHO);
      EXPECT_EQ(R.CON, LF.CON);
    }
  }
}

// Text that is not a number of the kind expected, as a real (RKX) and as an integer
// (NOD); each is quoted in the message as it stands.
TEST(KvreadTest, RejectsMalformedNumbers) {
  // Several of these, such as "inf", "nan" and "0x10", are accepted by the C library's strtof, so
  // passing a value straight to it would fail here.
  const char* const NOTREAL[] = {"-",         "+",   ".",     "-.",    "E5",    "1E",
                                 "1E+",       "1D-", "1.2.3", "1E5E3", "1E2.5", "inf",
                                 "-Infinity", "nan", "0x10",  "1_0",   "++1",   "\"1\""};
  for (const char* T : NOTREAL) {
    SCOPED_TRACE(T);
    const RESULT R = READ(HEAD + "1\n1 " + T + " 0 0 0 0 1\n0\n");
    EXPECT_EQ(R.ST.CODE, READSTAT::BADVALUE);
    EXPECT_EQ(
        MSG(R.ST),
        std::string("KVINP:4: expected RKX of dipole 1 (a real number), found \"") + T + "\"");
  }
  // The form decides, not the value: "1." and "1E0" equal one but are still refused as integers.
  // "*1" is a repeat with no count.
  const char* const NOTINT[] = {"-", "+", "1.", ".5", "1E0", "1D0", "+-1", "5e", "one", "*1"};
  for (const char* T : NOTINT) {
    SCOPED_TRACE(T);
    const RESULT R = READ(HEAD + T + "\n");
    EXPECT_EQ(R.ST.CODE, READSTAT::BADVALUE);
    EXPECT_EQ(MSG(R.ST),
              std::string("KVINP:3: expected NOD (the number of dipoles, an integer), found \"") +
                  T + "\"");
  }
}

TEST(KvreadTest, AnEmptyValueKeepsWhatTheTableHeld) {
  DIPOLES START{};
  START.RKX(1) = 5.0f;
  START.LUZ(1) = 7.0f;
  // The two ways of leaving an item alone are used on one line. The empty value between the first
  // two commas skips RKX, which keeps 5, and the slash ends the group after LUY, so LUZ keeps 7.
  const RESULT R = READ(HEAD + "1\n1,,0.25,0,0,0/\n0\n", &START);
  EXPECT_EQ(R.ST.CODE, READSTAT::OK);
  EXPECT_EQ(R.DIP.RKX(1), 5.0f);
  EXPECT_EQ(R.DIP.RKY(1), 0.25f);
  EXPECT_EQ(R.DIP.LUZ(1), 7.0f);
}

// Decimal text is rounded correctly, also where only digits far behind the first ones
// decide between two neighbours.
TEST(KvreadTest, ConvertsDecimalTextCorrectlyRounded) {
  const std::string HALF = "1.000000059604644775390625";  // 1 + 2^-24, halfway to the next
  // Pushes the deciding digit 250 places back, so a conversion that looks at only a limited number
  // of leading digits gives a wrong result.
  const std::string FAR = std::string(250, '0');
  // 16777217 is 2^24 + 1, halfway between two singles, and goes to the even one, 16777216. A 1 far
  // behind HALF breaks its tie upwards. With 250 zeros, "0.", the zeros and "1E252" make 10^-251
  // times 10^252, which is 10. The last two rows lie on either side of half the smallest denormal,
  // about 7.00649232E-46, so one becomes zero and the other that denormal.
  struct {
    std::string TEXT;
    float V;
  } const REALS[] = {
      {"0.1", 0.1f},
      {"16777217", 16777216.0f},
      {HALF, 1.0f},  // an exact tie goes to even
      {HALF + FAR + "1", std::nextafter(1.0f, 2.0f)},
      {"0." + FAR + "1E252", 10.0f},
      {"1" + FAR + "D-250", 1.0f},
      {"1.17549435E-38", std::numeric_limits<float>::min()},
      {"7.0064923E-46", 0.0f},
      {"7.0064924E-46", std::numeric_limits<float>::denorm_min()},
  };
  for (const auto& C : REALS) {
    // Shortened because some of the texts are more than 250 characters long.
    SCOPED_TRACE(C.TEXT.substr(0, 60));
    const RESULT R = READ(HEAD + "1\n1 " + C.TEXT + " 0 0 0 0 1\n0\n");
    // A failed read leaves no value worth comparing, so this ends the test, and the rows after it
    // are not run.
    ASSERT_EQ(R.ST.CODE, READSTAT::OK) << MSG(R.ST);
    EXPECT_EQ(R.DIP.RKX(1), C.V);
  }
}

TEST(KvreadTest, EchoesEveryGroupAsRead) {
  // Fixes the layout: integers take 3 columns, dipole values 8 with three decimals, and angles 8
  // with one decimal.
  const RESULT R = READ(YAGI2);
  EXPECT_EQ(R.ECHO,
            "YAGI2\n"
            "two parallel dipoles along z, spacing 0.25 WL\n"
            "  2\n"
            "  1   0.000   0.000   0.000   0.000   0.000   1.000\n"
            "  2   0.000   0.250   0.000   0.000   0.000   1.000\n"
            "  2\n"
            "  1    90.0    90.0\n"
            "  2    90.0   270.0\n");
  EXPECT_EQ(R.CON, "");

  // The direction number is echoed as read; left empty it keeps the previous one.
  const RESULT D = READ(HEAD + "0\n2\n7 45.0 30.0\n,22.25 -180\n");
  // 22.25 is exact in binary, so printing one decimal meets a tie, which goes to the even digit
  // and gives 22.2.
  EXPECT_EQ(D.ECHO, HEAD + "  0\n  2\n  7    45.0    30.0\n  7    22.2  -180.0\n");
}

TEST(KvreadTest, WrongSequenceEndsAfterTheEchoOfThatDipole) {
  // The third dipole is echoed with its number 4 before the message appears, so the sequence check
  // has to come after the echo.
  const RESULT R = READ(HEAD + "3\n1 0 0 0 0 0 1\n2 0 0.5 0 0 0 1\n4 0 1 0 0 0 1\n1\n1 0 0\n");
  EXPECT_EQ(R.CON, "WRONG SEQUENCE OF DIPOLES\n");
  EXPECT_EQ(R.ECHO, HEAD +
                        "  3\n"
                        "  1   0.000   0.000   0.000   0.000   0.000   1.000\n"
                        "  2   0.000   0.500   0.000   0.000   0.000   1.000\n"
                        "  4   0.000   1.000   0.000   0.000   0.000   1.000\n"
                        "WRONG SEQUENCE OF DIPOLES\n");
  // The text goes on with an NDIR of 1, so a zero here shows that reading stopped at the bad
  // dipole.
  EXPECT_EQ(R.DIR.NDIR, 0);
}

TEST(KvreadTest, ManyDirectionsWriteTheFramedHeader) {
  const std::string RULE =
      "+--------+---------+---------+---------+---------+---------+---------+---------+\n";
  const std::string HEADER =
      "+   RADIATION PATTERN EVALUATION AT ISOLATED DIRECTIONS (MAX 10)     +     11  +\n";
  const RESULT R = READ(HEAD + "0\n11\n1 0 0\n");
  EXPECT_EQ(R.CON, RULE + HEADER + RULE);
  // The count itself is echoed before the frame, so the check on NDIR comes after the echo of its
  // group.
  EXPECT_EQ(R.ECHO, HEAD + "  0\n 11\n" + RULE + HEADER + RULE);
  EXPECT_EQ(R.DIR.TH(1), 0.0f);
}

// The console and echo lines interleave as console, echo, console, ...: one stream
// for both shows the order.
TEST(KvreadTest, FramedHeaderAlternatesConsoleAndEcho) {
  // Both destinations share this one stream, so it is taken once, after the read. READ cannot be
  // used here because it keeps the two apart.
  CAPTURE C;
  DEST CON{DEST::WINDOW, C.FP, false};
  DEST ECHO{DEST::WINDOW, C.FP, false};
  DIPOLES DIP{};
  DIRECTIONS DIR{};
  READSTAT ST{};
  const std::string TEXT = "X\nY\n0\n12\n";
  KVREAD(TEXT.data(), TEXT.size(), DIP, DIR, CON, ECHO, ST);
  const std::string S = SHOWN(C.TAKE());
  const std::string RULE =
      "+--------+---------+---------+---------+---------+---------+---------+---------+\n";
  const std::string HEADER =
      "+   RADIATION PATTERN EVALUATION AT ISOLATED DIRECTIONS (MAX 10)     +     12  +\n";
  // The doubled lines show that a line goes to both destinations before the next is written.
  // Writing the whole frame to one and then to the other would give rule, header, rule twice over.
  EXPECT_EQ(S, "X\nY\n  0\n 12\n" + RULE + RULE + HEADER + HEADER + RULE + RULE);
}

TEST(KvreadTest, ManyDipolesStopAfterTheNodEchoAndFillNothing) {
  std::string TEXT = HEAD + "61\n";
  // Row N carries N both as its number and as RKZ, so an entry stored in the wrong place can be
  // recognised.
  for (int N = 1; N <= 61; ++N)
    TEXT += std::to_string(N) + " 0 0 " + std::to_string(N) + " 0 0 1\n";
  const RESULT R = READ(TEXT + "0\n");
  EXPECT_EQ(R.ST.CODE, READSTAT::MANYDIP);
  EXPECT_EQ(R.ECHO, HEAD + " 61\n");
  // The first row would have set this to 1, so the zero shows that the count is checked before any
  // dipole is stored.
  EXPECT_EQ(R.DIP.NSEQ(1), 0);

  // Sixty is the capacity and reads whole.
  TEXT = HEAD + "60\n";
  for (int N = 1; N <= 60; ++N)
    TEXT += std::to_string(N) + " 0 0 " + std::to_string(N) + " 0 0 1\n";
  const RESULT F = READ(TEXT + "0\n");
  EXPECT_EQ(F.ST.CODE, READSTAT::OK) << MSG(F.ST);
  // Checks the last entry of a full table, where an index wrong by one would show.
  EXPECT_EQ(F.DIP.NSEQ(60), 60);
  EXPECT_EQ(F.DIP.RKZ(60), 60.0f);
}

TEST(KvreadTest, FailuresEchoOnlyTheGroupsReadWhole) {
  // The bad value is the fourth of dipole 2. The three before it were valid, yet no part of that
  // dipole may be echoed.
  const RESULT R = READ(HEAD + "2\n1 0 0 0 0 0 1\n2 0.0 0.25 0..3 0 0 1\n");
  EXPECT_EQ(R.ST.LINE, 5);
  EXPECT_EQ(R.ECHO, HEAD + "  2\n  1   0.000   0.000   0.000   0.000   0.000   1.000\n");
  EXPECT_EQ(R.CON, "");
  // The name line alone is complete here, but it is not echoed until the design line has been read
  // as well.
  const RESULT E = READ("YAGI2\n");
  EXPECT_EQ(E.ECHO, "");
}

// Whatever the bytes, the reader stays inside the text and the tables (the sanitizer
// build watches), and every outcome carries a message naming the file.
TEST(KvreadTest, SurvivesGarbledFiles) {
  // The seed is fixed and the output of mt19937 is laid down by the standard, so a failing text
  // comes up again on the next run. Plain remainders are used because the results of the library's
  // distributions may differ between implementations.
  std::mt19937 RNG(12345);
  // The part after YAGI2 lies beyond the last direction, so it is read as values only when an edit
  // makes the reader go on past that point.
  const std::string BASE = YAGI2 + "9 1*,2*/ 3*1e5 ,,, \r\r\n" + std::string(5000, ' ') + "1\n";
  const char ALPHABET[] = "0123456789+-.,/* \t\r\nEeDdx*\0\xff";
  for (int T = 0; T < 3000; ++T) {
    std::string S = BASE;
    const int EDITS = 1 + static_cast<int>(RNG() % 8);
    for (int K = 0; K < EDITS; ++K) {
      // P may equal the size, meaning the end of the text. Adding one also keeps the divisor above
      // zero once a cut has left the text empty.
      const std::size_t P = RNG() % (S.size() + 1);
      // Taking one off the size drops the closing NUL of the literal but keeps the NUL written
      // inside it, so NUL bytes are among the edits.
      const char C = ALPHABET[RNG() % (sizeof ALPHABET - 1)];
      switch (RNG() % 3) {
        case 0:
          // Position P can be one past the last byte, where there is nothing to overwrite.
          // Inserting and cutting are both valid there.
          if (P < S.size()) S[P] = C;
          break;
        case 1:
          S.insert(S.begin() + static_cast<std::ptrdiff_t>(P), C);
          break;
        default:
          // Keeps the first P bytes, so the file can end at any point, even before its first byte.
          S.resize(P);
          break;
      }
    }
    const RESULT R = READ(S);
    if (R.ST.CODE != READSTAT::OK) {
      ASSERT_EQ(MSG(R.ST).rfind("KVINP:", 0), 0u) << S;
      ASSERT_GT(R.ST.LINE, 0);
    }
  }
  // Random bytes, and one very long line.
  for (int T = 0; T < 300; ++T) {
    std::string S(RNG() % 400, '\0');
    for (char& C : S) C = static_cast<char>(RNG());
    // The outcome is ignored, as random bytes have no expected result. What counts is that the
    // call returns without touching memory outside its bounds.
    READ(S);
  }
  // About a million digits where NOD is expected: far outside 32 bits, and far longer than the 400
  // bytes of the message that quotes it.
  READ(HEAD + std::string(1 << 20, '9'));
  // The same length in blanks within a dipole group, followed by a repeat of empty values right at
  // the line end, after which the file is over.
  READ(HEAD + "1\n1" + std::string(1 << 20, ' ') + "2*\n");
}

}  // namespace
}  // namespace kv
