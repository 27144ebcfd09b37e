#include "driver/matlist.h"

#include <cmath>
#include <string_view>

namespace kv {

namespace {

constexpr std::string_view SEPLINE = R"L((1X,30A4))L";
constexpr std::string_view INDEXLINE = R"L((1X,10("I",F5.0,"/",F5.0)))L";
constexpr std::string_view VALUELINE = R"L((1X,10("I",1X,E9.3,1X)))L";

// The first 3W pieces of the separator: a blank column and W copies of "+-----------".
void SEPARATOR(const std::string_view* PIECE, int W, LINES& L) {
  VALUE V[30];
  for (int K = 0; K < 3 * W; ++K) V[K] = VALUE{'A', 0, 0.0f, PIECE[K]};
  FMTREC(SEPLINE, V, 3 * W, L);
}

void REALS(std::string_view LAYOUT, const float* X, int N, LINES& L) {
  VALUE V[20];
  for (int K = 0; K < N; ++K) V[K] = VALUE{'R', 0, X[K], {}};
  FMTREC(LAYOUT, V, N, L);
}

}  // namespace

void MATLIST(const ZFULL& Z, int NROW, int NCOL, float EPS, DEST& CON, DEST& KV) {
  WRITE(KV, R"L((2X,"[Z]"))L");
  WRITE(CON, R"L((2X,"[Z]"))L");
  std::string_view PIECE[30] = {"+---", "----", "----"};
  for (int K = 3; K < 30; ++K) PIECE[K] = PIECE[K % 3];

  // Each record is formatted once and written to both destinations; the separator once
  // per block of columns.
  static LINES SEP, IDX, LRE, LIM;
  const int NBLOCK = (NCOL - 1) / 10 + 1;
  for (int BL = 0; BL < NBLOCK; ++BL) {
    const int C0 = 10 * BL + 1;
    const int W = (C0 + 9 < NCOL ? C0 + 9 : NCOL) - C0 + 1;
    SEPARATOR(PIECE, W, SEP);
    for (int I = 1; I <= NROW; ++I) {
      PUTREC(KV, SEP);
      PUTREC(CON, SEP);
      float IJ[20], RE[10], IM[10];
      for (int K = 0; K < W; ++K) {
        const int J = C0 + K;
        IJ[2 * K] = static_cast<float>(I);
        IJ[2 * K + 1] = static_cast<float>(J);
        RE[K] = Z(I, J).real();
        IM[K] = Z(I, J).imag();
        if (std::fabs(RE[K]) < EPS) RE[K] = 0.0f;
        if (std::fabs(IM[K]) < EPS) IM[K] = 0.0f;
      }
      REALS(INDEXLINE, IJ, 2 * W, IDX);
      PUTREC(KV, IDX);
      PUTREC(CON, IDX);
      REALS(VALUELINE, RE, W, LRE);
      REALS(VALUELINE, IM, W, LIM);
      PUTREC(KV, LRE);
      PUTREC(KV, LIM);
      PUTREC(CON, LRE);
      PUTREC(CON, LIM);
      if (I == NROW) {
        PUTREC(CON, SEP);
        PUTREC(KV, SEP);
      }
    }
  }
}

}  // namespace kv
