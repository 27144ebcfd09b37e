// korvelin-plot: the pattern as one self-contained web page, PATTERN.html.
//
// The page holds the 3D pattern as a surface to turn with the mouse (linear field or dB),
// the array's dipoles drawn in the same view, the three main-plane cuts as polar plots in
// dB and the summary table. It is drawn by plotly.js, whose minified bundle is built into
// this program (plot/vendor/) and copied into every page: the page needs no network when
// it is viewed, and its content security policy forbids any.
//
// PatternPage is the whole generator: it takes what was read from a run and returns the
// page's text, so any layer that has a run (the command line, the Python module) can
// produce the same page.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "plot/plotsum.h"

namespace kv {

inline constexpr std::string_view PAGEFILE = "PATTERN.html";
inline constexpr double PAGEFLOORDB = -30.0;  // floor of the 3D view in dB

// One row of the report's input table: the dipole's centre and orientation, wavelengths.
struct PAGEDIPOLE {
  int N = 0;                       // the number given in KVINP
  bool SHOWN = false;              // false: a value did not fit its field (asterisks)
  std::array<double, 3> RK{};      // centre RKX, RKY, RKZ
  std::array<double, 3> LU{};      // orientation LUX, LUY, LUZ: the wire runs RK -+ LU/4
  bool FED = false;                // a generator at its centre (a run of korvelin: dipole 1)
};

// What the page takes from the report beyond the summary: the design text and the array.
struct RUNARRAY {
  std::string DESIGN;              // design text from the title block, trailing blanks cut
  std::vector<PAGEDIPOLE> DIP;     // NOD rows in the order of the report
};

// Reads the design text and the dipole table of a report: TEXT is KVOUT as ReadRun read it
// (RUN.REPORT), NAME its path for the messages. False with ERROR ("FILE:LINE: what") when
// the table is missing, cut short or malformed.
bool ParseArray(std::string_view NAME, std::string_view TEXT, RUNARRAY& ARR, std::string& ERROR);

// The plotting library built into the program, and its version.
std::string_view PlotLibrary();
std::string_view PlotLibraryVersion();

// TEXT for HTML element content or a quoted attribute: & < > " ' as character references,
// bytes other than printable ASCII as '?'.
std::string HtmlText(std::string_view TEXT);

// The page for one run.
std::string PatternPage(const PLOTRUN& RUN, const RUNSUM& SUM, const RUNARRAY& ARR);

// Writes TEXT as DIR/PATTERN.html: into a fresh temporary file in DIR first, renamed over
// the old page only when complete (a symbolic link of that name is replaced, never
// followed). False with ERROR when it could not be written; nothing is left behind then.
bool WritePage(const std::string& DIR, const std::string& TEXT, std::string& ERROR);

}  // namespace kv
