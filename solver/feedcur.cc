#include "solver/feedcur.h"

#include "solver/csymsol.h"

namespace kv {

namespace {

// The role of segment M in basis function J: true when the segment ends at J's junction
// (its end 2 carries the junction), false when it starts there; SIG is -1 exactly when the
// segment points against J's reference direction MEND1 -> MJUN -> MEND2.
inline bool ENDSATJUN(const WIRE& W, const BASIS& B, int M, int J, float& SIG) {
  if (W.ISB(M) == B.MJUN(J)) {
    SIG = (W.ISA(M) == B.MEND2(J)) ? -1.0f : 1.0f;
    return true;
  }
  SIG = (W.ISB(M) == B.MEND1(J)) ? -1.0f : 1.0f;
  return false;
}

inline CX SCALE(const CX& A, float T) { return CX(A.real() * T, A.imag() * T); }

}  // namespace

void FEEDCUR(const WIRE& W, const BASIS& B, ZPACKED& ZP, CURRENTS& C, int& IZERO) {
  // Excitation of each basis function: the generators at the two segment ends on its
  // junction node.
  TAB1<CX, MAXDIP> VB;
  for (int J = 1; J <= B.NBAS; ++J) {
    VB(J) = CX(0.0f, 0.0f);
    const int SEGS[2] = {B.MSEG1(J), B.MSEG2(J)};
    for (const int S : SEGS) {
      float SIG;
      const int E = ENDSATJUN(W, B, S, J, SIG) ? W.NSEG + S : S;
      VB(J) += SCALE(C.VG(E), SIG);
    }
  }

  for (int J = 1; J <= B.NBAS; ++J) C.CURB(J) = VB(J);
  CSYMSOL(ZP, C.CURB, B.NBAS, IZERO);
  if (IZERO != 0) {
    C.CSUM = C.ZINP = CX(0.0f, 0.0f);
    C.PSUM = 0.0f;
    for (int E = 1; E <= 2 * W.NSEG; ++E) C.CURS(E) = CX(0.0f, 0.0f);
    return;
  }

  // CSUM = sum of conj(VB) CURB.
  float SR = 0.0f, SI = 0.0f;
  for (int J = 1; J <= B.NBAS; ++J) {
    const CX I = C.CURB(J), V = VB(J);
    SR += I.real() * V.real() + I.imag() * V.imag();
    SI += I.imag() * V.real() - V.imag() * I.real();
  }
  C.CSUM = CX(SR, SI);

  SEGCUR(W, B, C);

  // ZINP = 1/CSUM as (Re/|CSUM|^2, -Im/|CSUM|^2), in double and rounded once. A CSUM of
  // zero (no generator on any junction) leaves ZINP at zero rather than dividing by it.
  C.PSUM = SR;
  const double Q = static_cast<double>(SR) * SR + static_cast<double>(SI) * SI;
  C.ZINP = (Q == 0.0) ? CX(0.0f, 0.0f)
                      : CX(static_cast<float>(SR / Q), static_cast<float>(-SI / Q));
}

void SEGCUR(const WIRE& W, const BASIS& B, CURRENTS& C) {
  for (int M = 1; M <= W.NSEG; ++M) {
    CX S1(0.0f, 0.0f), S2(0.0f, 0.0f);
    for (int K = 1; K <= B.NBSEG(M); ++K) {
      const int J = B.IBSEG(M, K);
      float SIG;
      if (ENDSATJUN(W, B, M, J, SIG)) {
        S2 += SCALE(C.CURB(J), SIG);
      } else {
        S1 += SCALE(C.CURB(J), SIG);
      }
    }
    C.CURS(M) = S1;
    C.CURS(W.NSEG + M) = S2;
  }
}

}  // namespace kv
