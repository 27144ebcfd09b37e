#include "solver/cxarith.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>

namespace kv {
namespace {

constexpr double EPS = std::numeric_limits<float>::epsilon();

double RELERR(const CX& A, const CXD& REF) {
  const CXD D(A.real() - REF.real(), A.imag() - REF.imag());
  return std::abs(D) / std::abs(REF);
}

TEST(CxArith, SquareRootIsPrincipalInEveryQuadrantAndOnTheAxes) {
  struct CASE {
    CX Z;
    CX ROOT;   // expected, exact where the root is exact
  };
  const CASE CASES[] = {
      {{4.0f, 0.0f}, {2.0f, 0.0f}},
      {{-4.0f, 0.0f}, {0.0f, 2.0f}},
      {{-4.0f, -0.0f}, {0.0f, 2.0f}},   // the sign of a zero imaginary part is ignored
      {{0.0f, 2.0f}, {1.0f, 1.0f}},
      {{0.0f, -2.0f}, {1.0f, -1.0f}},
      {{3.0f, 4.0f}, {2.0f, 1.0f}},
      {{3.0f, -4.0f}, {2.0f, -1.0f}},
      {{-3.0f, 4.0f}, {1.0f, 2.0f}},
      {{-3.0f, -4.0f}, {1.0f, -2.0f}},
      {{0.0f, 0.0f}, {0.0f, 0.0f}},
  };
  for (const CASE& C : CASES) {
    SCOPED_TRACE(testing::Message() << "z = " << C.Z);
    const CX R = CSQRT(C.Z);
    EXPECT_EQ(R.real(), C.ROOT.real());
    EXPECT_EQ(R.imag(), C.ROOT.imag());
    EXPECT_FALSE(std::signbit(R.real()));
  }
}

TEST(CxArith, SquareRootStaysAccurateForTinyHugeAndNearlyRealArguments) {
  // sqrt((|z|+|x|)/2) keeps full accuracy where the naive (|z|-x) form cancels.
  const CX ZS[] = {{1e-30f, 1e-38f}, {-1e-30f, 1e-38f}, {3e38f, 3e38f}, {-3e38f, -1e30f},
                   {1.0f, 1e-7f},    {-1.0f, 1e-7f},    {73.13f, 42.51f}, {-2.5f, -7.25f}};
  for (const CX& Z : ZS) {
    SCOPED_TRACE(testing::Message() << "z = " << Z);
    const CXD REF = std::sqrt(CXD(Z.real(), Z.imag()));
    const CX R = CSQRT(Z);
    EXPECT_LE(RELERR(R, REF), EPS);
    const CX R2 = CMUL(R, R);
    if (std::abs(Z) < 1e18f && std::abs(Z) > 1e-18f) {
      EXPECT_LE(RELERR(R2, CXD(Z.real(), Z.imag())), 4 * EPS);
    }
  }
}

TEST(CxArith, DivisionFollowsTheTextbookFormulaWithoutOverflow) {
  EXPECT_EQ(CDIV(CX(1.0f, 0.0f), CX(0.0f, 2.0f)), CX(0.0f, -0.5f));
  EXPECT_EQ(CDIV(CX(3.0f, 4.0f), CX(3.0f, 4.0f)), CX(1.0f, 0.0f));
  // |D|^2 of these would overflow or underflow in single precision.
  const CX PAIRS[][2] = {{{1e30f, 2e30f}, {3e30f, -1e30f}},
                         {{1e-30f, 2e-30f}, {3e-30f, -1e-30f}},
                         {{7.0f, -3.0f}, {73.13f, 42.51f}}};
  for (const auto& P : PAIRS) {
    SCOPED_TRACE(testing::Message() << P[0] << " / " << P[1]);
    const CXD REF = CXD(P[0].real(), P[0].imag()) / CXD(P[1].real(), P[1].imag());
    EXPECT_LE(RELERR(CDIV(P[0], P[1]), REF), EPS);
  }
}

}  // namespace
}  // namespace kv
