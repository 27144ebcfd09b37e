// The impedance matrix of the basis functions.
#pragma once

#include "core/tables.h"
#include "format/record.h"

namespace kv {

// ROLE: the role of segment M in basis function I: the end E that lies at the junction,
// and the sign SIG, -1 when the segment points against the basis function's reference
// direction.
void ROLE(const WIRE& W, const BASIS& B, int M, int I, int& E, float& SIG);

// SGANT: segment values (SEGLEN, CGD, SGD), the thin-wire check (on failure: one line to
// CON, NBAS set to 0) and the packed upper triangle ZP of the impedance matrix with the
// loads ZLD on its diagonal. With a working table ZB the blocks of the segment pairs are
// computed on up to NTHR threads (core/pool.h; 0: the pool's size) and then added up in
// the order of the serial fill, which gives the same matrix bit for bit.
void SGANT(float AM, const CX& ETA, const CX& GAMMA, const WIRE& W, BASIS& B,
           const TAB1<CX, MAXEND>& ZLD, ZPACKED& ZP, SEGVAL& SV, DEST& CON,
           ZBLOCKS* ZB = nullptr, int NTHR = 1);

}  // namespace kv
