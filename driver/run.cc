#include "driver/run.h"

namespace kv {

int KORVELIN() { return 1; }

}  // namespace kv
