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

namespace {

// The gains of the sphere's grid point N (row after row) and of the cuts' direction N
// (sweep after sweep).
inline float SPHEREGAIN(const RUN& R, const FFGEO& GEO, int N) {
  const int I = N / 73, J = N % 73;
  return GAIN(R, GEO, 5.0f * static_cast<float>(I), 5.0f * static_cast<float>(J));
}

inline float CUTGAIN(const RUN& R, const FFGEO& GEO, int N) {
  int S, K;
  CUTDIR(N, S, K);
  const float A = static_cast<float>(K);
  return SWEEPS[S].HORIZ ? GAIN(R, GEO, SWEEPS[S].FIXED, A) : GAIN(R, GEO, A, SWEEPS[S].FIXED);
}

// D and its direction from the gains in PAT3, in the order of the grid.
void SPHEREMAX(PATTERN& P) {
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

// The cuts from their gains GN, sweep after sweep, each stored and compared with the
// running maximum in the order of the sweep (the mirrored sweeps overwrite the shared end
// points of the first ones).
void CUTSFROM(const RUN& R, const float* GN, PATTERN& P) {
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

constexpr int NSPHERE = 37 * 73;

}  // namespace

void GAIN3D(RUN& R) {
  PATTERN& P = R.P;
  FFGEO GEO;
  FFGEOM(R.W, R.B, R.SV, GEO);
  auto ITEM = [&](int C) {
    const int N1 = C * CHUNK + CHUNK < NSPHERE ? C * CHUNK + CHUNK : NSPHERE;
    for (int N = C * CHUNK; N < N1; ++N) P.PAT3[N / 73][N % 73] = SPHEREGAIN(R, GEO, N);
  };
  PARFOR((NSPHERE + CHUNK - 1) / CHUNK, LOOPTHREADS(R.NTHREADS, R.W.NSEG, MINPARSEG), ITEM);
  SPHEREMAX(P);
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

// As the sphere: the gains of the five sweeps first, then the cuts and their maximum.
void SAMPLECUTS(RUN& R) {
  FFGEO GEO;
  FFGEOM(R.W, R.B, R.SV, GEO);
  float GN[NCUTDIR];
  auto ITEM = [&](int C) {
    const int N1 = C * CHUNK + CHUNK < NCUTDIR ? C * CHUNK + CHUNK : NCUTDIR;
    for (int N = C * CHUNK; N < N1; ++N) GN[N] = CUTGAIN(R, GEO, N);
  };
  PARFOR((NCUTDIR + CHUNK - 1) / CHUNK, LOOPTHREADS(R.NTHREADS, R.W.NSEG, MINPARSEG), ITEM);
  CUTSFROM(R, GN, R.P);
}

// The sphere's and the cuts' gains in one loop, so that the threads are woken once.
void SAMPLEPATTERN(RUN& R, float& TH3, float& PH3) {
  PATTERN& P = R.P;
  FFGEO GEO;
  FFGEOM(R.W, R.B, R.SV, GEO);
  float GN[NCUTDIR];
  constexpr int NSPHCHUNK = (NSPHERE + CHUNK - 1) / CHUNK;
  auto ITEM = [&](int C) {
    if (C < NSPHCHUNK) {
      const int N1 = C * CHUNK + CHUNK < NSPHERE ? C * CHUNK + CHUNK : NSPHERE;
      for (int N = C * CHUNK; N < N1; ++N) P.PAT3[N / 73][N % 73] = SPHEREGAIN(R, GEO, N);
    } else {
      const int C0 = (C - NSPHCHUNK) * CHUNK;
      const int N1 = C0 + CHUNK < NCUTDIR ? C0 + CHUNK : NCUTDIR;
      for (int N = C0; N < N1; ++N) GN[N] = CUTGAIN(R, GEO, N);
    }
  };
  PARFOR(NSPHCHUNK + (NCUTDIR + CHUNK - 1) / CHUNK,
         LOOPTHREADS(R.NTHREADS, R.W.NSEG, MINPARSEG), ITEM);
  SPHEREMAX(P);
  NORM3D(R);
  TH3 = P.THMAX;
  PH3 = P.PHMAX;
  CUTSFROM(R, GN, P);
}

}  // namespace kv
