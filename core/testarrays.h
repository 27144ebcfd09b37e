// Arrays of dipoles for tests: random arrays in general position, and the run's tables of one.
#pragma once

#include <cmath>
#include <random>

#include "core/tables.h"

namespace kvtest {

// One dipole: centre and orientation, wavelengths.
struct DIPOLE {
  float X, Y, Z, UX, UY, UZ;
};

// N dipoles with centres uniform in a cube of half side HALF, unit orientations in random
// directions, every two centres at least MINDIST apart.
inline void RANDOMARRAY(DIPOLE* D, int N, unsigned SEED, float HALF, float MINDIST) {
  std::mt19937 G(SEED);
  std::uniform_real_distribution<float> U(-1.0f, 1.0f);
  int K = 0;
  while (K < N) {
    DIPOLE C{HALF * U(G), HALF * U(G), HALF * U(G), U(G), U(G), U(G)};
    const float L = std::sqrt(C.UX * C.UX + C.UY * C.UY + C.UZ * C.UZ);
    if (L < 0.2f) continue;
    C.UX /= L;
    C.UY /= L;
    C.UZ /= L;
    bool FAR = true;
    for (int J = 0; J < K; ++J) {
      const float DX = C.X - D[J].X, DY = C.Y - D[J].Y, DZ = C.Z - D[J].Z;
      if (DX * DX + DY * DY + DZ * DZ < MINDIST * MINDIST) FAR = false;
    }
    if (FAR) D[K++] = C;
  }
}

// The dipole table of the array, numbered 1 .. N as a valid KVINP would give it.
inline void FILLDIPOLES(kv::DIPOLES& DP, const DIPOLE* D, int N) {
  DP.NOD = N;
  for (int K = 1; K <= N; ++K) {
    DP.NSEQ(K) = K;
    DP.RKX(K) = D[K - 1].X;
    DP.RKY(K) = D[K - 1].Y;
    DP.RKZ(K) = D[K - 1].Z;
    DP.LUX(K) = D[K - 1].UX;
    DP.LUY(K) = D[K - 1].UY;
    DP.LUZ(K) = D[K - 1].UZ;
  }
}

}  // namespace kvtest
