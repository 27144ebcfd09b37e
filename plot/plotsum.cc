#include "plot/plotsum.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

// Label columns of the report lines read here (the blank first column included).
constexpr std::string_view KANTENNA = " ANTENNA(6) : ";
constexpr std::string_view KEMAX = " +  EMAX    +";
constexpr std::string_view KTHMAX = " +  THMAX   +";
constexpr std::string_view KPHMAX = " +  PHMAX   +";
constexpr std::string_view KEXYZ = " + EXYZ-MAX +";
constexpr std::string_view KD = " +   D      +";
constexpr std::string_view KDDB = " +   Ddb    +";
constexpr std::string_view KZINP = " +  ZINP    +";

// A lobe must rise and fall by this fraction of the cut's maximum to count: ripples of
// the single-precision sampling (about 1e-7) and of the file's seven decimals stay far
// below it, while any lobe a designer cares about (above -80 dB) stands far above it.
constexpr double LOBETOL = 1.0E-4;

// Two cut maxima that differ by no more than the rounding of F12.7 are the same maximum.
constexpr double FILETOL = 1.5E-7;

// A direction shared by E3DOUT and E2DOUT ties the cuts to D only where its field is
// well above the seven-decimal rounding; below this the report's EMAX and EXYZ-MAX do it.
constexpr double TIEMIN = 0.01;

// Largest disagreement between the two files at a shared direction, field units: the
// rounding of x, y, z and of the cut value, with single-precision sampling, stays
// below 3e-7.
constexpr double TIETOL = 2.0E-6;

// One line of a text, its number (1-based) and whether the text had one.
struct LINECURSOR {
  std::string_view TEXT;
  std::size_t POS = 0;
  int NUMBER = 0;
  bool ENDED = true;   // the line last given had its line end
};

// Gives the next line without its CR LF (or LF) line end.
bool NextLine(LINECURSOR& C, std::string_view& LINE) {
  if (C.POS >= C.TEXT.size()) return false;
  std::size_t END = C.TEXT.find('\n', C.POS);
  std::size_t NEXT = END == std::string_view::npos ? C.TEXT.size() : END + 1;
  C.ENDED = END != std::string_view::npos;
  if (END == std::string_view::npos) END = C.TEXT.size();
  LINE = C.TEXT.substr(C.POS, END - C.POS);
  if (!LINE.empty() && LINE.back() == '\r') LINE.remove_suffix(1);
  C.POS = NEXT;
  ++C.NUMBER;
  return true;
}

std::string_view Trim(std::string_view S) {
  while (!S.empty() && (S.front() == ' ' || S.front() == '\t')) S.remove_prefix(1);
  while (!S.empty() && (S.back() == ' ' || S.back() == '\t')) S.remove_suffix(1);
  return S;
}

// The found text for a message: at most 40 characters, other than printable ASCII shown
// as '?'.
std::string Shown(std::string_view S) {
  std::string OUT;
  for (char CH : S.substr(0, 40)) {
    unsigned char U = static_cast<unsigned char>(CH);
    OUT += (U < 0x20 || U >= 0x7F) ? '?' : CH;
  }
  if (S.size() > 40) OUT += "...";
  return OUT;
}

std::string Where(std::string_view NAME, int LINE) {
  return std::string(NAME) + ":" + std::to_string(LINE) + ": ";
}

// Reads one finite number at the front of S (after blanks) and moves S past it.
bool TakeNumber(std::string_view& S, double& X) {
  while (!S.empty() && (S.front() == ' ' || S.front() == '\t')) S.remove_prefix(1);
  auto [PTR, EC] = std::from_chars(S.data(), S.data() + S.size(), X);
  if (EC != std::errc() || !std::isfinite(X)) return false;
  S.remove_prefix(static_cast<std::size_t>(PTR - S.data()));
  return true;
}

// The value of a framed report line "LABEL value +", or with Y the two values of
// "LABEL value + value +".
bool FramedValue(std::string_view REST, double& X, double* Y = nullptr) {
  REST = Trim(REST);
  if (REST.empty() || REST.back() != '+') return false;
  REST.remove_suffix(1);
  if (!TakeNumber(REST, X)) return false;
  if (Y != nullptr) {
    REST = Trim(REST);
    if (REST.empty() || REST.front() != '+') return false;
    REST.remove_prefix(1);
    if (!TakeNumber(REST, *Y)) return false;
  }
  return Trim(REST).empty();
}

// Half a unit of the last of the three digits of a value printed in the layout E10.3.
double HalfUnitE103(double X) {
  if (X == 0) return 0;
  const int E = static_cast<int>(std::floor(std::log10(std::fabs(X)) + 1e-12)) + 1;
  return 0.5 * std::pow(10.0, E - 3);
}

std::string Fixed(double X, int DECIMALS) {
  char BUF[64];
  std::snprintf(BUF, sizeof BUF, "%.*f", DECIMALS, X);
  std::string S = BUF;
  // A value that rounds to zero is shown without a sign.
  if (S[0] == '-' && S.find_first_not_of("-0.") == std::string::npos) S.erase(0, 1);
  return S;
}

