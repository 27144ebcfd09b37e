// The web page PATTERN.html: the array read from the report, the escaping of the run's
// texts, the way the page is written, and korvelin-plot --html. That the page is drawn in
// a browser is checked by the browser tests (plot/browser/pagetest.cjs).
#include "plot/plothtml.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "plot/plotfixture.h"

namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& PATH) {
  std::ifstream IN(PATH, std::ios::binary);
  std::ostringstream S;
  S << IN.rdbuf();
  return S.str();
}

const fs::path GOLDEN = fs::path(KV_SOURCE_DIR) / "testdata" / "golden";

// A run directory holding the report and pattern files of the five-element example, copied
// now (so they carry one time of writing, as a run's files do).
fs::path YagiRun(const std::string& NAME) {
  fs::path DIR = kvtest::FreshDir(NAME);
  for (const char* F : {"KVOUT", "E3DOUT", "E2DOUT"}) fs::copy_file(GOLDEN / "yagi5" / F, DIR / F);
  return DIR;
}

std::size_t Count(const std::string& TEXT, const std::string& WHAT) {
  std::size_t N = 0;
  for (std::size_t AT = TEXT.find(WHAT); AT != std::string::npos; AT = TEXT.find(WHAT, AT + 1)) ++N;
  return N;
}

std::string Lower(std::string S) {
  std::transform(S.begin(), S.end(), S.begin(), [](unsigned char C) { return std::tolower(C); });
  return S;
}

TEST(PageArray, ReadsTheDipoleTableOfAReport) {
  kv::RUNARRAY ARR;
  std::string ERROR;
  ASSERT_TRUE(kv::ParseArray("KVOUT", Slurp(GOLDEN / "yagi5" / "KVOUT"), ARR, ERROR)) << ERROR;
  EXPECT_EQ(ARR.DESIGN, "five-element parasitic array along y, dipoles z");
  ASSERT_EQ(ARR.DIP.size(), 5u);
  const kv::PAGEDIPOLE& R = ARR.DIP[1];  // the reflector
  EXPECT_TRUE(R.SHOWN);
  EXPECT_EQ(R.N, 2);
  EXPECT_EQ(R.RK, (std::array<double, 3>{0.0, -0.2, 0.0}));
  EXPECT_EQ(R.LU, (std::array<double, 3>{0.0, 0.0, 1.04}));
}

TEST(PageArray, BrokenTablesAreNamedWithTheirLineAndWideValuesAreNotDrawn) {
  const std::string GOOD = Slurp(GOLDEN / "yagi5" / "KVOUT");
  const std::string ROW2 = " +   2    +  0.000  + -0.200  +";
  ASSERT_NE(GOOD.find(ROW2), std::string::npos);
  auto Edit = [&GOOD](const std::string& FROM, const std::string& TO) {
    std::string S = GOOD;
    return S.replace(S.find(FROM), FROM.size(), TO);
  };
  struct CASE {
    std::string TEXT;
    std::string ERROR;  // empty: read
  };
  const CASE CASES[] = {
      {Edit(ROW2, " +   2    +  0.000  + *******+"), ""},
      {Edit(ROW2, " +   2    +  0.000  + -0.2x0  +"),
       "KVOUT:18: expected the row of dipole 2 of 5, found ' +   2    +  0.000  + -0.2x0  +  0.000  +  0.000  +  0.000  '"},
      {GOOD.substr(0, GOOD.find(ROW2)), "KVOUT:18: file ends before the row of dipole 2 of 5"},
      {Edit(ROW2, " + 1E300  +  0.000  + -0.200  +"),
       "KVOUT:18: expected the row of dipole 2 of 5, found ' + 1E300  +  0.000  + -0.200  +  0.000  +  0.000  +  0.000  '"},
      {GOOD.substr(0, GOOD.find(" +   N    +")), "KVOUT:15: file ends without the dipole table ' +   N    +  RKX(N) +'"},
      {Edit("NOD (MAX 60)    +      5", "NOD (MAX 60)    +     61"),
       "KVOUT:13: expected the number of dipoles NOD (0 to 60), found ' +  NOD (MAX 60)    +     61  +'"},
  };
  for (const CASE& C : CASES) {
    kv::RUNARRAY ARR;
    std::string ERROR;
    bool OK = kv::ParseArray("KVOUT", C.TEXT, ARR, ERROR);
    EXPECT_EQ(OK, C.ERROR.empty()) << ERROR;
    EXPECT_EQ(ERROR, C.ERROR);
    if (OK) {
      ASSERT_EQ(ARR.DIP.size(), 5u);
      EXPECT_FALSE(ARR.DIP[1].SHOWN);
      EXPECT_TRUE(ARR.DIP[0].SHOWN && ARR.DIP[2].SHOWN);
    }
  }
}

