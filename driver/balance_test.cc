// Power balance of whole analyses: the directive gain averaged over the sphere is 1 for a
// lossless array. A wrong sign, a missing factor or a misassembled matrix entry breaks it
// although every single number may look plausible.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <cstdio>
#include <cstring>
#include <vector>

#include "driver/run.h"
#include "pattern/sampling.h"
#include "core/testarrays.h"

namespace kv {
namespace {

using kvtest::DIPOLE;

void SETUP(RUN& R, const DIPOLE* D, int N) {
  R = RUN{};
  std::memcpy(R.DIP.ANTENNA, "TEST  ", 6);
  std::memset(R.DIP.DESIGN, ' ', 48);
  kvtest::FILLDIPOLES(R.DIP, D, N);
}

// Mean of GTH + GPH over the sphere: Gauss-Legendre in cos(theta), uniform in phi.
double MEANGAIN(const RUN& R) {
  constexpr int NT = 96, NP = 192;
  // Gauss-Legendre nodes and weights on [-1, 1] by Newton on the Legendre recurrence.
  double X[NT], WT[NT];
  for (int I = 0; I < NT; ++I) {
    double Z = std::cos(M_PI * (I + 0.75) / (NT + 0.5)), DP = 0;
    for (int IT = 0; IT < 100; ++IT) {
      double P0 = 1, P1 = Z;
      for (int K = 2; K <= NT; ++K) {
        const double P2 = ((2 * K - 1) * Z * P1 - (K - 1) * P0) / K;
        P0 = P1;
        P1 = P2;
      }
      DP = NT * (Z * P1 - P0) / (Z * Z - 1);
      const double DZ = P1 / DP;
      Z -= DZ;
      if (std::fabs(DZ) < 1e-15) break;
    }
    X[I] = Z;
    WT[I] = 2 / ((1 - Z * Z) * DP * DP);
  }
  double SUM = 0;
  for (int I = 0; I < NT; ++I) {
    const float TH = static_cast<float>(std::acos(X[I]) * 180.0 / M_PI);
    double ROW = 0;
    for (int J = 0; J < NP; ++J) {
      const float PH = static_cast<float>(360.0 * (J + 0.5) / NP);
      CX ETH, EPH;
      float GTH, GPH;
      FIELDAT(R, TH, PH, ETH, EPH, GTH, GPH);
      ROW += static_cast<double>(GTH) + GPH;
    }
    SUM += WT[I] * ROW / NP;
  }
  return SUM / 2;
}

double BALANCE(const DIPOLE* D, int N) {
  static RUN R;
  SETUP(R, D, N);
  DEST NUL{DEST::WINDOW, nullptr, false};
  DEST NULK{DEST::FILEDEST, nullptr, false};
  EXPECT_EQ(ANALYSE(R, NUL, NULK), RUN_OK);
  const double MEAN = MEANGAIN(R);
  std::printf("mean directive gain over the sphere, %d dipoles: %.7f\n", N, MEAN);
  return MEAN;
}

TEST(PowerBalanceTest, SingleDipole) {
  const DIPOLE D[] = {{0, 0, 0, 0, 0, 1}};
  EXPECT_NEAR(BALANCE(D, 1), 1.0, 1e-3);
}

TEST(PowerBalanceTest, ThreeElementParasiticArray) {
  const DIPOLE D[] = {{0, 0, 0, 0, 0, 1}, {0, -0.2f, 0, 0, 0, 1.04f}, {0, 0.15f, 0, 0, 0, 0.93f}};
  EXPECT_NEAR(BALANCE(D, 3), 1.0, 1e-3);
}

TEST(PowerBalanceTest, TwentyDipolesInGeneralPosition) {
  DIPOLE D[20];
  kvtest::RANDOMARRAY(D, 20, 2024, 1.5f, 0.4f);
  EXPECT_NEAR(BALANCE(D, 20), 1.0, 1e-3);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

using kvtest::DIPOLE;

RUNEND ANALYSED(RUN& R, const std::vector<DIPOLE>& D, SELFCHECK& CHK) {
  R = RUN{};
  std::memcpy(R.DIP.ANTENNA, "TEST  ", 6);
  std::memset(R.DIP.DESIGN, ' ', 48);
  kvtest::FILLDIPOLES(R.DIP, D.data(), static_cast<int>(D.size()));
  DEST NUL{DEST::WINDOW, nullptr, false};
  DEST NULK{DEST::FILEDEST, nullptr, false};
  return ANALYSE(R, NUL, NULK, &CHK);
}

std::vector<DIPOLE> YAGI5() {
  return {{0, 0, 0, 0, 0, 1},          {0, -0.2f, 0, 0, 0, 1.04f}, {0, 0.15f, 0, 0, 0, 0.92f},
          {0, 0.4f, 0, 0, 0, 0.9f},    {0, 0.65f, 0, 0, 0, 0.88f}};
}

std::vector<DIPOLE> RANDOM20() {
  std::vector<DIPOLE> D(20);
  kvtest::RANDOMARRAY(D.data(), 20, 7, 1.5f, 0.3f);
  return D;
}

// The self-check of every run: ordinary arrays pass it, those too wide for the 5-degree
// grid (their lobes fall between its points, and its mean is off by more than the
// tolerance) after a grid fitted to them, and a result that lost its input resistance to
// rounding fails it by orders of magnitude.
TEST(PowerBalanceTest, TheSelfCheckPassesOrdinaryArraysAndFailsABrokenOne) {
  struct CASE {
    const char* WHAT;
    std::vector<DIPOLE> D;
  };
  std::vector<DIPOLE> PLANAR, LINE;
  for (int I = 0; I < 50; ++I) {
    PLANAR.push_back({2.8294f * (I % 8) - 12, 2.8294f * (I / 8) - 12, 0, 0, 0, 1});
  }
  for (int I = 0; I < 30; ++I) LINE.push_back({0, 0, 1.6792f * 1.2f * I - 40, 0, 1, 0});
  const CASE CASES[] = {{"a half-wave dipole", {{0, 0, 0, 0, 0, 1}}},
                        {"a five-element parasitic array", YAGI5()},
                        {"twenty dipoles in general position", RANDOM20()},
                        {"fifty dipoles on a plane 2.8 wavelengths apart", PLANAR},
                        {"thirty dipoles on a line along z, 2 wavelengths apart", LINE}};
  static RUN R;
  for (const CASE& C : CASES) {
    SCOPED_TRACE(C.WHAT);
    SELFCHECK CHK;
    EXPECT_EQ(ANALYSED(R, C.D, CHK), RUN_OK);
    EXPECT_EQ(CHK.WHAT, SELFCHECK::NONE);
    // The wide arrays' 5-degree means are 1.1 and 1.7 % off; the fitted grid gives 1.
    EXPECT_NEAR(CHK.MEAN, 1.0, 1e-4);
  }
  SELFCHECK CHK;
  EXPECT_EQ(ANALYSED(R, {{0, 0, 0, 0, 0, 0.002f}}, CHK), RUN_SOLVE);
  EXPECT_EQ(CHK.WHAT, SELFCHECK::BALANCE);
  EXPECT_LT(CHK.MEAN, 1e-3);
}

// What the report and the pattern files print must be finite, and the normalized pattern
// within [0, 1]: one value out of place is enough to fail the check.
TEST(PowerBalanceTest, OneValueOutOfPlaceFailsTheFiniteCheck) {
  static RUN R;
  SELFCHECK CHK;
  ASSERT_EQ(ANALYSED(R, YAGI5(), CHK), RUN_OK);
  ASSERT_TRUE(FINITERESULTS(R));
  const float NAN32 = std::nanf("");
  struct SPOIL {
    const char* WHAT;
    float* AT;
    float TO;
  };
  const SPOIL SPOILS[] = {{"a sphere point not a number", &R.P.FLD3[5][7], NAN32},
                          {"a cut above the common maximum", &R.P.CUTXZ[33], 2 * R.P.DCUT},
                          {"D infinite", &R.P.D, INFINITY},
                          {"EMAX not a number", &R.P.EMAX, NAN32},
                          {"the input power infinite", &R.C.PSUM, INFINITY}};
  for (const SPOIL& S : SPOILS) {
    SCOPED_TRACE(S.WHAT);
    const float KEEP = *S.AT;
    *S.AT = S.TO;
    EXPECT_FALSE(FINITERESULTS(R));
    *S.AT = KEEP;
  }
  R.Z(2, 3) = CX(NAN32, 0.0f);
  EXPECT_FALSE(FINITERESULTS(R));
}

// Within the reach of single precision an array gives, to its printed three digits, the
// results of the same array at the origin; beyond it the run is refused. (The shortest
// segments of the five-element array are 0.22 wavelength: it reaches 88 wavelengths.)
TEST(FarFromTheOriginTest, ShiftedArraysGiveTheResultsAtTheOrigin) {
  struct SHIFT {
    float X, Y, Z;
  };
  const SHIFT SHIFTS[] = {{0, 0, 85}, {-70, 50, 0}, {55, -55, 55}, {0, 85, 0}, {-85, -3, 84}};
  static RUN R;
  for (const auto& [NAME, D0] : {std::pair{"yagi5", YAGI5()}, std::pair{"random20", RANDOM20()}}) {
    SELFCHECK CHK;
    ASSERT_EQ(ANALYSED(R, D0, CHK), RUN_OK);
    const CX ZINP = R.C.ZINP;
    const float D = R.P.D, PSUM = R.C.PSUM, EMAX = R.P.EMAX;
    for (const SHIFT& S : SHIFTS) {
      SCOPED_TRACE(std::string(NAME) + " moved by " + std::to_string(S.X) + ", " +
                   std::to_string(S.Y) + ", " + std::to_string(S.Z));
      std::vector<DIPOLE> D1 = D0;
      for (DIPOLE& P : D1) {
        P.X += S.X;
        P.Y += S.Y;
        P.Z += S.Z;
      }
      ASSERT_EQ(ANALYSED(R, D1, CHK), RUN_OK);
      // One unit of the third digit is at least 1E-3 of the value.
      EXPECT_LE(std::abs(R.C.ZINP - ZINP), 1e-3f * std::abs(ZINP));
      EXPECT_NEAR(R.P.D, D, 1e-3f * D);
      EXPECT_NEAR(R.C.PSUM, PSUM, 1e-3f * PSUM);
      EXPECT_NEAR(R.P.EMAX, EMAX, 1e-3f * EMAX);
    }
    std::vector<DIPOLE> FAR = D0;
    for (DIPOLE& P : FAR) P.Z += 1.0E4f;
    EXPECT_EQ(ANALYSED(R, FAR, CHK), RUN_SGANT);
    EXPECT_EQ(CHK.WHAT, SELFCHECK::FAR);
  }
}

}  // namespace
}  // namespace kv
