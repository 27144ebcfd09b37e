#include "solver/thinwire.h"

#include <cmath>

namespace kv {

THINWHY THINWIRE(float AM, const CX& GAMMA, const WIRE& W, int& M, float& L) {
  M = 0;
  L = 0.0f;
  const float GABS = std::sqrt(GAMMA.real() * GAMMA.real() + GAMMA.imag() * GAMMA.imag());
  if (GABS * AM > 0.06f || AM <= 0.0f) return THIN_RADIUS;
  for (int K = 1; K <= W.NSEG; ++K) {
    const int A = W.ISA(K), B = W.ISB(K);
    const float DX = W.XN(B) - W.XN(A), DY = W.YN(B) - W.YN(A), DZ = W.ZN(B) - W.ZN(A);
    const float LK = std::sqrt(DX * DX + DY * DY + DZ * DZ);
    // SGANT compares the smallest and the largest length; a length that is not a number
    // takes part in neither.
    const THINWHY WHY = 2.0f * AM > LK ? THIN_SHORT : GABS * LK > 3.0f ? THIN_LONG : THIN_OK;
    if (WHY != THIN_OK) {
      M = K;
      L = LK;
      return WHY;
    }
  }
  return THIN_OK;
}

}  // namespace kv
