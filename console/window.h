// The two text windows of a run: the console (standard output) and the echo window
// (standard error), both text streams following the line-control rule of the first column.
#pragma once

#include "format/record.h"

namespace kv {

inline constexpr int ECHOBUF = 150000;   // output buffer of the echo window, bytes

// Opens the console on standard output.
void OPENCON(DEST& CON);
// Opens the echo window on standard error, fully buffered in a 150000-byte buffer.
void OPENECHO(DEST& ECHO);
// Flushes a window; after this everything written to it has reached its stream.
void FLUSHWIN(DEST& W);

}  // namespace kv
