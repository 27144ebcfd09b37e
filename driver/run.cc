#include "driver/run.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "console/window.h"
#include "driver/matlist.h"
#include "driver/outfile.h"
#include "driver/report.h"
#include "driver/sampling.h"
#include "input/kvinp.h"
#include "input/sort.h"
#include "solver/feedcur.h"
#include "solver/sgant.h"

namespace kv {

namespace {

constexpr std::string_view STARS = R"L((1X,25"*","W.R.O.N.G   C.O.N.D.I.T.I.O.N.S",25"*"))L";

// The framed failure lines of a step.
void FAILLINES(DEST& D, std::string_view WHAT) {
  WRITE(D, STARS);
  WRITE(D, WHAT);
  WRITE(D, STARS);
}

}  // namespace

void WIREMODEL(const DIPOLES& DP, WIRE& W) {
  W.NNODE = 0;
  W.NSEG = 0;
  for (int N = 1; N <= DP.NOD; ++N) {
    const float CX0 = DP.RKX(N) * 1.0f, CY0 = DP.RKY(N) * 1.0f, CZ0 = DP.RKZ(N) * 1.0f;
    const float UX = DP.LUX(N) * 1.0f * 0.25f, UY = DP.LUY(N) * 1.0f * 0.25f,
                UZ = DP.LUZ(N) * 1.0f * 0.25f;
    W.XN(3 * N - 2) = CX0 - UX;
    W.YN(3 * N - 2) = CY0 - UY;
    W.ZN(3 * N - 2) = CZ0 - UZ;
    W.XN(3 * N - 1) = CX0;
    W.YN(3 * N - 1) = CY0;
    W.ZN(3 * N - 1) = CZ0;
    W.XN(3 * N) = CX0 + UX;
    W.YN(3 * N) = CY0 + UY;
    W.ZN(3 * N) = CZ0 + UZ;
    W.ISA(2 * N - 1) = 3 * N - 2;
    W.ISB(2 * N - 1) = 3 * N - 1;
    W.ISA(2 * N) = 3 * N - 1;
    W.ISB(2 * N) = 3 * N;
    W.NNODE = 3 * N;
    W.NSEG = 2 * N;
  }
}

void CLOSING(DEST& CON, DEST& KV) {
  WRITE(KV, R"L((/,1X,80"="))L");
  WRITE(CON, R"L((/,1X,80"="))L");
}

RUNEND ANALYSE(RUN& R, DEST& CON, DEST& KV) {
  TITLEBLOCK(R, CON, KV);
  for (int N = 1; N <= R.DIP.NOD; ++N) {
    R.DIP.LU(N) = std::sqrt(R.DIP.LUX(N) * R.DIP.LUX(N) + R.DIP.LUY(N) * R.DIP.LUY(N) +
                            R.DIP.LUZ(N) * R.DIP.LUZ(N));
  }
  INPUTDATA(R, CON, KV);
  WIREMODEL(R.DIP, R.W);

  SORT(R.W, R.B);
  if (R.B.NBAS > MAXDIP || R.B.NBMAX > MAXBPS || R.B.NBMIN <= 0) {
    FAILLINES(CON, R"L((1X,"AFTER SORT FORMAT 1011"))L");
    CLOSING(CON, KV);
    return RUN_SORT;
  }

  for (int E = 1; E <= 2 * R.W.NSEG; ++E) {
    R.C.VG(E) = CX(0.0f, 0.0f);
    R.C.ZLD(E) = CX(0.0f, 0.0f);
  }
  R.C.VG(2) = CX(1.0f, 0.0f);   // the centre of dipole 1: 1 V, every other dipole parasitic

  SGANT(AM0, ETA0, GAMMA0, R.W, R.B, R.C.ZLD, R.ZP, R.SV, CON);

  // The full matrix for the listing, taken before the solve replaces ZP by its factor.
  const int N = R.DIP.NOD;
  for (int J = 1; J <= MAXDIP; ++J)
    for (int I = 1; I <= MAXDIP; ++I) R.Z(I, J) = CX(0.0f, 0.0f);
  int P = 0;
  for (int I = 1; I <= N; ++I)
    for (int J = I; J <= N; ++J) R.Z(I, J) = R.ZP(++P);
  for (int I = 1; I <= N; ++I)
    for (int J = I + 1; J <= N; ++J) R.Z(J, I) = R.Z(I, J);

  if (R.B.NBAS <= 0) {
    FAILLINES(KV, R"L((1X,"AFTER SGANT FORMAT 1012"))L");
    FAILLINES(CON, R"L((1X,"AFTER SGANT FORMAT 1012"))L");
    CLOSING(CON, KV);
    return RUN_SGANT;
  }

  int IZERO = 0;
  FEEDCUR(R.W, R.B, R.ZP, R.C, IZERO);
  if (IZERO != 0 || !(R.C.PSUM > 0.0f) || !std::isfinite(R.C.PSUM)) {
    // No solution to print: a zero pivot, or an input power that is not positive.
    FAILLINES(KV, R"L((1X,"AFTER FEEDCUR: NO SOLUTION (ZERO PIVOT OR INPUT POWER NOT POSITIVE)"))L");
    FAILLINES(CON, R"L((1X,"AFTER FEEDCUR: NO SOLUTION (ZERO PIVOT OR INPUT POWER NOT POSITIVE)"))L");
    CLOSING(CON, KV);
    return RUN_SOLVE;
  }

  SAMPLE3D(R);
  SUMMARY3D(R, CON, KV);
  SAMPLECUTS(R);
  SUMMARY2D(R, CON, KV);

  OUTPUTHEAD(CON, KV);
  MATLIST(R.Z, N, N, 0.05f, CON, KV);
  CURRENTTAB(R, CON, KV);
  DIRECTIVITY(R, CON, KV);

  if (R.DIR.NDIR > 0) {
    ISOFIELD(R);
    ISOPOLAR(R, CON, KV);
    ISOCART(R, CON, KV);
  }
  return RUN_OK;
}

namespace {

constexpr std::size_t INMAX = 1 << 20;   // largest KVINP read, bytes
char INBUF[INMAX + 1];
RUN THERUN;

// Reads KVINP whole into INBUF; creates an empty one when there is none. Returns false
// with a message on standard error when the file cannot be read.
bool READFILE(std::size_t& LEN) {
  LEN = 0;
  std::FILE* FP = std::fopen("KVINP", "rb");
  if (FP == nullptr && errno == ENOENT) {
    // A missing description is created empty; the first read then meets its end.
    std::FILE* NEW = std::fopen("KVINP", "ab");
    if (NEW == nullptr) {
      std::fprintf(stderr, "korvelin: KVINP is missing and cannot be created: %s\n",
                   std::strerror(errno));
      return false;
    }
    std::fclose(NEW);
    FP = std::fopen("KVINP", "rb");
  }
  if (FP == nullptr) {
    std::fprintf(stderr, "korvelin: cannot read KVINP: %s\n", std::strerror(errno));
    return false;
  }
  LEN = std::fread(INBUF, 1, INMAX + 1, FP);
  const bool ERR = std::ferror(FP) != 0;
  const int ERRNO = errno;
  std::fclose(FP);
  if (ERR) {
    std::fprintf(stderr, "korvelin: cannot read KVINP: %s\n", std::strerror(ERRNO));
    return false;
  }
  if (LEN > INMAX) {
    std::fprintf(stderr, "korvelin: KVINP is larger than %zu bytes; no array description is that long\n",
                 INMAX);
    return false;
  }
  return true;
}

}  // namespace

int KORVELIN() {
  RUN& R = THERUN;
  DEST CON, ECHO;
  OPENCON(CON);
  OPENECHO(ECHO);

  std::size_t LEN = 0;
  if (!READFILE(LEN)) {
    FLUSHWIN(ECHO);
    FLUSHWIN(CON);
    return RUN_INPUT;
  }
  READSTAT ST{};
  KVREAD(INBUF, LEN, R.DIP, R.DIR, CON, ECHO, ST);
  if (ST.CODE != READSTAT::OK) {
    FLUSHWIN(CON);
    FLUSHWIN(ECHO);
    std::fprintf(stderr, "%.*s\n", ST.MSGLEN, ST.MSG);
    std::fflush(stderr);
    return RUN_INPUT;
  }

  OUTFILE KVOUT;
  OPENOUT(KVOUT, "KVOUT");
  if (!KVOUT.OPEN) {
    FLUSHWIN(CON);
    FLUSHWIN(ECHO);
    std::fprintf(stderr, "%s\n", KVOUT.ERR);
    return RUN_OUTPUT;
  }
  DEST& KV = KVOUT.D;
  const RUNEND END = ANALYSE(R, CON, KV);

  const char* FAILURE = nullptr;
  if (END == RUN_OK) {
    // The pattern files, each complete or not at all.
    OUTFILE E3, E2;
    OPENOUT(E3, "E3DOUT");
    if (E3.OPEN) WRITE3D(R, E3.D);
    if (!COMMITOUT(E3)) FAILURE = E3.ERR;
    if (FAILURE == nullptr) {
      OPENOUT(E2, "E2DOUT");
      if (E2.OPEN) WRITE2D(R, E2.D);
      if (!COMMITOUT(E2)) FAILURE = E2.ERR;
    }
    if (FAILURE != nullptr) {
      // A report without its pattern files is not complete: no closing line.
      static char MSG[200];
      std::snprintf(MSG, sizeof MSG, "%s", FAILURE);
      FAILURE = MSG;
      DISCARDOUT(KVOUT);
    } else {
      WRITE(KV, R"L((/,1X,80"="))L");
      if (COMMITOUT(KVOUT)) {
        WRITE(CON, R"L((/,1X,80"="))L");
      } else {
        FAILURE = KVOUT.ERR;
      }
    }
  } else if (!COMMITOUT(KVOUT)) {
    FAILURE = KVOUT.ERR;
  }

  FLUSHWIN(CON);
  FLUSHWIN(ECHO);
  if (FAILURE != nullptr) {
    std::fprintf(stderr, "%s\n", FAILURE);
    return RUN_OUTPUT;
  }
  switch (END) {
    case RUN_SORT:
      std::fprintf(stderr,
                   "korvelin: the wire model has %d basis functions (at most %d) or a segment "
                   "without one; run stopped after the ordering step\n",
                   R.B.NBAS, MAXDIP);
      break;
    case RUN_SGANT:
      std::fprintf(stderr, R.DIP.NOD <= 0
                               ? "korvelin: no dipoles (NOD = %d); run stopped at the solver step\n"
                               : "korvelin: a segment breaks the thin-wire limits (NOD = %d); run "
                                 "stopped at the solver step\n",
                   R.DIP.NOD);
      break;
    case RUN_SOLVE:
      std::fprintf(stderr, "korvelin: the impedance matrix could not be solved (zero pivot or "
                           "input power not positive); run stopped\n");
      break;
    default:
      break;
  }
  std::fflush(stderr);
  return END;
}

}  // namespace kv
