#include "plot/plotgnu.h"

#include <gtest/gtest.h>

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

}  // namespace
