#include "input/kvwarn.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace kv {

namespace {

constexpr int SHOWMAX = 40;   // characters of the text quoted in a warning

bool ISEOL(char C) { return C == '\n' || C == '\r'; }
bool ISBLANK(char C) { return C == ' ' || C == '\t'; }
bool ISDIGIT(char C) { return C >= '0' && C <= '9'; }
bool ISSEP(char C) { return ISBLANK(C) || C == ',' || C == '/' || ISEOL(C); }

// Gathers one warning about line LINE of KVINP (0: the file as a whole).
void ADD(KVWARNINGS& W, int LINE, const char* FMT, ...) {
  if (W.NMSG >= KVWARNMAX) return;
  char* OUT = W.MSG[W.NMSG];
  const std::size_t CAP = sizeof W.MSG[0];
  const int P = LINE > 0 ? std::snprintf(OUT, CAP, "KVINP:%d: warning: ", LINE)
                         : std::snprintf(OUT, CAP, "KVINP: warning: ");
  va_list AP;
  va_start(AP, FMT);
  std::vsnprintf(OUT + P, CAP - static_cast<std::size_t>(P), FMT, AP);
  va_end(AP);
  W.LINE[W.NMSG++] = LINE > 0 ? LINE : 1 << 30;
}

// Puts the gathered warnings into TEXT line by line (those of one line in the order found).
void ORDER(KVWARNINGS& W) {
  bool DONE[KVWARNMAX] = {};
  const int CAP = static_cast<int>(sizeof W.TEXT) - 1;
  for (int K = 0; K < W.NMSG; ++K) {
    int B = -1;
    for (int J = 0; J < W.NMSG; ++J) {
      if (!DONE[J] && (B < 0 || W.LINE[J] < W.LINE[B])) B = J;
    }
    DONE[B] = true;
    for (const char* C = W.MSG[B]; *C != '\0' && W.LEN < CAP - 1; ++C) W.TEXT[W.LEN++] = *C;
    if (W.LEN < CAP) W.TEXT[W.LEN++] = '\n';
  }
  W.TEXT[W.LEN] = '\0';
  W.N = W.NMSG;
}

// The text from P to the end of its line (blanks at both ends dropped), quoted for a
// message: at most SHOWMAX characters, bytes other than printable ASCII as '?'.
void QUOTE(const char* T, std::size_t LEN, std::size_t P, char (&OUT)[SHOWMAX + 8]) {
  while (P < LEN && ISBLANK(T[P])) ++P;
  std::size_t E = P;
  while (E < LEN && !ISEOL(T[E])) ++E;
  while (E > P && ISBLANK(T[E - 1])) --E;
  int K = 0;
  for (std::size_t Q = P; Q < E && K < SHOWMAX; ++Q) {
    const unsigned char C = static_cast<unsigned char>(T[Q]);
    OUT[K++] = C >= 0x20 && C < 0x7F ? static_cast<char>(C) : '?';
  }
  if (E - P > SHOWMAX) {
    OUT[K++] = '.';
    OUT[K++] = '.';
    OUT[K++] = '.';
  }
  OUT[K] = '\0';
}

// The name of value J of a group, as the reader's messages give it.
void ITEMNAME(const KVTRACE::GROUPAT& A, int J, char (&OUT)[48]) {
  static constexpr const char* DIPNAME[8] = {"", "NSEQ", "RKX", "RKY", "RKZ", "LUX", "LUY", "LUZ"};
  switch (A.KIND) {
    case KVTRACE::NODGRP:
      std::snprintf(OUT, sizeof OUT, "NOD");
      break;
    case KVTRACE::NDIRGRP:
      std::snprintf(OUT, sizeof OUT, "NDIR");
      break;
    case KVTRACE::DIPGRP:
      std::snprintf(OUT, sizeof OUT, "%s of dipole %d", DIPNAME[J], A.NUM);
      break;
    case KVTRACE::DIRGRP:
      if (J == 1) {
        std::snprintf(OUT, sizeof OUT, "the number of direction %d", A.NUM);
      } else {
        std::snprintf(OUT, sizeof OUT, "%s of direction %d", J == 2 ? "TH" : "PH", A.NUM);
      }
      break;
  }
}

// The group's own name: "dipole 2", "direction 3", "NOD", "NDIR".
void GROUPNAME(const KVTRACE::GROUPAT& A, char (&OUT)[48]) {
  switch (A.KIND) {
    case KVTRACE::DIPGRP:
      std::snprintf(OUT, sizeof OUT, "dipole %d", A.NUM);
      break;
    case KVTRACE::DIRGRP:
      std::snprintf(OUT, sizeof OUT, "direction %d", A.NUM);
      break;
    default:
      ITEMNAME(A, 1, OUT);
      break;
  }
}

// Whether the text at P begins like a number: digits, or a sign or a point before one.
bool NUMBERLIKE(const char* T, std::size_t LEN, std::size_t P) {
  if (P < LEN && (T[P] == '+' || T[P] == '-')) ++P;
  if (P < LEN && T[P] == '.') ++P;
  return P < LEN && ISDIGIT(T[P]);
}

// The remark of group A, when it begins like a number. Returns 0 for none, 1 for a
// decimal comma (the last value was a bare integer and a comma with digits follows it
// without a blank), 2 for a value too many.
int REMARKKIND(const char* T, const KVTRACE::GROUPAT& A, std::size_t& AT) {
  if (A.SLASH || A.REMLEN == 0) return 0;
  const std::size_t P0 = A.REMARK, E = A.REMARK + A.REMLEN;
  if (T[P0] == ',' && P0 + 1 < E && ISDIGIT(T[P0 + 1])) {
    std::size_t B = P0;
    while (B > 0 && !ISSEP(T[B - 1])) --B;
    bool INTEGER = B < P0;
    for (std::size_t Q = B; Q < P0; ++Q) {
      if (!ISDIGIT(T[Q]) && !(Q == B && (T[Q] == '+' || T[Q] == '-'))) INTEGER = false;
    }
    if (INTEGER) {
      AT = B;
      return 1;
    }
  }
  std::size_t P = P0;
  while (P < E && ISBLANK(T[P])) ++P;
  if (P < E && T[P] == ',') ++P;
  while (P < E && ISBLANK(T[P])) ++P;
  AT = P;
  return P < E && NUMBERLIKE(T, E, P) ? 2 : 0;
}

// Smallest distance between the segments P0-P1 and Q0-Q1.
double SEGDIST(const double P0[3], const double P1[3], const double Q0[3], const double Q1[3]) {
  double U[3], V[3], R[3];
  for (int K = 0; K < 3; ++K) {
    U[K] = P1[K] - P0[K];
    V[K] = Q1[K] - Q0[K];
    R[K] = P0[K] - Q0[K];
  }
  auto DOT = [](const double* A, const double* B) { return A[0] * B[0] + A[1] * B[1] + A[2] * B[2]; };
  const double A = DOT(U, U), B = DOT(U, V), C = DOT(V, V), D = DOT(U, R), E = DOT(V, R);
  auto CLAMP = [](double X) { return X < 0.0 ? 0.0 : X > 1.0 ? 1.0 : X; };
  double S = 0.0, TT = 0.0;
  const double DEN = A * C - B * B;
  if (A <= 0.0 && C <= 0.0) {
    S = TT = 0.0;
  } else if (A <= 0.0) {
    TT = CLAMP(E / C);
  } else if (C <= 0.0) {
    S = CLAMP(-D / A);
  } else {
    S = DEN > 1.0E-12 * A * C ? CLAMP((B * E - C * D) / DEN) : 0.0;
    TT = (B * S + E) / C;
    if (TT < 0.0) {
      TT = 0.0;
      S = CLAMP(-D / A);
    } else if (TT > 1.0) {
      TT = 1.0;
      S = CLAMP((B - D) / A);
    }
  }
  double W2 = 0.0;
  for (int K = 0; K < 3; ++K) {
    const double X = R[K] + S * U[K] - TT * V[K];
    W2 += X * X;
  }
  return std::sqrt(W2);
}

// The lengths (in wavelengths) of a dipole's orientation vector that the thin-wire model
// accepts: each half between two wire radii and 3/|GAMMA| long.
bool ACCEPTED(double LU) {
  const double GABS = std::hypot(double(GAMMA0.real()), double(GAMMA0.imag()));
  return LU * 0.25 >= 2.0 * AM0 && LU * 0.25 * GABS <= 3.0;
}

}  // namespace

