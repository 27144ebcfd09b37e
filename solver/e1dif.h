// Differences of exponential integrals of complex argument.
#pragma once

#include "driver/tables.h"

namespace kv {

// E1 of one single-precision argument, E1(z) = integral from z to infinity of exp(-t)/t dt,
// on its principal branch (cut along the negative real axis). E1(0) is returned as 0.
CXD E1(const CX& Z);

// E1DIF: W = E1(Z1) - E1(Z2), taken along the straight segment from Z1 to Z2 (the
// principal values plus the branch correction of 2 pi j where the segment crosses the
// cut). Z1 must not be zero.
void E1DIF(const CX& Z1, const CX& Z2, CXD& W);

}  // namespace kv