// A name and design text made to break out of the page: markup, quotes, the end of a script.
TEST(Page, HostileNameAndDesignTextStayText) {
  kv::PLOTRUN RUN;
  kv::RUNSUM SUM;
  kv::RUNARRAY ARR;
  std::string ERROR;
  fs::path DIR = YagiRun("hostile");
  ASSERT_TRUE(kv::ReadRun(DIR.string(), RUN, ERROR) &&
              kv::SummariseRun(RUN, SUM, ERROR) && kv::ParseArray("KVOUT", RUN.REPORT, ARR, ERROR))
      << ERROR;
  RUN.ANTENNA = "<i>\"'&";
  ARR.DESIGN = "</script><script>kvInjected=1</script>\"'<b>&amp;\x01\xe9";
  std::string PAGE = kv::PatternPage(RUN, SUM, ARR);

  EXPECT_NE(PAGE.find("<h1 id=\"kv-name\">&lt;i&gt;&quot;&#39;&amp;</h1>"), std::string::npos);
  EXPECT_NE(PAGE.find("<title>&lt;i&gt;&quot;&#39;&amp; "), std::string::npos);
  EXPECT_NE(PAGE.find(">&lt;/script&gt;&lt;script&gt;kvInjected=1&lt;/script&gt;&quot;&#39;&lt;b&gt;"
                      "&amp;amp;\xef\xbf\xbd\xef\xbf\xbd</p>"),
            std::string::npos);
  // The page's own three scripts open and close, nothing else: the library and the data
  // carry no script tag of their own.
  std::string LOWER = Lower(PAGE);
  EXPECT_EQ(Count(LOWER, "<script"), 3u);
  EXPECT_EQ(Count(LOWER, "</script"), 3u);
  EXPECT_EQ(Count(PAGE, "kvInjected"), 1u);
  EXPECT_EQ(Count(std::string(kv::PlotLibrary()), "<script"), 0u);
  // The gl3d bundle, of the version recorded, with every trace type the pages draw.
  const std::string LIB(kv::PlotLibrary());
  const std::string HEAD = "/**\n* plotly.js (gl3d - minified) v" + std::string(kv::PlotLibraryVersion()) + "\n";
  EXPECT_EQ(LIB.substr(0, HEAD.size()), HEAD);
  for (const char* TYPE : {"scatter", "scatter3d", "surface"}) {
    EXPECT_NE(LIB.find("moduleType:\"trace\",name:\"" + std::string(TYPE) + "\""), std::string::npos) << TYPE;
  }
  fs::remove_all(DIR);
}