std::string Angle(double X) { return Fixed(X, X == std::floor(X) ? 0 : 1); }

// A value for a message, with enough digits to tell two values of the files apart.
std::string Exact(double X) {
  char BUF[64];
  std::snprintf(BUF, sizeof BUF, "%.9g", X);
  return BUF;
}

// A record that ends without its line end is the last one of a file cut while written.
bool CutShort(std::string_view NAME, const LINECURSOR& C, std::string& ERROR) {
  if (C.ENDED) return false;
  ERROR = Where(NAME, C.NUMBER) + "the last record has no line end: the file was cut short";
  return true;
}

// A field strength of the normalized files lies in [0, 1], up to the rounding of F12.7.
constexpr double FIELDMAX = 1.0 + 1.0E-6;

// Directivity of any array of at most 60 dipoles: at least its mean gain, 1 (less the
// tolerance of korvelin's power balance and the rounding of its 3 digits), and far below
// this bound.
constexpr double DMIN = 0.985;
constexpr double DMAX = 1.0E5;

int Wrap(int M) { return ((M % 360) + 360) % 360; }

}  // namespace

bool ParseKVOUT(std::string_view NAME, std::string_view TEXT, PLOTRUN& RUN, std::string& ERROR) {
  struct WANTED {
    std::string_view LABEL;
    const char* WHAT;
    double* VALUE;
    double* VALUE2;   // the second value of a line that carries two
    bool FOUND;
  };
  WANTED W[] = {{KEMAX, "3D field maximum EMAX", &RUN.EMAX, nullptr, false},
                {KTHMAX, "direction THMAX of the 3D maximum", &RUN.THMAX, nullptr, false},
                {KPHMAX, "direction PHMAX of the 3D maximum", &RUN.PHMAX, nullptr, false},
                {KEXYZ, "cut field maximum EXYZ-MAX", &RUN.EXYZMAX, nullptr, false},
                {KTHMAX, "direction THMAX of the cut maximum", &RUN.THCUT, nullptr, false},
                {KPHMAX, "direction PHMAX of the cut maximum", &RUN.PHCUT, nullptr, false},
                {KZINP, "input impedance ZINP", &RUN.ZINPRE, &RUN.ZINPIM, false},
                {KD, "directivity D", &RUN.D, nullptr, false},
                {KDDB, "directivity Ddb in dB", &RUN.DDB, nullptr, false}};
  std::string_view LAST, BEFORELAST;
  bool ENDED = true;
  RUN.REPORT = std::string(TEXT);
  bool NAMED = false;
  LINECURSOR C{TEXT};
  std::string_view LINE;
  while (NextLine(C, LINE)) {
    BEFORELAST = LAST;
    LAST = LINE;
    ENDED = C.ENDED;
    if (!NAMED && LINE.substr(0, KANTENNA.size()) == KANTENNA) {
      std::string_view V = LINE.substr(KANTENNA.size());
      while (!V.empty() && V.back() == ' ') V.remove_suffix(1);
      RUN.ANTENNA = std::string(V);
      NAMED = true;
      continue;
    }
    for (WANTED& X : W) {
      // The 3D summary comes before the cut summary: the first THMAX, PHMAX are the 3D ones.
      if (X.FOUND || LINE.substr(0, X.LABEL.size()) != X.LABEL) continue;
      if (!FramedValue(LINE.substr(X.LABEL.size()), *X.VALUE, X.VALUE2)) {
        ERROR = Where(NAME, C.NUMBER) + X.WHAT + (X.VALUE2 != nullptr ? " is not two numbers: '" : " is not a number: '") + Shown(LINE) + "'";
        return false;
      }
      if (X.VALUE == &RUN.D && !(RUN.D > 0)) {
        ERROR = Where(NAME, C.NUMBER) + "directivity D is not positive: '" + Shown(LINE) + "'";
        return false;
      }
      const double V = *X.VALUE;
      std::string WRONG;
      if (X.VALUE == &RUN.D && (V < DMIN || V > DMAX)) {
        WRONG = "directivity D = " + Exact(V) +
                (V < DMIN ? " lies below 1, the mean gain of every lossless antenna"
                          : " lies beyond any array of 60 dipoles");
      } else if ((X.VALUE == &RUN.EMAX || X.VALUE == &RUN.EXYZMAX) && !(V > 0)) {
        WRONG = std::string(X.WHAT) + " = " + Exact(V) + " is not positive";
      } else if (X.VALUE == &RUN.THMAX || X.VALUE == &RUN.PHMAX) {
        const double TOP = X.VALUE == &RUN.THMAX ? 180 : 360;
        if (!(V >= 0 && V <= TOP && std::fmod(V, 5) == 0)) {
          WRONG = std::string(X.WHAT) + " = " + Exact(V) +
                  " is not an angle of the 5-degree grid (0 to " + Fixed(TOP, 0) + ")";
        }
      } else if (X.VALUE == &RUN.THCUT || X.VALUE == &RUN.PHCUT) {
        const double TOP = X.VALUE == &RUN.THCUT ? 180 : 360;
        if (!(V >= 0 && V <= TOP && V == std::floor(V))) {
          WRONG = std::string(X.WHAT) + " = " + Exact(V) +
                  " is not an angle of the 1-degree cuts (0 to " + Fixed(TOP, 0) + ")";
        }
      }
      if (!WRONG.empty()) {
        ERROR = Where(NAME, C.NUMBER) + WRONG;
        return false;
      }
      if (X.VALUE == &RUN.THMAX) RUN.THLINE = C.NUMBER;
      if (X.VALUE == &RUN.THCUT) RUN.THCUTLINE = C.NUMBER;
      if (X.VALUE == &RUN.D) RUN.DLINE = C.NUMBER;
      X.FOUND = true;
      break;
    }
  }
  if (!NAMED) {
    ERROR = Where(NAME, C.NUMBER + 1) + "file ends without the antenna name line '" +
            std::string(KANTENNA) + "'";
    return false;
  }
  for (const WANTED& X : W) {
    if (!X.FOUND) {
      ERROR = Where(NAME, C.NUMBER + 1) + "file ends without the line '" + std::string(X.LABEL) +
              "' (" + X.WHAT + "): the run did not finish";
      return false;
    }
  }
  // The closing line: an empty line, then 80 '=' signs, written last of a complete run.
  if (!ENDED || LAST != " " + std::string(80, '=') || !Trim(BEFORELAST).empty()) {
    ERROR = Where(NAME, C.NUMBER) +
            "file ends without its closing line of '=' signs: the run did not finish";
    return false;
  }
  return true;
}

