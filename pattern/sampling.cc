#include "pattern/sampling.h"

#include <cmath>

#include "core/pool.h"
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

// Directions a loop item of the samplings takes.
constexpr int CHUNK = 16;

}  // namespace

void FIELDAT(const RUN& R, float TH, float PH, CX& ETH, CX& EPH, float& GTH, float& GPH) {
  GFFLD(TH, PH, R.W, R.B, R.SV, R.C, ETA0, GAMMA0, ETH, EPH, GTH, GPH);
}

// The gains are computed first, on threads when the run has them (each direction by
// itself, into its own place); the maximum is then searched in the order of the grid, so
// that the first of equal maxima wins as it always has.
void SAMPLE3D(RUN& R) {
  GAIN3D(R);
  NORM3D(R);
}

void GAIN3D(RUN& R) {
  PATTERN& P = R.P;
  FFGEO GEO;
  FFGEOM(R.W, R.B, R.SV, GEO);
  auto ITEM = [&](int C) {
    const int N1 = C * CHUNK + CHUNK < 37 * 73 ? C * CHUNK + CHUNK : 37 * 73;
    for (int N = C * CHUNK; N < N1; ++N) {
      const int I = N / 73, J = N % 73;
      P.PAT3[I][J] = GAIN(R, GEO, 5.0f * static_cast<float>(I), 5.0f * static_cast<float>(J));
    }
  };
  PARFOR((37 * 73 + CHUNK - 1) / CHUNK, LOOPTHREADS(R.NTHREADS, R.W.NSEG, MINPARSEG), ITEM);
  P.D = 0.0f;
  for (int I = 0; I <= 36; ++I) {
    const float TH = 5.0f * static_cast<float>(I);
    for (int J = 0; J <= 72; ++J) {
      const float PH = 5.0f * static_cast<float>(J);
      const float G = P.PAT3[I][J];
      if (G > P.D) {
        P.D = G;
        P.THMAX = TH;
        P.PHMAX = PH;
      }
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

// As the sphere: the gains of the five sweeps first, then, sweep after sweep, each stored
// and compared with the running maximum in the order of the sweep (the mirrored sweeps
// overwrite the shared end points of the first ones).
void SAMPLECUTS(RUN& R) {
  PATTERN& P = R.P;
  FFGEO GEO;
  FFGEOM(R.W, R.B, R.SV, GEO);
  float GN[NCUTDIR];
  auto ITEM = [&](int C) {
    const int N1 = C * CHUNK + CHUNK < NCUTDIR ? C * CHUNK + CHUNK : NCUTDIR;
    for (int N = C * CHUNK; N < N1; ++N) {
      int S, K;
      CUTDIR(N, S, K);
      const float A = static_cast<float>(K);
      GN[N] = SWEEPS[S].HORIZ ? GAIN(R, GEO, SWEEPS[S].FIXED, A) : GAIN(R, GEO, A, SWEEPS[S].FIXED);
    }
  };
  PARFOR((NCUTDIR + CHUNK - 1) / CHUNK, LOOPTHREADS(R.NTHREADS, R.W.NSEG, MINPARSEG), ITEM);
  float* CUT[3] = {P.CUTXY, P.CUTYZ, P.CUTXZ};
  P.DCUT = 0.0f;   // THMAX and PHMAX keep the sphere values until a cut value beats DCUT
  int N = 0;
  for (const SWEEPDEF& SW : SWEEPS) {
    for (int K = 0; K <= SW.KMAX; ++K, ++N) {
      const float TH = SW.HORIZ ? SW.FIXED : static_cast<float>(K);
      const float PH = SW.HORIZ ? static_cast<float>(K) : SW.FIXED;
      CUT[SW.CUT][SW.MIRROR ? 360 - K : K] = GN[N];
      if (GN[N] > P.DCUT) {
        P.DCUT = GN[N];
        P.THMAX = TH;
        P.PHMAX = PH;
      }
    }
  }
  P.EXYZMAX = std::sqrt(P.DCUT * R.C.PSUM / 30.0f) / 6.2831855f;
}

}  // namespace kv
