// Reader of KVINP: two fixed-column text lines, then groups of free-format numbers.
//
// Free format, as read here:
//   - every group begins on a new line and may run over several lines; blank lines are
//     skipped; once a group has all its values, the rest of its last line is a remark;
//   - separators: blanks and tabs, a comma with or without blanks around it, line ends;
//   - a comma at the start of a group, or a second comma after a separating comma,
//     stands for an empty value: the item keeps what it held;
//   - r*v is r copies of v, r* alone is r empty values (r a positive integer);
//   - "/" ends the group at once; the rest of its line is not read;
//   - LF, CR LF and a lone CR each end a line.
// Nothing here allocates; every access to the text is checked against its length.

#include "input/kvinp.h"

#include <charconv>
#include <cstdio>
#include <cmath>
#include <string_view>
#include <system_error>

namespace kv {
namespace {

constexpr int MAXITEM = 7;      // values of the largest group (a dipole)
constexpr int SHOWMAX = 40;     // characters of a bad value quoted in a message
// Significant digits handed to the decimal conversion. The rounding boundaries of a
// single-precision value have at most 112 significant digits, so 200 digits and a
// sticky digit for whatever follows round exactly as the full text does.
constexpr int SIGDIG = 200;
constexpr long long EXPSAT = 1000000000LL;  // saturation of a written exponent

constexpr std::string_view DIPLINE = "(1X,I3,6(1X,F7.3))";
constexpr std::string_view DIRLINE = "(1X,I3,2(1X,F7.1))";
constexpr std::string_view RULELINE =
    "(1X,\"+--------+---------+---------+---------+---------+---------+---------+---------+\")";
constexpr std::string_view MANYLINE =
    "(1X,\"+   RADIATION PATTERN EVALUATION AT ISOLATED DIRECTIONS (MAX 10)     +    \",I3,"
    "\"  +\")";

// Position of the reader in the text.
struct SCAN {
  const char* T;
  std::size_t LEN;
  std::size_t P;   // next byte
  int LINE;        // line of P, 1-based
};

// The groups of free-format numbers.
enum GROUP { GNOD, GDIPOLE, GNDIR, GDIRECTION };

// Values of one group as read: item J was given a value when SET(J) holds.
struct GRP {
  int N;                        // items the group needs
  TAB1<bool, MAXITEM> ISINT;    // integer item (else real)
  TAB1<bool, MAXITEM> SET;
  TAB1<int, MAXITEM> I;
  TAB1<float, MAXITEM> R;
  TAB1<int, MAXITEM> LINE;      // line the item's value (or empty value) stood on
};

// Outcome of converting one value.
enum CONV { CVOK, CVBAD, CVRANGE, CVZEROREP };

bool ISEOL(char C) { return C == '\n' || C == '\r'; }
bool ISBLANK(char C) { return C == ' ' || C == '\t'; }
bool ISSEP(char C) { return ISBLANK(C) || C == ',' || C == '/' || ISEOL(C); }
bool ISDIGIT(char C) { return C >= '0' && C <= '9'; }

// Passes the line end at S.P: LF, CR LF or a lone CR.
void PASSEOL(SCAN& S) {
  if (S.T[S.P] == '\r' && S.P + 1 < S.LEN && S.T[S.P + 1] == '\n') ++S.P;
  ++S.P;
  ++S.LINE;
}

// Moves to the beginning of the next line, or to the end of the text.
void NEXTLINE(SCAN& S) {
  while (S.P < S.LEN && !ISEOL(S.T[S.P])) ++S.P;
  if (S.P < S.LEN) PASSEOL(S);
}

// At the end of the text: the number of the line the reader would read next, so a
// last line without its line end reads like one with it.
int EOFLINE(const SCAN& S) {
  const bool ATSTART = S.P == 0 || ISEOL(S.T[S.P - 1]);
  return ATSTART ? S.LINE : S.LINE + 1;
}

// Skips blanks, tabs and line ends.
void SKIPWS(SCAN& S) {
  while (S.P < S.LEN) {
    if (ISBLANK(S.T[S.P])) {
      ++S.P;
    } else if (ISEOL(S.T[S.P])) {
      PASSEOL(S);
    } else {
      return;
    }
  }
}

// Reads one fixed-column line into OUT (W columns, blank padded, the rest cut).
// False at the end of the text.
bool READLINE(SCAN& S, char* OUT, int W) {
  if (S.P >= S.LEN) return false;
  int K = 0;
  while (S.P < S.LEN && !ISEOL(S.T[S.P])) {
    if (K < W) OUT[K++] = S.T[S.P];
    ++S.P;
  }
  while (K < W) OUT[K++] = ' ';
  if (S.P < S.LEN) PASSEOL(S);
  return true;
}

// ---- Conversion of one value ----

// An optional sign and decimal digits, within 32 bits.
CONV TOINT(const char* T, std::size_t N, int& V) {
  std::size_t K = 0;
  bool NEG = false;
  if (K < N && (T[K] == '+' || T[K] == '-')) NEG = T[K++] == '-';
  if (K == N) return CVBAD;
  long long A = 0;
  bool BIG = false;
  for (; K < N; ++K) {
    if (!ISDIGIT(T[K])) return CVBAD;
    if (!BIG) {
      A = A * 10 + (T[K] - '0');
      BIG = A > 2147483648LL;
    }
  }
  if (BIG || (!NEG && A > 2147483647LL)) return CVRANGE;
  V = static_cast<int>(NEG ? -A : A);
  return CVOK;
}

// An optional sign, digits with or without a point, an optional exponent of E or D
// (either case), an optional sign and digits. Rounded correctly to single precision;
// a value too small for it becomes a zero of its sign, one too large is out of range.
CONV TOREAL(const char* T, std::size_t N, float& V) {
  std::size_t K = 0;
  bool NEG = false;
  if (K < N && (T[K] == '+' || T[K] == '-')) NEG = T[K++] == '-';

  // Mantissa as 0.DIG times 10 to the power E10, DIG starting at its first non-zero.
  char DIG[SIGDIG + 1];
  int ND = 0;
  bool STICKY = false;
  long long E10 = 0;
  std::size_t NDIGITS = 0;
  bool POINT = false;
  for (; K < N; ++K) {
    const char C = T[K];
    if (C == '.') {
      if (POINT) return CVBAD;
      POINT = true;
      continue;
    }
    if (!ISDIGIT(C)) break;
    ++NDIGITS;
    if (ND == 0 && C == '0') {
      if (POINT) --E10;
      continue;
    }
    if (!POINT) ++E10;
    if (ND < SIGDIG) {
      DIG[ND++] = C;
    } else if (C != '0') {
      STICKY = true;
    }
  }
  if (NDIGITS == 0) return CVBAD;

  long long X = 0;
  if (K < N) {
    const char C = T[K];
    if (C != 'E' && C != 'e' && C != 'D' && C != 'd') return CVBAD;
    ++K;
    bool XNEG = false;
    if (K < N && (T[K] == '+' || T[K] == '-')) XNEG = T[K++] == '-';
    if (K == N) return CVBAD;
    for (; K < N; ++K) {
      if (!ISDIGIT(T[K])) return CVBAD;
      if (X < EXPSAT) X = X * 10 + (T[K] - '0');
    }
    if (XNEG) X = -X;
  }

  const float ZERO = NEG ? -0.0f : 0.0f;
  if (ND == 0) {
    V = ZERO;
    return CVOK;
  }
  const long long E = E10 + X;
  if (E > 39) return CVRANGE;   // at least 1.0E39, above the largest single
  if (E < -50) {                // below 1.0E-51, far under the smallest single
    V = ZERO;
    return CVOK;
  }

  char B[SIGDIG + 32];
  int L = 0;
  if (NEG) B[L++] = '-';
  B[L++] = '0';
  B[L++] = '.';
  for (int J = 0; J < ND; ++J) B[L++] = DIG[J];
  if (STICKY) B[L++] = '1';
  B[L++] = 'e';
  const auto TC = std::to_chars(B + L, B + sizeof B, E);
  float F = 0.0f;
  const auto FC = std::from_chars(B, TC.ptr, F);
  if (FC.ec == std::errc::result_out_of_range) {
    if (E > 0) return CVRANGE;
    V = ZERO;
    return CVOK;
  }
  if (FC.ec != std::errc() || FC.ptr != TC.ptr || !std::isfinite(F)) return CVBAD;
  V = F;
  return CVOK;
}

// ---- Messages ----

void PUT(READSTAT& ST, std::string_view X) {
  for (const char C : X) {
    if (ST.MSGLEN < static_cast<int>(sizeof ST.MSG) - 1) ST.MSG[ST.MSGLEN++] = C;
  }
  ST.MSG[ST.MSGLEN] = '\0';
}

void PUTNUM(READSTAT& ST, long long X) {
  char B[24];
  const auto R = std::to_chars(B, B + sizeof B, X);
  PUT(ST, std::string_view(B, static_cast<std::size_t>(R.ptr - B)));
}

// Starts the message: code, line and the file:line: prefix.
void BEGINMSG(READSTAT& ST, enum READSTAT::CODE CODE, int LINE) {
  ST.CODE = CODE;
  ST.LINE = LINE;
  ST.MSGLEN = 0;
  PUT(ST, "KVINP:");
  PUTNUM(ST, LINE);
  PUT(ST, ": ");
}

// The item expected: item J of group G (of dipole or direction NUM).
void PUTITEM(READSTAT& ST, GROUP G, int NUM, int J) {
  static constexpr std::string_view DIPNAME[MAXITEM + 1] = {"",    "NSEQ", "RKX", "RKY",
                                                            "RKZ", "LUX",  "LUY", "LUZ"};
  PUT(ST, "expected ");
  switch (G) {
    case GNOD:
      PUT(ST, "NOD (the number of dipoles, an integer)");
      break;
    case GDIPOLE:
      PUT(ST, DIPNAME[J]);
      PUT(ST, " of dipole ");
      PUTNUM(ST, NUM);
      PUT(ST, J == 1 ? " (the dipole number, an integer)" : " (a real number)");
      break;
    case GNDIR:
      PUT(ST, "NDIR (the number of directions, an integer)");
      break;
    case GDIRECTION:
      if (J == 1) {
        PUT(ST, "the number of direction ");
        PUTNUM(ST, NUM);
        PUT(ST, " (an integer)");
      } else {
        PUT(ST, J == 2 ? "TH" : "PH");
        PUT(ST, " of direction ");
        PUTNUM(ST, NUM);
        PUT(ST, " (a real number)");
      }
      break;
  }
}

// A value as it stands, quoted, cut after SHOWMAX characters, other than printable
// ASCII shown as \xNN.
void PUTTOKEN(READSTAT& ST, const char* T, std::size_t N) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  PUT(ST, "\"");
  const std::size_t M = N < SHOWMAX ? N : SHOWMAX;
  for (std::size_t K = 0; K < M; ++K) {
    const unsigned char C = static_cast<unsigned char>(T[K]);
    if (C >= 0x20 && C < 0x7F) {
      const char S[1] = {static_cast<char>(C)};
      PUT(ST, std::string_view(S, 1));
    } else {
      const char S[4] = {'\\', 'x', HEX[C >> 4], HEX[C & 15]};
      PUT(ST, std::string_view(S, 4));
    }
  }
  if (N > M) PUT(ST, "...");
  PUT(ST, "\"");
}

void FAILEOF(READSTAT& ST, int LINE, GROUP G, int NUM, int J) {
  BEGINMSG(ST, READSTAT::ENDFILE, LINE);
  PUTITEM(ST, G, NUM, J);
  PUT(ST, ", found the end of the file");
}

void FAILVALUE(READSTAT& ST, int LINE, GROUP G, int NUM, int J, const char* T, std::size_t N,
               CONV WHY, bool ISINT) {
  BEGINMSG(ST, READSTAT::BADVALUE, LINE);
  PUTITEM(ST, G, NUM, J);
  PUT(ST, ", found ");
  PUTTOKEN(ST, T, N);
  if (WHY == CVRANGE) {
    PUT(ST, ISINT ? " (out of range of a 32-bit integer)"
                  : " (out of range of a single-precision real)");
  } else if (WHY == CVZEROREP) {
    PUT(ST, " (a repeat count must be at least 1)");
  }
}

// Converts the text T (N bytes) into item J of G.
CONV PUTVAL(GRP& G, int J, const char* T, std::size_t N) {
  CONV C;
  if (G.ISINT(J)) {
    int V = 0;
    C = TOINT(T, N, V);
    if (C == CVOK) G.I(J) = V;
  } else {
    float V = 0.0f;
    C = TOREAL(T, N, V);
    if (C == CVOK) G.R(J) = V;
  }
  if (C == CVOK) G.SET(J) = true;
  return C;
}

// Records in TR (when given) where the group just read stood; S is still on its last line.
void TRACE(KVTRACE* TR, const SCAN& S, const GRP& G, GROUP GK, int NUM, bool SLASH) {
  if (TR == nullptr || TR->NG >= KVTRACE::MAXGRP) return;
  KVTRACE::GROUPAT& A = TR->G[TR->NG++];
  A.KIND = static_cast<KVTRACE::GKIND>(GK);
  A.NUM = NUM;
  A.NITEM = G.N;
  for (int J = 1; J <= MAXITEM; ++J) A.LINE(J) = G.LINE(J);
  A.SLASH = SLASH;
  A.REMARK = S.P;
  std::size_t E = S.P;
  while (!SLASH && E < S.LEN && !ISEOL(S.T[E])) ++E;
  A.REMLEN = E - S.P;
}

// Reads one group of G.N values, starting at the beginning of a line, and leaves S at
// the beginning of the line after it. False on a failure, with ST filled.
bool READGRP(SCAN& S, GRP& G, GROUP GK, int NUM, READSTAT& ST, KVTRACE* TR) {
  for (int J = 1; J <= MAXITEM; ++J) {
    G.SET(J) = false;
    G.LINE(J) = S.LINE;
  }
  bool AFTERSEP = true;         // a comma now stands for an empty value
  long long REP = 0;            // copies of a repeated value still to hand out
  const char* RV = nullptr;     // the repeated value (RN = 0: empty values)
  std::size_t RN = 0;
  const char* RT = nullptr;     // the whole r*v text, for messages
  std::size_t RTN = 0;
  int RLINE = 0;
  int J = 1;
  while (J <= G.N) {
    if (REP > 0) {
      if (RN > 0) {
        const CONV C = PUTVAL(G, J, RV, RN);
        if (C != CVOK) {
          FAILVALUE(ST, RLINE, GK, NUM, J, RT, RTN, C, G.ISINT(J));
          return false;
        }
      }
      G.LINE(J) = RLINE;
      --REP;
      ++J;
      continue;
    }
    SKIPWS(S);
    if (S.P >= S.LEN) {
      FAILEOF(ST, EOFLINE(S), GK, NUM, J);
      return false;
    }
    const char C = S.T[S.P];
    if (C == '/') {
      for (int K = J; K <= G.N; ++K) G.LINE(K) = S.LINE;
      TRACE(TR, S, G, GK, NUM, true);
      NEXTLINE(S);
      if (TR != nullptr) TR->END = S.P, TR->ENDLINE = S.LINE;
      return true;
    }
    if (C == ',') {
      ++S.P;
      if (AFTERSEP) G.LINE(J++) = S.LINE;
      AFTERSEP = true;
      continue;
    }
    const char* T = S.T + S.P;
    while (S.P < S.LEN && !ISSEP(S.T[S.P])) ++S.P;
    const std::size_t N = static_cast<std::size_t>(S.T + S.P - T);
    AFTERSEP = false;

    std::size_t STAR = 0;
    while (STAR < N && T[STAR] != '*') ++STAR;
    if (STAR < N) {
      // r*v or r*: r is unsigned digits, at least 1, within 32 bits.
      int R = 0;
      CONV RC = STAR > 0 && ISDIGIT(T[0]) ? TOINT(T, STAR, R) : CVBAD;
      if (RC == CVOK && R == 0) RC = CVZEROREP;
      if (RC != CVOK) {
        FAILVALUE(ST, S.LINE, GK, NUM, J, T, N, RC, true);
        return false;
      }
      REP = R;
      RV = T + STAR + 1;
      RN = N - STAR - 1;
      RT = T;
      RTN = N;
      RLINE = S.LINE;
      continue;
    }
    const CONV VC = PUTVAL(G, J, T, N);
    if (VC != CVOK) {
      FAILVALUE(ST, S.LINE, GK, NUM, J, T, N, VC, G.ISINT(J));
      return false;
    }
    G.LINE(J++) = S.LINE;
  }
  TRACE(TR, S, G, GK, NUM, false);
  NEXTLINE(S);
  if (TR != nullptr) TR->END = S.P, TR->ENDLINE = S.LINE;
  return true;
}

// Prepares G for a group whose first item is an integer and the other N-1 are reals.
void SETUP(GRP& G, int N) {
  G.N = N;
  for (int J = 1; J <= MAXITEM; ++J) G.ISINT(J) = J == 1;
}

}  // namespace