bool ParseE2DOUT(std::string_view NAME, std::string_view TEXT, PLOTRUN& RUN, std::string& ERROR) {
  LINECURSOR C{TEXT};
  std::string_view LINE;
  double TOP = 0;
  for (int K = 0; K < NE2D; ++K) {
    if (!NextLine(C, LINE)) {
      ERROR = Where(NAME, K + 1) + "file ends after " + std::to_string(K) + " of " +
              std::to_string(NE2D) + " records";
      return false;
    }
    std::string_view REST = LINE;
    double F = 0;
    if (!TakeNumber(REST, F) || !Trim(REST).empty()) {
      ERROR = Where(NAME, C.NUMBER) + "expected one field strength, found '" + Shown(LINE) + "'";
      return false;
    }
    if (F < 0) {
      ERROR = Where(NAME, C.NUMBER) + "negative field strength '" + Shown(Trim(LINE)) + "'";
      return false;
    }
    if (F > FIELDMAX) {
      ERROR = Where(NAME, C.NUMBER) + "field strength " + Exact(F) +
              " above 1: the cuts are normalized to their common maximum";
      return false;
    }
    if (CutShort(NAME, C, ERROR)) return false;
    if (F > TOP) TOP = F;
    RUN.FLD[static_cast<std::size_t>(K / NCUTPT)][static_cast<std::size_t>(K % NCUTPT)] = F;
  }
  if (NextLine(C, LINE)) {
    ERROR = Where(NAME, C.NUMBER) + "more than " + std::to_string(NE2D) + " records";
    return false;
  }
  if (TOP < 1 - 1.0E-6) {
    ERROR = std::string(NAME) + ": the largest field strength is " + Exact(TOP) +
            ", not 1: the cuts are not normalized to their common maximum";
    return false;
  }
  return true;
}

bool ParseE3DOUT(std::string_view NAME, std::string_view TEXT, PLOTRUN& RUN, std::string& ERROR) {
  LINECURSOR C{TEXT};
  std::string_view LINE;
  for (int K = 0; K < NE3D; ++K) {
    if (!NextLine(C, LINE)) {
      ERROR = Where(NAME, K + 1) + "file ends after " + std::to_string(K) + " of " +
              std::to_string(NE3D) + " records";
      return false;
    }
    std::string_view REST = LINE;
    auto& P = RUN.XYZ[static_cast<std::size_t>(K)];
    bool OK = TakeNumber(REST, P[0]) && TakeNumber(REST, P[1]) && TakeNumber(REST, P[2]);
    REST = Trim(REST);
    if (!OK || REST != ",") {
      ERROR = Where(NAME, C.NUMBER) + "expected three coordinates and a comma, found '" +
              Shown(LINE) + "'";
      return false;
    }
    const double R = std::sqrt(P[0] * P[0] + P[1] * P[1] + P[2] * P[2]);
    if (R > FIELDMAX) {
      ERROR = Where(NAME, C.NUMBER) + "point at distance " + Exact(R) +
              " from the origin, above 1: the pattern is normalized to its maximum";
      return false;
    }
    if (CutShort(NAME, C, ERROR)) return false;
  }
  if (NextLine(C, LINE)) {
    ERROR = Where(NAME, C.NUMBER) + "more than " + std::to_string(NE3D) + " records";
    return false;
  }
  return true;
}

