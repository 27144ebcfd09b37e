// korvelin-plot: reading a finished run and the figures a designer reads first.
//
// A finished run leaves three files in its directory: the report KVOUT, the normalized
// 3D pattern E3DOUT (2701 points x, y, z of the surface, theta = 5 i outer, i = 0..36,
// phi = 5 j inner, j = 0..72) and the three normalized main-plane cuts E2DOUT (1083
// field strengths: FLDXY, FLDYZ, FLDXZ, entries m = 0..360, one degree apart, all three
// divided by ONE common maximum). The routines here read them, check them line by line
// and derive the summary: gain, front-to-back ratio, half-power beamwidth and side lobe
// level of each cut.
//
// This is a companion program, not part of the analysis: it may allocate, and its texts
// are std::string.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace kv {

inline constexpr int NCUTPT = 361;            // entries 0..360 of one cut
inline constexpr int NCUT = 3;                // horizontal, plane through y, plane through x
inline constexpr int NTH3 = 37;               // theta = 5 i, i = 0..36
inline constexpr int NPH3 = 73;               // phi = 5 j, j = 0..72
inline constexpr int NE3D = NTH3 * NPH3;      // records of E3DOUT
inline constexpr int NE2D = NCUT * NCUTPT;    // records of E2DOUT
static_assert(NE3D == 2701 && NE2D == 1083);

// The cuts in the order of E2DOUT.
inline constexpr int CUTXY = 0;   // horizontal plane: theta = 90, phi = m
inline constexpr int CUTYZ = 1;   // plane through y: theta = m, phi = 90 (m <= 180), 270 beyond
inline constexpr int CUTXZ = 2;   // plane through x: theta = m, phi = 0 (m <= 180), 180 beyond

// Everything korvelin-plot takes from one finished run.
struct PLOTRUN {
  std::string ANTENNA;            // antenna name from the title block, trailing blanks cut
  double D = 0;                   // directivity as printed in the report (3 digits)
  double DDB = 0;                 // Ddb = 10 log10 D as printed in the report (3 digits)
  double ZINPRE = 0, ZINPIM = 0;  // input impedance ZINP of dipole 1, ohm (report, 3 digits)
  double THMAX = 0, PHMAX = 0;    // direction of the 3D maximum, degrees (report, 3D summary)
  double EMAX = 0;                // field strength at the 3D maximum (report)
  double EXYZMAX = 0;             // field strength at the maximum along the cuts (report)
  double THCUT = 0, PHCUT = 0;    // direction of the maximum along the cuts (report, 2D summary)
  std::array<std::array<double, NCUTPT>, NCUT> FLD{};  // E2DOUT: FLD[cut][m], 0..1
  std::array<std::array<double, 3>, NE3D> XYZ{};       // E3DOUT: point 73 i + j
  int THLINE = 0, THCUTLINE = 0;  // lines of KVOUT holding THMAX of the two summaries
  int DLINE = 0;                  // line of KVOUT holding D
  std::string WARNING;            // for standard error: the files are sound but may be stale
  std::string REPORT;             // the text of KVOUT as read (the web page takes its dipole table)
};

// Largest sizes of the run files, bytes: E3DOUT and E2DOUT have fixed sizes (110741 and
// 16245 bytes with CR LF line ends), the report of 60 dipoles and 10 directions is below
// 200 kB. A larger file, or one that is not a regular file, is refused before reading.
inline constexpr long MAXKVOUT = 1L << 20;
inline constexpr long MAXE3DOUT = 1L << 17;
inline constexpr long MAXE2DOUT = 1L << 15;

// The text as it may be shown on a terminal: printable ASCII kept, every other byte
// (control characters, escape sequences, bytes of other encodings) written as \xNN.
std::string SafeText(std::string_view TEXT);

// Reads KVOUT, E3DOUT and E2DOUT from directory DIR into RUN. On failure returns false and
// sets ERROR to one line "FILE:LINE: what is wrong" (or "FILE: cannot open: reason"), where
// FILE is the path as opened. The files are read under a shared lock of the directory, so
// never while a korvelin run there replaces them, and refused while an interrupted run's
// replacement is pending; they must agree on the direction of both maxima and have been
// written within a minute of each other. A KVINP newer than them sets RUN.WARNING.
bool ReadRun(const std::string& DIR, PLOTRUN& RUN, std::string& ERROR);

