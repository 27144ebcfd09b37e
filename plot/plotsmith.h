// korvelin-plot: the feed impedances of a frequency sweep on a Smith chart, SMITH.html.
//
// A sweep comes from korvelin-nec --json (one record per frequency, each with the driving-
// point impedance of every source); the Python module builds the same page from its own
// sweeps with the script below. The page shows each feed's impedance normalised to the
// reference impedance on a Smith chart with the circle of a chosen SWR about the centre,
// beside the SWR against frequency, and the numbers as a table. The chart's grid is drawn
// by the page's script as shapes under ordinary x-y lines, so the plotting library needs no
// Smith trace type.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv {

inline constexpr std::string_view SMITHFILE = "SMITH.html";
inline constexpr double SMITHSWRDEFAULT = 2.0;  // the SWR circle drawn unless told

// One source of the sweep and its impedance at every frequency.
struct SWEEPFEED {
  std::string NAME;              // as the page and the table name it: "wire 2 (tag 2), segment 11"
  std::vector<double> ZRE, ZIM;  // ohm, one per frequency
};

struct SWEEPRUN {
  std::string NAME;              // the deck's file name as korvelin-nec was given it
  std::string MODEL;             // "segments" or "dipole"
  double Z0 = 50;                // ohm: the reference of the chart and the SWR
  std::vector<double> FMHZ;      // the frequencies in the order of the sweep
  std::vector<SWEEPFEED> FEEDS;
};

// Reads what korvelin-nec --json printed: TEXT is the document, NAME its file for the
// messages. Z0 > 0 replaces the document's reference impedance; Z0 = 0 keeps it. False with
// ERROR ("FILE: what", with the line where the JSON itself is malformed) when the document
// is not such a sweep: no frequencies, feeds that differ between frequencies, impedances
// that are not pairs of finite numbers.
bool ParseSweep(std::string_view NAME, std::string_view TEXT, double Z0, SWEEPRUN& RUN,
                std::string& ERROR);

// The SWR against Z0 of an impedance R + jX; infinite where all power is reflected.
double SweepSwr(double R, double X, double Z0);

// The page's drawing script. It reads the JSON block of id kv-smith-data:
//   {"model", "frequencies_mhz": [...], "feeds": [{"name" (optional), "dipole" (optional),
//    "z0", "re", "im", "r", "x", "swr" (null where infinite)}], "circle": {"swr", "r", "x"}}
// (r, x: the impedance over z0) and draws into the element kv-smith; it marks the document
// with data-kv-ready once drawn, or data-kv-error.
std::string_view SmithScript();

// The page for one sweep with the circle of SWR SWR (above 1).
std::string SmithPage(const SWEEPRUN& RUN, double SWR);

// The table printed on standard output: frequency, and per feed R, X and SWR.
std::string SweepText(const SWEEPRUN& RUN);

}  // namespace kv
