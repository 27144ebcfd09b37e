// korvelin-plot: the summary and the cuts in forms other programs read.
//
//   SummaryJSON: the whole summary as one JSON document, the figures rounded as the text
//                summary shows them, null where the text says inf, none or no main lobe.
//   CutsCSV:     the three cuts, one row per degree, gain in dBi.
#pragma once

#include <string>

#include "plot/plotsum.h"

namespace kv {

// One JSON document (ends in '\n').
std::string SummaryJSON(const PLOTRUN& RUN, const RUNSUM& SUM);

// Comma-separated values with a header row: angle_deg, then the gain of each cut in dBi at
// that cut angle, 0 to 360 degrees; a cell is empty where the field is zero.
std::string CutsCSV(const PLOTRUN& RUN, const RUNSUM& SUM);

}  // namespace kv