// The same for one file whose text is already in memory; NAME is used in the messages.
bool ParseKVOUT(std::string_view NAME, std::string_view TEXT, PLOTRUN& RUN, std::string& ERROR);
bool ParseE2DOUT(std::string_view NAME, std::string_view TEXT, PLOTRUN& RUN, std::string& ERROR);
bool ParseE3DOUT(std::string_view NAME, std::string_view TEXT, PLOTRUN& RUN, std::string& ERROR);

// Direction (theta, phi) in degrees of entry M (0..360) of cut CUT.
void CutDirection(int CUT, int M, double& THETA, double& PHI);

// The figures of one cut. Levels are relative to the cut's own maximum unless named dBi.
struct CUTSUM {
  bool FIELD = false;     // false: the cut is zero everywhere, nothing below is defined
  double FMAX = 0;        // largest field strength of the cut (E2DOUT units)
  int MMAX = 0;           // cut angle of that maximum, 0..359 (first one on ties)
  double GDBI = 0;        // gain at the maximum, dBi
  bool FBINF = false;     // the field opposite the maximum is zero: ratio unbounded
  double FBDB = 0;        // front-to-back ratio, dB
  bool LOBE = false;      // false: the cut never falls 3 dB below its maximum
  double HPBW = 0;        // half-power beamwidth of the main lobe, degrees
  bool SIDE = false;      // a lobe lower than the maximum exists
  double SLLDB = 0;       // level of the largest such lobe, dB (negative)
  int MSIDE = 0;          // cut angle of its peak
};

// Analyses one cut of field strengths (entry 360 repeats entry 0). DCUTDBI is the gain in
// dBi that a field strength of 1 stands for (the common maximum of E2DOUT).
void SummariseCut(const std::array<double, NCUTPT>& FLD, double DCUTDBI, CUTSUM& S);

// The summary of a whole run.
struct RUNSUM {
  double DDBI = 0;                   // 10 log10 D, from both printed figures D and Ddb
  double Z0 = 50;                    // reference impedance of the SWR, ohm
  double GAMMA = 0;                  // magnitude of the reflection coefficient (ZINP-Z0)/(ZINP+Z0)
  bool SWRINF = false;               // GAMMA rounds to 1: the SWR is unbounded
  double SWR = 0;                    // (1 + GAMMA) / (1 - GAMMA)
  double DCUTDBI = 0;                // gain in dBi that field strength 1 of E2DOUT stands for
  double FCUT = 0;                   // the common maximum of the cuts, E2DOUT units (about 1)
  double GCUTDBI = 0;                // its gain, dBi
  std::array<bool, NCUT> HOLDS{};    // which cuts reach the common maximum
  std::array<CUTSUM, NCUT> CUT{};
};

inline constexpr double Z0DEFAULT = 50.0;   // ohm

// Derives the summary, the SWR against Z0 ohm. The gain of the cuts' common maximum is tied to D through a
// direction that lies both on the 5-degree sphere grid and on a cut; returns false (with
// ERROR naming the two lines) when E3DOUT and E2DOUT disagree there, as files of two
// different runs do.
bool SummariseRun(const PLOTRUN& RUN, RUNSUM& SUM, std::string& ERROR, double Z0 = Z0DEFAULT);

// 10 log10 D to the digits the report gives it: the middle of the range that both printed
// figures, D and Ddb (three digits each), leave open; 10 log10 D when they leave none.
double DirectivityDBI(double D, double DDB);

// The reflection coefficient's magnitude and the SWR of ZINP against Z0 (Z0 > 0).
void StandingWave(double ZRE, double ZIM, double Z0, double& GAMMA, double& SWR, bool& SWRINF);

// The figures as the text summary shows them, shared by the JSON document and the table.
double RoundTo(double X, int DECIMALS);
std::string ImpedanceText(double ZRE, double ZIM);   // "52.2 + j37.9 ohm"
std::string NumberText(double X);                    // three significant digits, as printed

// The aligned summary table, several lines each ending in '\n'.
std::string SummaryText(const PLOTRUN& RUN, const RUNSUM& SUM);

// D with its three printed digits and no trailing point ("1.64", "14.2", "123").
std::string DirectivityText(double D);

// Display name of a cut ("horizontal plane (theta = 90)" ...).
std::string_view CutName(int CUT);

}  // namespace kv
