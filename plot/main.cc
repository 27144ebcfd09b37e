// korvelin-plot: the pattern summary and pictures of a finished korvelin run.
//
//   korvelin-plot [DIR]
//
// Reads KVOUT, E3DOUT and E2DOUT in DIR (default: the working directory), prints the
// summary table and writes PATTERN2D.svg and PATTERN3D.svg into DIR with gnuplot.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "plot/plotgnu.h"
#include "plot/plotsum.h"

namespace {

// Exit statuses.
constexpr int EXITOK = 0;         // summary and both pictures produced
constexpr int EXITUSAGE = 1;      // wrong arguments or no such directory
constexpr int EXITINPUT = 2;      // a run file is missing, short or malformed
constexpr int EXITNOGNUPLOT = 3;  // summary printed, gnuplot is not installed
constexpr int EXITPICTURE = 4;    // summary printed, a picture could not be produced

constexpr const char* USAGE =
    "usage: korvelin-plot [DIR]\n"
    "  Reads KVOUT, E3DOUT and E2DOUT of a finished korvelin run in DIR (default: the\n"
    "  working directory), prints the pattern summary and writes PATTERN2D.svg and\n"
    "  PATTERN3D.svg into DIR.\n";

void Fail(const std::string& MESSAGE) { std::fprintf(stderr, "korvelin-plot: %s\n", MESSAGE.c_str()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fputs(USAGE, stderr);
    return EXITUSAGE;
  }
  std::string DIR = argc == 2 ? argv[1] : ".";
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
  if (!RUN.WARNING.empty()) std::fprintf(stderr, "korvelin-plot: warning: %s\n", RUN.WARNING.c_str());
  std::fputs(kv::SummaryText(RUN, SUM).c_str(), stdout);
  std::fflush(stdout);

  std::string GNUPLOT = kv::FindGnuplot();
  if (GNUPLOT.empty()) {
    Fail("gnuplot not found, no pictures drawn; install it with: apt-get install gnuplot-nox");
    return EXITNOGNUPLOT;
  }
  if (!kv::DrawPictures(GNUPLOT, RUN, SUM, DIR, ERROR)) {
    Fail(ERROR);
    return EXITPICTURE;
  }
  std::string WHERE = DIR == "." ? "" : DIR + "/";
  std::printf("\npictures: %s%s, %s%s\n", WHERE.c_str(), std::string(kv::PIC2D).c_str(),
              WHERE.c_str(), std::string(kv::PIC3D).c_str());
  return EXITOK;
}
