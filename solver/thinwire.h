// The thin-wire limits of the kernel, segment by segment.
#pragma once

#include "core/tables.h"

namespace kv {

// Which limit a model breaks.
enum THINWHY {
  THIN_OK = 0,
  THIN_RADIUS = 1,   // AM <= 0, or |GAMMA| AM > 0.06: the radius is not small against the wavelength
  THIN_SHORT = 2,    // a segment shorter than 2 AM
  THIN_LONG = 3      // a segment longer than 3 / |GAMMA|
};

// THINWIRE: the conditions under which SGANT refuses a model, with the segment lengths
// formed as SGANT forms them, so that the two always agree; tells which limit fails and,
// for a segment limit, the first segment M that breaks it and its length L. SGANT itself
// reports only the extreme lengths, on its console line.
THINWHY THINWIRE(float AM, const CX& GAMMA, const WIRE& W, int& M, float& L);

}  // namespace kv
