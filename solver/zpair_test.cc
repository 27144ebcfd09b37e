// Tests of ZPAIR: where it places two segments for the kernel, and the impedance of two
// half-wave dipoles assembled from its blocks against the reference table.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "solver/zseg.h"

namespace kv {
namespace {

constexpr float AM = 1.0e-4f;

// A segment with its per-segment values formed as the solver forms them. Built in place by
// its constructor: never passed or returned by value, so no call carries its complex members.
struct SEG {
  float X1, Y1, Z1, X2, Y2, Z2;
  float L;
  CX CGD, SGD;
  SEG(float AX1, float AY1, float AZ1, float AX2, float AY2, float AZ2)
      : X1(AX1), Y1(AY1), Z1(AZ1), X2(AX2), Y2(AY2), Z2(AZ2) {
    const float DX = X2 - X1, DY = Y2 - Y1, DZ = Z2 - Z1;
    L = std::sqrt(DX * DX + DY * DY + DZ * DZ);
    const CXD E = std::exp(CXD(GAMMA0) * static_cast<double>(L));
    CGD = CX((E + 1.0 / E) * 0.5);
    SGD = CX((E - 1.0 / E) * 0.5);
  }
};

struct BLOCK {
  CX H11, H12, H21, H22;
};

BLOCK Pair(const SEG& K, const SEG& L) {
  BLOCK B;
  ZPAIR(K.X1, K.Y1, K.Z1, K.X2, K.Y2, K.Z2, L.X1, L.Y1, L.Z1, L.X2, L.Y2, L.Z2, AM, K.L, K.CGD,
        K.SGD, L.L, L.SGD, ETA0, GAMMA0, B.H11, B.H12, B.H21, B.H22);
  return B;
}

// The kernel called directly with the placement a test expects.
BLOCK Direct(const SEG& K, const SEG& L, float Z1, float Z2, float S1, float S2, float SEP,
             float CPSI) {
  BLOCK B;
  ZSEG(Z1, Z2, S1, S2, SEP, K.CGD, K.SGD, L.SGD, CPSI, ETA0, GAMMA0, B.H11, B.H12, B.H21, B.H22);
  return B;
}

void ExpectSame(const BLOCK& A, const BLOCK& B) {
  EXPECT_EQ(A.H11, B.H11);
  EXPECT_EQ(A.H12, B.H12);
  EXPECT_EQ(A.H21, B.H21);
  EXPECT_EQ(A.H22, B.H22);
}

double BlockDiff(const BLOCK& A, const BLOCK& B) {
  const CXD DA[4] = {A.H11, A.H12, A.H21, A.H22}, DB[4] = {B.H11, B.H12, B.H21, B.H22};
  double W = 0.0;
  for (int N = 0; N < 4; ++N) W = std::fmax(W, std::abs(DA[N] - DB[N]) / std::abs(DB[N]));
  return W;
}

TEST(Zpair, PlacesSimpleGeometriesExactly) {
  // Exact binary coordinates, so the expected kernel arguments are exact too.
  const float L = 0.25f, H = 0.125f;
  const SEG K = SEG(0, 0, 0, 0, 0, L);
  struct ROW {
    const char* WHAT;
    SEG K, L;
    float Z1, Z2, S1, S2, SEP, CPSI;
  };
  const ROW ROWS[] = {
      {"parallel side by side", K, SEG(H, 0, 0, H, 0, L), 0, L, 0, L, H, 1.0f},
      {"antiparallel: l runs backwards", K, SEG(H, 0, L, H, 0, 0), 0, L, L, 0, H, 1.0f},
      {"parallel, offset along the axis", K, SEG(0, H, 0.5f, 0, H, 0.75f), 0, L, 0.5f, 0.75f,
       H, 1.0f},
      {"collinear end to end", K, SEG(0, 0, L, 0, 0, 2 * L), 0, L, L, 2 * L, AM, 1.0f},
      {"collinear with a gap, reversed", K, SEG(0, 0, 1.0f, 0, 0, 0.5f), 0, L, 1.0f, 0.5f, AM,
       1.0f},
      {"perpendicular, crossing at both midpoints", SEG(-L / 2, 0, 0, L / 2, 0, 0),
       SEG(0, -L / 2, 0, 0, L / 2, 0), -L / 2, L / 2, -L / 2, L / 2, AM, 0.0f},
      {"perpendicular, one above the other", SEG(0, 0, 0, L, 0, 0),
       SEG(H, -L, 0.5f, H, 0, 0.5f), -H, L - H, -L, 0, 0.5f, 0.0f},
  };
  for (const ROW& R : ROWS) {
    SCOPED_TRACE(R.WHAT);
    ExpectSame(Pair(R.K, R.L), Direct(R.K, R.L, R.Z1, R.Z2, R.S1, R.S2, R.SEP, R.CPSI));
  }
}

// Closest points of the two axis lines in double precision, as an independent placement.
void Placement(const SEG& K, const SEG& L, double& Z1, double& S1, double& D, double& C) {
  const double UK[3] = {(K.X2 - K.X1) / static_cast<double>(K.L),
                        (K.Y2 - K.Y1) / static_cast<double>(K.L),
                        (K.Z2 - K.Z1) / static_cast<double>(K.L)};
  const double UL[3] = {(L.X2 - L.X1) / static_cast<double>(L.L),
                        (L.Y2 - L.Y1) / static_cast<double>(L.L),
                        (L.Z2 - L.Z1) / static_cast<double>(L.L)};
  const double R[3] = {double(L.X1) - K.X1, double(L.Y1) - K.Y1, double(L.Z1) - K.Z1};
  C = UK[0] * UL[0] + UK[1] * UL[1] + UK[2] * UL[2];
  const double RK = R[0] * UK[0] + R[1] * UK[1] + R[2] * UK[2];
  const double RL = R[0] * UL[0] + R[1] * UL[1] + R[2] * UL[2];
  // P1k + a uk and P1l + b ul closest: a - b c = RK, a c - b = RL.
  const double A = (RK - C * RL) / (1.0 - C * C), B = (C * RK - RL) / (1.0 - C * C);
  Z1 = -A;  // P1k measured from the foot on k
  S1 = -B;
  double Q = 0.0;
  for (int N = 0; N < 3; ++N) {
    const double V = R[N] + B * UL[N] - A * UK[N];
    Q += V * V;
  }
  D = std::sqrt(Q);
}

TEST(Zpair, SkewPlacementIsTheCommonPerpendicular) {
  struct ROW {
    const char* WHAT;
    SEG K, L;
  };
  const ROW ROWS[] = {
      {"general position", SEG(0.1f, -0.2f, 0.05f, 0.25f, 0.0f, 0.2f),
       SEG(0.4f, 0.3f, -0.1f, 0.5f, 0.35f, 0.1f)},
      {"tilted 30 degrees, far", SEG(0, 0, -0.125f, 0, 0, 0.125f),
       SEG(1.5f, 0.2f, 0.3f, 1.5f + 0.125f, 0.2f, 0.3f + 0.216506f)},
      {"cos = -0.99, offset", SEG(0, 0, 0, 0, 0, 0.25f),
       SEG(0.3f, 0.0f, 0.4f, 0.3f + 0.0352677f, 0.0f, 0.4f - 0.2475f)},
  };
  for (const ROW& R : ROWS) {
    SCOPED_TRACE(R.WHAT);
    double Z1, S1, D, C;
    Placement(R.K, R.L, Z1, S1, D, C);
    ASSERT_LE(std::fabs(C), 0.997);
    const BLOCK WANT = Direct(R.K, R.L, float(Z1), float(Z1 + R.K.L), float(S1),
                              float(S1 + R.L.L), float(D), float(C));
    EXPECT_LT(BlockDiff(Pair(R.K, R.L), WANT), 1.0e-5);
  }
}

TEST(Zpair, NearlyParallelIsParallelAtTheMeanEndDistance) {
  const SEG K = SEG(0, 0, 0, 0, 0, 0.25f);
  // l tilted in the x-z plane: its ends 0.2 and 0.2 + 0.25 sin(psi) from k's axis.
  struct ROW {
    const char* WHAT;
    float COS;
    bool PARALLEL;
  };
  const ROW ROWS[] = {
      {"cos = 0.99875, a few per cent off the true angle", 0.99875f, true},
      {"cos = 0.9971, just parallel", 0.9971f, true},
      {"cos = 0.997 exactly, skew", 0.997f, false},
  };
  for (const ROW& R : ROWS) {
    SCOPED_TRACE(R.WHAT);
    // Unit length, so that the direction cosine is the coordinate difference itself.
    const float SN = std::sqrt(1.0f - R.COS * R.COS);
    SEG L = SEG(0.2f, 0, 0, 0.2f + SN, 0, R.COS);
    L.L = 1.0f;
    const float D = (0.2f + (0.2f + SN)) * 0.5f;
    const BLOCK PAR = Direct(K, L, 0, 0.25f, 0, R.COS, D, 1.0f);
    double Z1, S1, DS, C;
    Placement(K, L, Z1, S1, DS, C);
    const BLOCK SKW = Direct(K, L, float(Z1), float(Z1 + K.L), float(S1), float(S1 + 1.0),
                             float(DS), R.COS);
    const BLOCK GOT = Pair(K, L);
    if (R.PARALLEL) {
      ExpectSame(GOT, PAR);
      EXPECT_GT(BlockDiff(GOT, SKW), 1.0e-3);
    } else {
      EXPECT_LT(BlockDiff(GOT, SKW), 1.0e-5);
      EXPECT_GT(BlockDiff(GOT, PAR), 1.0e-3);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Two half-wave dipoles: dipole N has nodes centre - u/4, centre, centre + u/4 and the
// segments between them; its basis function is 1 at the centre, which is end 2 of its
// first segment and end 1 of its second, both with sign +1.

struct DIPOLE {
  SEG S1, S2;
};

DIPOLE MakeDipole(float X, float Y, float Z, float UX, float UY, float UZ) {
  const float QX = UX / 4.0f, QY = UY / 4.0f, QZ = UZ / 4.0f;
  return {SEG(X - QX, Y - QY, Z - QZ, X, Y, Z), SEG(X, Y, Z, X + QX, Y + QY, Z + QZ)};
}

CXD Mutual(const DIPOLE& I, const DIPOLE& J) {
  return CXD(Pair(I.S1, J.S1).H22) + CXD(Pair(I.S1, J.S2).H21) + CXD(Pair(I.S2, J.S1).H12) +
         CXD(Pair(I.S2, J.S2).H11);
}

TEST(Zpair, DipolePairsMatchTheReferenceTable) {
  struct ROW {
    float X, Y, Z, UX, UY, UZ;
    double RE, IM;
  };
  const ROW ROWS[] = {
      {0.10f, 0, 0, 0, 0, 1, 67.333615, 7.537792},
      {0.15f, 0, 0, 0, 0, 1, 60.434613, -7.096475},
      {0.20f, 0, 0, 0, 0, 1, 51.396658, -19.171822},
      {0.25f, 0, 0, 0, 0, 1, 40.785720, -28.349052},
      {0.30f, 0, 0, 0, 0, 1, 29.256177, -34.438578},
      {0.40f, 0, 0, 0, 0, 1, 6.216686, -37.429590},
      {0.50f, 0, 0, 0, 0, 1, -12.532077, -29.928641},
      {0.75f, 0, 0, 0, 0, 1, -22.496807, 6.632232},
      {1.00f, 0, 0, 0, 0, 1, 4.011631, 17.742029},
      {1.50f, 0, 0, 0, 0, 1, -1.887311, -12.304357},
      {2.00f, 0, 0, 0, 0, 1, 1.084216, 9.364456},
      {0, 0, 0.55f, 0, 0, 1, 20.285996, 2.528525},
      {0, 0, 0.60f, 0, 0, 1, 14.674254, -4.014341},
      {0, 0, 0.75f, 0, 0, 1, 2.045674, -7.970969},
      {0, 0, 1.00f, 0, 0, 1, -4.118780, -0.722053},
      {0, 0, 1.50f, 0, 0, 1, 1.734548, 0.191631},
      {0, 0, 2.00f, 0, 0, 1, -0.958486, -0.077993},
      {0.25f, 0, 0.4f, 0, 0, 1, 18.814569, -13.722765},
      {0.4f, 0, 0, 0.7071068f, 0, 0.7071068f, 5.585246, -27.793963},
      {0.3f, 0.2f, 0.1f, 0.6f, 0, 0.8f, 15.339618, -25.006891},
      {0.5f, 0.5f, 0.5f, 0, 0.6f, 0.8f, -7.437987, 2.385599},
      {0.3f, 0, 0.4f, 1, 0, 0, 14.397655, 12.209064},
      {0.1f, 0.2f, 0.35f, 0, 1, 0, 10.796151, 17.244301},
  };
  const DIPOLE ONE = MakeDipole(0, 0, 0, 0, 0, 1);
  double WORST = 0.0;
  for (const ROW& R : ROWS) {
    SCOPED_TRACE(testing::Message() << "centre " << R.X << " " << R.Y << " " << R.Z
                                    << ", orientation " << R.UX << " " << R.UY << " " << R.UZ);
    const DIPOLE TWO = MakeDipole(R.X, R.Y, R.Z, R.UX, R.UY, R.UZ);
    const CXD WANT(R.RE, R.IM);
    const CXD Z12 = Mutual(ONE, TWO);
    // 1e-4 relative, or 0.005 ohm where the value is small.
    const double TOL = std::fmax(1.0e-4 * std::abs(WANT), 0.005);
    EXPECT_LT(std::abs(Z12 - WANT), TOL) << Z12;
    WORST = std::fmax(WORST, std::abs(Z12 - WANT) / std::abs(WANT));
    // The blocks are not reciprocal one by one, but the assembled entry is symmetric.
    EXPECT_LT(std::abs(Mutual(TWO, ONE) - Z12), 2.0e-5 * std::abs(Z12));
    // A reversed orientation vector changes the sign.
    const DIPOLE BACK = MakeDipole(R.X, R.Y, R.Z, -R.UX, -R.UY, -R.UZ);
    EXPECT_LT(std::abs(Mutual(ONE, BACK) + Z12), 2.0e-5 * std::abs(Z12));
  }
  std::printf("[ info ] dipole pairs, largest relative error %.2e\n", WORST);
}

}  // namespace
}  // namespace kv
