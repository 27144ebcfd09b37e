// End-to-end runs of the built program in a scratch directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "driver/runfixture.h"

namespace {

using kvtest::READ;
using kvtest::RESULT;
using kvtest::SCRATCH;
using kvtest::WRITEFILE;
using kvtest::YAGI2;
namespace fs = std::filesystem;

std::string CRLF(const std::string& S) {
  std::string R;
  for (char C : S) {
    if (C == '\n') R += '\r';
    R += C;
  }
  return R;
}

const std::string EQ(80, '=');
const std::string RULE30 = "+--------+---------+---------+";
const std::string RULE80 =
    "+--------+---------+---------+---------+---------+---------+---------+---------+";

// Sections 1 and 2 of the report for YAGI2, written out from the record layouts.
std::string YAGI2HEAD_KVOUT() {
  return " " + EQ + "\n" +
         " KORVELIN v.1.0.8\n" +
         " " + EQ + "\n" +
         " ANTENNA(6) : YAGI2 \n" +
         " DESIGN(48) : two parallel dipoles along z, spacing 0.25 WL   \n" +
         " " + EQ + "\n" +
         " NOD WL/2 DIPOLES : N = 1,...,NOD. ACTIVE N = 1 WITH V = 1.0 VOLT MAX.\n" +
         " " + EQ + "\n" +
         "\n" +
         " I N P U T    D A T A   F I L E : \"KVINP\"\n" +
         "\n" +
         " " + RULE30 + "\n" +
         " +  NOD (MAX 60)    +      2  +\n" +
         " " + RULE80 + "\n" +
         " +   N    +  RKX(N) +  RKY(N) +  RKZ(N) +  LUX(N) +  LUY(N) +  LUZ(N) +  LU(N)  +\n" +
         " " + RULE80 + "\n" +
         " +   1    +  0.000  +  0.000  +  0.000  +  0.000  +  0.000  +  1.000  +  1.000  +\n" +
         " +   2    +  0.000  +  0.250  +  0.000  +  0.000  +  0.000  +  1.000  +  1.000  +\n" +
         " " + RULE80 + "\n" +
         " +  E RADIATION PATTERN EVALUATION AT ISOLATED DIRECTIONS (MAX 10)    +      2  +\n" +
         " " + RULE80 + "\n" +
         " +   K    +    TH   +    PH   +\n" +
         " " + RULE30 + "\n" +
         " +   1    +   90.0  +   90.0  +\n" +
         " +   2    +   90.0  +  270.0  +\n" +
         " " + RULE30 + "\n" +
         "\n" +
         "\n" +
         " " + EQ + "\n";
}

// The console shows the same sections without the line-control column, in its own order.
std::string YAGI2HEAD_CONSOLE() {
  return EQ + "\n" +
         "KORVELIN v.1.0.8\n" +
         EQ + "\n" +
         "ANTENNA(6) : YAGI2 \n" +
         "DESIGN(48) : two parallel dipoles along z, spacing 0.25 WL   \n" +
         EQ + "\n" +
         "KORVELIN v.1.0.8\n" +
         std::string(80, '-') + "\n" +
         "NOD WL/2 DIPOLES : N = 1,...,NOD. ACTIVE N = 1 WITH V = 1.0 VOLT MAX.\n" +
         EQ + "\n" +
         "\n" +
         "I N P U T    D A T A   F I L E : \"KVINP\"\n" +
         "\n" +
         RULE30 + "\n" +
         "+  NOD (MAX 60)    +      2  +\n" +
         RULE80 + "\n" +
         "+   N    +  RKX(N) +  RKY(N) +  RKZ(N) +  LUX(N) +  LUY(N) +  LUZ(N) +  LU(N)  +\n" +
         RULE80 + "\n" +
         "+   1    +  0.000  +  0.000  +  0.000  +  0.000  +  0.000  +  1.000  +  1.000  +\n" +
         "+   2    +  0.000  +  0.250  +  0.000  +  0.000  +  0.000  +  1.000  +  1.000  +\n" +
         RULE80 + "\n" +
         "+  E RADIATION PATTERN EVALUATION AT ISOLATED DIRECTIONS (MAX 10)    +      2  +\n" +
         RULE80 + "\n" +
         "+   K    +    TH   +    PH   +\n" +
         RULE30 + "\n" +
         "+   1    +   90.0  +   90.0  +\n" +
         "+   2    +   90.0  +  270.0  +\n" +
         RULE30 + "\n" +
         "\n" +
         "\n" +
         EQ + "\n";
}

const std::string YAGI2ECHO =
    "YAGI2 \n"
    "two parallel dipoles along z, spacing 0.25 WL   \n"
    "  2\n"
    "  1   0.000   0.000   0.000   0.000   0.000   1.000\n"
    "  2   0.000   0.250   0.000   0.000   0.000   1.000\n"
    "  2\n"
    "  1    90.0    90.0\n"
    "  2    90.0   270.0\n";

bool STARTSWITH(const std::string& S, const std::string& P) { return S.compare(0, P.size(), P) == 0; }

TEST(RunTest, InputSectionsEchoAndExitStatusOfACompleteRun) {
  SCRATCH S;
  WRITEFILE(S.DIR / "KVINP", YAGI2);
  const RESULT R = S.RUN();
  EXPECT_EQ(R.STATUS, 0) << R.ERR;
  EXPECT_EQ(R.ERR, YAGI2ECHO);
  const std::string KVOUT = READ(S.DIR / "KVOUT");
  EXPECT_TRUE(STARTSWITH(KVOUT, CRLF(YAGI2HEAD_KVOUT()))) << KVOUT.substr(0, 3000);
  EXPECT_TRUE(STARTSWITH(R.OUT, YAGI2HEAD_CONSOLE())) << R.OUT.substr(0, 3000);
  // The report ends with its closing line.
  const std::string CLOSE = CRLF("\n " + EQ + "\n");
  ASSERT_GT(KVOUT.size(), CLOSE.size());
  EXPECT_EQ(KVOUT.substr(KVOUT.size() - CLOSE.size()), CLOSE);
  EXPECT_TRUE(fs::exists(S.DIR / "E3DOUT"));
  EXPECT_TRUE(fs::exists(S.DIR / "E2DOUT"));
}

TEST(RunTest, ACrLfFileGivesTheSameRun) {
  SCRATCH A, B;
  WRITEFILE(A.DIR / "KVINP", YAGI2);
  WRITEFILE(B.DIR / "KVINP", CRLF(YAGI2));
  const RESULT RA = A.RUN(), RB = B.RUN();
  EXPECT_EQ(RA.STATUS, 0);
  EXPECT_EQ(RB.STATUS, 0);
  EXPECT_EQ(RA.OUT, RB.OUT);
  EXPECT_EQ(RA.ERR, RB.ERR);
  for (const char* F : {"KVOUT", "E3DOUT", "E2DOUT"}) EXPECT_EQ(READ(A.DIR / F), READ(B.DIR / F)) << F;
}

TEST(RunTest, AReaderFailureLeavesEveryOutputFileAsItWas) {
  struct CASE {
    std::string INPUT;
    std::string LAST;   // last line of standard error
  };
  const CASE CASES[] = {
      {"BAD\nbad number\n2\n1 0 0 0.x 0 0 1\n", "KVINP:4: expected RKZ of dipole 1 (a real number), found \"0.x\""},
      {"SEQ\nwrong numbering\n2\n1 0 0 0 0 0 1\n3 0 1 0 0 0 1\n", ""},
      {"EOF\nends early\n2\n1 0 0 0 0 0 1\n2 0 1\n", ""},
  };
  for (const CASE& C : CASES) {
    SCRATCH S;
    WRITEFILE(S.DIR / "KVINP", C.INPUT);
    for (const char* F : {"KVOUT", "E3DOUT", "E2DOUT"}) WRITEFILE(S.DIR / F, std::string("old ") + F);
    const RESULT R = S.RUN();
    EXPECT_NE(R.STATUS, 0) << C.INPUT;
    for (const char* F : {"KVOUT", "E3DOUT", "E2DOUT"}) {
      EXPECT_EQ(READ(S.DIR / F), std::string("old ") + F) << C.INPUT;
    }
    if (!C.LAST.empty()) {
      EXPECT_NE(R.ERR.find(C.LAST + "\n"), std::string::npos) << R.ERR;
    }
    // Nothing but the files the test made is left in the directory.
    int N = 0;
    for (auto& E : fs::directory_iterator(S.DIR)) { (void)E; ++N; }
    EXPECT_EQ(N, 4) << C.INPUT;
  }
}

TEST(RunTest, AMissingDescriptionIsCreatedEmptyAndReported) {
  SCRATCH S;
  const RESULT R = S.RUN();
  EXPECT_NE(R.STATUS, 0);
  EXPECT_TRUE(fs::exists(S.DIR / "KVINP"));
  EXPECT_EQ(fs::file_size(S.DIR / "KVINP"), 0u);
  EXPECT_EQ(R.ERR.rfind("korvelin: there was no KVINP in /", 0), 0u) << R.ERR;
  EXPECT_FALSE(fs::exists(S.DIR / "KVOUT"));
}

// Models the solver step refuses: the report holds sections 1 and 2, the failure lines and
// the closing line; no pattern file is written.
TEST(RunTest, SolverStepFailures) {
  struct CASE {
    const char* INPUT;
    const char* CONSOLELINE;   // the solver's own console line, if any
  };
  const CASE CASES[] = {
      {"NONE\nno dipoles\n0\n0\n", nullptr},
      {"ZERO\nzero orientation\n1\n1 0 0 0 0 0 0\n0\n",
       "  AM =  0.100E-03   DMAX =  0.000E+00   DMIN =  0.000E+00\n"},
      {"LONG\ntoo long\n1\n1 0 0 0 0 0 2\n0\n",
       "  AM =  0.100E-03   DMAX =  0.500E+00   DMIN =  0.500E+00\n"},
  };
  const std::string STARS = std::string(25, '*') + "W.R.O.N.G   C.O.N.D.I.T.I.O.N.S" + std::string(25, '*');
  for (const CASE& C : CASES) {
    SCRATCH S;
    WRITEFILE(S.DIR / "KVINP", C.INPUT);
    const RESULT R = S.RUN();
    EXPECT_NE(R.STATUS, 0) << C.INPUT;
    const std::string TAIL = " " + STARS + "\n AFTER SGANT FORMAT 1012\n " + STARS + "\n\n " + EQ + "\n";
    const std::string KVOUT = READ(S.DIR / "KVOUT");
    ASSERT_GE(KVOUT.size(), CRLF(TAIL).size());
    EXPECT_EQ(KVOUT.substr(KVOUT.size() - CRLF(TAIL).size()), CRLF(TAIL)) << C.INPUT;
    std::string CONTAIL = STARS + "\nAFTER SGANT FORMAT 1012\n" + STARS + "\n\n" + EQ + "\n";
    if (C.CONSOLELINE != nullptr) CONTAIL = C.CONSOLELINE + CONTAIL;
    ASSERT_GE(R.OUT.size(), CONTAIL.size());
    EXPECT_EQ(R.OUT.substr(R.OUT.size() - CONTAIL.size()), CONTAIL) << C.INPUT;
    EXPECT_FALSE(fs::exists(S.DIR / "E3DOUT"));
    EXPECT_FALSE(fs::exists(S.DIR / "E2DOUT"));
  }
}

}  // namespace
