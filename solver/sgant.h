// The impedance matrix of the basis functions.
#pragma once

#include "core/tables.h"
#include "format/record.h"

namespace kv {

// The thin-wire limits a segment of length L can break, in the order they are checked.
enum THINLIMIT {
  THINOK = 0,       // within every limit
  THINSHORT = 1,    // shorter than two wire radii
  THINRADIUS = 2,   // the wire radius itself too large (|GAMMA| AM above 0.06) or not positive
  THINLONG = 3      // longer than 3/|GAMMA| (0.477 wavelength)
};
inline constexpr float THINKAMAX = 0.06f;   // largest |GAMMA| AM
inline constexpr float THINKLMAX = 3.0f;    // largest |GAMMA| L

// The first limit a segment of length L breaks, by the same comparisons as SGANT's check.
THINLIMIT THINBREAK(float AM, const CX& GAMMA, float L);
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
