// Basis-function currents, input impedance and input power.
#pragma once

#include "core/tables.h"

namespace kv {

// FEEDCUR: basis voltages from C.VG, the solve (ZP replaced by its factor), CSUM, PSUM,
// ZINP and the segment-end currents CURS.
// IZERO is CSYMSOL's: 0 on success, else the row of a zero pivot; then CURB, CSUM, PSUM,
// ZINP and CURS(1 .. 2 NSEG) are all zero and the run must not go on.
void FEEDCUR(const WIRE& W, const BASIS& B, ZPACKED& ZP, CURRENTS& C, int& IZERO);

// SEGCUR: segment-end currents C.CURS from the basis currents C.CURB.
void SEGCUR(const WIRE& W, const BASIS& B, CURRENTS& C);

}  // namespace kv
