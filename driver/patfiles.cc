#include "driver/patfiles.h"

#include <cmath>

namespace kv {

namespace {

constexpr std::string_view LAYOUT3D = R"L((F12.7,1X,F12.7,1X,F12.7,","))L";
constexpr std::string_view LAYOUT2D = R"L((1X,F12.7))L";
constexpr int REC3D = 39 + 2;   // a record of LAYOUT3D in a file, CR LF included
constexpr int REC2D = 13 + 2;

// The point of the sphere at theta = 5 I, phi = 5 J, at the distance of its field strength.
void POINT(const RUN& R, int I, int J, float STH, float CTH, float& X, float& Y, float& Z) {
  const float PH = (static_cast<float>(J) * 5.0f / 360.0f) * 6.2831855f;
  const float RR = R.P.FLD3[I][J];
  X = RR * STH * std::cos(PH);
  Y = RR * STH * std::sin(PH);
  Z = RR * CTH;
}

inline void ANGLES(int I, float& STH, float& CTH) {
  const float TH = (static_cast<float>(I) * 5.0f / 360.0f) * 6.2831855f;
  STH = std::sin(TH);
  CTH = std::cos(TH);
}

// The 73 records of the row theta = 5 I, as LAYOUT3D lays them out in a file.
void ROW3D(const RUN& R, int I, char* B) {
  float STH, CTH;
  ANGLES(I, STH, CTH);
  for (int J = 0; J <= 72; ++J, B += REC3D) {
    float X, Y, Z;
    POINT(R, I, J, STH, CTH, X, Y, Z);
    FIXFIELD(B, 12, 7, X);
    B[12] = ' ';
    FIXFIELD(B + 13, 12, 7, Y);
    B[25] = ' ';
    FIXFIELD(B + 26, 12, 7, Z);
    B[38] = ',';
    B[39] = '\r';
    B[40] = '\n';
  }
}

}  // namespace

// A file's records are laid out directly and written at once (some 0.3 ms for the 2701
// records: too little to be worth waking the threads).
void WRITE3D(const RUN& R, DEST& F) {
  if (F.KIND != DEST::FILEDEST) {
    for (int I = 0; I <= 36; ++I) {
      float STH, CTH;
      ANGLES(I, STH, CTH);
      for (int J = 0; J <= 72; ++J) {
        float X, Y, Z;
        POINT(R, I, J, STH, CTH, X, Y, Z);
        WRITE(F, LAYOUT3D, X, Y, Z);
      }
    }
    return;
  }
  char B[37 * 73 * REC3D];
  for (int I = 0; I <= 36; ++I) ROW3D(R, I, B + I * 73 * REC3D);
  PUTBYTES(F, B, static_cast<int>(sizeof B));
}

void WRITE2D(RUN& R, DEST& F) {
  PATTERN& P = R.P;
  for (int K = 0; K <= 360; ++K) {
    P.CUTXY[K] = P.CUTXY[K] / P.DCUT;
    P.FLDXY[K] = std::sqrt(P.CUTXY[K]);
    P.CUTYZ[K] = P.CUTYZ[K] / P.DCUT;
    P.FLDYZ[K] = std::sqrt(P.CUTYZ[K]);
    P.CUTXZ[K] = P.CUTXZ[K] / P.DCUT;
    P.FLDXZ[K] = std::sqrt(P.CUTXZ[K]);
  }
  if (F.KIND != DEST::FILEDEST) {
    for (const float* FLD : {P.FLDXY, P.FLDYZ, P.FLDXZ}) {
      for (int K = 0; K <= 360; ++K) WRITE(F, LAYOUT2D, FLD[K]);
    }
    return;
  }
  char B[3 * 361 * REC2D];
  char* Q = B;
  for (const float* FLD : {P.FLDXY, P.FLDYZ, P.FLDXZ}) {
    for (int K = 0; K <= 360; ++K, Q += REC2D) {
      Q[0] = ' ';
      FIXFIELD(Q + 1, 12, 7, FLD[K]);
      Q[13] = '\r';
      Q[14] = '\n';
    }
  }
  PUTBYTES(F, B, static_cast<int>(sizeof B));
}

}  // namespace kv
