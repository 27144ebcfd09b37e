// Mutual impedance of the sinusoidal half-basis currents of two straight filament segments.
#pragma once

#include "core/tables.h"

namespace kv {

// ZSEG: the four mutual impedances (ohm) between the half-basis currents of segment A
// (from Z1 to Z2 along its axis) and segment B (from S1 to S2 along its axis); the axes
// are SEP apart and the cosine of their angle is CPSI. P11 .. P22 are for (end of A,
// end of B) = (1,1), (1,2), (2,1), (2,2); end 1 is the end at Z1 (S1). CGDA, SGDA are
// cosh and sinh of GAMMA times A's length, SGDB sinh of GAMMA times B's length.
// Requires SEP > 0 and segments of nonzero length.
void ZSEG(float Z1, float Z2, float S1, float S2, float SEP, const CX& CGDA, const CX& SGDA,
          const CX& SGDB, float CPSI, const CX& ETA, const CX& GAMMA,
          CX& P11, CX& P12, CX& P21, CX& P22);

// ZPAIR: the block ZH (first index: end of k, second: end of l) of two segments k and l
// that share no node, from their end points P1k, P2k, P1l, P2l.
void ZPAIR(float X1K, float Y1K, float Z1K, float X2K, float Y2K, float Z2K,
           float X1L, float Y1L, float Z1L, float X2L, float Y2L, float Z2L,
           float AM, float LK, const CX& CGDK, const CX& SGDK, float LL, const CX& SGDL,
           const CX& ETA, const CX& GAMMA, CX& ZH11, CX& ZH12, CX& ZH21, CX& ZH22);

}  // namespace kv