void KVWARN(const char* TEXT, std::size_t LEN, const DIPOLES& DIP, const DIRECTIONS& DIR,
            const KVTRACE& TR, const READSTAT& ST, KVWARNINGS& W) {
  W.N = 0;
  W.LEN = 0;
  W.TEXT[0] = '\0';
  W.NMSG = 0;
  W.NOTELEN = 0;
  W.NOTE[0] = '\0';
  if (TEXT == nullptr) LEN = 0;
  char NAME[48], QUOTED[SHOWMAX + 8];

  // Remarks that begin like numbers, group by group.
  int LASTREMARK = -1;   // the last group with such a remark
  for (int K = 0; K < TR.NG; ++K) {
    const KVTRACE::GROUPAT& A = TR.G[K];
    std::size_t AT = 0;
    const int KIND = REMARKKIND(TEXT, A, AT);
    if (KIND == 0) continue;
    LASTREMARK = K;
    ITEMNAME(A, A.NITEM, NAME);
    QUOTE(TEXT, LEN, AT, QUOTED);
    if (KIND == 1) {
      // The value with its decimal comma made a point, as it was probably meant.
      char MEANT[SHOWMAX + 8];
      int M = 0;
      for (const char* C = QUOTED; *C != '\0' && *C != ' ' && *C != '\t' && M < SHOWMAX; ++C) {
        MEANT[M++] = *C == ',' ? '.' : *C;
      }
      MEANT[M] = '\0';
      ADD(W, A.LINE(A.NITEM),
          "%s was read up to the comma of \"%s\" and the rest of the line is a remark: a "
          "decimal comma? Write %s",
          NAME, QUOTED, MEANT);
    } else {
      ADD(W, A.LINE(A.NITEM),
          "after %s the line goes on with a number, \"%s\", read as a remark: a value too many "
          "here, or one too few before?",
          NAME, QUOTED);
    }
  }

  // Text after the last group of a complete read.
  bool LEFTOVER = false;
  if (ST.CODE == READSTAT::OK && TR.NG > 0) {
    std::size_t P = TR.END;
    int LINE = TR.ENDLINE;
    while (P < LEN && (ISBLANK(TEXT[P]) || ISEOL(TEXT[P]))) {
      if (ISEOL(TEXT[P])) {
        if (TEXT[P] == '\r' && P + 1 < LEN && TEXT[P + 1] == '\n') ++P;
        ++LINE;
      }
      ++P;
    }
    if (P < LEN) {
      LEFTOVER = true;
      QUOTE(TEXT, LEN, P, QUOTED);
      if (DIR.NDIR > 0) {
        ADD(W, LINE,
            "the file goes on after the last direction (NDIR = %d): \"%s\" is not read; is "
            "NDIR or NOD too small?",
            DIR.NDIR, QUOTED);
      } else {
        ADD(W, LINE, "the file goes on after NDIR = %d: \"%s\" is not read; is NDIR or NOD too small?",
            DIR.NDIR, QUOTED);
      }
    }
  }

  // A group that took a value from a later line than it began on, when something went
  // wrong at it or after it: the value is probably missing on its first line.
  for (int K = 0; K < TR.NG; ++K) {
    const KVTRACE::GROUPAT& A = TR.G[K];
    int J = 2;
    while (J <= A.NITEM && A.LINE(J) <= A.LINE(1)) ++J;
    if (J > A.NITEM) continue;
    if (ST.CODE == READSTAT::OK && !LEFTOVER && LASTREMARK < K) continue;
    GROUPNAME(A, NAME);
    char ITEM[48];
    ITEMNAME(A, J, ITEM);
    constexpr const char* WHY =
        "%s begins on line %d but %s was taken from line %d: a value is probably missing on "
        "line %d";
    if (ST.CODE == READSTAT::OK) {
      ADD(W, A.LINE(J - 1), WHY, NAME, A.LINE(1), ITEM, A.LINE(J), A.LINE(J - 1));
    } else {
      // Part of the reason the read failed: it follows the reader's message.
      const int P = std::snprintf(W.NOTE, sizeof W.NOTE, "KVINP:%d: ", A.LINE(J - 1));
      const int Q = std::snprintf(W.NOTE + P, sizeof W.NOTE - static_cast<std::size_t>(P), WHY,
                                  NAME, A.LINE(1), ITEM, A.LINE(J), A.LINE(J - 1));
      W.NOTELEN = P + Q < static_cast<int>(sizeof W.NOTE) ? P + Q : static_cast<int>(sizeof W.NOTE) - 1;
    }
    break;
  }

  if (ST.CODE == READSTAT::OK) {
    const int NOD = DIP.NOD < MAXDIP ? DIP.NOD : MAXDIP;
    auto LINEOF = [&TR](int N) {
      for (int K = 0; K < TR.NG; ++K) {
        if (TR.G[K].KIND == KVTRACE::DIPGRP && TR.G[K].NUM == N) return TR.G[K].LINE(1);
      }
      return 0;
    };

    // Orientation vectors far from unit length.
    for (int N = 1; N <= NOD; ++N) {
      const double LU = std::sqrt(double(DIP.LUX(N)) * DIP.LUX(N) +
                                  double(DIP.LUY(N)) * DIP.LUY(N) +
                                  double(DIP.LUZ(N)) * DIP.LUZ(N));
      if (!ACCEPTED(LU) || (LU >= WARNLUMIN && LU <= WARNLUMAX)) continue;
      ADD(W, LINEOF(N),
          "dipole %d is %.3f wavelength long: its orientation vector has length LU = %.3f, and "
          "LU = 1 makes a half-wave dipole (warned outside %.1f to %.1f); was a length in "
          "wavelengths typed?",
          N, 0.5 * LU, LU, WARNLUMIN, WARNLUMAX);
    }

    // Dipoles whose wires overlap or nearly touch.
    int CLOSE = 0;
    for (int J = 2; J <= NOD; ++J) {
      for (int I = 1; I < J; ++I) {
        double P0[3], P1[3], Q0[3], Q1[3];
        const float C1[3] = {DIP.RKX(I), DIP.RKY(I), DIP.RKZ(I)};
        const float U1[3] = {DIP.LUX(I), DIP.LUY(I), DIP.LUZ(I)};
        const float C2[3] = {DIP.RKX(J), DIP.RKY(J), DIP.RKZ(J)};
        const float U2[3] = {DIP.LUX(J), DIP.LUY(J), DIP.LUZ(J)};
        for (int K = 0; K < 3; ++K) {
          P0[K] = double(C1[K]) - 0.25 * U1[K];
          P1[K] = double(C1[K]) + 0.25 * U1[K];
          Q0[K] = double(C2[K]) - 0.25 * U2[K];
          Q1[K] = double(C2[K]) + 0.25 * U2[K];
        }
        const double GAP = SEGDIST(P0, P1, Q0, Q1);
        if (!(GAP < WARNGAP)) continue;
        if (++CLOSE > WARNPAIRS) continue;
        if (GAP < 2.0 * AM0) {
          ADD(W, LINEOF(J),
              "the wires of dipoles %d and %d overlap or touch (their axes %.4f wavelength "
              "apart, the wire radius is %.4f): a position or an orientation mistyped?",
              I, J, GAP, double(AM0));
        } else {
          ADD(W, LINEOF(J),
              "dipoles %d and %d pass %.4f wavelength apart, closer than %.0f wire radii "
              "(%.4f wavelength): a position or an orientation mistyped?",
              I, J, GAP, WARNGAP / AM0, WARNGAP);
        }
      }
    }
    if (CLOSE > WARNPAIRS) {
      ADD(W, 0, "%d more pairs of dipoles overlap or pass closer than %.4f wavelength",
          CLOSE - WARNPAIRS, WARNGAP);
    }
  }
  ORDER(W);
}

}  // namespace kv
