// korvelin-plot: the pattern as one self-contained web page, PATTERN.html.
//
// The page holds the 3D pattern as a surface to turn with the mouse (linear field or dB),
// the array's dipoles drawn in the same view, the three main-plane cuts as polar plots in
// dB and the summary table. The 3D view is drawn by plotly.js, whose minified bundle is
// built into this program (plot/vendor/) and copied into every page: the page needs no
// network when it is viewed, and its content security policy forbids any. The cuts are SVG
// drawn by the page's own script.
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

// A feed of the array: the dipole's number and its driving-point impedance, ohm.
struct PAGEFEED {
  int N = 0;
  double ZRE = 0, ZIM = 0;
};

// What the page takes from the report beyond the summary: the design text and the array.
// The fields after DIP describe analyses that a korvelin run never makes (loads, a ground,
// several feeds); a run read from its files leaves them as they are: a lossless array in
// free space fed at dipole 1, whose gain is its directivity.
struct RUNARRAY {
  std::string DESIGN;              // design text from the title block, trailing blanks cut
  std::vector<PAGEDIPOLE> DIP;     // NOD rows in the order of the report

  bool LOSSY = false;              // gain, directivity and efficiency differ: EFF holds
  double EFF = 1;                  // radiated power / input power (loads and ground), 0..1
  double LOADEFF = 1;              // the part of it the loads leave, 0..1
  int GROUND = 0;                  // the plane z = 0: 0 none, 1 perfect, 2 real
  double EPSR = 1, SIGMA = 0;      // of a real ground: relative permittivity, S/m
  // Over a ground the horizontal plane is the ground's: the page shows in its place the
  // elevation plane through the maximum, phi = ELEVPHI on the side of the maximum (entries
  // 0..180: theta = m) and ELEVPHI + 180 beyond (theta = 360 - m), as field strengths in
  // the units of PLOTRUN::FLD.
  bool ELEV = false;
  double ELEVPHI = 0;
  std::array<double, NCUTPT> ELEVFLD{};
  std::vector<PAGEFEED> FEEDS;     // with more than one, each feed's impedance and SWR
                                   // is shown in place of ZINP
};

// Reads the design text and the dipole table of a report: TEXT is KVOUT as ReadRun read it
// (RUN.REPORT), NAME its path for the messages. False with ERROR ("FILE:LINE: what") when
// the table is missing, cut short or malformed.
bool ParseArray(std::string_view NAME, std::string_view TEXT, RUNARRAY& ARR, std::string& ERROR);

// The plotting library built into the program, and its version.
std::string_view PlotLibrary();
std::string_view PlotLibraryVersion();

// TEXT for HTML element content or a quoted attribute: & < > " ' as character references,
// printable ASCII and well-formed UTF-8 kept as they are, control characters and bytes
// that are not UTF-8 as U+FFFD (the replacement character).
std::string HtmlText(std::string_view TEXT);

// The page for one run.
std::string PatternPage(const PLOTRUN& RUN, const RUNSUM& SUM, const RUNARRAY& ARR);

// Writes TEXT as DIR/FILE (PATTERN.html unless told): into a fresh temporary file in DIR
// first, renamed over the old page only when complete (a symbolic link of that name is
// replaced, never followed). False with ERROR when it could not be written; nothing is left
// behind then.
bool WritePage(const std::string& DIR, const std::string& TEXT, std::string& ERROR,
               std::string_view FILE = PAGEFILE);

}  // namespace kv
