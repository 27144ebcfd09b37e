#include "core/cexp.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

namespace kv {
namespace {

// Distance in units in the last place between two finite floats.
std::int64_t ULPS(float A, float B) {
  auto KEY = [](float X) {
    std::int32_t I;
    std::memcpy(&I, &X, sizeof I);
    return static_cast<std::int64_t>(I < 0 ? std::numeric_limits<std::int32_t>::min() - I : I);
  };
  const std::int64_t D = KEY(A) - KEY(B);
  return D < 0 ? -D : D;
}

// Against the library's double sine and cosine rounded to single precision: at most one
// unit in the last place anywhere, and almost always the same float.
void CHECKRANGE(float LO, float HI, int N, std::uint32_t SEED) {
  std::mt19937 GEN(SEED);
  std::uniform_real_distribution<float> U(LO, HI);
  int DIFFER = 0;
  for (int I = 0; I < N; ++I) {
    const float Y = U(GEN);
    float S, C;
    SINCOS(Y, S, C);
    const float SREF = static_cast<float>(std::sin(static_cast<double>(Y)));
    const float CREF = static_cast<float>(std::cos(static_cast<double>(Y)));
    ASSERT_LE(ULPS(S, SREF), 1) << "sin " << Y;
    ASSERT_LE(ULPS(C, CREF), 1) << "cos " << Y;
    DIFFER += (S != SREF) + (C != CREF);
  }
  EXPECT_LE(DIFFER, N / 100000 + 2) << "in [" << LO << ", " << HI << "]";
}

TEST(Cexp, SinCosAreCorrectlyRoundedAcrossTheArgumentsOfTheFarField) {
  CHECKRANGE(-0.8f, 0.8f, 200000, 1);      // no reduction
  CHECKRANGE(-7.0f, 7.0f, 200000, 2);      // direction angles
  CHECKRANGE(-120.0f, 120.0f, 200000, 3);  // phases of arrays a few wavelengths wide
  CHECKRANGE(-1e5f, 1e5f, 100000, 4);      // far out, still reduced in two parts
}

TEST(Cexp, SinCosNearMultiplesOfHalfPiAndAtEdgeArguments) {
  // Arguments next to k pi/2, where the reduced argument nearly cancels.
  for (int K = -200; K <= 200; ++K) {
    float Y = static_cast<float>(K * 1.5707963267948966);
    for (int STEP = 0; STEP < 3; ++STEP, Y = std::nextafter(Y, 1e9f)) {
      float S, C;
      SINCOS(Y, S, C);
      EXPECT_LE(ULPS(S, static_cast<float>(std::sin(static_cast<double>(Y)))), 1) << Y;
      EXPECT_LE(ULPS(C, static_cast<float>(std::cos(static_cast<double>(Y)))), 1) << Y;
    }
  }
  float S, C;
  SINCOS(0.0f, S, C);
  EXPECT_EQ(S, 0.0f);
  EXPECT_EQ(C, 1.0f);
  SINCOS(3e7f, S, C);   // beyond the two-part reduction: the library takes over
  EXPECT_EQ(S, static_cast<float>(std::sin(3e7)));
  SINCOS(std::numeric_limits<float>::quiet_NaN(), S, C);
  EXPECT_TRUE(std::isnan(S) && std::isnan(C));
}

TEST(Cexp, ComplexExponentialWithAndWithoutARealPart) {
  const CX ZS[] = {{0.0f, 1.5707964f}, {-0.0f, -3.0f}, {0.5f, 2.0f}, {-3.0f, 40.0f}, {2.0f, 0.0f}};
  for (const CX& Z : ZS) {
    SCOPED_TRACE(testing::Message() << "z = " << Z);
    const CXD REF = std::exp(CXD(Z.real(), Z.imag()));
    const CX E = CEXP(Z);
    EXPECT_LE(std::abs(CXD(E.real(), E.imag()) - REF), 1.2e-7 * std::abs(REF));
  }
  EXPECT_EQ(CEXP(CX(0.0f, 0.0f)), CX(1.0f, 0.0f));
}

// The block evaluation gives every argument exactly what CEXPJ gives it, at the block
// borders, past them and for special arguments (signed zeros, quadrant borders, large ones).
TEST(Cexp, BlockEvaluationGivesTheBitsOfCexpj) {
  std::mt19937 GEN(77);
  std::uniform_real_distribution<float> U(-400.0f, 400.0f);
  float Y[300], ER[300], EI[300];
  for (float& V : Y) V = U(GEN);
  const float SPECIAL[] = {0.0f, -0.0f, 1.5707964f, -1.5707964f, 3.1415927f, 0.7853982f,
                           1.0e-30f, 9.9e5f, -7.0e5f, 12.566371f};
  for (int K = 0; K < 10; ++K) Y[60 + K] = SPECIAL[K];
  for (int N : {1, 63, 64, 65, 128, 300}) {
    CEXPJN(Y, N, ER, EI);
    for (int K = 0; K < N; ++K) {
      float R, I;
      CEXPJ(0.0f, Y[K], R, I);
      ASSERT_EQ(std::bit_cast<std::uint32_t>(ER[K]), std::bit_cast<std::uint32_t>(R)) << Y[K];
      ASSERT_EQ(std::bit_cast<std::uint32_t>(EI[K]), std::bit_cast<std::uint32_t>(I)) << Y[K];
    }
  }
}

}  // namespace
}  // namespace kv
