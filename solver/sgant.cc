#include "solver/sgant.h"

#include <cmath>

#include "core/pool.h"
#include "solver/zseg.h"

namespace kv {

namespace {

// The 2x2 block of half-basis mutual impedances of segments K and L (first index: end of K).
void BLOCK(float AM, const CX& ETA, const CX& GAMMA, const WIRE& W, const SEGVAL& SV, int K,
           int L, CX ZH[2][2]) {
  if (K == L) {
    CX P11, P12, P21, P22;
    ZSEG(0.0f, SV.SEGLEN(K), 0.0f, SV.SEGLEN(K), AM, SV.CGD(K), SV.SGD(K), SV.SGD(K), 1.0f, ETA,
         GAMMA, P11, P12, P21, P22);
    ZH[0][0] = ZH[1][1] = P11;
    ZH[0][1] = ZH[1][0] = P12;
    return;
  }
  const int AK = W.ISA(K), BK = W.ISB(K), AL = W.ISA(L), BL = W.ISB(L);
  if (AL != AK && AL != BK && BL != AK && BL != BK) {
    ZPAIR(W.XN(AK), W.YN(AK), W.ZN(AK), W.XN(BK), W.YN(BK), W.ZN(BK), W.XN(AL), W.YN(AL),
          W.ZN(AL), W.XN(BL), W.YN(BL), W.ZN(BL), AM, SV.SEGLEN(K), SV.CGD(K), SV.SGD(K),
          SV.SEGLEN(L), SV.SGD(L), ETA, GAMMA, ZH[0][0], ZH[0][1], ZH[1][0], ZH[1][1]);
    return;
  }
  // A common node Q: both segments are described as running away from it.
  const int Q = (BK == AL || BK == BL) ? BK : AK;
  int CK, FK, CL, FL;
  float TAUK, TAUL;
  if (Q == BK) {
    CK = 2; FK = AK; TAUK = -1.0f;
  } else {
    CK = 1; FK = BK; TAUK = 1.0f;
  }
  if (BL == Q) {
    CL = 2; FL = AL; TAUL = -1.0f;
  } else {
    CL = 1; FL = BL; TAUL = 1.0f;
  }
  const float DOT = (W.XN(FK) - W.XN(Q)) * (W.XN(FL) - W.XN(Q)) +
                    (W.YN(FK) - W.YN(Q)) * (W.YN(FL) - W.YN(Q)) +
                    (W.ZN(FK) - W.ZN(Q)) * (W.ZN(FL) - W.ZN(Q));
  const float C = DOT / (SV.SEGLEN(K) * SV.SEGLEN(L));
  CX P11, P12, P21, P22;
  ZSEG(0.0f, SV.SEGLEN(K), 0.0f, SV.SEGLEN(L), AM, SV.CGD(K), SV.SGD(K), SV.SGD(L), C, ETA,
       GAMMA, P11, P12, P21, P22);
  const float S = TAUK * TAUL;
  const int FKI = 3 - CK, FLI = 3 - CL;
  ZH[CK - 1][CL - 1] = S * P11;
  ZH[CK - 1][FLI - 1] = S * P12;
  ZH[FKI - 1][CL - 1] = S * P21;
  ZH[FKI - 1][FLI - 1] = S * P22;
}

float GAMMAABS(const CX& GAMMA) {
  return std::sqrt(GAMMA.real() * GAMMA.real() + GAMMA.imag() * GAMMA.imag());
}

}  // namespace

THINLIMIT THINBREAK(float AM, const CX& GAMMA, float L) {
  const float GABS = GAMMAABS(GAMMA);
  if (2.0f * AM > L) return THINSHORT;
  if (GABS * AM > THINKAMAX) return THINRADIUS;
  if (GABS * L > THINKLMAX) return THINLONG;
  if (AM <= 0.0f) return THINRADIUS;
  return THINOK;
}

void ROLE(const WIRE& W, const BASIS& B, int M, int I, int& E, float& SIG) {
  if (W.ISB(M) == B.MJUN(I)) {
    E = 2;
    SIG = W.ISA(M) == B.MEND2(I) ? -1.0f : 1.0f;
  } else {
    E = 1;
    SIG = W.ISB(M) == B.MEND1(I) ? -1.0f : 1.0f;
  }
}

void SGANT(float AM, const CX& ETA, const CX& GAMMA, const WIRE& W, BASIS& B,
           const TAB1<CX, MAXEND>& ZLD, ZPACKED& ZP, SEGVAL& SV, DEST& CON, ZBLOCKS* ZB,
           int NTHR) {
  const int NBAS = B.NBAS;
  for (int I = 1; I <= NBAS * (NBAS + 1) / 2; ++I) ZP(I) = CX(0.0f, 0.0f);

  // Segment pass: lengths and the hyperbolic functions of GAMMA times the length.
  float DMIN = 1.0E30f, DMAX = 0.0f;
  for (int M = 1; M <= W.NSEG; ++M) {
    const int A = W.ISA(M), Bn = W.ISB(M);
    const float DX = W.XN(Bn) - W.XN(A), DY = W.YN(Bn) - W.YN(A), DZ = W.ZN(Bn) - W.ZN(A);
    const float L = std::sqrt(DX * DX + DY * DY + DZ * DZ);
    SV.SEGLEN(M) = L;
    if (L < DMIN) DMIN = L;
    if (L > DMAX) DMAX = L;
    // E = exp(GAMMA L), R = 1/E, written out so no library complex helper is involved.
    const float XR = GAMMA.real() * L, XI = GAMMA.imag() * L;
    const float EX = std::exp(XR);
    const CX E(EX * std::cos(XI), EX * std::sin(XI));
    const float DEN = E.real() * E.real() + E.imag() * E.imag();
    const CX R(E.real() / DEN, -E.imag() / DEN);
    SV.CGD(M) = (E + R) * 0.5f;
    SV.SGD(M) = (E - R) * 0.5f;
  }

  // The thin-wire limits of the kernel, in this order.
  const float GABS = GAMMAABS(GAMMA);
  if (2.0f * AM > DMIN || GABS * AM > THINKAMAX || GABS * DMAX > THINKLMAX || AM <= 0.0f) {
    B.NBAS = 0;
    WRITE(CON, "(3X,\"AM = \",E10.3,3X,\"DMAX = \",E10.3,3X,\"DMIN = \",E10.3)", AM, DMAX, DMIN);
    return;
  }

  // Segment-pair pass: the block of a pair is computed at most once, and only when an
  // entry of the upper triangle needs it. On threads, the blocks are computed first (the
  // segments K in turn as the loop's items), then added here in the same order as below.
  const int NT = ZB != nullptr ? LOOPTHREADS(NTHR, W.NSEG, MINPARSEG) : 1;
  if (NT > 1) {
    int LO[MAXSEG], HI[MAXSEG];   // smallest and largest basis function on each segment
    for (int M = 1; M <= W.NSEG; ++M) {
      LO[M - 1] = MAXDIP + 1;
      HI[M - 1] = 0;
      for (int S = 1; S <= B.NBSEG(M); ++S) {
        const int I = B.IBSEG(M, S);
        if (I < LO[M - 1]) LO[M - 1] = I;
        if (I > HI[M - 1]) HI[M - 1] = I;
      }
    }
    auto ROW = [&](int K0) {
      for (int L0 = 0; L0 < W.NSEG; ++L0) {
        if (LO[K0] <= HI[L0]) BLOCK(AM, ETA, GAMMA, W, SV, K0 + 1, L0 + 1, ZB->ZH[K0][L0]);
      }
    };
    PARFOR(W.NSEG, NT, ROW);
  }
  for (int K = 1; K <= W.NSEG; ++K) {
    for (int L = 1; L <= W.NSEG; ++L) {
      bool DONE = false;
      CX ZL[2][2];
      const CX(*ZH)[2] = NT > 1 ? ZB->ZH[K - 1][L - 1] : ZL;
      for (int SK = 1; SK <= B.NBSEG(K); ++SK) {
        const int I = B.IBSEG(K, SK);
        int EK;
        float SIGK;
        ROLE(W, B, K, I, EK, SIGK);
        for (int SL = 1; SL <= B.NBSEG(L); ++SL) {
          const int J = B.IBSEG(L, SL);
          if (I > J) continue;
          int EL;
          float SIGL;
          ROLE(W, B, L, J, EL, SIGL);
          if (!DONE && NT <= 1) BLOCK(AM, ETA, GAMMA, W, SV, K, L, ZL);
          DONE = true;
          ZP((I - 1) * NBAS - I * (I - 1) / 2 + J) += (SIGK * SIGL) * ZH[EK - 1][EL - 1];
        }
      }
    }
  }

  // Loads at the two segment ends that meet at each junction.
  for (int I = 1; I <= NBAS; ++I) {
    const int E1 = B.MSEG1(I) + (W.ISB(B.MSEG1(I)) == B.MJUN(I) ? W.NSEG : 0);
    const int E2 = B.MSEG2(I) + (W.ISB(B.MSEG2(I)) == B.MJUN(I) ? W.NSEG : 0);
    ZP((I - 1) * NBAS - I * (I - 1) / 2 + I) += ZLD(E1) + ZLD(E2);
  }
}

}  // namespace kv
