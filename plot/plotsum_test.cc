#include "plot/plotsum.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include <cmath>
#include <string>
#include <vector>

#include "plot/plotfixture.h"

namespace {

using kvtest::PI;

// Interpolating between 1-degree samples leaves the beamwidth of smooth lobes within
// a few hundredths of a degree; E2DOUT's seven decimals move levels by far less than
// 0.001 dB.
constexpr double BWTOL = 0.05;
constexpr double DBTOL = 0.001;

double Deg(double X) { return X * PI / 180.0; }

// A cos^2 bump of height H and half width W degrees around cut angle M0, zero elsewhere.
double Bump(double M, double M0, double H, double W) {
  double X = std::remainder(M - M0, 360.0);
  return std::fabs(X) < W ? H * std::pow(std::cos(0.5 * PI * X / W), 2) : 0.0;
}

struct CUTCASE {
  const char* WHAT;
  std::function<double(double)> F;   // field along the cut angle, maximum 1
  int MMAX;
  double FBDB;                       // < 0: unbounded
  double HPBW;                       // < 0: no main lobe
  double SLLDB;                      // > 0: no side lobe
  int MSIDE;
};

std::vector<CUTCASE> CutCases() {
  // Limacon a + b cos with a front-to-back ratio of exactly 10 dB.
  const double RATIO = std::pow(10.0, 10.0 / 20.0);
  const double A = (RATIO + 1) / (RATIO - 1), B = 1.0;
  const double LIMACONBW = 2 * std::acos(((A + B) / std::sqrt(2.0) - A) / B) * 180 / PI;
  const double CARDIOIDBW = 2 * std::acos(std::sqrt(2.0) - 1) * 180 / PI;
  const double BUMPBW = 2 * (60 / PI) * std::acos(std::pow(2.0, -0.25));  // cos^2 of half width 30
  return {
      {"vertical cut of a half-wave dipole",
       [](double M) { return kvtest::DipoleField(M <= 180 ? M : 360 - M, 0); }, 90, 0.0, 78.08,
       1, 0},
      {"limacon, front at 40 degrees, 10 dB front-to-back",
       [=](double M) { return (A + B * std::cos(Deg(M - 40))) / (A + B); }, 40, 10.0, LIMACONBW,
       1, 0},
      {"cardioid, front at 200 degrees, null behind",
       [](double M) { return 0.5 * (1 + std::cos(Deg(M - 200))); }, 200, -1, CARDIOIDBW, 1, 0},
      {"main lobe through 0 degrees, side lobes of 0.1 at 120 and 0.2 at 240",
       [](double M) { return Bump(M, 0, 1, 30) + Bump(M, 120, 0.1, 20) + Bump(M, 240, 0.2, 20); },
       0, -1, BUMPBW, 20 * std::log10(0.2), 240},
      {"flat cut with rounding ripple (a dipole's horizontal plane)",
       [](double M) { return 1.0 - 1e-7 * (static_cast<int>(M) % 3); }, 0, 0.0, -1, 1, 0},
  };
}

TEST(SummariseCut, ClosedFormCutsReadFromE2DOUT) {
  for (const CUTCASE& C : CutCases()) {
    SCOPED_TRACE(C.WHAT);
    std::vector<double> CUT = kvtest::CutOf(C.F);
    // The cut under test in every slot of a complete E2DOUT, read back through the parser.
    kv::PLOTRUN RUN;
    std::string ERROR;
    ASSERT_TRUE(kv::ParseE2DOUT("E2DOUT", kvtest::E2Text({CUT, CUT, CUT}), RUN, ERROR)) << ERROR;
    kv::CUTSUM S;
    kv::SummariseCut(RUN.FLD[kv::CUTYZ], 2.0, S);
    ASSERT_TRUE(S.FIELD);
    EXPECT_EQ(S.MMAX, C.MMAX);
    EXPECT_NEAR(S.GDBI, 2.0, DBTOL);
    EXPECT_EQ(S.FBINF, C.FBDB < 0);
    if (C.FBDB >= 0) {
      EXPECT_NEAR(S.FBDB, C.FBDB, DBTOL);
    }
    EXPECT_EQ(S.LOBE, C.HPBW >= 0);
    if (C.HPBW >= 0) {
      EXPECT_NEAR(S.HPBW, C.HPBW, BWTOL);
    }
    EXPECT_EQ(S.SIDE, C.SLLDB <= 0);
    if (C.SLLDB <= 0) {
      EXPECT_NEAR(S.SLLDB, C.SLLDB, DBTOL);
      EXPECT_EQ(S.MSIDE, C.MSIDE);
    }
  }
}

TEST(SummariseCut, DipoleVerticalCutRoundsTo78Degrees) {
  kv::CUTSUM S;
  std::array<double, kv::NCUTPT> F{};
  for (int M = 0; M < kv::NCUTPT; ++M) F[M] = kvtest::DipoleField(M <= 180 ? M : 360 - M, 0);
  kv::SummariseCut(F, 0.0, S);
  EXPECT_EQ(std::lround(S.HPBW), 78);
}

TEST(SummariseCut, ZeroCutHasNoFigures) {
  std::array<double, kv::NCUTPT> F{};
  kv::CUTSUM S;
  kv::SummariseCut(F, 2.0, S);
  EXPECT_FALSE(S.FIELD);
}

// Reads a run written to disk and summarises it.
kv::RUNSUM Summarise(const kvtest::RUNFILES& FILES, const std::string& NAME, kv::PLOTRUN& RUN) {
  auto DIR = kvtest::FreshDir(NAME);
  kvtest::WriteRun(DIR, FILES);
  std::string ERROR;
  kv::RUNSUM SUM;
  EXPECT_TRUE(kv::ReadRun(DIR.string(), RUN, ERROR)) << ERROR;
  EXPECT_TRUE(kv::SummariseRun(RUN, SUM, ERROR)) << ERROR;
  std::filesystem::remove_all(DIR);
  return SUM;
}

TEST(SummariseRun, HalfWaveDipole) {
  kv::PLOTRUN RUN;
  kv::RUNSUM SUM = Summarise(kvtest::MakeRun("DIPOLE", kvtest::DipoleField), "dipole", RUN);
  EXPECT_EQ(RUN.ANTENNA, "DIPOLE");
  EXPECT_DOUBLE_EQ(RUN.D, 1.64);  // as printed, 0.164E+01
  EXPECT_NEAR(SUM.DDBI, 2.15, 0.005);
  EXPECT_EQ(RUN.THMAX, 90);
  EXPECT_NEAR(SUM.DCUTDBI, SUM.DDBI, DBTOL);
  EXPECT_TRUE(SUM.HOLDS[kv::CUTXY] && SUM.HOLDS[kv::CUTYZ] && SUM.HOLDS[kv::CUTXZ]);
  EXPECT_FALSE(SUM.CUT[kv::CUTXY].LOBE);
  EXPECT_FALSE(SUM.CUT[kv::CUTXY].SIDE);
  for (int CUT : {kv::CUTYZ, kv::CUTXZ}) {
    EXPECT_NEAR(SUM.CUT[CUT].HPBW, 78.08, BWTOL);
    EXPECT_NEAR(SUM.CUT[CUT].FBDB, 0.0, DBTOL);
    EXPECT_FALSE(SUM.CUT[CUT].SIDE);
    EXPECT_NEAR(SUM.CUT[CUT].GDBI, SUM.DDBI, 0.01);
  }
}

TEST(SummariseRun, TwoParallelDipolesOneParasitic) {
  // Spacing 0.1 wavelength along x, mutual and self impedance of the reference table.
  auto F = kvtest::TwoDipoleField(0.1, {67.333615, 7.537792}, {73.129596, 42.506850});
  kv::PLOTRUN RUN;
  kv::RUNSUM SUM = Summarise(kvtest::MakeRun("YAGI2", F), "two", RUN);
  const kv::CUTSUM& H = SUM.CUT[kv::CUTXY];
  const kv::CUTSUM& E = SUM.CUT[kv::CUTXZ];
  EXPECT_EQ(H.MMAX, 180);  // away from the parasitic dipole: it reflects
  EXPECT_NEAR(H.FBDB, 10.42, 0.01);
  EXPECT_NEAR(E.FBDB, 10.42, 0.01);
  EXPECT_NEAR(H.HPBW, 125.8, 0.1);
  EXPECT_NEAR(E.HPBW, 67.1, 0.1);
  // The back lobe is the side lobe: beyond the nulls along z in the plane through x, and
  // beyond two shallow minima near phi = +-45 degrees (-12.8 dB) in the horizontal plane.
  ASSERT_TRUE(H.SIDE && E.SIDE);
  EXPECT_NEAR(H.SLLDB, -10.42, 0.01);
  EXPECT_EQ(H.MSIDE, 0);
  EXPECT_NEAR(E.SLLDB, -10.42, 0.01);
  EXPECT_EQ(E.MSIDE, 90);
  EXPECT_TRUE(SUM.HOLDS[kv::CUTXY] && SUM.HOLDS[kv::CUTXZ]);
  EXPECT_FALSE(SUM.HOLDS[kv::CUTYZ]);
}

TEST(SummariseRun, BeamOffTheMainPlanesKeepsCutGainsInDBi) {
  // A beam towards theta = 60, phi = 45: every cut misses its peak, so the common
  // maximum of the cuts lies below D and must not be shown as D.
  auto F = [](double TH, double PH) {
    double T = Deg(TH), P = Deg(PH), T0 = Deg(60), P0 = Deg(45);
    double C = std::sin(T) * std::sin(T0) * std::cos(P - P0) + std::cos(T) * std::cos(T0);
    return std::exp(4.0 * (C - 1.0)) + 0.05;
  };
  kvtest::RUNFILES FILES = kvtest::MakeRun("PENCIL", F);
  kv::PLOTRUN RUN;
  kv::RUNSUM SUM = Summarise(FILES, "pencil", RUN);
  EXPECT_LT(SUM.DCUTDBI, SUM.DDBI - 1.0);
  EXPECT_NEAR(SUM.DCUTDBI, 10 * std::log10(FILES.DCUT), 0.01);  // D carries 3 digits
  EXPECT_EQ(RUN.THMAX, 60);
  EXPECT_EQ(RUN.PHMAX, 45);
}

TEST(SummariseRun, FallsBackOnTheReportWhereTheCutsAreDarkOnTheGrid) {
  // Narrow peaks between the 5-degree points: the report's EMAX and EXYZ-MAX tie the cuts to D.
  kv::PLOTRUN RUN;
  RUN.D = 10;
  RUN.EMAX = 2.0;
  RUN.EXYZMAX = 1.0;
  for (auto& CUT : RUN.FLD) {
    for (int M = 0; M < kv::NCUTPT; ++M) CUT[M] = (M % 5 == 2) ? 1.0 : 0.001;
  }
  kv::RUNSUM SUM;
  std::string ERROR;
  ASSERT_TRUE(kv::SummariseRun(RUN, SUM, ERROR)) << ERROR;
  EXPECT_NEAR(SUM.DCUTDBI, 10.0 + 20 * std::log10(0.5), 1e-9);
}

TEST(SummariseRun, FilesOfTwoRunsAreRefused) {
  auto A = kvtest::MakeRun("DIPOLE", kvtest::DipoleField);
  auto B = kvtest::MakeRun("YAGI2", kvtest::TwoDipoleField(0.1, {67.3, 7.5}, {73.1, 42.5}));
  A.E2DOUT = B.E2DOUT;
  kv::PLOTRUN RUN;
  std::string ERROR;
  ASSERT_TRUE(kv::ParseKVOUT("KVOUT", A.KVOUT, RUN, ERROR)) << ERROR;
  ASSERT_TRUE(kv::ParseE3DOUT("E3DOUT", A.E3DOUT, RUN, ERROR)) << ERROR;
  ASSERT_TRUE(kv::ParseE2DOUT("E2DOUT", A.E2DOUT, RUN, ERROR)) << ERROR;
  kv::RUNSUM SUM;
  EXPECT_FALSE(kv::SummariseRun(RUN, SUM, ERROR));
  EXPECT_NE(ERROR.find("E3DOUT:"), std::string::npos) << ERROR;
  EXPECT_NE(ERROR.find("not from the same run"), std::string::npos) << ERROR;
}

// Replaces line N (1-based) of a CR LF text; an empty REPLACEMENT with DROP removes it.
std::string WithLine(const std::string& TEXT, int N, const std::string& REPLACEMENT,
                     bool DROP = false) {
  std::string OUT;
  std::size_t POS = 0;
  for (int K = 1; POS < TEXT.size(); ++K) {
    std::size_t END = TEXT.find('\n', POS) + 1;
    if (K != N) {
      OUT += TEXT.substr(POS, END - POS);
    } else if (!DROP) {
      OUT += REPLACEMENT + "\r\n";
    }
    POS = END;
  }
  return OUT;
}

std::string FirstLines(const std::string& TEXT, int N) {
  std::size_t POS = 0;
  for (int K = 0; K < N; ++K) POS = TEXT.find('\n', POS) + 1;
  return TEXT.substr(0, POS);
}

TEST(ParseFiles, BadFilesNameTheFileAndLine) {
  const kvtest::RUNFILES GOOD = kvtest::MakeRun("DIPOLE", kvtest::DipoleField);
  const std::string FAILEDRUN = FirstLines(GOOD.KVOUT, 6);  // a report that ends early
  struct BAD {
    char FILE;  // K, 3 or 2
    std::string TEXT;
    std::string MESSAGE;
  };
  const BAD CASES[] = {
      {'2', "", "E2DOUT:1: file ends after 0 of 1083 records"},
      {'2', FirstLines(GOOD.E2DOUT, 841), "E2DOUT:842: file ends after 841 of 1083 records"},
      {'2', GOOD.E2DOUT + "    1.0000000\r\n", "E2DOUT:1084: more than 1083 records"},
      {'2', WithLine(GOOD.E2DOUT, 17, " ************"),
       "E2DOUT:17: expected one field strength, found ' ************'"},
      {'2', WithLine(GOOD.E2DOUT, 5, "   0.5000000 0.2"),
       "E2DOUT:5: expected one field strength, found '   0.5000000 0.2'"},
      {'2', WithLine(GOOD.E2DOUT, 9, "  -0.5000000"), "E2DOUT:9: negative field strength '-0.5000000'"},
      {'3', FirstLines(GOOD.E3DOUT, 2700), "E3DOUT:2701: file ends after 2700 of 2701 records"},
      {'3', WithLine(GOOD.E3DOUT, 3, "   0.0000000    0.0000000    1.0000000"),
       "E3DOUT:3: expected three coordinates and a comma, found '   0.0000000    0.0000000    1.0000000'"},
      {'3', WithLine(GOOD.E3DOUT, 4, "   0.0000000    1.0000000,"),
       "E3DOUT:4: expected three coordinates and a comma"},
      {'K', FAILEDRUN,
       "KVOUT:7: file ends without the line ' +  EMAX    +' (3D field maximum EMAX): the run did "
       "not finish"},
      {'K', WithLine(GOOD.KVOUT, 23, " +   D      +********** +"),
       "KVOUT:23: directivity D is not a number: ' +   D      +********** +'"},
      {'K', WithLine(GOOD.KVOUT, 23, " +   D      + 0.000E+00 +"),
       "KVOUT:23: directivity D is not positive: ' +   D      + 0.000E+00 +'"},
      {'K', WithLine(GOOD.KVOUT, 19, " +  ZINP    + 0.731E+02 +"),
       "KVOUT:19: input impedance ZINP is not two numbers: ' +  ZINP    + 0.731E+02 +'"},
      {'K', WithLine(GOOD.KVOUT, 4, "", true),
       "KVOUT:27: file ends without the antenna name line ' ANTENNA(6) : '"},
      // Impossible values and files cut short.
      {'2', WithLine(GOOD.E2DOUT, 9, "   5.0000000"),
       "E2DOUT:9: field strength 5 above 1: the cuts are normalized to their common maximum"},
      {'2', WithLine(GOOD.E2DOUT, 10, " 1E300"), "E2DOUT:10: field strength 1e+300 above 1"},
      {'2', kvtest::E2Text({std::vector<double>(kv::NCUTPT, 0.0), std::vector<double>(kv::NCUTPT, 0.0),
                            std::vector<double>(kv::NCUTPT, 0.0)}),
       "E2DOUT: the largest field strength is 0, not 1: the cuts are not normalized"},
      {'2', GOOD.E2DOUT.substr(0, GOOD.E2DOUT.size() - 7),
       "E2DOUT:1083: the last record has no line end: the file was cut short"},
      {'3', GOOD.E3DOUT.substr(0, GOOD.E3DOUT.size() - 2),
       "E3DOUT:2701: the last record has no line end: the file was cut short"},
      {'3', WithLine(GOOD.E3DOUT, 2, "   3.0000000    0.0000000    0.0000000,"),
       "E3DOUT:2: point at distance 3 from the origin, above 1"},
      {'K', FirstLines(GOOD.KVOUT, 26),
       "KVOUT:26: file ends without its closing line of '=' signs: the run did not finish"},
      {'K', WithLine(GOOD.KVOUT, 23, " +   D      + 0.4E-319 +"),
       "KVOUT:23: directivity D = 3.99995547e-320 lies below 1, the mean gain of every lossless "
       "antenna"},
      {'K', WithLine(GOOD.KVOUT, 11, " +  THMAX   + 0.1E+301 +"),
       "KVOUT:11: direction THMAX of the 3D maximum = 1e+300 is not an angle of the 5-degree grid"},
      {'K', WithLine(GOOD.KVOUT, 17, " +  PHMAX   + 0.5E+00 +"),
       "KVOUT:17: direction PHMAX of the cut maximum = 0.5 is not an angle of the 1-degree cuts"},
  };
  for (const BAD& C : CASES) {
    SCOPED_TRACE(C.MESSAGE);
    kv::PLOTRUN RUN;
    std::string ERROR;
    bool OK = C.FILE == 'K'   ? kv::ParseKVOUT("KVOUT", C.TEXT, RUN, ERROR)
              : C.FILE == '3' ? kv::ParseE3DOUT("E3DOUT", C.TEXT, RUN, ERROR)
                              : kv::ParseE2DOUT("E2DOUT", C.TEXT, RUN, ERROR);
    EXPECT_FALSE(OK);
    EXPECT_EQ(ERROR.substr(0, C.MESSAGE.size()), C.MESSAGE);
  }
}

TEST(ParseFiles, AcceptsPlainLineEndsAndKeepsTheNameAsWritten) {
  kvtest::RUNFILES R = kvtest::MakeRun("A'b <", kvtest::DipoleField);
  for (std::string* T : {&R.KVOUT, &R.E3DOUT, &R.E2DOUT}) {
    std::string LF;
    for (char CH : *T) {
      if (CH != '\r') LF += CH;
    }
    *T = LF;
  }
  kv::PLOTRUN RUN;
  std::string ERROR;
  EXPECT_TRUE(kv::ParseKVOUT("KVOUT", R.KVOUT, RUN, ERROR)) << ERROR;
  EXPECT_TRUE(kv::ParseE3DOUT("E3DOUT", R.E3DOUT, RUN, ERROR)) << ERROR;
  EXPECT_TRUE(kv::ParseE2DOUT("E2DOUT", R.E2DOUT, RUN, ERROR)) << ERROR;
  EXPECT_EQ(RUN.ANTENNA, "A'b <");
  EXPECT_DOUBLE_EQ(RUN.D, 1.64);
  EXPECT_DOUBLE_EQ(RUN.EXYZMAX, RUN.EMAX);
}

TEST(ReadRun, MissingFileIsNamed) {
  auto DIR = kvtest::FreshDir("missing");
  kvtest::RUNFILES R = kvtest::MakeRun("DIPOLE", kvtest::DipoleField);
  kvtest::WriteText(DIR / "KVOUT", R.KVOUT);
  kvtest::WriteText(DIR / "E3DOUT", R.E3DOUT);
  kv::PLOTRUN RUN;
  std::string ERROR;
  EXPECT_FALSE(kv::ReadRun(DIR.string(), RUN, ERROR));
  EXPECT_EQ(ERROR, (DIR / "E2DOUT").string() + ": cannot open: No such file or directory");
  std::filesystem::remove_all(DIR);
}

TEST(SummaryText, AlignedTableOfTheDipole) {
  kv::PLOTRUN RUN;
  kv::RUNSUM SUM = Summarise(kvtest::MakeRun("DIPOLE", kvtest::DipoleField), "text", RUN);
  std::string T = kv::SummaryText(RUN, SUM);
  for (const char* LINE : {
           "  antenna                     DIPOLE\n",
           "  directivity D               1.64 = 2.15 dBi (lossless)\n",
           "  maximum of the pattern      theta = 90, phi = 0 (5-degree grid)\n",
           "  common maximum of the cuts  2.15 dBi, held by: horizontal plane, plane through y, "
           "plane through x\n",
           "  maximum, dBi                              2.15              2.15              2.15\n",
           "  direction (theta, phi)                 (90, 0)          (90, 90)           (90, 0)\n",
           "  front-to-back, dB                         0.00              0.00              0.00\n",
           "  half-power beamwidth, deg         no main lobe              78.1              78.1\n",
           "  largest side lobe, dB                     none              none              none\n"}) {
    EXPECT_NE(T.find(LINE), std::string::npos) << LINE << "in\n" << T;
  }
  // Every row of the cut table is as wide as its header.
  std::size_t TABLE = T.find("horizontal plane  ");
  ASSERT_NE(TABLE, std::string::npos);
  std::size_t START = T.rfind('\n', TABLE) + 1;
  std::size_t WIDTH = T.find('\n', START) - START;
  for (std::size_t POS = START; POS < T.size(); POS = T.find('\n', POS) + 1) {
    EXPECT_EQ(T.find('\n', POS) - POS, WIDTH) << T.substr(POS, T.find('\n', POS) - POS);
  }
}

}  // namespace

