// Warnings for likely typing mistakes: which input gives which warning, and which gives none.
#include "input/kvwarn.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kv {
namespace {

// The warnings (and the note of a failed read) of one text, one string per line.
struct WARNED {
  // The read's outcome, READSTAT's CODE, as a plain int.
  int CODE;
  std::vector<std::string> LINES;
  std::string NOTE;
};

// Hands the tables, trace and status to KVWARN whatever KVREAD returned, so a failed read can be
// checked for its note as well as its warnings. Both calls must get the same text, since the trace
// describes the groups of that text.
WARNED WARN(const std::string& TEXT) {
  // Static objects keep their contents from one call to the next. DIP and DIR are therefore
  // cleared below, or a short input could still show the values of the row before it.
  static DIPOLES DIP;
  static DIRECTIONS DIR;
  static KVTRACE TR;
  static KVWARNINGS W;
  static READSTAT ST;
  DIP = DIPOLES{};
  DIR = DIRECTIONS{};
  DEST NONE{DEST::WINDOW, nullptr, false};
  KVREAD(TEXT.data(), TEXT.size(), DIP, DIR, NONE, NONE, ST, &TR);
  KVWARN(TEXT.data(), TEXT.size(), DIP, DIR, TR, ST, W);
  // NOTE, like TEXT below, is taken by its length and not up to a terminating zero.
  WARNED R{static_cast<int>(ST.CODE), {}, std::string(W.NOTE, static_cast<std::size_t>(W.NOTELEN))};
  std::istringstream IN(std::string(W.TEXT, static_cast<std::size_t>(W.LEN)));
  for (std::string L; std::getline(IN, L);) R.LINES.push_back(L);
  // Each warning ends in one newline, so the lines found must number N; a newline inside a message
  // would break this.
  EXPECT_EQ(static_cast<int>(R.LINES.size()), W.N);
  return R;
}

const std::string HEAD = "T\nhead\n";

TEST(KvwarnTest, TypingMistakesAndTheWarningTheyGive) {
  struct ROW {
    const char* WHAT;
    std::string TEXT;
    std::vector<std::string> WARNINGS;   // the start of each warning line, in order
    std::string NOTE;                    // start of the note after a failed read
  };
  const std::string YAGI3 = "3\n1 0 0 0 0 0 1\n2 0 -0.2 0 0 0 1.04\n3 0 0.15 0 0 0 0.92\n";
  const ROW ROWS[] = {
      {"a three-element array as written", HEAD + YAGI3 + "1\n1 90 90\n", {}, ""},
      {"NOD one too small, no directions: the third dipole is read as NDIR",
       HEAD + "2\n1 0 0 0 0 0 1\n2 0 -0.2 0 0 0 1.04\n3 0 0.15 0 0 0 0.92\n0\n",
       {"KVINP:6: warning: after NDIR the line goes on with a number, \"0 0.15 0 0 0 0.92\""},
       ""},
      {"NOD one too small, with directions: a direction takes its angles from the next line",
       HEAD + "2\n1 0 0 0 0 0 1\n2 0 -0.2 0 0 0 1.04\n3 0 0.15 0 0 0 0.92\n2\n1 90 90\n2 90 270\n",
       {"KVINP:6: warning: after NDIR the line goes on with a number",
        "KVINP:8: warning: after PH of direction 1 the line goes on with a number, \"90\""},
       "KVINP:7: direction 1 begins on line 7 but TH of direction 1 was taken from line 8"},
      {"NDIR one too small drops the last direction",
       HEAD + YAGI3 + "1\n1 90 90\n2 90 270\n",
       {"KVINP:9: warning: the file goes on after the last direction (NDIR = 1): \"2 90 270\" is "
        "not read"},
       ""},
      {"NDIR 0 with directions after it", HEAD + YAGI3 + "0\n1 90 90\n",
       {"KVINP:8: warning: the file goes on after NDIR = 0: \"1 90 90\""}, ""},
      {"a decimal comma", HEAD + "1\n1 0 0 0 0 0 1,04\n0\n",
       {"KVINP:4: warning: LUZ of dipole 1 was read up to the comma of \"1,04\" and the rest of "
        "the line is a remark: a decimal comma? Write 1.04"},
       ""},
      {"an extra value", HEAD + "1\n1 0 0 0 0 0 1 0.5\n0\n",
       {"KVINP:4: warning: after LUZ of dipole 1 the line goes on with a number, \"0.5\""}, ""},
      {"a value missing on line 5: the error comes later, the note points back",
       HEAD + "4\n1 0 0 0 0 0 1\n2 0 0.25 0 0 0\n3 0 0.5 0 0 0 1\n4 0 0.75 0 0 0 1\n0\n",
       {"KVINP:6: warning: after LUZ of dipole 2 the line goes on with a number"},
       "KVINP:5: dipole 2 begins on line 5 but LUZ of dipole 2 was taken from line 6: a value is "
       "probably missing on line 5"},
      {"a group over two lines on purpose", HEAD + "1\n1 0 0 0\n0 0 1\n0\n", {}, ""},
      {"a remark in words", HEAD + "1\n1 0 0 0 0 0 1 driven element, 2 m\n0\n", {}, ""},
      {"a slash ends a group, the rest of its line unread", HEAD + "1\n1 0 0 0 0 0 1 / 5\n0\n",
       {}, ""},
      {"collinear dipoles overlapping", HEAD + "2\n1 0 0 0 0 0 1\n2 0 0 0.3 0 0 1\n0\n",
       {"KVINP:5: warning: the wires of dipoles 1 and 2 overlap or touch"}, ""},
      {"parallel dipoles 3 wire radii apart",
       HEAD + "2\n1 0 0 0 0 0 1\n2 0.0003 0 0 0 0 1\n0\n",
       {"KVINP:5: warning: dipoles 1 and 2 pass 0.0003 wavelength apart, closer than 5 wire radii"},
       ""},
      {"parallel dipoles 0.001 wavelength apart", HEAD + "2\n1 0 0 0 0 0 1\n2 0.001 0 0 0 0 1\n0\n",
       {}, ""},
      {"quarter-wave dipoles: 0.5 typed as a length",
       HEAD + "2\n1 0 0 0 0 0 0.5\n2 0 0.25 0 0 0 0.5\n0\n",
       {"KVINP:4: warning: dipole 1 is 0.250 wavelength long: its orientation vector has length "
        "LU = 0.500",
        "KVINP:5: warning: dipole 2 is 0.250 wavelength long"},
       ""},
      {"a long dipole the model still takes", HEAD + "1\n1 0 0 0 0 0 1.8\n0\n",
       {"KVINP:4: warning: dipole 1 is 0.900 wavelength long"}, ""},
      {"lengths the model refuses are left to the refusal",
       HEAD + "2\n1 0 0 0 0 0 2\n2 0 1 0 0 0 0\n0\n", {}, ""},
  };
  for (const ROW& R : ROWS) {
    SCOPED_TRACE(R.WHAT);
    const WARNED W = WARN(R.TEXT);
    // Ends the test when the counts differ, because the loop below indexes both lists with the
    // same K.
    ASSERT_EQ(W.LINES.size(), R.WARNINGS.size()) << (W.LINES.empty() ? "" : W.LINES[0]);
    for (std::size_t K = 0; K < W.LINES.size(); ++K) {
      // Only the start is compared, so a row may leave out the end of a message. A warning shorter
      // than the expected text fails here, as substr then returns the whole of it.
      EXPECT_EQ(W.LINES[K].substr(0, R.WARNINGS[K].size()), R.WARNINGS[K]);
    }
    EXPECT_EQ(W.NOTE.substr(0, R.NOTE.size()), R.NOTE);
    // An empty expected note passes the comparison above whatever was given; this line catches a
    // note that should not be there.
    EXPECT_EQ(R.NOTE.empty(), W.NOTE.empty()) << W.NOTE;
  }
}

// Guards against false alarms: correct inputs must give neither a warning nor a note.
TEST(KvwarnTest, ShippedAndReferenceArraysGiveNone) {
  namespace fs = std::filesystem;
  std::vector<fs::path> FILES;
  for (const char* DIR : {"examples", "testdata/golden"}) {
    for (const auto& E : fs::directory_iterator(fs::path(KV_SOURCE_DIR) / DIR)) {
      if (fs::exists(E.path() / "KVINP")) FILES.push_back(E.path() / "KVINP");
    }
  }
  for (const char* F : {"bench/general60.KVINP", "bench/planar60.KVINP"}) {
    FILES.push_back(fs::path(KV_SOURCE_DIR) / F);
  }
  // The two bench files are added unconditionally, so without this bound the test would still pass
  // if the directories held no KVINP at all.
  ASSERT_GE(FILES.size(), 10u);
  for (const fs::path& P : FILES) {
    std::ifstream IN(P, std::ios::binary);
    std::stringstream S;
    S << IN.rdbuf();
    const WARNED W = WARN(S.str());
    EXPECT_TRUE(W.LINES.empty() && W.NOTE.empty()) << P << ": " << (W.LINES.empty() ? W.NOTE : W.LINES[0]);
  }
}

}  // namespace
}  // namespace kv
