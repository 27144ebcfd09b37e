// Published NEC-2 decks of different kinds (testdata/decks, cited in its SOURCES.md), run
// unchanged by korvelin-nec and by nec2c: at every frequency the feed impedance of every
// source within 5 % of nec2c's and the largest gain over the deck's RP directions within
// 0.5 dB.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <complex>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "nec/nec2c.h"
#include "validation/published_decks.h"

namespace {

struct Case {
  const char* file;
  const char* what;
  double tol_z = 0.05;   // relative, on the driving-point impedance
};

// The Yagis' elements are 5 mm thick (2.4E-3 wavelength): this model's resonances lie about
// 0.35 % lower in frequency than nec2c's, which moves the impedance by up to a third on the
// steep side of the band; their gains agree within 0.5 dB (docs/validation.md, part (f)).
const Case CASES[] = {
    {"nec2-example5-lpda-tl.nec", "a log-periodic array fed along a TL boom"},
    {"xnec2c-20m-quad.nec", "a 3-element quad, its loops GM rotational copies, a sweep"},
    {"xnec2c-2m-yagi-stack.nec", "two Yagis, the second a GM copy, both fed, a sweep", 0.35},
    {"xnec2c-2m-yagi-sy.nec", "a Yagi whose every dimension is an SY expression", 0.35},
    {"nec2-example2-dipole-ld5-sweep.nec", "two runs: a sweep, then LD 5 and another FR"},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.file; }



std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class PublishedDeck : public ::testing::TestWithParam<Case> {};

TEST_P(PublishedDeck, AgreesWithNec2c) {
  const Case& c = GetParam();
  if (!kvnec::nec2c_available()) GTEST_SKIP() << "nec2c is not installed";
  const std::string path = std::string(KV_SOURCE_DIR) + "/testdata/decks/" + c.file;
  SCOPED_TRACE(std::string(c.file) + ": " + c.what);

  const kvdecks::KvOutcome kv = kvdecks::run_korvelin_nec(KV_NEC_BINARY, path, 300);
  ASSERT_TRUE(kv.accepted) << kv.refusal;
  const kvdecks::NecOutcome nec = kvdecks::run_nec2c_deck(read_file(path), 300);
  ASSERT_TRUE(nec.ran) << nec.why;

  int analysed = 0;
  for (const kvdecks::FreqResult& f : kv.freqs) {
    EXPECT_EQ(f.error, "") << f.f_mhz << " MHz";
    analysed += f.error.empty() ? 1 : 0;
  }
  const kvdecks::Agreement a = kvdecks::compare(kv.freqs, nec.freqs, c.tol_z);
  EXPECT_EQ(a.compared, analysed) << "frequencies paired with nec2c's";
  EXPECT_GE(a.feeds_compared, a.compared) << "every frequency compares a feed";
  EXPECT_EQ(a.within, a.compared) << "worst |dZ|/|Z| " << a.worst_dz << " at " << a.f_dz
                                  << " MHz, worst dG " << a.worst_dg << " dB at " << a.f_dg
                                  << " MHz";
}

INSTANTIATE_TEST_SUITE_P(Decks, PublishedDeck, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           std::string n;
                           for (const char* p = i.param.file; *p != '\0' && *p != '.'; ++p) {
                             n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return n;
                         });

// The harness itself, on text made here: SY symbols written out for nec2c, and the pairing
// of frequencies across runs.
TEST(PublishedDeckHarness, WritesSymbolsOutAndPairsRuns) {
  std::string why;
  const std::string out = kvdecks::expand_symbols(
      "CE\nSY F=150, L=299.8/F/2 ' half wave\nSY R=sqr(4)/1000\n"
      "GW 1 11 0 -L/2 0 0 L/2 0 R\nGE 0\nFR 0 1 0 0 F 0\nEN\n",
      why);
  EXPECT_EQ(why, "");
  EXPECT_NE(out.find("GW 1 11 0 -0.4996666667 0 0 0.4996666667 0 0.002\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("FR 0 1 0 0 150 0\n"), std::string::npos) << out;
  EXPECT_EQ(kvdecks::expand_symbols("CE\nSY A=1\nGW 1 11 0 0 0 0 0 B 1E-3\n", why), "");
  EXPECT_NE(why.find("line 3"), std::string::npos) << why;
  const std::string plain = "CE\nGW 1 11 0 0 -0.25 0 0 0.25 1E-3\nGE 0\nEN\n";
  EXPECT_EQ(kvdecks::expand_symbols(plain, why), plain);

  // Run 1 at 200 and 300 MHz, run 2 at 300 MHz; nec2c prints the three in order.
  using kvdecks::FreqResult;
  const std::vector<FreqResult> ours = {
      {1, 200, {{1, 4, {70, 10}}}, true, 2.0, ""},
      {1, 300, {{1, 4, {100, 50}}}, true, 2.2, ""},
      {2, 300, {{1, 4, {110, 50}}}, true, 2.1, ""}};
  const std::vector<FreqResult> nec = {
      {0, 200, {{1, 4, {70, 10}}}, true, 2.0, ""},
      {0, 300, {{1, 4, {100, 50}}}, true, 2.2, ""},
      {0, 300, {{1, 4, {100, 50}}}, true, 2.9, ""}};
  const kvdecks::Agreement a = kvdecks::compare(ours, nec);
  EXPECT_EQ(a.compared, 3);
  EXPECT_EQ(a.within, 2);
  EXPECT_NEAR(a.worst_dz, 10 / std::abs(std::complex<double>(100, 50)), 1e-12);
  EXPECT_NEAR(a.worst_dg, -0.8, 1e-12);
}

// nec2c's printout as it comes: a pattern with a RANGE line before its headings, and a
// second run at the same frequency, which prints its input table with no FREQUENCY heading.
TEST(PublishedDeckHarness, ReadsNec2cPrintouts) {
  const std::string input =
      "                        --------- ANTENNA INPUT PARAMETERS ---------\n"
      "  TAG   SEG       VOLTAGE (VOLTS)         CURRENT (AMPS)         IMPEDANCE (OHMS)  "
      "      ADMITTANCE (MHOS)     POWER\n"
      "  No:   No:     REAL      IMAGINARY     REAL      IMAGINARY     REAL      IMAGINARY "
      "   REAL       IMAGINARY   (WATTS)\n";
  const std::string out =
      "                                FREQUENCY : 2.2000E+02 MHz\n" + input +
      "   16    11  1.0000E+00  0.0000E+00  3.7977E-02 -3.1739E-03  2.6149E+01  2.1854E+00  "
      "3.7977E-02 -3.1739E-03  1.8989E-02\n\n"
      "                             ---------- RADIATION PATTERNS -----------\n\n"
      "                             RANGE:  1.000000E+04 METERS\n"
      "                             EXP(-JKR)/R:  1.00000E-04 AT PHASE:  -81.17 DEGREES\n\n"
      " ---- ANGLES -----     ----- POWER GAINS -----\n"
      "  THETA      PHI       VERTC    HORIZ    TOTAL\n"
      " DEGREES   DEGREES        DB       DB       DB\n"
      "    0.00      0.00   -999.99  -999.99  -999.99      0.0000\n"
      "   90.00      0.00   -999.99    10.47    10.47      0.0000\n"
      "   90.00     90.00   -999.99    -3.23    -3.23      0.0000\n\n" +
      input +
      "   16    11  1.0000E+00  0.0000E+00  3.7977E-02 -3.1739E-03  3.0000E+01  1.0000E+00  "
      "3.7977E-02 -3.1739E-03  1.8989E-02\n\n";
  const std::vector<kvdecks::FreqResult> r = kvdecks::parse_nec2c_output(out);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].f_mhz, 220.0);
  ASSERT_EQ(r[0].feeds.size(), 1u);
  EXPECT_EQ(r[0].feeds[0].tag, 16);
  EXPECT_EQ(r[0].feeds[0].z, std::complex<double>(26.149, 2.1854));
  EXPECT_TRUE(r[0].has_gain);
  EXPECT_EQ(r[0].max_gain_db, 10.47);
  EXPECT_EQ(r[1].f_mhz, 220.0);
  ASSERT_EQ(r[1].feeds.size(), 1u);
  EXPECT_EQ(r[1].feeds[0].z, std::complex<double>(30.0, 1.0));
  EXPECT_FALSE(r[1].has_gain);
}

// korvelin-nec's JSON of one run and of several; a frequency it could not analyse keeps
// its row with the reason.
TEST(PublishedDeckHarness, ReadsOneRunAndSeveral) {
  int runs = 0;
  const std::string freq =
      R"({"frequency_mhz": 300, "feeds": [{"tag": 1, "segment": 4, "z": [70.5, 10.25]}],
          "rp_gains_dbi": [1.5, 2.25, null]})";
  std::vector<kvdecks::FreqResult> r =
      kvdecks::parse_korvelin_json(R"({"frequencies": [)" + freq + "]}", runs);
  EXPECT_EQ(runs, 1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].feeds[0].z, std::complex<double>(70.5, 10.25));
  EXPECT_EQ(r[0].max_gain_db, 2.25);
  r = kvdecks::parse_korvelin_json(
      R"({"runs": [{"frequencies": [)" + freq +
          R"(]}, {"frequencies": [{"frequency_mhz": 900, "error": "segment too long"}]}]})",
      runs);
  EXPECT_EQ(runs, 2);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].run, 2);
  EXPECT_EQ(r[1].f_mhz, 900.0);
  EXPECT_EQ(r[1].error, "segment too long");
  EXPECT_FALSE(r[1].has_gain);
}

// A korvelin-nec that dies is a failed deck with its reason, not a refusal or a stop.
TEST(PublishedDeckHarness, TellsACrashFromARefusal) {
  char dir[] = "/tmp/kvdecks_test.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string script = std::string(dir) + "/crash.sh";
  {
    std::ofstream f(script);
    f << "#!/bin/sh\nkill -SEGV $$\n";
  }
  chmod(script.c_str(), 0700);
  const std::string deck = std::string(KV_SOURCE_DIR) + "/testdata/decks/necpp-yagi16.nec";
  const kvdecks::KvOutcome crash = kvdecks::run_korvelin_nec(script, deck, 60);
  EXPECT_FALSE(crash.accepted);
  EXPECT_EQ(crash.refusal, "killed by signal 11");
  const kvdecks::KvOutcome refused = kvdecks::run_korvelin_nec(
      KV_NEC_BINARY, std::string(KV_SOURCE_DIR) + "/testdata/decks/necpp-patch-plate.nec", 60);
  EXPECT_FALSE(refused.accepted);
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.refusal.find("line 5: SP card"), std::string::npos) << refused.refusal;
  std::remove(script.c_str());
  rmdir(dir);
}

}  // namespace
