// korvelin-plot: the pattern summary and pictures of a finished korvelin run.
//
//   korvelin-plot [--z0 OHMS] [--json | --csv] [--html] [DIR]
//   korvelin-plot --sweep FILE [--z0 OHMS] [--swr S] [DIR]
//   korvelin-plot --help | --version
//
// Reads KVOUT, E3DOUT and E2DOUT in DIR (default: the working directory), prints the
// summary table and writes PATTERN2D.svg and PATTERN3D.svg into DIR with gnuplot. With
// --json (the summary as one JSON document) or --csv (the three cuts) it prints that
// instead and draws no pictures. With --html it also writes the web page PATTERN.html.
// With --sweep it reads instead a frequency sweep as korvelin-nec --json prints it (FILE,
// or - for standard input), prints the feed impedances and SWRs and writes the Smith chart
// page SMITH.html into DIR.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "plot/plotdata.h"
#include "plot/plotgnu.h"
#include "plot/plothtml.h"
#include "plot/plotsmith.h"
#include "plot/plotsum.h"

namespace {

// Exit statuses.
constexpr int EXITOK = 0;         // summary and both pictures produced (or the data printed)
constexpr int EXITUSAGE = 1;      // wrong arguments or no such directory
constexpr int EXITINPUT = 2;      // a run file is missing, short or malformed
constexpr int EXITNOGNUPLOT = 3;  // summary printed, gnuplot is not installed
constexpr int EXITPICTURE = 4;    // a picture or the page could not be produced, or what is
                                  // printed on standard output could not be written

constexpr const char* USAGE =
    "usage: korvelin-plot [--z0 OHMS] [--json | --csv] [--html] [DIR]\n"
    "       korvelin-plot --sweep FILE [--z0 OHMS] [--swr S] [DIR]\n"
    "       korvelin-plot --help | --version\n"
    "  Reads KVOUT, E3DOUT and E2DOUT of a finished korvelin run in DIR (default: the\n"
    "  working directory), prints the pattern summary and writes PATTERN2D.svg and\n"
    "  PATTERN3D.svg into DIR.\n"
    "  --z0 OHMS  reference impedance of the SWR (default 50; with --sweep, the sweep's)\n"
    "  --json     print the summary as one JSON document instead; no pictures\n"
    "  --csv      print the three cuts (angle in degrees, gain in dBi) instead; no pictures\n"
    "  --html     also write PATTERN.html into DIR: the 3D pattern to turn in a browser,\n"
    "             the array, the cuts and the summary in one self-contained page\n"
    "  --sweep FILE  read instead the sweep that korvelin-nec --json printed into FILE\n"
    "             (- for standard input), print every feed's impedance and SWR, and write\n"
    "             SMITH.html into DIR: the impedances on a Smith chart beside the SWR\n"
    "             against frequency\n"
    "  --swr S    the SWR circle of the Smith chart (default 2)\n"
    "  --help     print this text and exit\n"
    "  --version  print the version and exit\n";

void Fail(const std::string& MESSAGE) { std::fprintf(stderr, "korvelin-plot: %s\n", MESSAGE.c_str()); }

int Usage(const std::string& MESSAGE) {
  Fail(MESSAGE);
  std::fputs(USAGE, stderr);
  return EXITUSAGE;
}

bool STDOUTCLOSED = false;  // descriptor 1 was closed when the program started

// Descriptors 0, 1 and 2 open (a closed one on /dev/null, so that no file the program opens
// takes its number), and a reader of standard output that has gone away a failed write
// rather than a signal that ends the program without a word.
void GuardStreams() {
  for (int FD = 0; FD <= 2; ++FD) {
    if (fcntl(FD, F_GETFD) >= 0 || errno != EBADF) continue;
    if (FD == 1) STDOUTCLOSED = true;
    const int NUL = open("/dev/null", FD == 0 ? O_RDONLY : O_WRONLY);
    if (NUL >= 0 && NUL != FD) {
      dup2(NUL, FD);
      close(NUL);
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
}

// Whether everything printed on standard output so far reached it; else the reason on
// standard error.
// ERRNO is to be cleared before the writes, so that it tells the reason of the first failure.
bool Printed() {
  const bool OK = std::fflush(stdout) == 0 && !std::ferror(stdout) && !STDOUTCLOSED;
  if (!OK) {
    Fail(std::string("cannot write standard output: ") +
         std::strerror(STDOUTCLOSED ? EBADF : errno != 0 ? errno : EIO));
  }
  return OK;
}

constexpr long MAXSWEEP = 64L << 20;  // bytes of a sweep document

// The whole of FILE (- for standard input) into TEXT; false with ERROR when it cannot be
// read, is a directory or a device, or is larger than MAXSWEEP.
bool ReadSweepFile(const std::string& FILE, std::string& TEXT, std::string& ERROR) {
  const bool STDIN = FILE == "-";
  const std::string NAME = STDIN ? "standard input" : FILE;
  const int FD = STDIN ? 0 : open(FILE.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (FD < 0) {
    ERROR = NAME + ": cannot open: " + std::strerror(errno);
    return false;
  }
  struct stat ST;
  bool OK = fstat(FD, &ST) == 0;
  if (OK && !S_ISREG(ST.st_mode) && !(STDIN && (S_ISFIFO(ST.st_mode) || S_ISSOCK(ST.st_mode)))) {
    ERROR = NAME + ": not a regular file";
    OK = false;
  } else if (!OK) {
    ERROR = NAME + ": cannot read: " + std::strerror(errno);
  }
  if (OK && !STDIN) {
    const int FL = fcntl(FD, F_GETFL);
    if (FL >= 0) fcntl(FD, F_SETFL, FL & ~O_NONBLOCK);
  }
  char BUF[65536];
  while (OK) {
    const ssize_t N = read(FD, BUF, sizeof BUF);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) {
      ERROR = NAME + ": cannot read: " + std::strerror(errno);
      OK = false;
    } else if (N == 0) {
      break;
    } else if (TEXT.size() + static_cast<std::size_t>(N) > static_cast<std::size_t>(MAXSWEEP)) {
      ERROR = NAME + ": larger than " + std::to_string(MAXSWEEP >> 20) + " MB: not a sweep of korvelin-nec";
      OK = false;
    } else {
      TEXT.append(BUF, static_cast<std::size_t>(N));
    }
  }
  if (!STDIN) close(FD);
  return OK;
}

}  // namespace

int main(int argc, char** argv) {
  GuardStreams();
  enum { TEXT, JSON, CSV } MODE = TEXT;
  bool HTML = false;
  double Z0 = kv::Z0DEFAULT;
  bool Z0GIVEN = false;
  double SWR = kv::SMITHSWRDEFAULT;
  std::string SWEEP;
  bool HAVESWEEP = false;
  std::string DIR;
  bool HAVEDIR = false;
  for (int K = 1; K < argc; ++K) {
    const std::string_view A = argv[K];
    if (A == "-h" || A == "--help") {
      errno = 0;
      std::fputs(USAGE, stdout);
      return Printed() ? EXITOK : EXITPICTURE;
    }
    if (A == "--version") {
      errno = 0;
      std::printf("korvelin-plot %s\n", KV_VERSION);
      return Printed() ? EXITOK : EXITPICTURE;
    }
    if (A == "--json" || A == "--csv") {
      const auto WANT = A == "--json" ? JSON : CSV;
      if (MODE != TEXT && MODE != WANT) return Usage("--json and --csv exclude each other");
      MODE = WANT;
    } else if (A == "--html") {
      HTML = true;
    } else if (A == "--z0" || A.substr(0, 5) == "--z0=") {
      std::string V;
      if (A == "--z0") {
        if (K + 1 >= argc) return Usage("--z0 needs a value in ohms");
        V = argv[++K];
      } else {
        V = std::string(A.substr(5));
      }
      char* END = nullptr;
      Z0 = std::strtod(V.c_str(), &END);
      if (V.empty() || *END != '\0' || !std::isfinite(Z0) || !(Z0 > 0)) {
        return Usage("--z0 " + V + ": expected a positive number of ohms");
      }
      Z0GIVEN = true;
    } else if (A == "--swr" || A.substr(0, 6) == "--swr=") {
      std::string V;
      if (A == "--swr") {
        if (K + 1 >= argc) return Usage("--swr needs a value");
        V = argv[++K];
      } else {
        V = std::string(A.substr(6));
      }
      char* END = nullptr;
      SWR = std::strtod(V.c_str(), &END);
      if (V.empty() || *END != '\0' || !std::isfinite(SWR) || !(SWR > 1)) {
        return Usage("--swr " + V + ": expected a number above 1");
      }
    } else if (A == "--sweep" || A.substr(0, 8) == "--sweep=") {
      if (HAVESWEEP) return Usage("one --sweep at most");
      if (A == "--sweep") {
        if (K + 1 >= argc) return Usage("--sweep needs a file (- for standard input)");
        SWEEP = argv[++K];
      } else {
        SWEEP = std::string(A.substr(8));
      }
      if (SWEEP.empty()) return Usage("--sweep needs a file (- for standard input)");
      HAVESWEEP = true;
    } else if (A.size() > 1 && A[0] == '-') {
      return Usage(std::string(A) + ": unknown option");
    } else if (HAVEDIR) {
      return Usage("one run directory at most");
    } else {
      DIR = A;
      HAVEDIR = true;
    }
  }
  if (!HAVEDIR) DIR = ".";
  if (HAVESWEEP && (MODE != TEXT || HTML)) return Usage("--sweep excludes --json, --csv and --html");
  if (!HAVESWEEP && SWR != kv::SMITHSWRDEFAULT) return Usage("--swr goes with --sweep");
  struct stat ST;
  if (stat(DIR.c_str(), &ST) != 0 || !S_ISDIR(ST.st_mode)) {
    Fail(DIR + ": no such directory");
    return EXITUSAGE;
  }
  if (HAVESWEEP) {
    std::string TEXT, ERROR;
    static kv::SWEEPRUN SW;
    if (!ReadSweepFile(SWEEP, TEXT, ERROR) ||
        !kv::ParseSweep(SWEEP == "-" ? "standard input" : SWEEP, TEXT, Z0GIVEN ? Z0 : 0, SW, ERROR)) {
      Fail(ERROR);
      return EXITINPUT;
    }
    if (!kv::WritePage(DIR, kv::SmithPage(SW, SWR), ERROR, kv::SMITHFILE)) {
      Fail(ERROR);
      return EXITPICTURE;
    }
    errno = 0;
    const std::string WHERE = DIR == "." ? "" : DIR + "/";
    std::fputs(kv::SweepText(SW).c_str(), stdout);
    std::printf("\npage: %s%s\n", WHERE.c_str(), std::string(kv::SMITHFILE).c_str());
    return Printed() ? EXITOK : EXITPICTURE;
  }

  static kv::PLOTRUN RUN;  // about 100 kB: static storage, not the stack
  static kv::RUNSUM SUM;
  std::string ERROR;
  if (!kv::ReadRun(DIR, RUN, ERROR) || !kv::SummariseRun(RUN, SUM, ERROR, Z0)) {
    Fail(ERROR);
    return EXITINPUT;
  }
  if (!RUN.WARNING.empty()) std::fprintf(stderr, "korvelin-plot: warning: %s\n", RUN.WARNING.c_str());
  // The page needs no gnuplot: it is written before anything else, in every mode.
  std::string WHERE = DIR == "." ? "" : DIR + "/";
  if (HTML) {
    static kv::RUNARRAY ARR;
    if (!kv::ParseArray(WHERE + "KVOUT", RUN.REPORT, ARR, ERROR)) {
      Fail(ERROR);
      return EXITINPUT;
    }
    if (!kv::WritePage(DIR, kv::PatternPage(RUN, SUM, ARR), ERROR)) {
      Fail(ERROR);
      return EXITPICTURE;
    }
  }
  if (MODE != TEXT) {
    errno = 0;
    std::fputs((MODE == JSON ? kv::SummaryJSON(RUN, SUM) : kv::CutsCSV(RUN, SUM)).c_str(), stdout);
    return Printed() ? EXITOK : EXITPICTURE;
  }
  errno = 0;
  std::fputs(kv::SummaryText(RUN, SUM).c_str(), stdout);
  if (HTML) std::printf("\npage: %s%s\n", WHERE.c_str(), std::string(kv::PAGEFILE).c_str());
  // A summary that cannot be written fails the run; the pictures are still drawn, as the
  // files of a run are written when its console cannot be.
  const bool SUMMARY = Printed();

  std::string GNUPLOT = kv::FindGnuplot();
  if (GNUPLOT.empty()) {
    Fail("gnuplot not found, no pictures drawn; install it with: apt-get install gnuplot-nox");
    return SUMMARY ? EXITNOGNUPLOT : EXITPICTURE;
  }
  if (!kv::DrawPictures(GNUPLOT, RUN, SUM, DIR, ERROR)) {
    Fail(ERROR);
    return EXITPICTURE;
  }
  if (!SUMMARY) return EXITPICTURE;
  errno = 0;
  std::printf("\npictures: %s%s, %s%s\n", WHERE.c_str(), std::string(kv::PIC2D).c_str(),
              WHERE.c_str(), std::string(kv::PIC3D).c_str());
  return Printed() ? EXITOK : EXITPICTURE;
}
