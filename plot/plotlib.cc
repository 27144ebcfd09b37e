// The plotting library of the web page, built into the program as data: the assembler
// copies the vendored file byte for byte into a read-only section, so an installed
// korvelin-plot (or any program linking the plot library) carries it and reads no file.
#include "plot/plothtml.h"

#ifndef KV_PLOTLY_PATH
#error "KV_PLOTLY_PATH must name the vendored plotly.min.js (set by CMake)"
#endif
#ifndef KV_PLOTLY_VERSION
#error "KV_PLOTLY_VERSION must give the version of the vendored plotly.min.js (set by CMake)"
#endif

asm(".section .rodata\n"
    ".balign 16\n"
    ".globl kv_plotly_begin\n"
    ".hidden kv_plotly_begin\n"
    "kv_plotly_begin:\n"
    ".incbin \"" KV_PLOTLY_PATH "\"\n"
    ".globl kv_plotly_end\n"
    ".hidden kv_plotly_end\n"
    "kv_plotly_end:\n"
    ".byte 0\n"
    ".previous\n");

extern "C" const char kv_plotly_begin[];
extern "C" const char kv_plotly_end[];

namespace kv {

std::string_view PlotLibrary() {
  return {kv_plotly_begin, static_cast<std::size_t>(kv_plotly_end - kv_plotly_begin)};
}

std::string_view PlotLibraryVersion() { return KV_PLOTLY_VERSION; }

}  // namespace kv