namespace {

// Reads a whole run file into TEXT. Only a regular file of at most MAX bytes is read: a
// pipe could make the reading wait for ever, a device or a huge file read without end.
bool ReadFile(const std::string& PATH, long MAX, std::string& TEXT, struct stat& ST,
              std::string& ERROR) {
  const int FD = open(PATH.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (FD < 0) {
    ERROR = PATH + ": cannot open: " + std::generic_category().message(errno);
    return false;
  }
  bool OK = fstat(FD, &ST) == 0;
  if (!OK) {
    ERROR = PATH + ": cannot read: " + std::generic_category().message(errno);
  } else if (S_ISDIR(ST.st_mode)) {
    ERROR = PATH + ": cannot read: " + std::generic_category().message(EISDIR);
    OK = false;
  } else if (!S_ISREG(ST.st_mode)) {
    ERROR = PATH + ": not a regular file (a device, a pipe or a socket): not a run file";
    OK = false;
  } else if (ST.st_size > MAX) {
    ERROR = PATH + ": " + std::to_string(ST.st_size) + " bytes, larger than the " +
            std::to_string(MAX) + " bytes a run file can have: not a run file";
    OK = false;
  }
  TEXT.clear();
  if (OK) TEXT.resize(static_cast<std::size_t>(MAX) + 1);
  std::size_t LEN = 0;
  while (OK && LEN < TEXT.size()) {
    const ssize_t N = read(FD, TEXT.data() + LEN, TEXT.size() - LEN);
    if (N == 0) break;
    if (N < 0) {
      if (errno == EINTR) continue;
      ERROR = PATH + ": cannot read: " + std::generic_category().message(errno);
      OK = false;
      break;
    }
    LEN += static_cast<std::size_t>(N);
  }
  close(FD);
  if (OK && LEN > static_cast<std::size_t>(MAX)) {
    ERROR = PATH + ": larger than the " + std::to_string(MAX) +
            " bytes a run file can have: not a run file";
    OK = false;
  }
  TEXT.resize(LEN);
  return OK;
}

double Seconds(const struct stat& ST) {
  return static_cast<double>(ST.st_mtim.tv_sec) + 1.0E-9 * static_cast<double>(ST.st_mtim.tv_nsec);
}

// The files of one run were written within the run, seconds apart; a minute allows for a
// slow disk.
constexpr double SAMERUN = 60;

// Whether the files agree on the two maxima the report names: the 3D maximum lies at
// THMAX, PHMAX of the sphere grid and has field 1, and so has the cut maximum.
bool CrossCheck(const std::string& KV, const std::string& E3, const std::string& E2,
                const PLOTRUN& RUN, std::string& ERROR) {
  const int K3 = NPH3 * static_cast<int>(RUN.THMAX / 5) + static_cast<int>(RUN.PHMAX / 5);
  const auto& X = RUN.XYZ[static_cast<std::size_t>(K3)];
  const double R3 = std::sqrt(X[0] * X[0] + X[1] * X[1] + X[2] * X[2]);
  if (R3 < 1 - 1.0E-6) {
    ERROR = E3 + ":" + std::to_string(K3 + 1) + ": field " + Exact(R3) +
            " where the maximum 1 should be (THMAX, PHMAX of " + KV + ":" +
            std::to_string(RUN.THLINE) + "): the files are not from the same run";
    return false;
  }
  // D is the largest gain over the mean gain, and E3DOUT holds the square root of the gain
  // over D: the mean of its squared radii (a Clenshaw-Curtis rule in cos(theta) on the 37
  // rows) is 1/D. The rule is good to a few per cent even for arrays too wide for the grid.
  double MEAN = 0;
  for (int I = 0; I < NTH3; ++I) {
    const double T = 3.14159265358979323846 * I / (NTH3 - 1);
    double W = 1;
    for (int K = 1; 2 * K <= NTH3 - 1; ++K) {
      W -= (2 * K == NTH3 - 1 ? 1.0 : 2.0) / (4.0 * K * K - 1) * std::cos(2 * K * T);
    }
    W *= (I == 0 || I == NTH3 - 1 ? 1.0 : 2.0) / (NTH3 - 1);
    double ROW = 0;
    for (int J = 0; J < NPH3 - 1; ++J) {
      const auto& P = RUN.XYZ[static_cast<std::size_t>(NPH3 * I + J)];
      ROW += P[0] * P[0] + P[1] * P[1] + P[2] * P[2];
    }
    MEAN += W * ROW / (NPH3 - 1) / 2;
  }
  if (!(std::fabs(RUN.D * MEAN - 1) <= 0.08)) {
    ERROR = KV + ":" + std::to_string(RUN.DLINE) + ": directivity D = " + Exact(RUN.D) +
            " does not match the pattern of " + E3 + ", whose mean gives D = " +
            Exact(1 / MEAN) + ": the report is not from the run of the pattern files";
    return false;
  }
  double BEST = -1;
  int K2 = -1;
  for (int CUT = 0; CUT < NCUT; ++CUT) {
    for (int M = 0; M < NCUTPT; ++M) {
      double TH = 0, PH = 0;
      CutDirection(CUT, M, TH, PH);
      const double F = RUN.FLD[static_cast<std::size_t>(CUT)][static_cast<std::size_t>(M)];
      const bool POLE = (TH == 0 || TH == 180) && TH == RUN.THCUT;
      if ((POLE || (TH == RUN.THCUT && PH == RUN.PHCUT)) && F > BEST) {
        BEST = F;
        K2 = CUT * NCUTPT + M;
      }
    }
  }
  if (K2 < 0) {
    ERROR = KV + ":" + std::to_string(RUN.THCUTLINE) + ": the cut maximum (theta " +
            Exact(RUN.THCUT) + ", phi " + Exact(RUN.PHCUT) + ") lies on none of the three cuts";
    return false;
  }
  if (BEST < 1 - 1.0E-6) {
    ERROR = E2 + ":" + std::to_string(K2 + 1) + ": field " + Exact(BEST) +
            " where the cut maximum 1 should be (THMAX, PHMAX of " + KV + ":" +
            std::to_string(RUN.THCUTLINE) + "): the files are not from the same run";
    return false;
  }
  return true;
}

}  // namespace

std::string SafeText(std::string_view TEXT) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string S;
  for (char CH : TEXT) {
    const unsigned char U = static_cast<unsigned char>(CH);
    if (U >= 0x20 && U < 0x7F) {
      S += CH;
    } else {
      S += "\\x";
      S += HEX[U >> 4];
      S += HEX[U & 15];
    }
  }
  return S;
}