// Well-formed UTF-8 is kept; what is not UTF-8, or a control character, becomes U+FFFD.
TEST(Page, TextKeepsUtf8AndReplacesWhatIsNot) {
  const std::string R = "\xef\xbf\xbd";
  const struct {
    const char* IN;
    std::string OUT;
  } CASES[] = {
      {"Gr\xc3\xbc\xc3\x9f \xe5\xa4\xa9\xe7\xba\xbf", "Gr\xc3\xbc\xc3\x9f \xe5\xa4\xa9\xe7\xba\xbf"},
      {"\xf0\x9f\x93\xa1 <&>", "\xf0\x9f\x93\xa1 &lt;&amp;&gt;"},          // U+1F4E1, four bytes
      {"a\tb\x7f", "a" + R + "b" + R},                              // control characters
      {"\xe9t\xe9", R + "t" + R},                                    // Latin-1, not UTF-8
      {"\xc0\xbc", R + R},                                           // overlong '<'
      {"\xed\xa0\x80", R + R + R},                                   // a surrogate
      {"\xf4\x90\x80\x80", R + R + R + R},                           // beyond U+10FFFF
      {"\xe5\xa4", R + R},                                           // cut short at the end
      {"\xc2\x85", R + R},                                           // C1 control NEL
  };
  for (const auto& C : CASES) EXPECT_EQ(kv::HtmlText(C.IN), C.OUT) << C.IN;
}

// What only the library's analyses have: loads, a ground, several feeds.
TEST(Page, ShowsGainEfficiencyGroundAndEveryFeed) {
  kv::PLOTRUN RUN;
  kv::RUNSUM SUM;
  kv::RUNARRAY ARR;
  std::string ERROR;
  fs::path DIR = YagiRun("lossy");
  ASSERT_TRUE(kv::ReadRun(DIR.string(), RUN, ERROR) &&
              kv::SummariseRun(RUN, SUM, ERROR) && kv::ParseArray("KVOUT", RUN.REPORT, ARR, ERROR))
      << ERROR;
  const std::string LOSSLESS = kv::PatternPage(RUN, SUM, ARR);
  EXPECT_NE(LOSSLESS.find("dBi (lossless)"), std::string::npos);
  EXPECT_NE(LOSSLESS.find("horizontal plane"), std::string::npos);

  ARR.LOSSY = true;
  ARR.EFF = 0.5;
  ARR.LOADEFF = 0.8;
  ARR.GROUND = 2;
  ARR.EPSR = 13;
  ARR.SIGMA = 0.005;
  ARR.ELEV = true;
  ARR.ELEVPHI = 90;
  for (int M = 0; M < kv::NCUTPT; ++M) ARR.ELEVFLD[static_cast<std::size_t>(M)] = M < 90 ? 0.5 : 0.0;
  ARR.ELEVFLD[30] = 1;
  ARR.FEEDS = {{1, 50, 0}, {3, 25, -10}};
  ARR.DIP[2].FED = true;
  const std::string PAGE = kv::PatternPage(RUN, SUM, ARR);
  EXPECT_EQ(PAGE.find("lossless"), std::string::npos);
  const double G = SUM.DDBI;
  char WANT[160];
  std::snprintf(WANT, sizeof WANT, "<td>%s = %.2f dBi</td>", kv::DirectivityText(RUN.D).c_str(), G);
  EXPECT_NE(PAGE.find(std::string("gain G (against the input power)</th>") + WANT), std::string::npos);
  std::snprintf(WANT, sizeof WANT, "directivity D = G / efficiency</th><td>%.2f dBi</td>", G + 3.0103);
  EXPECT_NE(PAGE.find(WANT), std::string::npos);
  EXPECT_NE(PAGE.find("<td>50.0 % of the input power radiated (loads leave 80.0 %, the ground "
                      "absorbs the rest)</td>"),
            std::string::npos);
  EXPECT_NE(PAGE.find("&sigma; = 0.005 S/m"), std::string::npos);
  // Every feed with its impedance and SWR; no single ZINP.
  EXPECT_EQ(PAGE.find("ZINP"), std::string::npos);
  EXPECT_NE(PAGE.find("feed at dipole 1: impedance, SWR (Z0 = 50 ohm)</th><td>50.0 + j0.00 ohm, SWR 1.00"),
            std::string::npos);
  EXPECT_NE(PAGE.find("feed at dipole 3: impedance, SWR (Z0 = 50 ohm)</th><td>25.0 - j10.0 ohm, SWR 2."),
            std::string::npos);
  // The elevation cut in place of the horizontal plane, its maximum at theta 30, phi 90.
  EXPECT_EQ(PAGE.find("horizontal plane"), std::string::npos);
  EXPECT_EQ(Count(PAGE, "elevation plane through the maximum (&phi; = 90 and 270)"), 2u);
  EXPECT_NE(PAGE.find("<td>(30, 90)</td>"), std::string::npos);
  // Its back is the same elevation on the other side (entry 330, no field): below the
  // plane there is none to compare with.
  EXPECT_NE(PAGE.find("front-to-back at the same elevation, dB</th><td>inf</td>"), std::string::npos);
  EXPECT_NE(PAGE.find("\"ground\":1,\"elev\":90,"), std::string::npos);
  EXPECT_NE(PAGE.find("above the ground plane z = 0"), std::string::npos);
  fs::remove_all(DIR);
}