void KVREAD(const char* TEXT, std::size_t LEN, DIPOLES& DIP, DIRECTIONS& DIR, DEST& CON,
            DEST& ECHO, READSTAT& ST, KVTRACE* TR) {
  ST.CODE = READSTAT::OK;
  ST.LINE = 0;
  ST.MSGLEN = 0;
  ST.MSG[0] = '\0';
  SCAN S{TEXT, TEXT == nullptr ? 0 : LEN, 0, 1};
  if (TR != nullptr) {
    TR->NG = 0;
    TR->END = 0;
    TR->ENDLINE = 1;
  }

  if (!READLINE(S, DIP.ANTENNA, 6)) {
    BEGINMSG(ST, READSTAT::ENDFILE, EOFLINE(S));
    PUT(ST, "expected ANTENNA (the antenna name, line 1), found the end of the file");
    return;
  }
  if (!READLINE(S, DIP.DESIGN, 48)) {
    BEGINMSG(ST, READSTAT::ENDFILE, EOFLINE(S));
    PUT(ST, "expected DESIGN (the design text, line 2), found the end of the file");
    return;
  }
  WRITE(ECHO, "(1X,A6)", std::string_view(DIP.ANTENNA, sizeof DIP.ANTENNA));
  WRITE(ECHO, "(1X,A48)", std::string_view(DIP.DESIGN, sizeof DIP.DESIGN));

  GRP G{};
  SETUP(G, 1);
  if (!READGRP(S, G, GNOD, 0, ST, TR)) return;
  if (G.SET(1)) DIP.NOD = G.I(1);
  WRITE(ECHO, DIPLINE, DIP.NOD);
  if (DIP.NOD > MAXDIP) {
    // The dipole table ends at MAXDIP; nothing is read into it past that.
    BEGINMSG(ST, READSTAT::MANYDIP, G.LINE(1));
    PUT(ST, "NOD = ");
    PUTNUM(ST, DIP.NOD);
    PUT(ST, " dipoles, at most ");
    PUTNUM(ST, MAXDIP);
    PUT(ST, " can be analysed");
    return;
  }

  SETUP(G, 7);
  for (int N = 1; N <= DIP.NOD; ++N) {
    if (!READGRP(S, G, GDIPOLE, N, ST, TR)) return;
    if (G.SET(1)) DIP.NSEQ(N) = G.I(1);
    if (G.SET(2)) DIP.RKX(N) = G.R(2);
    if (G.SET(3)) DIP.RKY(N) = G.R(3);
    if (G.SET(4)) DIP.RKZ(N) = G.R(4);
    if (G.SET(5)) DIP.LUX(N) = G.R(5);
    if (G.SET(6)) DIP.LUY(N) = G.R(6);
    if (G.SET(7)) DIP.LUZ(N) = G.R(7);
    WRITE(ECHO, DIPLINE, DIP.NSEQ(N), DIP.RKX(N), DIP.RKY(N), DIP.RKZ(N), DIP.LUX(N),
          DIP.LUY(N), DIP.LUZ(N));
    if (DIP.NSEQ(N) != N) {
      PUTTEXT(CON, "WRONG SEQUENCE OF DIPOLES");
      PUTTEXT(ECHO, "WRONG SEQUENCE OF DIPOLES");
      BEGINMSG(ST, READSTAT::WRONGSEQ, G.LINE(1));
      PUT(ST, "dipole ");
      PUTNUM(ST, N);
      PUT(ST, " is numbered ");
      PUTNUM(ST, DIP.NSEQ(N));
      PUT(ST, "; dipoles must be numbered 1, 2, 3, ... in order");
      return;
    }
  }

  SETUP(G, 1);
  if (!READGRP(S, G, GNDIR, 0, ST, TR)) return;
  if (G.SET(1)) DIR.NDIR = G.I(1);
  WRITE(ECHO, DIPLINE, DIR.NDIR);
  if (DIR.NDIR <= 0) return;
  if (DIR.NDIR > MAXDIR) {
    WRITE(CON, RULELINE);
    WRITE(ECHO, RULELINE);
    WRITE(CON, MANYLINE, DIR.NDIR);
    WRITE(ECHO, MANYLINE, DIR.NDIR);
    WRITE(CON, RULELINE);
    WRITE(ECHO, RULELINE);
    BEGINMSG(ST, READSTAT::MANYDIR, G.LINE(1));
    PUT(ST, "NDIR = ");
    PUTNUM(ST, DIR.NDIR);
    PUT(ST, " directions, at most ");
    PUTNUM(ST, MAXDIR);
    PUT(ST, " can be evaluated");
    return;
  }

  // The number in front of each direction's angles is echoed and dropped; like every
  // item it keeps what it held when its value is left empty.
  int KNUM = 0;
  SETUP(G, 3);
  for (int K = 1; K <= DIR.NDIR; ++K) {
    if (!READGRP(S, G, GDIRECTION, K, ST, TR)) return;
    if (G.SET(1)) KNUM = G.I(1);
    if (G.SET(2)) DIR.TH(K) = G.R(2);
    if (G.SET(3)) DIR.PH(K) = G.R(3);
    WRITE(ECHO, DIRLINE, KNUM, DIR.TH(K), DIR.PH(K));
    // Beyond a few turns single precision no longer holds an angle to the accuracy of the
    // field it gives, so an angle is taken within one turn either way.
    for (int J = 2; J <= 3; ++J) {
      const float A = J == 2 ? DIR.TH(K) : DIR.PH(K);
      if (A >= -ANGLEMAX && A <= ANGLEMAX) continue;
      BEGINMSG(ST, READSTAT::BADANGLE, G.LINE(J));
      PUT(ST, J == 2 ? "TH" : "PH");
      PUT(ST, " of direction ");
      PUTNUM(ST, K);
      PUT(ST, " is ");
      char B[32];
      std::snprintf(B, sizeof B, "%.7G", static_cast<double>(A));
      PUT(ST, B);
      PUT(ST, " degrees; angles must lie between -360 and 360");
      return;
    }
  }
}

}  // namespace kv
