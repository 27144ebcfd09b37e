// Complex arithmetic written out operation by operation.
//
// std::complex multiplication, division, modulus and square root may go through library
// helpers whose rounding differs between compilers and libraries. The routines here use
// the textbook formulas only, so a result is the same bit pattern under GCC and Clang,
// in Debug and in Release (the build forbids contraction into fused multiply-adds).
#pragma once

#include <cmath>

#include "core/tables.h"

namespace kv {

// A*B = (A.re B.re - A.im B.im, A.re B.im + A.im B.re), in single precision.
inline CX CMUL(const CX& A, const CX& B) {
  return CX(A.real() * B.real() - A.imag() * B.imag(),
            A.real() * B.imag() + A.imag() * B.real());
}

// A/D = ((A.re D.re + A.im D.im)/|D|^2, (A.im D.re - A.re D.im)/|D|^2).
// Evaluated in double and rounded once per part: products of single-precision numbers
// are exact in double, so |D|^2 neither overflows nor underflows, and |D|^2 = 0 happens
// only for D = 0 exactly (the result is then not finite; callers test D first).
inline CX CDIV(const CX& A, const CX& D) {
  const double DR = D.real(), DI = D.imag();
  const double AR = A.real(), AI = A.imag();
  const double Q = DR * DR + DI * DI;
  return CX(static_cast<float>((AR * DR + AI * DI) / Q),
            static_cast<float>((AI * DR - AR * DI) / Q));
}

// Principal square root: real part >= 0; a negative real number (imaginary part +0 or
// -0) gives a root on the positive imaginary axis. With t = sqrt((|z| + |x|)/2) the
// root is (t, y/2t) for x >= 0 and (|y|/2t, +-t) for x < 0: no cancellation in either
// case. Evaluated in double (|z| cannot overflow there) and rounded once per part.
inline CX CSQRT(const CX& Z) {
  const double X = Z.real(), Y = Z.imag();
  if (X == 0.0 && Y == 0.0) return CX(0.0f, 0.0f);
  const double T = std::sqrt((std::sqrt(X * X + Y * Y) + std::fabs(X)) * 0.5);
  if (X >= 0.0) return CX(static_cast<float>(T), static_cast<float>(Y / (2.0 * T)));
  return CX(static_cast<float>(std::fabs(Y) / (2.0 * T)),
            static_cast<float>(Y < 0.0 ? -T : T));
}

}  // namespace kv
