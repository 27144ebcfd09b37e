// Packed complex symmetric solver.
#pragma once

#include "core/tables.h"

namespace kv {

// CSYMSOL: factors the packed complex symmetric matrix ZP of order N in place as U^T U
// (no conjugation, no pivoting) and replaces B(1 .. N) by the solution of ZP x = B.
// IZERO = 0 on success; otherwise the row i whose pivot U(i,i) is zero: the routine then
// stops at once, B(1 .. N) is set to zero and ZP is left partly factored.
void CSYMSOL(ZPACKED& ZP, TAB1<CX, MAXDIP>& B, int N, int& IZERO);

}  // namespace kv
