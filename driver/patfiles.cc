#include "driver/patfiles.h"

#include <cmath>

namespace kv {

void WRITE3D(const RUN& R, DEST& F) {
  for (int I = 0; I <= 36; ++I) {
    const float TH = (static_cast<float>(I) * 5.0f / 360.0f) * 6.2831855f;
    const float STH = std::sin(TH), CTH = std::cos(TH);
    for (int J = 0; J <= 72; ++J) {
      const float PH = (static_cast<float>(J) * 5.0f / 360.0f) * 6.2831855f;
      const float RR = R.P.FLD3[I][J];
      const float X = RR * STH * std::cos(PH);
      const float Y = RR * STH * std::sin(PH);
      const float Z = RR * CTH;
      WRITE(F, R"L((F12.7,1X,F12.7,1X,F12.7,","))L", X, Y, Z);
    }
  }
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
  for (const float* FLD : {P.FLDXY, P.FLDYZ, P.FLDXZ}) {
    for (int K = 0; K <= 360; ++K) WRITE(F, R"L((1X,F12.7))L", FLD[K]);
  }
}

}  // namespace kv
