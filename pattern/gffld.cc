#include "pattern/gffld.h"

#include <cmath>

#include "pattern/cexp.h"
#include "solver/cxarith.h"

// Arithmetic conventions of this file. Every named quantity is a single-precision value,
// and every expression is evaluated in single precision operation by operation, left to
// right as written (the build forbids fused multiply-adds), so the results do not depend
// on the compiler or the optimisation level. Exceptions, each rounded once at the end:
// complex division (CDIV), the exponential (CEXP, SINCOS) and the moduli |ETH|, |EPH|,
// all evaluated in double. Where the order of a product is open it is taken from left
// to right: GAMMA*c*L as (GAMMA*c)*L, 12.56637*s2*S as (12.56637*s2)*S, F0*E1*W1 as
// (F0*E1)*W1, and the gain as (((|E|*12.56636)*|E|)*RETA)/PSUM.

namespace kv {

namespace {

constexpr float FOURPI_SEG = 12.56637f;    // 4 pi as the segment field takes it
constexpr float FOURPI_GAIN = 12.56636f;   // 4 pi as the gain takes it (sic, not ...37)
constexpr float DEGRAD = 0.0174533f;       // degrees to radians
constexpr float S2MIN = 0.001f;            // sin^2 below which a segment is skipped (~1.8 deg)

// Sines and cosines of the direction (TH, PH).
struct DIRTRIG {
  float STH, CTH, SPH, CPH;
};

// Complex value times a real one, part by part.
inline CX SCALE(const CX& A, float T) { return CX(A.real() * T, A.imag() * T); }

// Unit vector of the segment P1 -> P2, its projection H on the azimuth direction, the
// cosine CS of its angle with the direction and S2 = 1 - CS^2.
inline void SEGDIR(float X1, float Y1, float Z1, float X2, float Y2, float Z2, float L,
                   const DIRTRIG& T, float& UX, float& UY, float& UZ, float& H, float& CS,
                   float& S2) {
  UX = (X2 - X1) / L;
  UY = (Y2 - Y1) / L;
  UZ = (Z2 - Z1) / L;
  H = UX * T.CPH + UY * T.SPH;
  CS = UZ * T.CTH + H * T.STH;
  S2 = 1.0f - CS * CS;
}

// Projection of a point on the direction: the phase of its contribution is GAMMA*p.
// (The second end point of a segment is written z*cos TH + (...)*sin TH elsewhere; the
// sum of two single-precision terms does not depend on their order.)
inline float PROJ(float X, float Y, float Z, const DIRTRIG& T) {
  return (X * T.CPH + Y * T.SPH) * T.STH + Z * T.CTH;
}

// exp(GAMMA*x) for a real x, the argument formed as a single-precision complex value.
inline CX EXPG(const CX& GAMMA, float X) {
  return CEXP(CX(GAMMA.real() * X, GAMMA.imag() * X));
}

// The closed form of the segment field for the two half-basis currents, given the phase
// factors E1 = exp(GAMMA*p1), E2 = exp(GAMMA*p2) of the two end points. Q1 is
// -(ETA GAMMA / 4pi) times the integral over the segment of sinh(GAMMA (L-l))/S
// exp(GAMMA (p1 + c l)), Q2 the same with sinh(GAMMA l)/S.
inline void SEGFLD(float UX, float UY, float UZ, float H, float CS, float S2, float L,
                   const DIRTRIG& T, const CX& ETA, const CX& GAMMA, const CX& S, const CX& C,
                   const CX& E1, const CX& E2, CX& PT1, CX& PT2, CX& PP1, CX& PP2) {
  const CX GC(GAMMA.real() * CS, GAMMA.imag() * CS);
  const CX E3 = CEXP(CX(GC.real() * L, GC.imag() * L));
  const float K = FOURPI_SEG * S2;
  const CX F0 = CDIV(ETA, CX(K * S.real(), K * S.imag()));
  const CX RE3 = CDIV(CX(1.0f, 0.0f), E3);
  const CX W1(E3.real() - CS * S.real() - C.real(), E3.imag() - CS * S.imag() - C.imag());
  const CX W2(RE3.real() + CS * S.real() - C.real(), RE3.imag() + CS * S.imag() - C.imag());
  const float TT = T.CTH * H - UZ * T.STH;   // u . theta-hat
  const float TP = UY * T.CPH - UX * T.SPH;  // u . phi-hat
  const CX Q1 = CMUL(CMUL(F0, E1), W1);
  const CX Q2 = CMUL(CMUL(F0, E2), W2);
  PT1 = SCALE(Q1, TT);
  PT2 = SCALE(Q2, TT);
  PP1 = SCALE(Q1, TP);
  PP2 = SCALE(Q2, TP);
}

// |A| = sqrt(re^2 + im^2), evaluated in double, rounded once.
inline float MODULUS(const CX& A) {
  const double R = A.real(), I = A.imag();
  return static_cast<float>(std::sqrt(R * R + I * I));
}

}  // namespace

void SEGPAT(float X1, float Y1, float Z1, float X2, float Y2, float Z2, float L,
            float STH, float CTH, float SPH, float CPH, const CX& ETA, const CX& GAMMA,
            const CX& S, const CX& C, CX& PT1, CX& PT2, CX& PP1, CX& PP2) {
  const DIRTRIG T{STH, CTH, SPH, CPH};
  float UX, UY, UZ, H, CS, S2;
  SEGDIR(X1, Y1, Z1, X2, Y2, Z2, L, T, UX, UY, UZ, H, CS, S2);
  PT1 = PT2 = PP1 = PP2 = CX(0.0f, 0.0f);
  if (S2 < S2MIN) return;
  const CX E1 = EXPG(GAMMA, PROJ(X1, Y1, Z1, T));
  const CX E2 = EXPG(GAMMA, PROJ(X2, Y2, Z2, T));
  SEGFLD(UX, UY, UZ, H, CS, S2, L, T, ETA, GAMMA, S, C, E1, E2, PT1, PT2, PP1, PP2);
}

// The field of every segment is what SEGPAT gives, bit for bit, but the phase factor
// exp(GAMMA*p) of a node is formed once per direction and shared by the segments that
// meet there (at a dipole's centre, two).
void GFFLD(float TH, float PH, const WIRE& W, const BASIS& B, const SEGVAL& SV,
           const CURRENTS& C, const CX& ETA, const CX& GAMMA,
           CX& ETH, CX& EPH, float& GTH, float& GPH) {
  DIRTRIG T;
  SINCOS(TH * DEGRAD, T.STH, T.CTH);
  SINCOS(PH * DEGRAD, T.SPH, T.CPH);
  const float RETA = CDIV(CX(1.0f, 0.0f), ETA).real();

  TAB1<CX, MAXNODE> EN;   // exp(GAMMA*p) of each node
  for (int N = 1; N <= W.NNODE; ++N) EN(N) = EXPG(GAMMA, PROJ(W.XN(N), W.YN(N), W.ZN(N), T));

  TAB1<CX, MAXDIP> PTH, PPH;   // patterns of the basis functions for unit current, cleared
  for (int M = 1; M <= W.NSEG; ++M) {
    const int IA = W.ISA(M), IB = W.ISB(M);
    float UX, UY, UZ, H, CS, S2;
    SEGDIR(W.XN(IA), W.YN(IA), W.ZN(IA), W.XN(IB), W.YN(IB), W.ZN(IB), SV.SEGLEN(M), T, UX,
           UY, UZ, H, CS, S2);
    // A skipped segment contributes zeros, and adding a zero changes no sum.
    if (S2 < S2MIN) continue;
    CX PT1, PT2, PP1, PP2;
    SEGFLD(UX, UY, UZ, H, CS, S2, SV.SEGLEN(M), T, ETA, GAMMA, SV.SGD(M), SV.CGD(M), EN(IA),
           EN(IB), PT1, PT2, PP1, PP2);
    for (int K = 1; K <= B.NBSEG(M); ++K) {
      const int J = B.IBSEG(M, K);
      if (IB == B.MJUN(J)) {   // the segment ends at the junction of J
        const float SIG = (IA == B.MEND2(J)) ? -1.0f : 1.0f;
        PPH(J) += SCALE(PP2, SIG);
        PTH(J) += SCALE(PT2, SIG);
      } else {                 // the segment starts at the junction of J
        const float SIG = (IB == B.MEND1(J)) ? -1.0f : 1.0f;
        PPH(J) += SCALE(PP1, SIG);
        PTH(J) += SCALE(PT1, SIG);
      }
    }
  }

  ETH = EPH = CX(0.0f, 0.0f);
  for (int J = 1; J <= B.NBAS; ++J) {
    ETH += CMUL(C.CURB(J), PTH(J));
    EPH += CMUL(C.CURB(J), PPH(J));
  }
  const float AETH = MODULUS(ETH), AEPH = MODULUS(EPH);
  GTH = ((AETH * FOURPI_GAIN) * AETH) * RETA / C.PSUM;
  GPH = ((AEPH * FOURPI_GAIN) * AEPH) * RETA / C.PSUM;
}

}  // namespace kv