TEST(Page, WrittenWholeBesideTheRunReplacingALinkNotItsTarget) {
  fs::path DIR = kvtest::FreshDir("page");
  fs::path OUTSIDE = DIR / "outside.txt";
  kvtest::WriteText(OUTSIDE, "keep");
  fs::create_directory(DIR / "run");
  fs::create_symlink(OUTSIDE, DIR / "run" / "PATTERN.html");
  std::string ERROR;
  ASSERT_TRUE(kv::WritePage((DIR / "run").string(), "<!DOCTYPE html>page", ERROR)) << ERROR;
  EXPECT_EQ(Slurp(OUTSIDE), "keep");
  EXPECT_FALSE(fs::is_symlink(DIR / "run" / "PATTERN.html"));
  EXPECT_EQ(Slurp(DIR / "run" / "PATTERN.html"), "<!DOCTYPE html>page");
  struct stat ST;
  ASSERT_EQ(stat((DIR / "run" / "PATTERN.html").c_str(), &ST), 0);
  EXPECT_EQ(ST.st_mode & 0777, 0644u);

  // A page that cannot be renamed into place (a directory of that name) leaves nothing.
  fs::create_directories(DIR / "blocked" / "PATTERN.html" / "x");
  EXPECT_FALSE(kv::WritePage((DIR / "blocked").string(), "page", ERROR));
  EXPECT_EQ(ERROR.substr(ERROR.find("PATTERN.html")), "PATTERN.html: cannot write: Is a directory");
  EXPECT_EQ(std::distance(fs::directory_iterator(DIR / "blocked"), fs::directory_iterator()), 1);
  EXPECT_FALSE(kv::WritePage((DIR / "none").string(), "page", ERROR));
  EXPECT_NE(ERROR.find("none/PATTERN.html: cannot create a temporary file beside it: No such file"),
            std::string::npos)
      << ERROR;
  fs::remove_all(DIR);
}

// korvelin-plot --html on a finished run: the page is written before the pictures, so a
// machine without gnuplot still gets it.
TEST(Page, KorvelinPlotWritesThePageWithoutGnuplot) {
  fs::path DIR = YagiRun("pagerun");
  std::string CMD = "cd '" + DIR.string() + "' && PATH=/nonexistent '" KV_PLOT_BINARY
                    "' --html >out.txt 2>err.txt";
  int STATUS = std::system(CMD.c_str());
  ASSERT_TRUE(WIFEXITED(STATUS));
  EXPECT_EQ(WEXITSTATUS(STATUS), 3) << Slurp(DIR / "err.txt");
  EXPECT_NE(Slurp(DIR / "out.txt").find("\npage: PATTERN.html\n"), std::string::npos);
  std::string PAGE = Slurp(DIR / "PATTERN.html");
  EXPECT_EQ(PAGE.substr(0, 15), "<!DOCTYPE html>");
  EXPECT_EQ(PAGE.substr(PAGE.size() - 8), "</html>\n");
  EXPECT_NE(PAGE.find("<h1 id=\"kv-name\">YAGI5</h1>"), std::string::npos);
  EXPECT_NE(PAGE.find("<td>52.2 + j37.9 ohm</td>"), std::string::npos);
  fs::remove_all(DIR);
}

}  // namespace