bool ReadRun(const std::string& DIR, PLOTRUN& RUN, std::string& ERROR) {
  using PARSER = bool (*)(std::string_view, std::string_view, PLOTRUN&, std::string&);
  struct FILEPART {
    const char* NAME;
    PARSER PARSE;
    long MAX;
  };
  const FILEPART FILES[] = {{"KVOUT", ParseKVOUT, MAXKVOUT},
                            {"E3DOUT", ParseE3DOUT, MAXE3DOUT},
                            {"E2DOUT", ParseE2DOUT, MAXE2DOUT}};
  const std::string PREFIX = DIR.empty() || DIR == "." ? "" : DIR.back() == '/' ? DIR : DIR + "/";
  RUN.WARNING.clear();

  // A korvelin run in the directory holds its lock until it ends; wait for it a while.
  const int LOCK = open(DIR.empty() ? "." : DIR.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int WAIT = 0; LOCK >= 0 && flock(LOCK, LOCK_SH | LOCK_NB) != 0; ++WAIT) {
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    if (WAIT == 600) {
      close(LOCK);
      ERROR = (PREFIX.empty() ? "." : DIR) + ": a korvelin run there has not ended in a minute; "
                                             "try again when it has";
      return false;
    }
    usleep(100000);
  }
  struct CLOSER {
    int FD;
    ~CLOSER() {
      if (FD >= 0) close(FD);
    }
  } UNLOCK{LOCK};
  for (int M = 1; M <= 7; ++M) {
    struct stat ST;
    if (lstat((PREFIX + ".korvelin-commit-" + std::to_string(M)).c_str(), &ST) == 0) {
      ERROR = (PREFIX.empty() ? "." : DIR) +
              ": a korvelin run was stopped while it replaced its files; run korvelin there "
              "again to complete the replacement (or undo it)";
      return false;
    }
  }

  struct stat STS[3];
  std::string PATHS[3];
  for (int I = 0; I < 3; ++I) {
    const FILEPART& F = FILES[I];
    PATHS[I] = PREFIX + F.NAME;
    std::string TEXT;
    if (!ReadFile(PATHS[I], F.MAX, TEXT, STS[I], ERROR)) return false;
    if (!F.PARSE(PATHS[I], TEXT, RUN, ERROR)) return false;
  }
  if (!CrossCheck(PATHS[0], PATHS[1], PATHS[2], RUN, ERROR)) return false;
  for (int I = 1; I < 3; ++I) {
    const double DT = Seconds(STS[0]) - Seconds(STS[I]);
    if (std::fabs(DT) > SAMERUN) {
      ERROR = PATHS[I] + " was written " + Fixed(std::fabs(DT), 0) + " s " +
              (DT > 0 ? "before " : "after ") + PATHS[0] +
              ": the files are not from the same run";
      return false;
    }
  }
  struct stat IN;
  if (stat((PREFIX + "KVINP").c_str(), &IN) == 0 && Seconds(IN) > Seconds(STS[0])) {
    RUN.WARNING = PREFIX + "KVINP is newer than " + PATHS[0] +
                  ": the last korvelin run failed or was not made, so these results are of an "
                  "earlier description";
  }
  return true;
}

