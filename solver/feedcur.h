// Basis-function currents, input impedance and input power.
#pragma once

#include "driver/tables.h"

namespace kv {

// FEEDCUR: basis voltages from C.VG, the solve (ZP replaced by its factor), CSUM, PSUM,
// ZINP and the segment-end currents CURS.
void FEEDCUR(const WIRE& W, const BASIS& B, ZPACKED& ZP, CURRENTS& C);

// SEGCUR: segment-end currents C.CURS from the basis currents C.CURB.
void SEGCUR(const WIRE& W, const BASIS& B, CURRENTS& C);

}  // namespace kv
