#include "solver/ground.h"

#include "core/pool.h"
#include "solver/sgant.h"
#include "solver/zseg.h"

namespace kv {

namespace {

// No loads: the matrix is formed without them, and they go on its diagonal at the end.
const TAB1<CX, MAXEND> NOLOADS{};

// The dipole of basis function I: the one whose centre node is its junction.
inline int DIPOLEOF(const BASIS& B, int I) { return (B.MJUN(I) + 1) / 3; }

}  // namespace

GNDWHERE GNDPLACE(const WIRE& W, int N, float AM) {
  const int A = 3 * N - 2, C = 3 * N - 1, E = 3 * N;
  if (W.ZN(A) > AM && W.ZN(E) > AM) return GND_ABOVE;
  if (W.ZN(C) == 0.0f && W.XN(A) == W.XN(E) && W.YN(A) == W.YN(E) && W.ZN(A) != W.ZN(E))
    return GND_MONOPOLE;
  return GND_THROUGH;
}

int GNDCHECK(const WIRE& W, int NOD, float AM, TAB1<int, MAXDIP>& WHERE) {
  int BAD = 0;
  for (int N = 1; N <= NOD; ++N) {
    WHERE(N) = GNDPLACE(W, N, AM);
    if (WHERE(N) == GND_THROUGH && BAD == 0) BAD = N;
  }
  return BAD;
}

CX ZIMAGE(float AM, const CX& ETA, const CX& GAMMA, const WIRE& W, const BASIS& B,
          const SEGVAL& SV, int I, int J) {
  const int SI[2] = {B.MSEG1(I) < B.MSEG2(I) ? B.MSEG1(I) : B.MSEG2(I),
                     B.MSEG1(I) < B.MSEG2(I) ? B.MSEG2(I) : B.MSEG1(I)};
  const int SJ[2] = {B.MSEG1(J) < B.MSEG2(J) ? B.MSEG1(J) : B.MSEG2(J),
                     B.MSEG1(J) < B.MSEG2(J) ? B.MSEG2(J) : B.MSEG1(J)};
  CX Z(0.0f, 0.0f);
  for (const int K : SI) {
    int EK;
    float SIGK;
    ROLE(W, B, K, I, EK, SIGK);
    const int AK = W.ISA(K), BK = W.ISB(K);
    for (const int L : SJ) {
      int EL;
      float SIGL;
      ROLE(W, B, L, J, EL, SIGL);
      const int AL = W.ISA(L), BL = W.ISB(L);
      // The mirrored segment: the same nodes in the same order, z negated. It shares no
      // node with a segment above the plane.
      CX ZH[2][2];
      ZPAIR(W.XN(AK), W.YN(AK), W.ZN(AK), W.XN(BK), W.YN(BK), W.ZN(BK), W.XN(AL), W.YN(AL),
            -W.ZN(AL), W.XN(BL), W.YN(BL), -W.ZN(BL), AM, SV.SEGLEN(K), SV.CGD(K), SV.SGD(K),
            SV.SEGLEN(L), SV.SGD(L), ETA, GAMMA, ZH[0][0], ZH[0][1], ZH[1][0], ZH[1][1]);
      Z += (SIGK * SIGL) * ZH[EK - 1][EL - 1];
    }
  }
  // The image carries the opposite of the mirrored current.
  return -Z;
}

void GSGANT(float AM, const CX& ETA, const CX& GAMMA, const WIRE& W, BASIS& B,
            const TAB1<int, MAXDIP>& WHERE, const TAB1<CX, MAXEND>& ZLD, ZPACKED& ZP,
            SEGVAL& SV, DEST& CON, ZBLOCKS* ZB, int NTHR) {
  SGANT(AM, ETA, GAMMA, W, B, NOLOADS, ZP, SV, CON, ZB, NTHR);
  const int NBAS = B.NBAS;
  if (NBAS <= 0) return;
  auto ROW = [&](int K) {
    const int I = K + 1;
    const int WI = WHERE(DIPOLEOF(B, I));
    for (int J = I; J <= NBAS; ++J) {
      const int WJ = WHERE(DIPOLEOF(B, J));
      CX& Z = ZP((I - 1) * NBAS - I * (I - 1) / 2 + J);
      if (WI == GND_ABOVE && WJ == GND_ABOVE) {
        Z += ZIMAGE(AM, ETA, GAMMA, W, B, SV, I, J);
      } else if (WI == GND_MONOPOLE && WJ == GND_MONOPOLE) {
        Z *= 0.5f;
      }
    }
  };
  PARFOR(NBAS, ZB != nullptr ? LOOPTHREADS(NTHR, W.NSEG, MINPARSEG) : 1, ROW);
  for (int I = 1; I <= NBAS; ++I) {
    const int E1 = B.MSEG1(I) + (W.ISB(B.MSEG1(I)) == B.MJUN(I) ? W.NSEG : 0);
    const int E2 = B.MSEG2(I) + (W.ISB(B.MSEG2(I)) == B.MJUN(I) ? W.NSEG : 0);
    ZP((I - 1) * NBAS - I * (I - 1) / 2 + I) += ZLD(E1) + ZLD(E2);
  }
}

}  // namespace kv