void CutDirection(int CUT, int M, double& THETA, double& PHI) {
  if (CUT == CUTXY) {
    THETA = 90;
    PHI = M;
    return;
  }
  // Entry 180 (-z) was last written by the sweep of the far half.
  bool NEAR = M < 180;
  THETA = NEAR ? M : 360 - M;
  if (CUT == CUTYZ) {
    PHI = NEAR ? 90 : 270;
  } else {
    PHI = NEAR ? 0 : 180;
  }
}

void SummariseCut(const std::array<double, NCUTPT>& FLD, double DCUTDBI, CUTSUM& S) {
  S = CUTSUM{};
  // Entry 360 repeats entry 0: the cut is periodic in its 360 distinct samples.
  auto F = [&FLD](int M) { return FLD[static_cast<std::size_t>(Wrap(M))]; };
  for (int M = 0; M < 360; ++M) {
    if (F(M) > S.FMAX) {
      S.FMAX = F(M);
      S.MMAX = M;
    }
  }
  if (!(S.FMAX > 0)) return;
  S.FIELD = true;
  S.GDBI = DCUTDBI + 20.0 * std::log10(S.FMAX);

  double BACK = F(S.MMAX + 180);
  S.FBINF = !(BACK > 0);
  if (!S.FBINF) S.FBDB = 20.0 * std::log10(S.FMAX / BACK);

  // Half-power beamwidth: from the maximum walk each way to the first sample below the
  // half-power field FMAX/sqrt(2) and interpolate linearly in field strength between it
  // and the sample before it.
  const double HALF = S.FMAX / std::sqrt(2.0);
  double EDGE[2] = {0, 0};
  bool FOUND[2] = {false, false};
  for (int SIDE = 0; SIDE < 2; ++SIDE) {
    int STEP = SIDE == 0 ? 1 : -1;
    for (int K = 1; K < 360 && !FOUND[SIDE]; ++K) {
      double V = F(S.MMAX + STEP * K);
      if (V < HALF) {
        double PREV = F(S.MMAX + STEP * (K - 1));
        EDGE[SIDE] = (K - 1) + (PREV - HALF) / (PREV - V);
        FOUND[SIDE] = true;
      }
    }
  }
  S.LOBE = FOUND[0] && FOUND[1];
  if (S.LOBE) S.HPBW = EDGE[0] + EDGE[1];

  // Lobes: once around the cut from the maximum, a peak counts when the field rose from
  // the last valley and fell again after it, each by more than the lobe tolerance. Peaks
  // as high as the maximum (the twin lobe of a dipole's vertical cut) are not side lobes.
  const double TOL = LOBETOL * S.FMAX;
  bool RISING = false;
  double VMIN = S.FMAX, PEAK = 0;
  int MPEAK = 0;
  for (int K = 1; K <= 360; ++K) {
    int M = Wrap(S.MMAX + K);
    double V = F(M);
    if (!RISING) {
      if (V < VMIN) {
        VMIN = V;
      } else if (V > VMIN + TOL) {
        RISING = true;
        PEAK = V;
        MPEAK = M;
      }
    } else if (V > PEAK) {
      PEAK = V;
      MPEAK = M;
    } else if (V < PEAK - TOL) {
      if (PEAK < S.FMAX - TOL && (!S.SIDE || PEAK > S.SLLDB)) {
        S.SIDE = true;
        S.SLLDB = PEAK;  // field for now, turned into dB below
        S.MSIDE = MPEAK;
      }
      RISING = false;
      VMIN = V;
    }
  }
  if (S.SIDE) S.SLLDB = 20.0 * std::log10(S.SLLDB / S.FMAX);
}

double DirectivityDBI(double D, double DDB) {
  const double HD = HalfUnitE103(D), HDB = HalfUnitE103(DDB);
  const double LO = std::max(10.0 * std::log10(D - HD), DDB - HDB);
  const double HI = std::min(10.0 * std::log10(D + HD), DDB + HDB);
  if (!(D > HD) || !(LO <= HI)) return 10.0 * std::log10(D);
  return 0.5 * (LO + HI);
}

void StandingWave(double ZRE, double ZIM, double Z0, double& GAMMA, double& SWR, bool& SWRINF) {
  const std::complex<double> Z(ZRE, ZIM);
  GAMMA = std::abs((Z - Z0) / (Z + Z0));
  // The SWR as it is printed: unbounded once GAMMA cannot be told from 1.
  SWRINF = !(GAMMA < 1.0 - 1.0E-9);
  SWR = SWRINF ? 0.0 : (1.0 + GAMMA) / (1.0 - GAMMA);
}

