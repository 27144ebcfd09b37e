// Basis functions of a wire model: every two consecutive segments meeting at a node.
#pragma once

#include "core/tables.h"

namespace kv {

// SORT: builds the basis functions of W into B (NBAS, MSEG1, MSEG2, MEND1, MJUN, MEND2,
// NBSEG, IBSEG, NBMAX, NBMIN). Looks only at node numbers. NBAS counts every basis
// function found, also those above MAXDIP, which are not recorded.
void SORT(const WIRE& W, BASIS& B);

}  // namespace kv
