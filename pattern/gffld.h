// Far field of the array in one direction.
#pragma once

#include "driver/tables.h"

namespace kv {

// SEGPAT: closed-form far field of one segment from P1 to P2 (length L) for the two
// half-basis currents, 1 at its start node (PT1, PP1) and 1 at its end node (PT2, PP2).
void SEGPAT(float X1, float Y1, float Z1, float X2, float Y2, float Z2, float L,
            float STH, float CTH, float SPH, float CPH, const CX& ETA, const CX& GAMMA,
            const CX& S, const CX& C, CX& PT1, CX& PT2, CX& PP1, CX& PP2);

// GFFLD: field components ETH, EPH (spherical-wave factor left out) and partial
// directive gains GTH, GPH at polar angle TH and azimuth PH (degrees).
void GFFLD(float TH, float PH, const WIRE& W, const BASIS& B, const SEGVAL& SV,
           const CURRENTS& C, const CX& ETA, const CX& GAMMA,
           CX& ETH, CX& EPH, float& GTH, float& GPH);

}  // namespace kv