bool SummariseRun(const PLOTRUN& RUN, RUNSUM& SUM, std::string& ERROR, double Z0) {
  SUM = RUNSUM{};
  SUM.DDBI = DirectivityDBI(RUN.D, RUN.DDB);
  SUM.Z0 = Z0;
  StandingWave(RUN.ZINPRE, RUN.ZINPIM, Z0, SUM.GAMMA, SUM.SWR, SUM.SWRINF);

  std::array<double, NCUT> CMAX{};
  for (int CUT = 0; CUT < NCUT; ++CUT) {
    for (double F : RUN.FLD[static_cast<std::size_t>(CUT)]) {
      CMAX[static_cast<std::size_t>(CUT)] = std::max(CMAX[static_cast<std::size_t>(CUT)], F);
    }
    SUM.FCUT = std::max(SUM.FCUT, CMAX[static_cast<std::size_t>(CUT)]);
  }
  for (int CUT = 0; CUT < NCUT; ++CUT) {
    SUM.HOLDS[static_cast<std::size_t>(CUT)] =
        SUM.FCUT > 0 && CMAX[static_cast<std::size_t>(CUT)] >= SUM.FCUT - FILETOL;
  }

  // Every fifth entry of a cut is also a point of the 5-degree sphere grid, sampled in
  // the same direction: there E3DOUT holds sqrt(g/D) and E2DOUT sqrt(g/DCUT), so their
  // ratio gives DCUT/D to about seven digits.
  struct SHARED {
    int K2;     // record of E2DOUT, 0-based
    int K3;     // record of E3DOUT, 0-based
    double F2, R3;
  };
  std::array<SHARED, NCUT * 73> PTS{};
  int NPTS = 0;
  int BEST = -1;
  for (int CUT = 0; CUT < NCUT; ++CUT) {
    for (int M = 0; M <= 360; M += 5) {
      double TH = 0, PH = 0;
      CutDirection(CUT, M, TH, PH);
      SHARED& P = PTS[static_cast<std::size_t>(NPTS)];
      P.K2 = CUT * NCUTPT + M;
      P.K3 = NPH3 * static_cast<int>(TH / 5) + static_cast<int>(PH / 5);
      P.F2 = RUN.FLD[static_cast<std::size_t>(CUT)][static_cast<std::size_t>(M)];
      const auto& X = RUN.XYZ[static_cast<std::size_t>(P.K3)];
      P.R3 = std::sqrt(X[0] * X[0] + X[1] * X[1] + X[2] * X[2]);
      if (BEST < 0 || P.F2 > PTS[static_cast<std::size_t>(BEST)].F2) BEST = NPTS;
      ++NPTS;
    }
  }
  const SHARED& B = PTS[static_cast<std::size_t>(BEST)];
  double SCALE = 0;  // sqrt(DCUT/D)
  if (B.F2 >= TIEMIN) {
    SCALE = B.R3 / B.F2;
  } else if (RUN.EMAX > 0) {
    SCALE = RUN.EXYZMAX / RUN.EMAX;
  }
  for (int N = 0; N < NPTS; ++N) {
    const SHARED& P = PTS[static_cast<std::size_t>(N)];
    if (std::fabs(P.R3 - P.F2 * SCALE) > TIETOL && B.F2 >= TIEMIN) {
      ERROR = "E3DOUT:" + std::to_string(P.K3 + 1) + ": field " + Exact(P.R3) +
              " does not match " + Exact(P.F2 * SCALE) + " (E2DOUT:" +
              std::to_string(P.K2 + 1) + ", " + Exact(P.F2) + ", times the ratio " +
              Exact(SCALE) + " of the two maxima) in the same direction: the two files are not "
              "from the same run";
      return false;
    }
  }
  // The same ratio from the report's two maxima, each printed with three digits.
  if (B.F2 >= TIEMIN && RUN.EMAX > 0 && RUN.EXYZMAX > 0 &&
      std::fabs(RUN.EXYZMAX / RUN.EMAX / SCALE - 1) > 0.012) {
    ERROR = "KVOUT: EXYZ-MAX / EMAX = " + Exact(RUN.EXYZMAX / RUN.EMAX) +
            " does not match the ratio " + Exact(SCALE) + " of E3DOUT:" +
            std::to_string(B.K3 + 1) + " to E2DOUT:" + std::to_string(B.K2 + 1) +
            ": the report is not from the run of the pattern files";
    return false;
  }
  if (!(SCALE > 0)) {
    ERROR = "E2DOUT: the cuts carry no field where E3DOUT does: cannot relate them to D";
    return false;
  }
  SUM.DCUTDBI = SUM.DDBI + 20.0 * std::log10(SCALE);
  SUM.GCUTDBI = SUM.DCUTDBI + (SUM.FCUT > 0 ? 20.0 * std::log10(SUM.FCUT) : 0.0);
  for (int CUT = 0; CUT < NCUT; ++CUT) {
    SummariseCut(RUN.FLD[static_cast<std::size_t>(CUT)], SUM.DCUTDBI,
                 SUM.CUT[static_cast<std::size_t>(CUT)]);
  }
  return true;
}

double RoundTo(double X, int DECIMALS) {
  // Through the decimal text, so the figure is the one the table shows.
  return std::strtod(Fixed(X, DECIMALS).c_str(), nullptr);
}

std::string NumberText(double X) {
  char BUF[48];
  std::snprintf(BUF, sizeof BUF, std::fabs(X) >= 999.5 ? "%.0f" : "%#.3g", X);
  std::string S = BUF;
  if (S.back() == '.') S.pop_back();
  if (S[0] == '-' && S.find_first_not_of("-0.") == std::string::npos) S.erase(0, 1);
  return S;
}

