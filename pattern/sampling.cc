#include "pattern/sampling.h"

#include <cmath>

#include "pattern/gffld.h"

namespace kv {

namespace {

// The directive gain GTH + GPH at (TH, PH), from the array's direction-independent table G.
float GAIN(const RUN& R, const FFGEO& G, float TH, float PH) {
  CX ETH, EPH;
  float GTH, GPH;
  GFFLDG(G, TH, PH, R.W, R.SV, R.C, ETA0, GAMMA0, ETH, EPH, GTH, GPH);
  return GTH + GPH;
}

// One sweep of a cut: the gains at K = 0 .. 180 along a fixed theta (HORIZ) or a fixed phi,
// stored at CUT(K) or CUT(360 - K) (MIRROR), with the shared running maximum.
void SWEEP(RUN& R, const FFGEO& G, float FIXED, bool HORIZ, float* CUT, bool MIRROR,
           int KMAX) {
  PATTERN& P = R.P;
  for (int K = 0; K <= KMAX; ++K) {
    const float TH = HORIZ ? FIXED : static_cast<float>(K);
    const float PH = HORIZ ? static_cast<float>(K) : FIXED;
    const float GN = GAIN(R, G, TH, PH);
    CUT[MIRROR ? 360 - K : K] = GN;
    if (GN > P.DCUT) {
      P.DCUT = GN;
      P.THMAX = TH;
      P.PHMAX = PH;
    }
  }
}

}  // namespace

void FIELDAT(const RUN& R, float TH, float PH, CX& ETH, CX& EPH, float& GTH, float& GPH) {
  GFFLD(TH, PH, R.W, R.B, R.SV, R.C, ETA0, GAMMA0, ETH, EPH, GTH, GPH);
}

void SAMPLE3D(RUN& R) {
  GAIN3D(R);
  NORM3D(R);
}

void GAIN3D(RUN& R) {
  PATTERN& P = R.P;
  FFGEO GEO;
  FFGEOM(R.W, R.B, R.SV, GEO);
  P.D = 0.0f;
  for (int I = 0; I <= 36; ++I) {
    const float TH = 5.0f * static_cast<float>(I);
    for (int J = 0; J <= 72; ++J) {
      const float PH = 5.0f * static_cast<float>(J);
      const float G = GAIN(R, GEO, TH, PH);
      if (G > P.D) {
        P.D = G;
        P.THMAX = TH;
        P.PHMAX = PH;
      }
      P.PAT3[I][J] = G;
    }
  }
}

void NORM3D(RUN& R) {
  PATTERN& P = R.P;
  P.Ddb = 10.0f * std::log10(P.D);
  P.EMAX = std::sqrt(P.D * R.C.PSUM / 30.0f) / 6.2831855f;
  for (int I = 0; I <= 36; ++I) {
    for (int J = 0; J <= 72; ++J) {
      P.PAT3[I][J] = P.PAT3[I][J] / P.D;
      P.FLD3[I][J] = std::sqrt(P.PAT3[I][J]);
    }
  }
}

void SAMPLECUTS(RUN& R) {
  PATTERN& P = R.P;
  FFGEO GEO;
  FFGEOM(R.W, R.B, R.SV, GEO);
  P.DCUT = 0.0f;   // THMAX and PHMAX keep the sphere values until a cut value beats DCUT
  SWEEP(R, GEO, 90.0f, true, P.CUTXY, false, 360);
  SWEEP(R, GEO, 90.0f, false, P.CUTYZ, false, 180);
  SWEEP(R, GEO, 270.0f, false, P.CUTYZ, true, 180);
  SWEEP(R, GEO, 0.0f, false, P.CUTXZ, false, 180);
  SWEEP(R, GEO, 180.0f, false, P.CUTXZ, true, 180);
  P.EXYZMAX = std::sqrt(P.DCUT * R.C.PSUM / 30.0f) / 6.2831855f;
}

}  // namespace kv
