/*
 * Checks SGANT's impedance matrix on dipole arrays taken through the whole chain: the dipoles
 * become a wire model, SORT sets up the basis functions from it, and SGANT fills the packed
 * matrix. BUILD runs that chain into one model and ENTRY reads an element back by row and column.
 * The tests compare entries with independent impedances, with a renumbered copy of the same array
 * and with an unloaded build, then provoke the thin-wire refusal and read its console line.
 */
#include "solver/sgant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "input/wiremodel.h"
#include "core/testarrays.h"
#include "input/sort.h"

namespace kv {
namespace {

using kvtest::DIPOLE;

struct MODEL {
  DIPOLES DP;
  WIRE W;
  BASIS B;
  SEGVAL SV;
  TAB1<CX, MAXEND> ZLD;
  ZPACKED ZP;
};

// Builds the wire model and the matrix of the dipoles as the run does.
void BUILD(MODEL& M, const DIPOLE* D, int N, DEST* CON = nullptr) {
  // Clears what an earlier case left, loads included, so a test has to set ZLD after BUILD and
  // then run SGANT again.
  M = MODEL{};
  kvtest::FILLDIPOLES(M.DP, D, N);
  WIREMODEL(M.DP, M.W);
  SORT(M.W, M.B);
  DEST NUL{DEST::WINDOW, nullptr, false};
  SGANT(AM0, ETA0, GAMMA0, M.W, M.B, M.ZLD, M.ZP, M.SV, CON != nullptr ? *CON : NUL);
}

// Takes the indices in either order, because ZP holds just the upper triangle, row by row. With N
// = 2, (1, 1), (1, 2) and (2, 2) land at 1, 2 and 3; the last is 2 - 1 + 2.
CX ENTRY(const MODEL& M, int I, int J) {
  if (I > J) std::swap(I, J);
  const int N = M.B.NBAS;
  return M.ZP((I - 1) * N - I * (I - 1) / 2 + J);
}

TEST(SgantTest, HalfWaveDipoleSelfImpedance) {
  const DIPOLE D[] = {{0, 0, 0, 0, 0, 1}};
  static MODEL M;
  BUILD(M, D, 1);
  ASSERT_EQ(M.B.NBAS, 1);
  EXPECT_NEAR(M.ZP(1).real(), 73.1296, 0.01);
  EXPECT_NEAR(M.ZP(1).imag(), 42.5069, 0.01);
  EXPECT_FLOAT_EQ(M.SV.SEGLEN(1), 0.25f);
}

// Independent mutual impedances of two half-wave dipoles (dipole 1 at the origin along z).
struct PAIRCASE {
  DIPOLE D2;
  double RE, IM;
};
// Side by side, collinear, offset and tilted placements. The 0.50 spacing appears twice, the
// second time with dipole 2 reversed, which negates the impedance.
const PAIRCASE PAIRS[] = {
    {{0.10f, 0, 0, 0, 0, 1}, 67.333615, 7.537792},
    {{0.15f, 0, 0, 0, 0, 1}, 60.434613, -7.096475},
    {{0.20f, 0, 0, 0, 0, 1}, 51.396658, -19.171822},
    {{0.25f, 0, 0, 0, 0, 1}, 40.785720, -28.349052},
    {{0.30f, 0, 0, 0, 0, 1}, 29.256177, -34.438578},
    {{0.40f, 0, 0, 0, 0, 1}, 6.216686, -37.429590},
    {{0.50f, 0, 0, 0, 0, 1}, -12.532077, -29.928641},
    {{0.50f, 0, 0, 0, 0, -1}, 12.532077, 29.928641},
    {{0.75f, 0, 0, 0, 0, 1}, -22.496807, 6.632232},
    {{1.00f, 0, 0, 0, 0, 1}, 4.011631, 17.742029},
    {{1.50f, 0, 0, 0, 0, 1}, -1.887311, -12.304357},
    {{2.00f, 0, 0, 0, 0, 1}, 1.084216, 9.364456},
    {{0, 0, 0.55f, 0, 0, 1}, 20.285996, 2.528525},
    {{0, 0, 0.60f, 0, 0, 1}, 14.674254, -4.014341},
    {{0, 0, 0.75f, 0, 0, 1}, 2.045674, -7.970969},
    {{0, 0, 1.00f, 0, 0, 1}, -4.118780, -0.722053},
    {{0, 0, 1.50f, 0, 0, 1}, 1.734548, 0.191631},
    {{0, 0, 2.00f, 0, 0, 1}, -0.958486, -0.077993},
    {{0.25f, 0, 0.4f, 0, 0, 1}, 18.814569, -13.722765},
    {{0.4f, 0, 0, 0.7071068f, 0, 0.7071068f}, 5.585246, -27.793963},
    {{0.3f, 0.2f, 0.1f, 0.6f, 0, 0.8f}, 15.339618, -25.006891},
    {{0.5f, 0.5f, 0.5f, 0, 0.6f, 0.8f}, -7.437987, 2.385599},
    {{0.3f, 0, 0.4f, 1, 0, 0}, 14.397655, 12.209064},
    {{0.1f, 0.2f, 0.35f, 0, 1, 0}, 10.796151, 17.244301},
};

TEST(SgantTest, MutualImpedancesMatchIndependentValues) {
  static MODEL M;
  for (const PAIRCASE& P : PAIRS) {
    const DIPOLE D[] = {{0, 0, 0, 0, 0, 1}, P.D2};
    BUILD(M, D, 2);
    const CX Z12 = ENTRY(M, 1, 2);
    // The relative part takes over above 50 ohms: the first row, about 67.8 ohms, gets 0.0068,
    // while weak couplings keep the 0.005 floor.
    const double TOL = std::fmax(0.005, 1e-4 * std::hypot(P.RE, P.IM));
    SCOPED_TRACE(testing::Message() << "dipole 2 at (" << P.D2.X << ", " << P.D2.Y << ", "
                                    << P.D2.Z << ") along (" << P.D2.UX << ", " << P.D2.UY
                                    << ", " << P.D2.UZ << ")");
    EXPECT_NEAR(Z12.real(), P.RE, TOL);
    EXPECT_NEAR(Z12.imag(), P.IM, TOL);
    EXPECT_NEAR(ENTRY(M, 2, 2).real(), 73.1296, 0.01);
    EXPECT_NEAR(ENTRY(M, 2, 2).imag(), 42.5069, 0.01);
  }
}

TEST(SgantTest, RenumberingTheDipolesPermutesTheMatrix) {
  // Entries (i, j) and (j, i) come from different segment-pair blocks; the assembled matrix
  // is symmetric all the same, so a renumbered array gives the permuted matrix.
  constexpr int N = 12;
  DIPOLE D[N], DR[N];
  kvtest::RANDOMARRAY(D, N, 7, 1.5f, 0.3f);
  int PERM[N];
  // 5 and 12 share no factor, so this reaches every slot of DR once: 0, 1, 2 go to 3, 8, 1.
  // Dipoles 1 and 2 thereby swap order, which makes SGANT form their entry from the opposite
  // blocks.
  for (int K = 0; K < N; ++K) PERM[K] = (5 * K + 3) % N;   // dipole K of D is dipole PERM[K] of DR
  for (int K = 0; K < N; ++K) DR[PERM[K]] = D[K];
  static MODEL A, B;
  BUILD(A, D, N);
  BUILD(B, DR, N);
  for (int I = 1; I <= N; ++I) {
    for (int J = 1; J <= N; ++J) {
      const CX ZA = ENTRY(A, I, J), ZB = ENTRY(B, PERM[I - 1] + 1, PERM[J - 1] + 1);
      const float TOL = 2e-4f * std::fmax(1.0f, std::abs(ZA));
      EXPECT_NEAR(ZA.real(), ZB.real(), TOL) << "entry " << I << ", " << J;
      EXPECT_NEAR(ZA.imag(), ZB.imag(), TOL) << "entry " << I << ", " << J;
    }
  }
}

TEST(SgantTest, LoadsAddToTheDiagonalAtTheJunction) {
  const DIPOLE D[] = {{0, 0, 0, 0, 0, 1}, {0.3f, 0, 0, 0, 0, 1}};
  static MODEL M, L;
  BUILD(M, D, 2);
  L = MODEL{};
  BUILD(L, D, 2);
  // Dipole 2: segment 3 ends at the centre (end 2 -> entry NSEG + 3), segment 4 starts there.
  L.ZLD(L.W.NSEG + 3) = CX(10.0f, 0.0f);
  L.ZLD(4) = CX(0.0f, 5.0f);
  L.ZLD(3) = CX(1000.0f, 0.0f);   // an outer end: no effect
  DEST NUL{DEST::WINDOW, nullptr, false};
  // SGANT zeroes ZP before filling it, so this second run does not add to the matrix BUILD left.
  SGANT(AM0, ETA0, GAMMA0, L.W, L.B, L.ZLD, L.ZP, L.SV, NUL);
  EXPECT_EQ(ENTRY(L, 1, 1), ENTRY(M, 1, 1));
  EXPECT_EQ(ENTRY(L, 1, 2), ENTRY(M, 1, 2));
  EXPECT_NEAR(ENTRY(L, 2, 2).real(), ENTRY(M, 2, 2).real() + 10.0f, 1e-4);
  EXPECT_NEAR(ENTRY(L, 2, 2).imag(), ENTRY(M, 2, 2).imag() + 5.0f, 1e-4);
}

// The thin-wire limits and what the console shows when a model breaks them.
TEST(SgantTest, ThinWireLimits) {
  struct CASE {
    DIPOLE D;
    bool PASSES;
    const char* LINE;
  };
  // The segments are a quarter of the vector's length: 1.9 gives 0.475 wavelength, just under the
  // 0.477 limit, and 2.0 gives 0.5, over it. The zero vector fails as shorter than two radii.
  const CASE CASES[] = {
      {{0, 0, 0, 0, 0, 1.5f}, true, ""},
      {{0, 0, 0, 0, 0, 1.9f}, true, ""},
      {{0, 0, 0, 0, 0, 2.0f}, false, "  AM =  0.100E-03   DMAX =  0.500E+00   DMIN =  0.500E+00\n"},
      {{0, 0, 0, 0, 0, 0}, false, "  AM =  0.100E-03   DMAX =  0.000E+00   DMIN =  0.000E+00\n"},
  };
  static MODEL M;
  for (const CASE& C : CASES) {
    char* BUF = nullptr;
    size_t LEN = 0;
    std::FILE* FP = open_memstream(&BUF, &LEN);
    DEST CON{DEST::WINDOW, FP, false};
    BUILD(M, &C.D, 1, &CON);
    // BUF is dependable only once the stream is flushed or closed, so this precedes the
    // comparison; the buffer is then ours to free.
    std::fclose(FP);
    EXPECT_EQ(M.B.NBAS, C.PASSES ? 1 : 0) << "LUZ " << C.D.UZ;
    EXPECT_STREQ(BUF, C.LINE) << "LUZ " << C.D.UZ;
    if (!C.PASSES) {
      EXPECT_EQ(M.ZP(1), CX(0.0f, 0.0f));
    }
    std::free(BUF);
  }
}

}  // namespace
}  // namespace kv
