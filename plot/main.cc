// korvelin-plot: the pattern summary and pictures of a finished korvelin run.
//
//   korvelin-plot [--html] [DIR]
//
// Reads KVOUT, E3DOUT and E2DOUT in DIR (default: the working directory), prints the
// summary table and writes PATTERN2D.svg and PATTERN3D.svg into DIR with gnuplot; with
// --html also the web page PATTERN.html.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "plot/plotgnu.h"
#include "plot/plothtml.h"
#include "plot/plotsum.h"

namespace {

// Exit statuses.
constexpr int EXITOK = 0;         // summary and both pictures produced
constexpr int EXITUSAGE = 1;      // wrong arguments or no such directory
constexpr int EXITINPUT = 2;      // a run file is missing, short or malformed
constexpr int EXITNOGNUPLOT = 3;  // summary printed, gnuplot is not installed
constexpr int EXITPICTURE = 4;    // summary printed, a picture or the page could not be produced

constexpr const char* USAGE =
    "usage: korvelin-plot [--html] [DIR]\n"
    "  Reads KVOUT, E3DOUT and E2DOUT of a finished korvelin run in DIR (default: the\n"
    "  working directory), prints the pattern summary and writes PATTERN2D.svg and\n"
    "  PATTERN3D.svg into DIR.\n"
    "  --html  also write PATTERN.html into DIR: the 3D pattern to turn in a browser,\n"
    "          the array, the cuts and the summary in one self-contained page.\n";

void Fail(const std::string& MESSAGE) { std::fprintf(stderr, "korvelin-plot: %s\n", MESSAGE.c_str()); }

}  // namespace

int main(int argc, char** argv) {
  bool HTML = false;
  std::vector<std::string> ARGS;
  for (int I = 1; I < argc; ++I) {
    if (std::string_view(argv[I]) == "--html") {
      HTML = true;
    } else {
      ARGS.emplace_back(argv[I]);
    }
  }
  if (ARGS.size() > 1) {
    std::fputs(USAGE, stderr);
    return EXITUSAGE;
  }
  std::string DIR = ARGS.size() == 1 ? ARGS[0] : ".";
  if (DIR == "-h" || DIR == "--help") {
    std::fputs(USAGE, stdout);
    return EXITOK;
  }
  struct stat ST;
  if (stat(DIR.c_str(), &ST) != 0 || !S_ISDIR(ST.st_mode)) {
    Fail(DIR + ": no such directory");
    return EXITUSAGE;
  }

  static kv::PLOTRUN RUN;  // about 100 kB: static storage, not the stack
  static kv::RUNSUM SUM;
  std::string ERROR;
  if (!kv::ReadRun(DIR, RUN, ERROR) || !kv::SummariseRun(RUN, SUM, ERROR)) {
    Fail(ERROR);
    return EXITINPUT;
  }
  std::fputs(kv::SummaryText(RUN, SUM).c_str(), stdout);
  std::fflush(stdout);
  std::string WHERE = DIR == "." ? "" : DIR + "/";

  // The page needs no gnuplot: it is written first.
  if (HTML) {
    static kv::RUNARRAY ARR;
    if (!kv::ReadArray(DIR, ARR, ERROR)) {
      Fail(ERROR);
      return EXITINPUT;
    }
    if (!kv::WritePage(DIR, kv::PatternPage(RUN, SUM, ARR), ERROR)) {
      Fail(ERROR);
      return EXITPICTURE;
    }
    std::printf("\npage: %s%s\n", WHERE.c_str(), std::string(kv::PAGEFILE).c_str());
  }

  std::string GNUPLOT = kv::FindGnuplot();
  if (GNUPLOT.empty()) {
    Fail("gnuplot not found, no pictures drawn; install it with: apt-get install gnuplot-nox");
    return EXITNOGNUPLOT;
  }
  if (!kv::DrawPictures(GNUPLOT, RUN, SUM, DIR, ERROR)) {
    Fail(ERROR);
    return EXITPICTURE;
  }
  std::printf("\npictures: %s%s, %s%s\n", WHERE.c_str(), std::string(kv::PIC2D).c_str(),
              WHERE.c_str(), std::string(kv::PIC3D).c_str());
  return EXITOK;
}