std::string ImpedanceText(double ZRE, double ZIM) {
  return NumberText(ZRE) + (ZIM < 0 ? " - j" : " + j") + NumberText(std::fabs(ZIM)) + " ohm";
}

std::string DirectivityText(double D) {
  char BUF[32];
  std::snprintf(BUF, sizeof BUF, "%#.3g", D);
  std::string S = BUF;
  if (S.back() == '.') S.pop_back();
  return S;
}

std::string_view CutName(int CUT) {
  switch (CUT) {
    case CUTXY: return "horizontal plane (theta = 90)";
    case CUTYZ: return "plane through y (phi = 90/270)";
    default: return "plane through x (phi = 0/180)";
  }
}

std::string SummaryText(const PLOTRUN& RUN, const RUNSUM& SUM) {
  constexpr int LABELW = 30;
  constexpr int COLW = 18;
  std::string OUT;
  auto Row = [&OUT](std::string_view LABEL, const std::array<std::string, NCUT>& CELLS) {
    std::string LINE = "  " + std::string(LABEL);
    LINE.resize(LABELW, ' ');
    for (const std::string& CELL : CELLS) {
      LINE += std::string(COLW > static_cast<int>(CELL.size()) ? COLW - CELL.size() : 1, ' ');
      LINE += CELL;
    }
    OUT += LINE + "\n";
  };
  auto Pair = [&OUT](std::string_view LABEL, const std::string& VALUE) {
    std::string LINE = "  " + std::string(LABEL);
    LINE.resize(LABELW, ' ');
    OUT += LINE + VALUE + "\n";
  };

  OUT += "Pattern summary\n";
  Pair("antenna", RUN.ANTENNA.empty() ? "(no name)" : SafeText(RUN.ANTENNA));
  Pair("directivity D", DirectivityText(RUN.D) + " = " + Fixed(SUM.DDBI, 2) + " dBi (lossless)");
  Pair("input impedance ZINP", ImpedanceText(RUN.ZINPRE, RUN.ZINPIM));
  char Z0TEXT[32];
  std::snprintf(Z0TEXT, sizeof Z0TEXT, "%g", SUM.Z0);
  Pair("SWR (Z0 = " + std::string(Z0TEXT) + " ohm)", SUM.SWRINF ? std::string("inf") : Fixed(SUM.SWR, 2));
  Pair("maximum of the pattern", "theta = " + Angle(RUN.THMAX) + ", phi = " + Angle(RUN.PHMAX) +
                                     " (5-degree grid)");
  std::string HOLDERS;
  for (int CUT = 0; CUT < NCUT; ++CUT) {
    if (!SUM.HOLDS[static_cast<std::size_t>(CUT)]) continue;
    if (!HOLDERS.empty()) HOLDERS += ", ";
    HOLDERS += CutName(CUT).substr(0, CutName(CUT).find(" ("));
  }
  Pair("common maximum of the cuts",
       Fixed(SUM.GCUTDBI, 2) + " dBi, held by: " +
           (HOLDERS.empty() ? std::string("(none)") : HOLDERS));
  OUT += "\n";

  Row("", {"horizontal plane", "plane through y", "plane through x"});
  Row("", {"(theta = 90)", "(phi = 90/270)", "(phi = 0/180)"});
  std::array<std::string, NCUT> GAIN, AT, DIR, FB, BW, SLL, SLAT;
  for (int CUT = 0; CUT < NCUT; ++CUT) {
    std::size_t I = static_cast<std::size_t>(CUT);
    const CUTSUM& S = SUM.CUT[I];
    if (!S.FIELD) {
      GAIN[I] = "no field";
      AT[I] = DIR[I] = FB[I] = BW[I] = SLL[I] = SLAT[I] = "-";
      continue;
    }
    double TH = 0, PH = 0;
    CutDirection(CUT, S.MMAX, TH, PH);
    GAIN[I] = Fixed(S.GDBI, 2);
    AT[I] = std::to_string(S.MMAX);
    DIR[I] = std::string(1, '(');
    DIR[I] += Angle(TH) + ", " + Angle(PH) + ")";
    FB[I] = S.FBINF ? "inf" : Fixed(S.FBDB, 2);
    BW[I] = S.LOBE ? Fixed(S.HPBW, 1) : "no main lobe";
    SLL[I] = S.SIDE ? Fixed(S.SLLDB, 2) : "none";
    SLAT[I] = S.SIDE ? std::to_string(S.MSIDE) : "-";
  }
  Row("maximum, dBi", GAIN);
  Row("at cut angle, deg", AT);
  Row("direction (theta, phi)", DIR);
  Row("front-to-back, dB", FB);
  Row("half-power beamwidth, deg", BW);
  Row("largest side lobe, dB", SLL);
  Row("side lobe at cut angle, deg", SLAT);
  return OUT;
}

}  // namespace kv
