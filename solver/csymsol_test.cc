#include "solver/csymsol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

#include "solver/cxarith.h"

namespace kv {
namespace {

constexpr double EPS = std::numeric_limits<float>::epsilon();

int IP(int N, int I, int J) { return N * (I - 1) - I * (I - 1) / 2 + J; }

// A full complex symmetric matrix in double (row-major, 0-based) and its packed single-
// precision image.
struct SYSTEM {
  int N;
  std::vector<CXD> A;   // N*N
  std::vector<CXD> B;   // N
};

SYSTEM RANDOMSYSTEM(int N, std::uint32_t SEED) {
  // Impedance-like: a diagonal near 73 + j42 ohm, couplings that fall off with the
  // distance between indices, so the matrix is well conditioned but far from diagonal.
  std::mt19937 GEN(SEED);
  std::uniform_real_distribution<double> U(-1.0, 1.0);
  SYSTEM S{N, std::vector<CXD>(N * N), std::vector<CXD>(N)};
  for (int I = 0; I < N; ++I) {
    S.A[I * N + I] = CXD(73.0 + 10.0 * U(GEN), 42.0 + 20.0 * U(GEN));
    for (int J = I + 1; J < N; ++J) {
      const double F = 40.0 / (J - I);
      S.A[I * N + J] = S.A[J * N + I] = CXD(F * U(GEN), F * U(GEN));
    }
    S.B[I] = CXD(U(GEN), U(GEN));
  }
  return S;
}

void PACK(const SYSTEM& S, ZPACKED& ZP, TAB1<CX, MAXDIP>& B) {
  for (int I = 1; I <= S.N; ++I) {
    for (int J = I; J <= S.N; ++J) {
      const CXD A = S.A[(I - 1) * S.N + J - 1];
      ZP(IP(S.N, I, J)) = CX(static_cast<float>(A.real()), static_cast<float>(A.imag()));
    }
    B(I) = CX(static_cast<float>(S.B[I - 1].real()), static_cast<float>(S.B[I - 1].imag()));
  }
}

// Gaussian elimination with partial pivoting in double on the single-precision data.
std::vector<CXD> GAUSS(const SYSTEM& S) {
  const int N = S.N;
  std::vector<CXD> A(N * N), X(N);
  for (int I = 0; I < N * N; ++I) {
    A[I] = CXD(static_cast<float>(S.A[I].real()), static_cast<float>(S.A[I].imag()));
  }
  for (int I = 0; I < N; ++I) {
    X[I] = CXD(static_cast<float>(S.B[I].real()), static_cast<float>(S.B[I].imag()));
  }
  for (int K = 0; K < N; ++K) {
    int P = K;
    for (int I = K + 1; I < N; ++I) {
      if (std::abs(A[I * N + K]) > std::abs(A[P * N + K])) P = I;
    }
    for (int J = 0; J < N; ++J) std::swap(A[K * N + J], A[P * N + J]);
    std::swap(X[K], X[P]);
    for (int I = K + 1; I < N; ++I) {
      const CXD F = A[I * N + K] / A[K * N + K];
      for (int J = K; J < N; ++J) A[I * N + J] -= F * A[K * N + J];
      X[I] -= F * X[K];
    }
  }
  for (int I = N - 1; I >= 0; --I) {
    for (int J = I + 1; J < N; ++J) X[I] -= A[I * N + J] * X[J];
    X[I] /= A[I * N + I];
  }
  return X;
}

// max |x - ref| / max |ref|.
double NORMERR(const TAB1<CX, MAXDIP>& X, const std::vector<CXD>& REF) {
  double E = 0.0, R = 0.0;
  for (int I = 1; I <= static_cast<int>(REF.size()); ++I) {
    E = std::max(E, std::abs(CXD(X(I).real(), X(I).imag()) - REF[I - 1]));
    R = std::max(R, std::abs(REF[I - 1]));
  }
  return E / R;
}

TEST(Csymsol, AgreesWithGaussianEliminationInDouble) {
  // Single-precision rounding grows with the order roughly like sqrt(n); a factor 20
  // over the unit roundoff at n = 60 is what a correct U^T U factor of these matrices
  // achieves, while a wrong index or a conjugation gives errors of order 1.
  struct CASE {
    int N;
    double TOL;
  };
  const CASE CASES[] = {{1, 2 * EPS}, {2, 4 * EPS}, {10, 10 * EPS}, {60, 20 * EPS}};
  for (const CASE& C : CASES) {
    for (std::uint32_t SEED = 1; SEED <= 5; ++SEED) {
      SCOPED_TRACE(testing::Message() << "n = " << C.N << ", seed " << SEED);
      const SYSTEM S = RANDOMSYSTEM(C.N, SEED);
      ZPACKED ZP;
      TAB1<CX, MAXDIP> B;
      PACK(S, ZP, B);
      int IZERO = -1;
      CSYMSOL(ZP, B, C.N, IZERO);
      EXPECT_EQ(IZERO, 0);
      EXPECT_LE(NORMERR(B, GAUSS(S)), C.TOL);
    }
  }
}

TEST(Csymsol, OrderOneDividesTwiceByTheRoot) {
  const CX AS[] = {{73.13f, 42.51f}, {-5.0f, 0.0f}, {0.0f, -3.0f}};
  for (const CX& A : AS) {
    SCOPED_TRACE(testing::Message() << "A = " << A);
    ZPACKED ZP;
    TAB1<CX, MAXDIP> B;
    ZP(1) = A;
    B(1) = CX(1.0f, -2.0f);
    int IZERO = -1;
    CSYMSOL(ZP, B, 1, IZERO);
    EXPECT_EQ(IZERO, 0);
    const CX R = CSQRT(A);
    EXPECT_EQ(ZP(1), R);
    EXPECT_EQ(B(1), CDIV(CDIV(CX(1.0f, -2.0f), R), R));
  }
}

TEST(Csymsol, TwoByTwoFactorAndSolution) {
  // ((a, c), (c, e)), stored a, c, e; the negative real a puts U(1,1) on the positive
  // imaginary axis.
  struct CASE {
    CX A, C, E;
  };
  const CASE CASES[] = {{{73.13f, 42.51f}, {-12.53f, -29.93f}, {73.13f, 42.51f}},
                        {{-4.0f, 0.0f}, {1.0f, 2.0f}, {3.0f, -1.0f}}};
  for (const CASE& K : CASES) {
    SCOPED_TRACE(testing::Message() << "a = " << K.A);
    const CXD A(K.A.real(), K.A.imag()), C(K.C.real(), K.C.imag()), E(K.E.real(), K.E.imag());
    const CXD B1(1.0, 0.5), B2(-0.25, 2.0);
    ZPACKED ZP;
    TAB1<CX, MAXDIP> B;
    ZP(1) = K.A;
    ZP(2) = K.C;
    ZP(3) = K.E;
    B(1) = CX(1.0f, 0.5f);
    B(2) = CX(-0.25f, 2.0f);
    int IZERO = -1;
    CSYMSOL(ZP, B, 2, IZERO);
    EXPECT_EQ(IZERO, 0);
    const CXD U11 = std::sqrt(A), U12 = C / U11, U22 = std::sqrt(E - C * C / A);
    const CXD GOT[3] = {CXD(ZP(1).real(), ZP(1).imag()), CXD(ZP(2).real(), ZP(2).imag()),
                        CXD(ZP(3).real(), ZP(3).imag())};
    const CXD WANT[3] = {U11, U12, U22};
    for (int I = 0; I < 3; ++I) EXPECT_LE(std::abs(GOT[I] - WANT[I]), 4 * EPS * std::abs(WANT[I]));
    if (K.A.real() < 0.0f) {
      EXPECT_EQ(ZP(1), CX(0.0f, 2.0f));
    }
    // Cramer's rule.
    const CXD DET = A * E - C * C;
    const CXD X1 = (B1 * E - C * B2) / DET, X2 = (A * B2 - C * B1) / DET;
    EXPECT_LE(std::abs(CXD(B(1).real(), B(1).imag()) - X1), 8 * EPS * std::abs(X1));
    EXPECT_LE(std::abs(CXD(B(2).real(), B(2).imag()) - X2), 8 * EPS * std::abs(X2));
  }
}

TEST(Csymsol, ZeroPivotStopsWithItsRowAndZeroSolution) {
  struct CASE {
    int N;
    std::vector<CX> PACKED;
    int ROW;
  };
  const CASE CASES[] = {
      {1, {{0.0f, 0.0f}}, 1},
      // a = 1, c = 2, e = 4: e - c^2/a = 0 exactly.
      {2, {{1.0f, 0.0f}, {2.0f, 0.0f}, {4.0f, 0.0f}}, 2},
      // Complex: a = -1, c = 1 + j, so U(1,1) = j, U(1,2) = 1 - j and e = U(1,2)^2 = -2j
      // leaves nothing; a third row after it.
      {3,
       {{-1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 0.0f}, {0.0f, -2.0f}, {5.0f, 0.0f}, {3.0f, 0.0f}},
       2},
  };
  for (const CASE& C : CASES) {
    SCOPED_TRACE(testing::Message() << "n = " << C.N);
    ZPACKED ZP;
    TAB1<CX, MAXDIP> B;
    for (int K = 0; K < static_cast<int>(C.PACKED.size()); ++K) ZP(K + 1) = C.PACKED[K];
    for (int I = 1; I <= C.N; ++I) B(I) = CX(1.0f, 1.0f);
    int IZERO = -1;
    CSYMSOL(ZP, B, C.N, IZERO);
    EXPECT_EQ(IZERO, C.ROW);
    for (int I = 1; I <= C.N; ++I) EXPECT_EQ(B(I), CX(0.0f, 0.0f)) << "row " << I;
  }
}

}  // namespace
}  // namespace kv
