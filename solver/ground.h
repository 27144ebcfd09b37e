// A perfectly conducting ground plane z = 0, by images.
//
// Every dipole above the plane has an image mirrored in it whose current runs the same way
// along z and the opposite way across: the image of a segment is the mirrored segment (its
// nodes with z negated, in the same order) carrying the opposite current. The impedance
// between basis functions I and J over the plane is then Z(I, J) + Z(I, image of J).
//
// A vertical dipole whose centre lies on the plane is its own image: it is a monopole of
// half its length fed against the plane. Its row and column take no image term, and its
// voltage is the monopole's (half the dipole's), so the entries between two monopoles are
// halved: a quarter-wave monopole has half the impedance of the half-wave dipole.
#pragma once

#include "core/tables.h"
#include "format/record.h"

namespace kv {

// Where a dipole stands against the plane.
enum GNDWHERE {
  GND_ABOVE = 0,      // every point of the wire higher than the radius
  GND_MONOPOLE = 1,   // vertical (no x or y extent) with its centre on the plane
  GND_THROUGH = 2     // neither: it touches, crosses or lies below the plane
};

// GNDPLACE: where dipole N of the wire model W (nodes 3N-2, 3N-1, 3N) stands, for the wire
// radius AM.
GNDWHERE GNDPLACE(const WIRE& W, int N, float AM);

// GNDCHECK: GNDPLACE for dipoles 1 .. NOD into WHERE; returns 0 when every dipole is above
// the plane or a monopole, else the number of the first that is neither.
int GNDCHECK(const WIRE& W, int NOD, float AM, TAB1<int, MAXDIP>& WHERE);

// GSGANT: SGANT over the plane. The segment values, the thin-wire check (NBAS 0 on failure,
// one line to CON) and the packed matrix ZP with the image terms, the monopole halving and
// then the loads ZLD on its diagonal. WHERE as GNDCHECK gives it, for the dipole of each
// basis function (junction node 3N-1). ZB and NTHR as SGANT takes them; the image terms go
// row by row to the threads, each entry formed by one of them in the serial order, so the
// matrix is the same for any thread count.
void GSGANT(float AM, const CX& ETA, const CX& GAMMA, const WIRE& W, BASIS& B,
            const TAB1<int, MAXDIP>& WHERE, const TAB1<CX, MAXEND>& ZLD, ZPACKED& ZP,
            SEGVAL& SV, DEST& CON, ZBLOCKS* ZB = nullptr, int NTHR = 1);

// ZIMAGE: the image term Z(I, image of J) of basis functions I and J, whose segments lie
// above the plane: minus the mutual impedance of I and the mirrored J, the segment pairs
// added in the order SGANT adds them.
CX ZIMAGE(float AM, const CX& ETA, const CX& GAMMA, const WIRE& W, const BASIS& B,
          const SEGVAL& SV, int I, int J);

}  // namespace kv
