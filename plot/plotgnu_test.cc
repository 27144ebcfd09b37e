#include "plot/plotgnu.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "plot/plotfixture.h"

namespace {

namespace fs = std::filesystem;

TEST(GnuplotQuote, GnuplotReadsBackEveryTextUnchanged) {
  std::string GNUPLOT = kv::FindGnuplot();
  ASSERT_FALSE(GNUPLOT.empty()) << "gnuplot is needed: apt-get install gnuplot-nox";
  const std::string TEXTS[] = {"YAGI2", "'",      "''",          "a'b",   "'`t`<&", "x''",
                               "\\n\\",  "@m $0", "%s %d", "\"q\"", "`touch t`"};
  fs::path DIR = kvtest::FreshDir("quote");
  std::string SCRIPT = "set print 'out.txt'\n";
  for (const std::string& T : TEXTS) SCRIPT += "print " + kv::GnuplotQuote(T) + "\n";
  kvtest::WriteText(DIR / "quote.gp", SCRIPT);
  std::string ERROR;
  ASSERT_TRUE(kv::RunGnuplot(GNUPLOT, DIR.string(), (DIR / "quote.gp").string(), ERROR)) << ERROR;
  std::ifstream IN(DIR / "out.txt");
  for (const std::string& T : TEXTS) {
    std::string LINE;
    std::getline(IN, LINE);
    EXPECT_EQ(LINE, T);
  }
  EXPECT_FALSE(fs::exists(DIR / "t"));
  fs::remove_all(DIR);
}

TEST(GnuplotQuote, PictureTextKeepsOnlyPrintableAscii) {
  EXPECT_EQ(kv::PictureText("A\tB\xc3\xa9<&'"), "A?B?" "?<&'");
  // gnuplot escapes < and & in SVG text but not the > that ends a CDATA section.
  EXPECT_EQ(kv::PictureText("a]]>b>"), "a]]?b>");
}

TEST(RunGnuplot, FailingScriptIsReported) {
  std::string GNUPLOT = kv::FindGnuplot();
  ASSERT_FALSE(GNUPLOT.empty());
  fs::path DIR = kvtest::FreshDir("badscript");
  kvtest::WriteText(DIR / "bad.gp", "plot 'no-such-file.dat'\n");
  std::string ERROR;
  EXPECT_FALSE(kv::RunGnuplot(GNUPLOT, DIR.string(), (DIR / "bad.gp").string(), ERROR));
  EXPECT_EQ(ERROR, "gnuplot failed (exit status 1)");
  fs::remove_all(DIR);
}

// Screen position of the text label NAME in an SVG written by gnuplot.
bool LabelAt(const std::string& SVG, const std::string& NAME, double& X, double& Y) {
  const std::size_t AT = SVG.find(">" + NAME + "<");
  if (AT == std::string::npos) return false;
  const std::size_t T = SVG.rfind("translate(", AT);
  return T != std::string::npos && std::sscanf(SVG.c_str() + T, "translate(%lf,%lf)", &X, &Y) == 2;
}

TEST(ViewAngles, TheMainLobeIsSeenFromTheSide) {
  // gnuplot draws a unit vector along the maximum, and one across the line of sight for
  // reference; seen from the side the first is drawn nearly as long as the second.
  std::string GNUPLOT = kv::FindGnuplot();
  ASSERT_FALSE(GNUPLOT.empty()) << "gnuplot is needed: apt-get install gnuplot-nox";
  const double PI = 3.14159265358979323846;
  const double ROWS[][2] = {{90, 90}, {90, 300}, {90, 0}, {0, 0}, {180, 0}, {45, 135}, {120, 210}};
  fs::path DIR = kvtest::FreshDir("view");
  for (const auto& R : ROWS) {
    SCOPED_TRACE("maximum at theta " + std::to_string(R[0]) + ", phi " + std::to_string(R[1]));
    double ROTX = 0, ROTZ = 0;
    kv::ViewAngles(R[0], R[1], ROTX, ROTZ);
    EXPECT_GE(ROTX, 0);
    EXPECT_LE(ROTX, 180);
    EXPECT_GE(ROTZ, 0);
    EXPECT_LT(ROTZ, 360);
    const double T = R[0] * PI / 180, P = R[1] * PI / 180;
    char SCRIPT[1024];
    std::snprintf(SCRIPT, sizeof SCRIPT,
                  "set terminal svg size 600,600\nset output 'v.svg'\nset view %.0f, %.0f\n"
                  "set view equal xyz\nset xrange [-1:1]\nset yrange [-1:1]\nset zrange [-1:1]\n"
                  "set label 1 'OO' at 0,0,0\nset label 2 'BB' at %f,%f,%f\n"
                  "set label 3 'RR' at %f,%f,0\nsplot NaN notitle\n",
                  ROTX, ROTZ, std::sin(T) * std::cos(P), std::sin(T) * std::sin(P), std::cos(T),
                  std::cos(ROTZ * PI / 180), std::sin(ROTZ * PI / 180));
    kvtest::WriteText(DIR / "v.gp", SCRIPT);
    std::string ERROR;
    ASSERT_TRUE(kv::RunGnuplot(GNUPLOT, DIR.string(), (DIR / "v.gp").string(), ERROR)) << ERROR;
    std::ifstream IN(DIR / "v.svg");
    std::stringstream SVG;
    SVG << IN.rdbuf();
    double OX, OY, BX, BY, RX, RY;
    ASSERT_TRUE(LabelAt(SVG.str(), "OO", OX, OY) && LabelAt(SVG.str(), "BB", BX, BY) &&
                LabelAt(SVG.str(), "RR", RX, RY));
    const double BEAM = std::hypot(BX - OX, BY - OY), ACROSS = std::hypot(RX - OX, RY - OY);
    EXPECT_GE(BEAM, 0.85 * ACROSS) << "beam drawn " << BEAM << " long, across " << ACROSS;
  }
  fs::remove_all(DIR);
}

// A gnuplot that never returns is ended after the time given, with what it started.
TEST(RunGnuplot, AGnuplotThatHangsIsEnded) {
  fs::path DIR = kvtest::FreshDir("hang");
  kvtest::WriteText(DIR / "gnuplot", "#!/bin/sh\nsleep 300 &\nwait\n");
  fs::permissions(DIR / "gnuplot", fs::perms::owner_all);
  kvtest::WriteText(DIR / "any.gp", "\n");
  std::string ERROR;
  const auto T0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(kv::RunGnuplot((DIR / "gnuplot").string(), DIR.string(), "any.gp", ERROR, 1));
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count(), 10.0);
  EXPECT_EQ(ERROR, "gnuplot did not finish within 1 s and was ended");
  fs::remove_all(DIR);
}

}  // namespace
