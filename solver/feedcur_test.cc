#include "solver/feedcur.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>

namespace kv {
namespace {

constexpr double EPS = std::numeric_limits<float>::epsilon();
const CX ZSELF(73.129596f, 42.506850f);   // a half-wave dipole of radius 1e-4

CXD D(const CX& A) { return CXD(A.real(), A.imag()); }

// NOD dipoles built as the run driver does (segment 2N-1: node 3N-2 -> 3N-1, segment 2N:
// 3N-1 -> 3N, reference direction the same); REV1/REV2 reverse segment 1/2 of dipole 1.
void MAKEDIPOLES(int NOD, bool REV1, bool REV2, WIRE& W, BASIS& B) {
  W = WIRE{};
  B = BASIS{};
  W.NNODE = 3 * NOD;
  W.NSEG = 2 * NOD;
  B.NBAS = NOD;
  for (int N = 1; N <= NOD; ++N) {
    W.ISA(2 * N - 1) = 3 * N - 2;
    W.ISB(2 * N - 1) = 3 * N - 1;
    W.ISA(2 * N) = 3 * N - 1;
    W.ISB(2 * N) = 3 * N;
    B.MSEG1(N) = 2 * N - 1;
    B.MSEG2(N) = 2 * N;
    B.MEND1(N) = 3 * N - 2;
    B.MJUN(N) = 3 * N - 1;
    B.MEND2(N) = 3 * N;
    B.NBSEG(2 * N - 1) = B.NBSEG(2 * N) = 1;
    B.IBSEG(2 * N - 1, 1) = B.IBSEG(2 * N, 1) = N;
  }
  if (REV1) std::swap(W.ISA(1), W.ISB(1));
  if (REV2) std::swap(W.ISA(2), W.ISB(2));
}

TEST(Feedcur, OneDipoleDrivenAtItsCentre) {
  WIRE W;
  BASIS B;
  MAKEDIPOLES(1, false, false, W, B);
  CURRENTS C{};
  C.VG(2) = CX(1.0f, 0.0f);
  ZPACKED ZP;
  ZP(1) = ZSELF;
  int IZERO = -1;
  FEEDCUR(W, B, ZP, C, IZERO);
  ASSERT_EQ(IZERO, 0);
  const CXD Y = 1.0 / D(ZSELF);
  EXPECT_LE(std::abs(D(C.CURB(1)) - Y), 2 * EPS * std::abs(Y));
  EXPECT_EQ(C.CSUM, C.CURB(1));
  EXPECT_EQ(C.PSUM, C.CURB(1).real());
  EXPECT_LE(std::abs(D(C.ZINP) - D(ZSELF)), 4 * EPS * std::abs(D(ZSELF)));
  EXPECT_EQ(C.CURS(1), CX(0.0f, 0.0f));   // outer ends
  EXPECT_EQ(C.CURS(4), CX(0.0f, 0.0f));
  EXPECT_EQ(C.CURS(3), C.CURB(1));        // both sides of the centre
  EXPECT_EQ(C.CURS(2), C.CURB(1));
}

TEST(Feedcur, SegmentsAgainstTheReferenceDirectionFlipVoltageAndCurrent) {
  // Generators at both junction ends of dipole 1 and one at an outer end, which has no
  // effect. A reversed segment reads its junction voltage and reports its current with
  // sign -1.
  struct CASE {
    bool REV1, REV2;
  };
  const CASE CASES[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  const CX V1(1.0f, 0.0f), V2(0.0f, 0.5f), VFAR(5.0f, 0.0f);
  for (const CASE& K : CASES) {
    SCOPED_TRACE(testing::Message() << "reversed: " << K.REV1 << K.REV2);
    WIRE W;
    BASIS B;
    MAKEDIPOLES(1, K.REV1, K.REV2, W, B);
    const int NS = W.NSEG;
    // The junction (node 2) is end 2 of a forward segment 1 and end 1 of a forward segment 2.
    const int J1 = K.REV1 ? 1 : NS + 1, F1 = K.REV1 ? NS + 1 : 1;
    const int J2 = K.REV2 ? NS + 2 : 2, F2 = K.REV2 ? 2 : NS + 2;
    CURRENTS C{};
    C.VG(J1) = V1;
    C.VG(J2) = V2;
    C.VG(F2) = VFAR;
    ZPACKED ZP;
    ZP(1) = ZSELF;
    int IZERO = -1;
    FEEDCUR(W, B, ZP, C, IZERO);
    ASSERT_EQ(IZERO, 0);
    const double S1 = K.REV1 ? -1.0 : 1.0, S2 = K.REV2 ? -1.0 : 1.0;
    const CXD VB = S1 * D(V1) + S2 * D(V2);
    const CXD I = VB / D(ZSELF);
    EXPECT_LE(std::abs(D(C.CURB(1)) - I), 2 * EPS * std::abs(I));
    EXPECT_LE(std::abs(D(C.CSUM) - std::conj(VB) * I), 4 * EPS * std::abs(I));
    EXPECT_EQ(D(C.CURS(J1)), S1 * D(C.CURB(1)));
    EXPECT_EQ(D(C.CURS(J2)), S2 * D(C.CURB(1)));
    EXPECT_EQ(C.CURS(F1), CX(0.0f, 0.0f));
    EXPECT_EQ(C.CURS(F2), CX(0.0f, 0.0f));
  }
}

TEST(Feedcur, ParasiticDipoleCarriesACoupledCurrent) {
  // Two parallel dipoles half a wavelength apart; only dipole 1 is fed.
  WIRE W;
  BASIS B;
  MAKEDIPOLES(2, false, false, W, B);
  const CX Z12(-12.532077f, -29.928641f);
  CURRENTS C{};
  C.VG(2) = CX(1.0f, 0.0f);
  ZPACKED ZP;
  ZP(1) = ZSELF;
  ZP(2) = Z12;
  ZP(3) = ZSELF;
  int IZERO = -1;
  FEEDCUR(W, B, ZP, C, IZERO);
  ASSERT_EQ(IZERO, 0);
  const CXD A = D(ZSELF), M = D(Z12), DET = A * A - M * M;
  const CXD I1 = A / DET, I2 = -M / DET;
  EXPECT_LE(std::abs(D(C.CURB(1)) - I1), 8 * EPS * std::abs(I1));
  EXPECT_LE(std::abs(D(C.CURB(2)) - I2), 8 * EPS * std::abs(I2));
  EXPECT_EQ(C.CSUM, C.CURB(1));
  EXPECT_LE(std::abs(D(C.ZINP) - 1.0 / I1), 8 * EPS * std::abs(1.0 / I1));
  EXPECT_EQ(C.CURS(W.NSEG + 3), C.CURB(2));
  EXPECT_EQ(C.CURS(4), C.CURB(2));
}

TEST(Feedcur, ZeroPivotLeavesEveryResultZero) {
  WIRE W;
  BASIS B;
  MAKEDIPOLES(2, false, false, W, B);
  CURRENTS C{};
  C.VG(2) = CX(1.0f, 0.0f);
  for (int E = 1; E <= 2 * W.NSEG; ++E) C.CURS(E) = CX(9.0f, 9.0f);
  C.CSUM = C.ZINP = CX(9.0f, 9.0f);
  C.PSUM = 9.0f;
  ZPACKED ZP;
  ZP(1) = CX(1.0f, 0.0f);   // ((1, 2), (2, 4)) is singular with a zero second pivot
  ZP(2) = CX(2.0f, 0.0f);
  ZP(3) = CX(4.0f, 0.0f);
  int IZERO = -1;
  FEEDCUR(W, B, ZP, C, IZERO);
  EXPECT_EQ(IZERO, 2);
  EXPECT_EQ(C.CURB(1), CX(0.0f, 0.0f));
  EXPECT_EQ(C.CURB(2), CX(0.0f, 0.0f));
  EXPECT_EQ(C.CSUM, CX(0.0f, 0.0f));
  EXPECT_EQ(C.ZINP, CX(0.0f, 0.0f));
  EXPECT_EQ(C.PSUM, 0.0f);
  for (int E = 1; E <= 2 * W.NSEG; ++E) EXPECT_EQ(C.CURS(E), CX(0.0f, 0.0f)) << "end " << E;
}

}  // namespace
}  // namespace kv