namespace {

TEST(SummaryText, DirectivityKeepsItsThreePrintedDigits) {
  const std::pair<double, const char*> CASES[] = {
      {1.64, "1.64"}, {14.2, "14.2"}, {123.0, "123"}, {1.0, "1.00"}};
  for (const auto& [D, TEXT] : CASES) EXPECT_EQ(kv::DirectivityText(D), TEXT);
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// Run directories that do not hold one complete run: each is refused with the file and
// what is wrong, whatever the bytes.
TEST(ReadRun, RefusesFilesThatAreNotOneCompleteRun) {
  const kvtest::RUNFILES A = kvtest::MakeRun("DIPOLE", kvtest::DipoleField);
  const kvtest::RUNFILES B =
      kvtest::MakeRun("YAGI2", kvtest::TwoDipoleField(0.1, {67.3, 7.5}, {73.1, 42.5}));
  struct CASE {
    const char* WHAT;
    std::function<void(const fs::path&)> SPOIL;
    std::string MESSAGE;   // ERROR with DIR/ taken off, its beginning
  };
  const CASE CASES[] = {
      {"the report of another run",
       [&](const fs::path& D) { kvtest::WriteText(D / "KVOUT", B.KVOUT); },
       "KVOUT:23: directivity D = 4.7"},
      {"pattern files written long before the report",
       [&](const fs::path& D) {
         fs::last_write_time(D / "E3DOUT", fs::last_write_time(D / "KVOUT") - std::chrono::hours(2));
       },
       "E3DOUT was written 7200 s before "},
      {"a commit left pending by a killed run",
       [&](const fs::path& D) { kvtest::WriteText(D / ".korvelin-commit-7", ""); },
       ": a korvelin run was stopped while it replaced its files"},
      {"a pipe as E2DOUT",
       [&](const fs::path& D) {
         fs::remove(D / "E2DOUT");
         mkfifo((D / "E2DOUT").c_str(), 0644);
       },
       "E2DOUT: not a regular file (a device, a pipe or a socket): not a run file"},
      {"E3DOUT linked to /dev/zero",
       [&](const fs::path& D) {
         fs::remove(D / "E3DOUT");
         fs::create_symlink("/dev/zero", D / "E3DOUT");
       },
       "E3DOUT: not a regular file (a device, a pipe or a socket): not a run file"},
      {"a sparse report of 3 GB",
       [&](const fs::path& D) { fs::resize_file(D / "KVOUT", 3LL << 30); },
       "KVOUT: 3221225472 bytes, larger than the 1048576 bytes a run file can have"},
  };
  for (const CASE& C : CASES) {
    SCOPED_TRACE(C.WHAT);
    const fs::path DIR = kvtest::FreshDir("refused");
    kvtest::WriteRun(DIR, A);
    C.SPOIL(DIR);
    kv::PLOTRUN RUN;
    std::string ERROR;
    EXPECT_FALSE(kv::ReadRun(DIR.string(), RUN, ERROR));
    const std::string SHOWN =
        ERROR.rfind(DIR.string() + "/", 0) == 0 ? ERROR.substr(DIR.string().size() + 1)
        : ERROR.rfind(DIR.string(), 0) == 0     ? ERROR.substr(DIR.string().size())
                                                : ERROR;
    EXPECT_EQ(SHOWN.substr(0, C.MESSAGE.size()), C.MESSAGE) << ERROR;
    fs::remove_all(DIR);
  }
}

// A description newer than the run files: the run of it failed or was never made.
TEST(ReadRun, ADescriptionNewerThanTheFilesIsWarnedAbout) {
  const fs::path DIR = kvtest::FreshDir("stale");
  kvtest::WriteRun(DIR, kvtest::MakeRun("DIPOLE", kvtest::DipoleField));
  kvtest::WriteText(DIR / "KVINP", "edited\n");
  fs::last_write_time(DIR / "KVINP", fs::last_write_time(DIR / "KVOUT") + std::chrono::seconds(5));
  kv::PLOTRUN RUN;
  std::string ERROR;
  ASSERT_TRUE(kv::ReadRun(DIR.string(), RUN, ERROR)) << ERROR;
  EXPECT_NE(RUN.WARNING.find("KVINP is newer than"), std::string::npos) << RUN.WARNING;
  fs::last_write_time(DIR / "KVINP", fs::last_write_time(DIR / "KVOUT") - std::chrono::seconds(5));
  ASSERT_TRUE(kv::ReadRun(DIR.string(), RUN, ERROR)) << ERROR;
  EXPECT_EQ(RUN.WARNING, "");
  fs::remove_all(DIR);
}

// Names are shown as safe text: no byte reaches the terminal that could end the line, the
// string or start an escape sequence.
TEST(SummaryText, TheNameIsShownAsSafeText) {
  EXPECT_EQ(kv::SafeText(std::string("A\0B\x1b[2J\xc3\xa9", 9)), "A\\x00B\\x1B[2J\\xC3\\xA9");
  kv::PLOTRUN RUN;
  kv::RUNSUM SUM = Summarise(kvtest::MakeRun(std::string("N\0\x1b]", 4), kvtest::DipoleField),
                             "safe", RUN);
  const std::string T = kv::SummaryText(RUN, SUM);
  EXPECT_NE(T.find("  antenna                     N\\x00\\x1B]\n"), std::string::npos) << T;
  EXPECT_EQ(T.find('\0'), std::string::npos);
  EXPECT_EQ(T.find('\x1b'), std::string::npos);
}

}  // namespace
