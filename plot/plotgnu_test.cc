#include "plot/plotgnu.h"

#include <gtest/gtest.h>

#include <chrono>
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
