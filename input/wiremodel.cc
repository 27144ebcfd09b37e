/*
 * Turns each dipole into three nodes and two segments, and searches such a model for two dipoles
 * on one wire; the search relies on the builder's node numbering.
 */
#include "input/wiremodel.h"

namespace kv {

void WIREMODEL(const DIPOLES& DP, WIRE& W) {
  W.NNODE = 0;
  W.NSEG = 0;
  for (int N = 1; N <= DP.NOD; ++N) {
    const float CX0 = DP.RKX(N) * 1.0f, CY0 = DP.RKY(N) * 1.0f, CZ0 = DP.RKZ(N) * 1.0f;
    // For LUZ = 1 at the origin UZ is 0.25, so the ends lie at z = -0.25 and 0.25.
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

void SAMEWIRE(const WIRE& W, int NOD, int& I, int& J) {
  // Coordinates must be exactly equal; there is no tolerance.
  auto SAME = [&W](int A, int B) {
    return W.XN(A) == W.XN(B) && W.YN(A) == W.YN(B) && W.ZN(A) == W.ZN(B);
  };
  for (J = 2; J <= NOD; ++J) {
    for (I = 1; I < J; ++I) {
      const bool CENTRE = SAME(3 * I - 1, 3 * J - 1);
      const bool ENDS = (SAME(3 * I - 2, 3 * J - 2) && SAME(3 * I, 3 * J)) ||
                        (SAME(3 * I - 2, 3 * J) && SAME(3 * I, 3 * J - 2));
      if (CENTRE && ENDS) return;
    }
  }
  // Needed because the loops leave J above NOD when no pair matches.
  I = 0;
  J = 0;
}

}  // namespace kv
