// The two pattern files of a complete run.
#pragma once

#include "core/run.h"
#include "format/record.h"

namespace kv {

void WRITE3D(const RUN& R, DEST& F);   // E3DOUT records
void WRITE2D(RUN& R, DEST& F);         // normalizes the cuts, E2DOUT records

}  // namespace kv
