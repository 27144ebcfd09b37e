// Packed complex symmetric solver.
#pragma once

#include "driver/tables.h"

namespace kv {

// CSYMSOL: factors the packed complex symmetric matrix ZP of order N in place as U^T U
// (no conjugation, no pivoting) and replaces B(1 .. N) by the solution of ZP x = B.
void CSYMSOL(ZPACKED& ZP, TAB1<CX, MAXDIP>& B, int N);

}  // namespace kv
