// Power balance of whole analyses: the directive gain averaged over the sphere is 1 for a
// lossless array. A wrong sign, a missing factor or a misassembled matrix entry breaks it
// although every single number may look plausible.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <cstdio>
#include <cstring>

#include "driver/run.h"
#include "driver/sampling.h"

namespace kv {
namespace {

struct DIPOLE {
  float X, Y, Z, UX, UY, UZ;
};

void SETUP(RUN& R, const DIPOLE* D, int N) {
  R = RUN{};
  std::memcpy(R.DIP.ANTENNA, "TEST  ", 6);
  std::memset(R.DIP.DESIGN, ' ', 48);
  R.DIP.NOD = N;
  for (int K = 1; K <= N; ++K) {
    R.DIP.NSEQ(K) = K;
    R.DIP.RKX(K) = D[K - 1].X;
    R.DIP.RKY(K) = D[K - 1].Y;
    R.DIP.RKZ(K) = D[K - 1].Z;
    R.DIP.LUX(K) = D[K - 1].UX;
    R.DIP.LUY(K) = D[K - 1].UY;
    R.DIP.LUZ(K) = D[K - 1].UZ;
  }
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
  std::mt19937 G(2024);
  std::uniform_real_distribution<float> U(-1.0f, 1.0f);
  DIPOLE D[20];
  int K = 0;
  while (K < 20) {
    DIPOLE C{1.5f * U(G), 1.5f * U(G), 1.5f * U(G), U(G), U(G), U(G)};
    const float L = std::sqrt(C.UX * C.UX + C.UY * C.UY + C.UZ * C.UZ);
    if (L < 0.2f) continue;
    C.UX /= L;
    C.UY /= L;
    C.UZ /= L;
    bool FAR = true;
    for (int J = 0; J < K; ++J) {
      const float DX = C.X - D[J].X, DY = C.Y - D[J].Y, DZ = C.Z - D[J].Z;
      if (DX * DX + DY * DY + DZ * DZ < 0.16f) FAR = false;
    }
    if (FAR) D[K++] = C;
  }
  EXPECT_NEAR(BALANCE(D, 20), 1.0, 1e-3);
}

}  // namespace
}  // namespace kv
