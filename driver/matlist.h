// Listing of a complex matrix in framed blocks of ten columns.
#pragma once

#include "core/tables.h"
#include "format/record.h"

namespace kv {

// MATLIST: rows 1 .. NROW and columns 1 .. NCOL of Z (row capacity 60), parts smaller than
// EPS shown as zero, to KV and CON in the listing's interleaved order.
void MATLIST(const ZFULL& Z, int NROW, int NCOL, float EPS, DEST& CON, DEST& KV);

}  // namespace kv
