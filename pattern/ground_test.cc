// The analysis over the ground plane: images in the matrix and in the field, the
// hemisphere, the placement of the dipoles, the classic curves of a dipole over ground.
#include "pattern/ground.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>

#include "core/testarrays.h"
#include "input/sort.h"
#include "input/wiremodel.h"
#include "pattern/sampling.h"
#include "solver/feedcur.h"
#include "solver/ground.h"
#include "solver/sgant.h"

namespace kv {
namespace {

using kvtest::DIPOLE;

constexpr double PI = 3.141592653589793;

// Solves the array D (feeds V at the dipole centres, V[0] = 1 by default) in free space
// (GROUND false) or over the perfect plane; returns false when the model is refused.
bool SOLVE(RUN& R, const DIPOLE* D, int N, bool GROUND, TAB1<int, MAXDIP>& WHERE,
           const CX* V = nullptr) {
  R = RUN{};
  kvtest::FILLDIPOLES(R.DIP, D, N);
  WIREMODEL(R.DIP, R.W);
  SORT(R.W, R.B);
  for (int E = 1; E <= 2 * R.W.NSEG; ++E) R.C.VG(E) = R.C.ZLD(E) = CX(0.0f, 0.0f);
  for (int K = 1; K <= N; ++K) R.C.VG(2 * K) = V != nullptr ? V[K - 1] : CX(K == 1, 0.0f);
  DEST NUL{DEST::WINDOW, nullptr, false};
  if (GROUND) {
    if (GNDCHECK(R.W, N, AM0, WHERE) != 0) return false;
    GSGANT(AM0, ETA0, GAMMA0, R.W, R.B, WHERE, R.C.ZLD, R.ZP, R.SV, NUL);
  } else {
    SGANT(AM0, ETA0, GAMMA0, R.W, R.B, R.C.ZLD, R.ZP, R.SV, NUL);
  }
  int P = 0;
  for (int I = 1; I <= N; ++I)
    for (int J = I; J <= N; ++J) R.Z(I, J) = R.Z(J, I) = R.ZP(++P);
  int IZERO = 0;
  FEEDCUR(R.W, R.B, R.ZP, R.C, IZERO);
  return IZERO == 0;
}

// The gain over the upper hemisphere divided by 4 pi: Gauss-Legendre in cos(theta) on
// [0, 1], uniform in phi.
double HEMIGAIN(const RUN& R, const GNDFIELD& G) {
  constexpr int NT = 48, NP = 96;
  double SUM = 0.0;
  for (int I = 0; I < NT; ++I) {
    double Z = std::cos(PI * (I + 0.75) / (NT + 0.5)), DP = 0.0;
    for (int IT = 0; IT < 100; ++IT) {
      double P0 = 1.0, P1 = Z;
      for (int K = 2; K <= NT; ++K) {
        const double P2 = ((2 * K - 1) * Z * P1 - (K - 1) * P0) / K;
        P0 = P1;
        P1 = P2;
      }
      DP = NT * (Z * P1 - P0) / (Z * Z - 1.0);
      const double DZ = P1 / DP;
      Z -= DZ;
      if (std::fabs(DZ) < 1e-15) break;
    }
    const double WT = 2.0 / ((1.0 - Z * Z) * DP * DP);
    const float TH = static_cast<float>(std::acos(0.5 * (Z + 1.0)) * 180.0 / PI);
    double ROW = 0.0;
    for (int J = 0; J < NP; ++J) {
      CX ETH, EPH;
      float GTH, GPH;
      GNDFLD(R, G, TH, static_cast<float>(360.0 * (J + 0.5) / NP), ETH, EPH, GTH, GPH);
      ROW += static_cast<double>(GTH) + GPH;
    }
    SUM += 0.5 * WT * ROW / NP;
  }
  return SUM / 2.0;
}

// Over the plane, an array equals the free-space array of the dipoles and their mirror
// images fed with the opposite voltages: the matrix entries bit for bit, the currents and
// the field up to the solve.
TEST(GroundTest, ImagesAreTheMirroredArrayFedOpposite) {
  const DIPOLE CASES[][2] = {
      {{0.1f, -0.2f, 0.4f, 0.6f, -0.3f, 0.74f}, {}},
      {{0, 0, 0.3f, 1, 0, 0}, {0.2f, 0.35f, 0.7f, 0.2f, 0.1f, 0.97f}},
  };
  for (int NC = 0; NC < 2; ++NC) {
    const int N = NC + 1;
    DIPOLE FREE[4];
    CX V[4];
    for (int K = 0; K < N; ++K) {
      const DIPOLE& D = CASES[NC][K];
      FREE[K] = D;
      FREE[K + N] = {D.X, D.Y, -D.Z, D.UX, D.UY, -D.UZ};
      V[K] = CX(1.0f / static_cast<float>(K + 1), 0.5f * static_cast<float>(K));
      V[K + N] = -V[K];
    }
    static RUN RG, RF;
    TAB1<int, MAXDIP> WHERE, WF;
    ASSERT_TRUE(SOLVE(RG, CASES[NC], N, true, WHERE, V));
    ASSERT_TRUE(SOLVE(RF, FREE, 2 * N, false, WF, V));
    for (int I = 1; I <= N; ++I) {
      for (int J = I; J <= N; ++J) {
        const CX WANT = RF.Z(I, J) - RF.Z(I, J + N);
        EXPECT_EQ(RG.Z(I, J), WANT) << N << " dipoles, entry " << I << ", " << J;
      }
      EXPECT_LT(std::abs(RG.C.CURB(I) - RF.C.CURB(I)), 1e-5f * std::abs(RF.C.CURB(I)));
    }
    GNDFIELD G;
    GNDSETUP(RG, WHERE, GK_PERFECT, CX(1.0f, 0.0f), G);
    FFGEO GF;
    FFGEOM(RF.W, RF.B, RF.SV, GF);
    for (const float TH : {0.0f, 35.0f, 80.0f, 90.0f}) {
      CX ETH, EPH, FTH, FPH;
      float GTH, GPH, HTH, HPH;
      GNDFLD(RG, G, TH, 20.0f, ETH, EPH, GTH, GPH);
      GFFLDG(GF, TH, 20.0f, RF.W, RF.SV, RF.C, ETA0, GAMMA0, FTH, FPH, HTH, HPH);
      const float SCALE = std::abs(FTH) + std::abs(FPH);
      EXPECT_LT(std::abs(ETH - FTH) + std::abs(EPH - FPH), 1e-4f * SCALE) << TH;
      // The free array's input power counts the images' generators too: twice as much.
      EXPECT_NEAR(GTH + GPH, 2.0f * (HTH + HPH), 1e-4f * (GTH + GPH)) << TH;
    }
    CX ETH, EPH;
    float GTH, GPH;
    GNDFLD(RG, G, 90.5f, 0.0f, ETH, EPH, GTH, GPH);
    EXPECT_EQ(GTH + GPH, 0.0f);
  }
}

// Over a perfect ground the gain integrated over the upper hemisphere is 1, also with
// monopoles; the 5-degree grid gives the same within its quadrature error.
TEST(GroundTest, HemispherePowerBalanceOverPerfectGround) {
  const DIPOLE HDIP[] = {{0, 0, 0.25f, 1, 0, 0}};
  const DIPOLE VDIP[] = {{0, 0, 0.8f, 0, 0, 1}};
  const DIPOLE YAGI[] = {{0, 0, 0.5f, 0, 1, 0}, {-0.2f, 0, 0.5f, 0, 1.04f, 0},
                         {0.15f, 0, 0.5f, 0, 0.93f, 0}};
  const DIPOLE MONO[] = {{0, 0, 0, 0, 0, 1}, {0.25f, 0, 0, 0, 0, -0.9f},
                         {0.1f, 0.2f, 0.4f, 0.5f, 0.3f, 0.8f}};
  struct CASE {
    const DIPOLE* D;
    int N;
  } CASES[] = {{HDIP, 1}, {VDIP, 1}, {YAGI, 3}, {MONO, 3}};
  for (const CASE& C : CASES) {
    static RUN R;
    TAB1<int, MAXDIP> WHERE;
    ASSERT_TRUE(SOLVE(R, C.D, C.N, true, WHERE));
    static GNDFIELD G;
    GNDSETUP(R, WHERE, GK_PERFECT, CX(1.0f, 0.0f), G);
    const double MEAN = HEMIGAIN(R, G);
    GNDGAIN3D(R, G);
    const double GRID = SPHEREFRACTION(R.P.PAT3, 18);
    std::printf("%d dipoles: hemisphere %.6f, grid %.6f\n", C.N, MEAN, GRID);
    EXPECT_NEAR(MEAN, 1.0, 1e-3);
    EXPECT_NEAR(GRID, 1.0, 3e-3);
    for (int J = 0; J <= 72; ++J) EXPECT_EQ(R.P.PAT3[19][J], 0.0f);
  }
}

// The mutual resistance of two parallel half-wave dipoles with sinusoidal currents (1 A at
// the centres), the second centred at (RHO, 0, Z0) from the first, by quadrature of the
// first one's near field along the second: 30 int (sin kR1/R1 + sin kR2/R2) I2(z) dz.
double R12(double RHO, double Z0) {
  constexpr double K = 2.0 * PI, L2 = 0.25;
  constexpr int NQ = 400;
  double SUM = 0.0;
  for (int Q = 0; Q < NQ; ++Q) {
    const double Z = -L2 + 2.0 * L2 * (Q + 0.5) / NQ;   // midpoint rule, fine enough
    const double R1 = std::hypot(RHO, Z0 + Z - L2), R2 = std::hypot(RHO, Z0 + Z + L2);
    SUM += (std::sin(K * R1) / R1 + std::sin(K * R2) / R2) * std::sin(K * (L2 - std::fabs(Z)));
  }
  return 30.0 * SUM * (2.0 * L2 / NQ);
}

// Input resistance of horizontal and vertical half-wave dipoles against their height
// (centre) over a perfect ground: R11 - R12 of the image side by side at 2h, and R11 + R12
// of the collinear image 2h away; and the zenith gain of the horizontal one at a quarter
// wavelength, 4 eta / (pi R) (the field doubles, the input power follows R).
TEST(GroundTest, HalfWaveDipoleOverPerfectGroundAgainstHeight) {
  const DIPOLE FREE[] = {{0, 0, 0, 1, 0, 0}};
  static RUN R;
  TAB1<int, MAXDIP> WHERE;
  ASSERT_TRUE(SOLVE(R, FREE, 1, false, WHERE));
  const double R11 = R.Z(1, 1).real();
  struct CASE {
    float H;
    bool VERT;
  } CASES[] = {{0.1f, false}, {0.25f, false}, {0.5f, false}, {1.0f, false}, {2.0f, false},
               {0.3f, true},  {0.5f, true},   {1.0f, true},  {2.0f, true}};
  for (const CASE& C : CASES) {
    const DIPOLE D[] = {{0, 0, C.H, C.VERT ? 0.0f : 1.0f, 0, C.VERT ? 1.0f : 0.0f}};
    ASSERT_TRUE(SOLVE(R, D, 1, true, WHERE));
    const double RIN = R.Z(1, 1).real();
    const double WANT = C.VERT ? R11 + R12(0.0, 2.0 * C.H) : R11 - R12(2.0 * C.H, 0.0);
    std::printf("%s h = %.2f: R = %.3f ohm, closed form %.3f\n", C.VERT ? "vertical  " : "horizontal",
                C.H, RIN, WANT);
    EXPECT_NEAR(RIN, WANT, 0.02);
    if (C.H == 0.25f && !C.VERT) {
      GNDFIELD G;
      GNDSETUP(R, WHERE, GK_PERFECT, CX(1.0f, 0.0f), G);
      CX ETH, EPH;
      float GTH, GPH;
      GNDFLD(R, G, 0.0f, 0.0f, ETH, EPH, GTH, GPH);
      const double ZINR = R.C.ZINP.real();
      std::printf("zenith gain %.3f dBi\n", 10.0 * std::log10(GTH + GPH));
      EXPECT_NEAR(GTH + GPH, 480.0 / ZINR, 2e-4 * (GTH + GPH));
    }
  }
}

// A quarter-wave monopole: half the impedance of the half-wave dipole, and its gain on
// the horizon twice the dipole's broadside gain.
TEST(GroundTest, VerticalDipoleCentredOnThePlaneIsAMonopole) {
  const DIPOLE D[] = {{0, 0, 0, 0, 0, 1}};
  static RUN RF, RG;
  TAB1<int, MAXDIP> WHERE;
  ASSERT_TRUE(SOLVE(RF, D, 1, false, WHERE));
  ASSERT_TRUE(SOLVE(RG, D, 1, true, WHERE));
  EXPECT_EQ(WHERE(1), GND_MONOPOLE);
  EXPECT_EQ(RG.Z(1, 1), 0.5f * RF.Z(1, 1));
  EXPECT_LT(std::abs(RG.C.ZINP - 0.5f * RF.C.ZINP), 1e-5f * std::abs(RF.C.ZINP));
  GNDFIELD G;
  GNDSETUP(RG, WHERE, GK_PERFECT, CX(1.0f, 0.0f), G);
  CX ETH, EPH;
  float GTH, GPH, FTH, FPH;
  GNDFLD(RG, G, 90.0f, 30.0f, ETH, EPH, GTH, GPH);
  FIELDAT(RF, 90.0f, 30.0f, ETH, EPH, FTH, FPH);
  EXPECT_NEAR(GTH + GPH, 2.0f * (FTH + FPH), 1e-5f * (GTH + GPH));
}

// Every point of a dipole above the plane must be higher than the wire radius; a vertical
// dipole centred on it is a monopole; anything else is refused.
TEST(GroundTest, PlacementOfTheDipoles) {
  struct CASE {
    DIPOLE D;
    GNDWHERE WANT;
  } CASES[] = {
      {{0, 0, 0.3f, 1, 0, 0}, GND_ABOVE},
      {{0, 0, 0.25f + 2.0f * AM0, 0, 0, 1}, GND_ABOVE},
      {{0, 0, 0.25f + AM0, 0, 0, -1}, GND_THROUGH},   // the lowest point one radius high
      {{0, 0, 0.25f, 0, 0, 1}, GND_THROUGH},          // touches the plane
      {{0, 0, AM0, 1, 0, 0}, GND_THROUGH},
      {{0, 0, 0.1f, 0.6f, 0, 0.8f}, GND_THROUGH},     // crosses it
      {{0, 0, -0.5f, 1, 0, 0}, GND_THROUGH},          // below it
      {{0.3f, 0.1f, 0, 0, 0, 0.5f}, GND_MONOPOLE},
      {{0, 0, 0, 0.1f, 0, 1}, GND_THROUGH},           // tilted through its centre
      {{0, 0, 0, 1, 0, 0}, GND_THROUGH},              // lies in the plane
  };
  for (const CASE& C : CASES) {
    DIPOLES DP{};
    WIRE W{};
    kvtest::FILLDIPOLES(DP, &C.D, 1);
    WIREMODEL(DP, W);
    EXPECT_EQ(GNDPLACE(W, 1, AM0), C.WANT) << C.D.Z << " " << C.D.UX << " " << C.D.UZ;
  }
  const DIPOLE TWO[] = {{0, 0, 0.5f, 1, 0, 0}, {0, 0.3f, 0.2f, 0, 0, 1}, {0, 0, -1, 1, 0, 0}};
  DIPOLES DP{};
  WIRE W{};
  kvtest::FILLDIPOLES(DP, TWO, 3);
  WIREMODEL(DP, W);
  TAB1<int, MAXDIP> WHERE;
  EXPECT_EQ(GNDCHECK(W, 3, AM0, WHERE), 2);
}

// A real ground: the reflection coefficients of a perfect conductor's limit, the null of
// vertical polarization on the horizon, and a radiated fraction below 1.
TEST(GroundTest, RealGroundReflectionCoefficients) {
  CX RV, RH;
  FRESNEL(EPSGND(1.0, 1.0E9, 10.0), 0.6f, 0.8f, RV, RH);
  EXPECT_LT(std::abs(RV - CX(1.0f, 0.0f)), 1e-4f);
  EXPECT_LT(std::abs(RH - CX(1.0f, 0.0f)), 1e-4f);
  const CX EPS = EPSGND(13.0, 0.005, 14.0);
  EXPECT_NEAR(EPS.imag(), -0.005 / (2 * PI * 14e6 * 8.8541878128e-12), 1e-4);
  FRESNEL(EPS, 1.0f, 0.0f, RV, RH);   // normal incidence: no difference of polarization
  EXPECT_LT(std::abs(RV - RH), 1e-6f);
  FRESNEL(EPS, 0.0f, 1.0f, RV, RH);   // grazing: the image cancels the direct wave
  EXPECT_LT(std::abs(RV + CX(1.0f, 0.0f)), 1e-6f);
  EXPECT_LT(std::abs(RH - CX(1.0f, 0.0f)), 1e-6f);

  const DIPOLE D[] = {{0, 0, 0.5f, 0, 0, 1}};
  static RUN R;
  TAB1<int, MAXDIP> WHERE;
  ASSERT_TRUE(SOLVE(R, D, 1, true, WHERE));
  static GNDFIELD G;
  GNDSETUP(R, WHERE, GK_REAL, EPS, G);
  CX ETH, EPH;
  float GTH, GPH;
  GNDFLD(R, G, 90.0f, 0.0f, ETH, EPH, GTH, GPH);
  EXPECT_LT(GTH + GPH, 1e-6f);
  const double F = HEMIGAIN(R, G);
  std::printf("vertical dipole at 0.5 wavelength over average ground: fraction %.4f\n", F);
  EXPECT_GT(F, 0.2);
  EXPECT_LT(F, 0.95);
}

}  // namespace
}  // namespace kv
