// The wire model of the dipole table.
#pragma once

#include "core/tables.h"

namespace kv {

// Wire model of the dipoles: dipole N has the nodes 3N-2, 3N-1 (its centre, the feed
// point) and 3N at centre - U/4, centre and centre + U/4 (U its orientation vector as
// read), and the segments 2N-1 (node 3N-2 to 3N-1) and 2N (node 3N-1 to 3N).
void WIREMODEL(const DIPOLES& DP, WIRE& W);

// SAMEWIRE: the first pair I < J (in the order J = 2, 3, ..., then I) of the NOD dipoles of
// W that lie on one wire (the same centre and the same two ends, either way round); their
// rows of the impedance matrix are equal. I = J = 0 when there is none.
void SAMEWIRE(const WIRE& W, int NOD, int& I, int& J);

}  // namespace kv
