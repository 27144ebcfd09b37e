// Tests of the mutual-impedance kernel ZSEG: published values for the thin half-wave dipole,
// the symmetries of the four outputs, the branch between the parallel and the skew formula,
// and both formulas against a direct numerical integration of the induced-EMF reaction.
#include "solver/zseg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>

namespace kv {
namespace {

constexpr float AM = 1.0e-4f;
constexpr float QUARTER = 0.25f;

// Kernel against the numerical integration: single precision and 20 exponential-integral
// differences per call, so a few parts in 1e6 are expected; 1e-4 is the accepted bound.
constexpr double KERNEL_REL = 1.0e-4;
// Integration against the double-precision reference table of dipole pairs (six decimals;
// agreement to about 1e-7). Its collinear rows are good to only about 5e-7: the closed-form
// near field of a half-wave dipole, integrated along the second one, reproduces our values
// there to nine digits. They are held to the looser bound.
constexpr double QUADRATURE_REL = 2.0e-7;
constexpr double QUADRATURE_REL_COLLINEAR = 1.0e-6;
// The system's propagation constant; the reference table was computed with 2 pi itself.
const CXD GSYS(GAMMA0.real(), GAMMA0.imag());
const CXD GTWOPI(0.0, 6.283185307179586);

// sinh and cosh of GAMMA * L as the solver forms them (single precision, from exp).
void SegmentValues(float L, CX& CGD, CX& SGD) {
  const CXD E = std::exp(CXD(GAMMA0) * static_cast<double>(L));
  CGD = CX((E + 1.0 / E) * 0.5);
  SGD = CX((E - 1.0 / E) * 0.5);
}

struct FOUR {
  CX P11, P12, P21, P22;
};

FOUR Kernel(float Z1, float Z2, float S1, float S2, float SEP, float CPSI) {
  CX CGDA, SGDA, CGDB, SGDB;
  SegmentValues(std::fabs(Z2 - Z1), CGDA, SGDA);
  SegmentValues(std::fabs(S2 - S1), CGDB, SGDB);
  FOUR P;
  ZSEG(Z1, Z2, S1, S2, SEP, CGDA, SGDA, SGDB, CPSI, ETA0, GAMMA0, P.P11, P.P12, P.P21, P.P22);
  return P;
}

std::array<CXD, 4> AsArray(const FOUR& P) { return {P.P11, P.P12, P.P21, P.P22}; }

// ---------------------------------------------------------------------------------------
// Reference: the induced-EMF reaction integrated numerically, in double precision.
//
// With the field of A's current E = -g eta u_A int I G dz + (eta/g) grad int I' G dz, the
// gradient term projected on B is d/ds of Phi(s) = int I_A' G dz; integrating it by parts
// against I_B leaves only integrals of G and boundary values of Phi:
//   P_kl = g eta c  int int I_Ak I_Bl G  +  (eta/g) int int I_Ak' I_Bl' G
//          + (eta/g) Phi_k(B's end 1) [l = 1]  or  - (eta/g) Phi_k(B's end 2) [l = 2].
// Both segments are parametrised by the distance from their end 1 in 3-D, so the
// reference knows nothing of the kernel's frame. Adaptive Gauss-Kronrod (7/15) on both.

struct V3 {
  double X, Y, Z;
};
V3 operator+(V3 A, V3 B) { return {A.X + B.X, A.Y + B.Y, A.Z + B.Z}; }
V3 operator-(V3 A, V3 B) { return {A.X - B.X, A.Y - B.Y, A.Z - B.Z}; }
V3 operator*(double S, V3 A) { return {S * A.X, S * A.Y, S * A.Z}; }
double Dot(V3 A, V3 B) { return A.X * B.X + A.Y * B.Y + A.Z * B.Z; }
double Len(V3 A) { return std::sqrt(Dot(A, A)); }

struct SEG3 {
  V3 P1, P2;  // end 1, end 2; the current is positive from end 1 to end 2
};

using C4 = std::array<CXD, 4>;

// Gauss-Kronrod 7/15: Kronrod nodes (the odd ones are the Gauss nodes, with 0 last),
// Kronrod weights, Gauss weights.
constexpr double XGK[8] = {
    0.991455371120812639206854697526329, 0.949107912342758524526189684047851,
    0.864864423359769072789712788640926, 0.741531185599394439863864773280788,
    0.586087235467691130294144845693013, 0.405845151377397166906606412076961,
    0.207784955007898467600689403773245, 0.0};
constexpr double WGK[8] = {
    0.022935322010529224963732008058970, 0.063092092629978553290700663189204,
    0.104790010322250183839876322541518, 0.140653259715525918745189590510238,
    0.169004726639267902826583426598550, 0.190350578064785409913256402421014,
    0.204432940075298892414161999234649, 0.209482141084727828012999174891714};
constexpr double WG[4] = {
    0.129484966168869693270611432679082, 0.279705391489276667901467771423780,
    0.381830050505118944950369775488975, 0.417959183673469387755102040816327};

// Integral over [A, B] with an absolute error target of TOL per unit length.
template <class FN>
C4 Adaptive(const FN& F, double A, double B, double TOL, int DEPTH = 48) {
  const double MID = 0.5 * (A + B), HALF = 0.5 * (B - A);
  C4 K{}, G{};
  const C4 FC = F(MID);
  for (int N = 0; N < 4; ++N) {
    K[N] = WGK[7] * FC[N];
    G[N] = WG[3] * FC[N];
  }
  for (int J = 0; J < 7; ++J) {
    const C4 FL = F(MID - HALF * XGK[J]);
    const C4 FR = F(MID + HALF * XGK[J]);
    for (int N = 0; N < 4; ++N) {
      K[N] += WGK[J] * (FL[N] + FR[N]);
      if (J % 2 == 1) G[N] += WG[J / 2] * (FL[N] + FR[N]);
    }
  }
  double ERR = 0.0;
  for (int N = 0; N < 4; ++N) {
    K[N] *= HALF;
    G[N] *= HALF;
    ERR = std::max(ERR, std::abs(K[N] - G[N]));
  }
  if (ERR <= TOL * std::fabs(B - A) || DEPTH == 0) return K;
  const C4 L = Adaptive(F, A, MID, TOL, DEPTH - 1);
  const C4 R = Adaptive(F, MID, B, TOL, DEPTH - 1);
  for (int N = 0; N < 4; ++N) K[N] = L[N] + R[N];
  return K;
}

// P11, P12, P21, P22 of the half-basis currents of A and B.
C4 Reaction(const SEG3& SA, const SEG3& SB, const CXD& G = GSYS, double TOL = 1.0e-11) {
  const CXD ETA(ETA0.real(), ETA0.imag());
  const double PI = 3.14159265358979323846;
  const double LA = Len(SA.P2 - SA.P1), LB = Len(SB.P2 - SB.P1);
  const V3 UA = (1.0 / LA) * (SA.P2 - SA.P1), UB = (1.0 / LB) * (SB.P2 - SB.P1);
  const double C = Dot(UA, UB);
  const CXD SHA = std::sinh(G * LA), SHB = std::sinh(G * LB);

  // For a point of B: int I_A1 G, int I_A2 G, int I_A1' G, int I_A2' G over A.
  auto INNER = [&](const V3& PB) {
    auto F = [&](double Z) {
      const double R = Len(SA.P1 + Z * UA - PB);
      const CXD GR = std::exp(-G * R) / (4.0 * PI * R);
      return C4{std::sinh(G * (LA - Z)) / SHA * GR, std::sinh(G * Z) / SHA * GR,
                -G * std::cosh(G * (LA - Z)) / SHA * GR, G * std::cosh(G * Z) / SHA * GR};
    };
    return Adaptive(F, 0.0, LA, TOL);
  };
  auto OUTER = [&](double S) {
    const C4 I = INNER(SB.P1 + S * UB);
    const CXD IB1 = std::sinh(G * (LB - S)) / SHB, IB2 = std::sinh(G * S) / SHB;
    const CXD DB1 = -G * std::cosh(G * (LB - S)) / SHB, DB2 = G * std::cosh(G * S) / SHB;
    const CXD A = G * ETA * C, B = ETA / G;
    return C4{A * IB1 * I[0] + B * DB1 * I[2], A * IB2 * I[0] + B * DB2 * I[2],
              A * IB1 * I[1] + B * DB1 * I[3], A * IB2 * I[1] + B * DB2 * I[3]};
  };
  C4 P = Adaptive(OUTER, 0.0, LB, TOL);
  const C4 PHI1 = INNER(SB.P1), PHI2 = INNER(SB.P2);
  const CXD B = ETA / G;
  P[0] += B * PHI1[2];
  P[1] -= B * PHI2[2];
  P[2] += B * PHI1[3];
  P[3] -= B * PHI2[3];
  return P;
}

// The kernel's frame in 3-D: A on the x axis, B at height SEP with direction cosine CPSI.
void Frame(double Z1, double Z2, double S1, double S2, double SEP, double CPSI, SEG3& A, SEG3& B) {
  const double SN = std::sqrt(std::max(0.0, 1.0 - CPSI * CPSI));
  A = {{Z1, 0, 0}, {Z2, 0, 0}};
  B = {{S1 * CPSI, S1 * SN, SEP}, {S2 * CPSI, S2 * SN, SEP}};
}

C4 ReactionInFrame(float Z1, float Z2, float S1, float S2, float SEP, float CPSI) {
  SEG3 A, B;
  Frame(Z1, Z2, S1, S2, SEP, CPSI, A, B);
  return Reaction(A, B);
}

// Impedance between two half-wave dipoles given by centre and unit orientation, each made
// of two quarter-wave segments carrying the half-basis currents that are 1 at the centre.
CXD DipolePair(V3 C1, V3 U1, V3 C2, V3 U2, const CXD& G) {
  const SEG3 A1{C1 - 0.25 * U1, C1}, A2{C1, C1 + 0.25 * U1};
  const SEG3 B1{C2 - 0.25 * U2, C2}, B2{C2, C2 + 0.25 * U2};
  // Segment 1 of a dipole ends at the centre (its end 2), segment 2 starts there (end 1).
  return Reaction(A1, B1, G)[3] + Reaction(A1, B2, G)[2] + Reaction(A2, B1, G)[1] +
         Reaction(A2, B2, G)[0];
}

double RelErr(const CXD& A, const CXD& B) { return std::abs(A - B) / std::abs(B); }

// ---------------------------------------------------------------------------------------

TEST(ZsegReference, ReproducesTheReactionIntegralOfDipolePairs) {
  // The integration itself, against the double-precision reference table: the thin-wire
  // self impedance (second dipole one radius aside), a collinear pair and a skew pair.
  struct ROW {
    V3 C2, U2;
    CXD Z;
    double TOL;
  };
  const ROW ROWS[] = {
      {{1.0e-4, 0, 0}, {0, 0, 1}, {73.129596, 42.506850}, QUADRATURE_REL},
      {{0.1, 0, 0}, {0, 0, 1}, {67.333615, 7.537792}, QUADRATURE_REL},
      {{0, 0, 0.55}, {0, 0, 1}, {20.285996, 2.528525}, QUADRATURE_REL_COLLINEAR},
      {{0.5, 0.5, 0.5}, {0, 0.6, 0.8}, {-7.437987, 2.385599}, QUADRATURE_REL},
      {{0.3, 0, 0.4}, {1, 0, 0}, {14.397655, 12.209064}, QUADRATURE_REL},
  };
  for (const ROW& R : ROWS) {
    const CXD Z = DipolePair({0, 0, 0}, {0, 0, 1}, R.C2, R.U2, GTWOPI);
    SCOPED_TRACE(testing::Message() << "centre " << R.C2.X << " " << R.C2.Y << " " << R.C2.Z);
    EXPECT_LT(RelErr(Z, R.Z), R.TOL) << Z;
  }
}

TEST(Zseg, QuarterWaveSegmentWithItselfAndTheTwoHalvesOfADipole) {
  struct ROW {
    const char* WHAT;
    float CPSI;
    CXD P11, P12, P21, P22;
  };
  const ROW ROWS[] = {
      {"itself", 1.0f, {24.724, 27.760}, {27.779, 230.79}, {27.779, 230.79}, {24.724, 27.760}},
      {"halves", -1.0f, {-11.841, 6.507}, {-6.507, 8.954}, {-27.779, -230.79}, {-24.724, -27.760}},
  };
  for (const ROW& R : ROWS) {
    SCOPED_TRACE(R.WHAT);
    const std::array<CXD, 4> P = AsArray(Kernel(0.0f, QUARTER, 0.0f, QUARTER, AM, R.CPSI));
    const CXD WANT[4] = {R.P11, R.P12, R.P21, R.P22};
    for (int N = 0; N < 4; ++N) {
      // Quoted to five significant digits.
      const double TOL = std::fabs(WANT[N].imag()) > 100.0 ? 0.006 : 0.0006;
      EXPECT_NEAR(P[N].real(), WANT[N].real(), TOL) << "output " << N;
      EXPECT_NEAR(P[N].imag(), WANT[N].imag(), TOL) << "output " << N;
    }
  }
}

TEST(Zseg, ThinHalfWaveDipoleImpedanceFromSelfAndHalves) {
  const FOUR SELF = Kernel(0.0f, QUARTER, 0.0f, QUARTER, AM, 1.0f);
  const FOUR HALVES = Kernel(0.0f, QUARTER, 0.0f, QUARTER, AM, -1.0f);
  const CXD Z = 2.0 * CXD(SELF.P11) - 2.0 * CXD(HALVES.P11);
  EXPECT_LT(RelErr(Z, {73.129596, 42.506850}), 2.0e-5) << Z;
}

// Geometries of the parallel and of the skew formula, in the kernel's frame.
struct GEOM {
  const char* WHAT;
  float Z1, Z2, S1, S2, SEP, CPSI;
};
const GEOM PARALLEL[] = {
    {"segment with itself", 0.0f, 0.25f, 0.0f, 0.25f, AM, 1.0f},
    {"halves of a dipole", 0.0f, 0.25f, 0.0f, 0.25f, AM, -1.0f},
    {"side by side", 0.0f, 0.25f, 0.0f, 0.25f, 0.13f, 1.0f},
    {"staggered, unequal lengths", 0.0f, 0.25f, 0.1f, 0.3f, 0.2f, 1.0f},
    {"B projected backwards", 0.0f, 0.25f, 0.3f, 0.05f, 0.1f, 1.0f},
    {"antiparallel, A reversed", 0.25f, 0.0f, -0.4f, -0.2f, 0.05f, -1.0f},
    {"collinear, end to end", 0.0f, 0.25f, 0.25f, 0.5f, AM, 1.0f},
    {"far apart", 0.0f, 0.25f, 1.2f, 1.45f, 1.5f, 1.0f},
};
const GEOM SKEW[] = {
    {"perpendicular, crossing at midpoints", -0.125f, 0.125f, -0.125f, 0.125f, AM, 0.0f},
    {"perpendicular, offset", 0.05f, 0.3f, -0.2f, 0.05f, 0.1f, 0.0f},
    {"45 degrees", -0.1f, 0.15f, 0.02f, 0.27f, 0.2f, 0.7071068f},
    {"80 degrees", 0.1f, 0.35f, -0.3f, -0.05f, 0.05f, 0.17364818f},
    {"cos = -0.99", 0.0f, 0.25f, -0.1f, 0.15f, 0.15f, -0.99f},
    {"cos = 0.99, both reversed", 0.3f, 0.05f, 0.25f, 0.0f, 0.3f, 0.99f},
    {"cos = 0.997, the last skew value", 0.0f, 0.25f, 0.0f, 0.25f, 0.13f, 0.997f},
    {"120 degrees, ends touching", 0.0f, 0.25f, 0.0f, 0.25f, AM, -0.5f},
    {"60 degrees, unequal lengths", 0.0f, 0.1f, 0.2f, 0.45f, 0.3f, 0.5f},
    {"far apart", 0.5f, 0.75f, -1.0f, -0.75f, 2.0f, 0.3f},
    {"cos = 0.99, 3 wavelengths apart", 0.0f, 0.25f, 0.1f, 0.35f, 3.0f, 0.99f},
};

// Distant, nearly parallel pairs: P_c and P_h leave the double range (k h up to thousands).
const GEOM FARSKEW[] = {
    {"cos = 0.996, 8 wavelengths apart", 0.0f, 0.25f, 0.0f, 0.25f, 8.0f, 0.996f},
    {"cos = 0.996, 30 wavelengths apart", 0.0f, 0.25f, 0.0f, 0.25f, 30.0f, 0.996f},
    {"cos = -0.99, 20 wavelengths apart", 0.1f, 0.35f, -0.2f, 0.05f, 20.0f, -0.99f},
};

// Largest relative error of each of the four outputs against the integration.
double WorstAgainstIntegration(const GEOM& G) {
  const std::array<CXD, 4> P = AsArray(Kernel(G.Z1, G.Z2, G.S1, G.S2, G.SEP, G.CPSI));
  const C4 REF = ReactionInFrame(G.Z1, G.Z2, G.S1, G.S2, G.SEP, G.CPSI);
  double WORST = 0.0;
  for (int N = 0; N < 4; ++N) WORST = std::max(WORST, RelErr(P[N], REF[N]));
  return WORST;
}

TEST(Zseg, ParallelFormulaAgreesWithTheIntegration) {
  double WORST = 0.0;
  for (const GEOM& G : PARALLEL) {
    SCOPED_TRACE(G.WHAT);
    const double E = WorstAgainstIntegration(G);
    WORST = std::max(WORST, E);
    EXPECT_LT(E, KERNEL_REL);
  }
  std::printf("[ info ] parallel formula, largest relative error %.2e\n", WORST);
}

TEST(Zseg, SkewFormulaAgreesWithTheIntegration) {
  double WORST = 0.0;
  for (const GEOM& G : SKEW) {
    SCOPED_TRACE(G.WHAT);
    const double E = WorstAgainstIntegration(G);
    WORST = std::max(WORST, E);
    EXPECT_LT(E, KERNEL_REL);
    std::printf("[ info ] skew %-40s worst relative error %.2e\n", G.WHAT, E);
  }
  std::printf("[ info ] skew formula, largest relative error %.2e\n", WORST);
}

TEST(Zseg, DistantNearlyParallelSkewPairsStayFiniteAndAgreeWithTheIntegration) {
  for (const GEOM& G : FARSKEW) {
    SCOPED_TRACE(G.WHAT);
    const std::array<CXD, 4> P = AsArray(Kernel(G.Z1, G.Z2, G.S1, G.S2, G.SEP, G.CPSI));
    for (const CXD& V : P) EXPECT_TRUE(std::isfinite(V.real()) && std::isfinite(V.imag()));
    const double E = WorstAgainstIntegration(G);
    std::printf("[ info ] far skew %-40s worst relative error %.2e\n", G.WHAT, E);
    EXPECT_LT(E, KERNEL_REL);
  }
}

TEST(Zseg, MirroringBAlongItsAxisLeavesTheOutputs) {
  // S -> -S with CPSI -> -CPSI describes the same segment B. For the parallel formula this
  // is the antiparallel rule (CPSI = -1 equals CPSI = +1 with B's ends negated), bit for bit.
  auto CHECK = [](const GEOM& G, float C, double TOL) {
    SCOPED_TRACE(G.WHAT);
    const std::array<CXD, 4> P = AsArray(Kernel(G.Z1, G.Z2, G.S1, G.S2, G.SEP, C));
    const std::array<CXD, 4> Q = AsArray(Kernel(G.Z1, G.Z2, -G.S1, -G.S2, G.SEP, -C));
    for (int N = 0; N < 4; ++N) {
      EXPECT_LE(std::abs(Q[N] - P[N]), TOL * std::abs(P[N])) << "output " << N;
    }
  };
  for (const GEOM& G : PARALLEL) CHECK(G, -1.0f, 0.0);
  for (const GEOM& G : SKEW) CHECK(G, G.CPSI, 1.0e-5);
}

TEST(Zseg, ReversingTheEndsOfAPermutesAndNegates) {
  auto CHECK = [](const GEOM& G, double TOL) {
    SCOPED_TRACE(G.WHAT);
    const std::array<CXD, 4> P = AsArray(Kernel(G.Z1, G.Z2, G.S1, G.S2, G.SEP, G.CPSI));
    const std::array<CXD, 4> Q = AsArray(Kernel(G.Z2, G.Z1, G.S1, G.S2, G.SEP, G.CPSI));
    const CXD WANT[4] = {-P[2], -P[3], -P[0], -P[1]};
    for (int N = 0; N < 4; ++N) {
      EXPECT_LE(std::abs(Q[N] - WANT[N]), TOL * std::abs(WANT[N])) << "output " << N;
    }
  };
  // The parallel formula is the same arithmetic with the ends exchanged: exact.
  for (const GEOM& G : PARALLEL) CHECK(G, 0.0);
  // The skew formula accumulates the two ends of A in the other order.
  for (const GEOM& G : SKEW) CHECK(G, 1.0e-5);
}

TEST(Zseg, BranchBetweenFormulasLiesAt0997) {
  // Side by side, 0.13 apart: 0.9971 is treated as exactly parallel, 0.997 by the skew
  // formula with the true angle, which moves the outputs by 0.2 % to 1.5 %. The same with
  // B mirrored along its axis (negative cosines).
  for (float SIGN : {1.0f, -1.0f}) {
    SCOPED_TRACE(SIGN);
    const float S2 = SIGN * QUARTER;
    const std::array<CXD, 4> PAR = AsArray(Kernel(0.0f, QUARTER, 0.0f, S2, 0.13f, SIGN));
    const std::array<CXD, 4> NEAR = AsArray(Kernel(0.0f, QUARTER, 0.0f, S2, 0.13f, SIGN * 0.9971f));
    const std::array<CXD, 4> SKW = AsArray(Kernel(0.0f, QUARTER, 0.0f, S2, 0.13f, SIGN * 0.997f));
    for (int N = 0; N < 4; ++N) {
      EXPECT_EQ(NEAR[N], PAR[N]) << "output " << N;
      const double JUMP = RelErr(SKW[N], PAR[N]);
      EXPECT_GT(JUMP, 0.002) << "output " << N;
      EXPECT_LT(JUMP, 0.015) << "output " << N;
    }
  }
}

}  // namespace
}  // namespace kv
