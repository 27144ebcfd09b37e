// Sine, cosine and complex exponential of single-precision arguments, the same bit
// pattern under every compiler and optimisation level.
//
// The far field needs a few hundred exponentials of imaginary arguments per direction and
// several thousand directions per run, so the library's sin and cos would dominate its cost.
// These routines evaluate in plain IEEE double arithmetic (reduction by pi/2 in two parts,
// the minimax kernels of the classic fdlibm library on [-pi/4, pi/4]) and round once to
// single precision at the end: the double result is within a few units in the last place of
// double, so the single-precision result is the correctly rounded one except in cases
// closer to a rounding boundary than about 1e-15 relative, and never more than one unit off.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "core/tables.h"

namespace kv {

namespace cexp_detail {

// Arguments up to this size are reduced with the two-part pi/2 below: k*PIO2HI is exact
// for |k| < 2^20 (PIO2HI has 33 significant bits) and the reduced argument keeps an
// absolute error below 1e-20. Larger arguments go to the library.
inline constexpr double REDMAX = 1.0e6;
inline constexpr double TWOBYPI = 6.36619772367581382433e-01;
inline constexpr double PIO2HI = 1.57079632673412561417e+00;   // first 33 bits of pi/2
inline constexpr double PIO2LO = 6.07710050650619224932e-11;   // pi/2 - PIO2HI
// Adding and subtracting 1.5*2^52 rounds a double below 2^51 to the nearest integer
// (ties to even) in the default rounding mode, without a library call.
inline constexpr double ROUNDER = 6755399441055744.0;

// sin(r) and cos(r) on [-pi/4, pi/4], fdlibm kernel coefficients (error below 2^-58).
inline constexpr double S1 = -1.66666666666666324348e-01, S2 = 8.33333333332248946124e-03,
                        S3 = -1.98412698298579493134e-04, S4 = 2.75573137070700676789e-06,
                        S5 = -2.50507602534068634195e-08, S6 = 1.58969099521155010221e-10;
inline constexpr double C1 = 4.16666666666666019037e-02, C2 = -1.38888888888741095749e-03,
                        C3 = 2.48015872894767294178e-05, C4 = -2.75573143513906633035e-07,
                        C5 = 2.08757232129817482790e-09, C6 = -1.13596475577881948265e-11;

// Sine and cosine of Y in double precision for |Y| <= REDMAX. Free of branches and calls
// (the quadrant is taken from the bits of the rounded multiple of pi/2, the selection
// and the signs are bit operations), so that loops over many arguments vectorize.
inline void SINCOSR(double Y, double& S, double& C) {
  const double T = Y * TWOBYPI + ROUNDER;   // 1.5*2^52 + k: its low bits are k mod 4
  const double K = T - ROUNDER;
  const double R = (Y - K * PIO2HI) - K * PIO2LO;
  const double Z = R * R;
  const double SR = R + R * Z * (S1 + Z * (S2 + Z * (S3 + Z * (S4 + Z * (S5 + Z * S6)))));
  const double CR =
      (1.0 - 0.5 * Z) + Z * Z * (C1 + Z * (C2 + Z * (C3 + Z * (C4 + Z * (C5 + Z * C6)))));
  // Quadrant q: sin = (sr, cr, -sr, -cr), cos = (cr, -sr, -cr, sr) for q = 0, 1, 2, 3.
  const std::uint64_t QB = std::bit_cast<std::uint64_t>(T);
  const std::uint64_t SB = std::bit_cast<std::uint64_t>(SR);
  const std::uint64_t CB = std::bit_cast<std::uint64_t>(CR);
  const std::uint64_t SWAP = 0 - (QB & 1);   // all ones in the odd quadrants
  const std::uint64_t SS = ((SB & ~SWAP) | (CB & SWAP)) ^ ((QB & 2) << 62);
  const std::uint64_t CC = ((CB & ~SWAP) | (SB & SWAP)) ^ (((QB + 1) & 2) << 62);
  S = std::bit_cast<double>(SS);
  C = std::bit_cast<double>(CC);
}

// Sine and cosine of Y in double precision, any Y.
inline void SINCOSD(double Y, double& S, double& C) {
  if (std::fabs(Y) <= REDMAX) {
    SINCOSR(Y, S, C);
  } else {   // also NaN and infinity
    S = std::sin(Y);
    C = std::cos(Y);
  }
}

}  // namespace cexp_detail

// SINCOS: S = sin Y, C = cos Y, Y in radians.
inline void SINCOS(float Y, float& S, float& C) {
  double SD, CD;
  cexp_detail::SINCOSD(Y, SD, CD);
  S = static_cast<float>(SD);
  C = static_cast<float>(CD);
}

// CEXPJ: (ER, EI) = (cos Y, sin Y), without branches or calls so that loops over many
// arguments vectorize. Returns whether that is CEXP(X, Y) bit for bit: X = 0 and |Y| within
// the reduction's range. Otherwise the caller must take CEXP.
inline bool CEXPJ(float X, float Y, float& ER, float& EI) {
  double SD, CD;
  cexp_detail::SINCOSR(Y, SD, CD);
  ER = static_cast<float>(CD);
  EI = static_cast<float>(SD);
  return (X == 0.0f) & (std::fabs(static_cast<double>(Y)) <= cexp_detail::REDMAX);
}

// CEXPJN: ER[K], EI[K] = cos Y[K], sin Y[K] for K = 0 .. N-1, bit for bit what CEXPJ gives
// (the caller checks its fast case). The steps of SINCOSR are done one after the other over
// a block of arguments, each step in a short loop of independent evaluations, so that the
// processor overlaps them instead of waiting on one evaluation's chain of dependent steps.
inline void CEXPJN(const float* Y, int N, float* ER, float* EI) {
  using namespace cexp_detail;
  constexpr int BLOCK = 64;
  double T[BLOCK], R[BLOCK], Z[BLOCK], SR[BLOCK], CR[BLOCK];
  for (int K0 = 0; K0 < N; K0 += BLOCK) {
    const int NB = N - K0 < BLOCK ? N - K0 : BLOCK;
    for (int K = 0; K < NB; ++K) {
      const double YK = Y[K0 + K];
      T[K] = YK * TWOBYPI + ROUNDER;
      const double KK = T[K] - ROUNDER;
      R[K] = (YK - KK * PIO2HI) - KK * PIO2LO;
      Z[K] = R[K] * R[K];
    }
    for (int K = 0; K < NB; ++K) {
      const double ZK = Z[K];
      SR[K] = R[K] + R[K] * ZK * (S1 + ZK * (S2 + ZK * (S3 + ZK * (S4 + ZK * (S5 + ZK * S6)))));
    }
    for (int K = 0; K < NB; ++K) {
      const double ZK = Z[K];
      CR[K] = (1.0 - 0.5 * ZK) +
              ZK * ZK * (C1 + ZK * (C2 + ZK * (C3 + ZK * (C4 + ZK * (C5 + ZK * C6)))));
    }
    for (int K = 0; K < NB; ++K) {
      const std::uint64_t QB = std::bit_cast<std::uint64_t>(T[K]);
      const std::uint64_t SB = std::bit_cast<std::uint64_t>(SR[K]);
      const std::uint64_t CB = std::bit_cast<std::uint64_t>(CR[K]);
      const std::uint64_t SWAP = 0 - (QB & 1);
      const std::uint64_t SS = ((SB & ~SWAP) | (CB & SWAP)) ^ ((QB & 2) << 62);
      const std::uint64_t CC = ((CB & ~SWAP) | (SB & SWAP)) ^ (((QB + 1) & 2) << 62);
      EI[K0 + K] = static_cast<float>(std::bit_cast<double>(SS));
      ER[K0 + K] = static_cast<float>(std::bit_cast<double>(CC));
    }
  }
}

// CEXP: exp(Z) = e^x (cos y, sin y) for Z = (x, y). A zero real part (the lossless medium)
// gives (cos y, sin y) directly; otherwise e^x comes from the library's double exp and
// each part is rounded once.
inline CX CEXP(const CX& Z) {
  float ER, EI;
  if (CEXPJ(Z.real(), Z.imag(), ER, EI)) return CX(ER, EI);
  double SD, CD;
  cexp_detail::SINCOSD(Z.imag(), SD, CD);
  const double EX = std::exp(static_cast<double>(Z.real()));
  return CX(static_cast<float>(EX * CD), static_cast<float>(EX * SD));
}

}  // namespace kv
