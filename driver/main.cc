#include "driver/run.h"

int main() { return kv::KORVELIN(); }
