// The run driver: one batch analysis of the array described in KVINP.
#pragma once

namespace kv {

// Runs the whole analysis in the working directory; returns the process exit status
// (0 after a complete run).
int KORVELIN();

}  // namespace kv
