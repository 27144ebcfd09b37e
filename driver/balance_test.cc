// Power balance of whole analyses: the directive gain averaged over the sphere is 1 for a
// lossless array. A wrong sign, a missing factor or a misassembled matrix entry breaks it
// although every single number may look plausible.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <cstdio>
#include <cstring>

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
