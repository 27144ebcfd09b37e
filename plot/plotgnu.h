// korvelin-plot: the pattern pictures, rendered by gnuplot.
//
// The data and the gnuplot scripts are written to a fresh temporary directory; gnuplot
// runs there with a fixed argument list (no shell) and writes the SVG files next to its
// script; only when it succeeded are they copied into the run directory, so a failed
// rendering never leaves half a picture behind.
#pragma once

#include <string>
#include <string_view>

#include "plot/plotsum.h"

namespace kv {

inline constexpr std::string_view PIC2D = "PATTERN2D.svg";
inline constexpr std::string_view PIC3D = "PATTERN3D.svg";
inline constexpr double FLOORDB = -40.0;   // floor of the polar plots, dB

// The antenna name as it may appear in a picture: printable ASCII kept, every other byte
// (control characters, bytes of other encodings) shown as '?', and the '>' of "]]>", which
// gnuplot leaves as it is and XML text must not hold, too, so the SVG stays valid.
std::string PictureText(std::string_view TEXT);

// TEXT as a gnuplot string expression. Inside single quotes gnuplot substitutes nothing
// (no backquote commands, no macros, no backslash escapes). Its doubled quote '' cannot
// be used (a leading '' is read as an empty string), so a text with quotes becomes a
// parenthesised concatenation of single-quoted pieces and "'".
std::string GnuplotQuote(std::string_view TEXT);

// The title line of both pictures: antenna name and D in dBi.
std::string PictureTitle(const PLOTRUN& RUN, const RUNSUM& SUM);

// Data files: the three cuts as blocks "m dB" (dB relative to the common maximum, held
// at the floor), and the 3D surface as 37 blocks of 73 rows "x y z R".
std::string CutData(const PLOTRUN& RUN, const RUNSUM& SUM);
std::string SurfaceData(const PLOTRUN& RUN);

// The viewpoint of the 3D picture, gnuplot's "set view ROTX, ROTZ" in degrees, for a
// pattern whose maximum points at (THMAX, PHMAX): the eye looks across the main lobe, at
// right angles to the azimuth of the maximum.
void ViewAngles(double THMAX, double PHMAX, double& ROTX, double& ROTZ);

// Scripts that read CUTFILE / SURFFILE and write PIC2D / PIC3D, all in the working directory.
inline constexpr std::string_view CUTFILE = "cuts.dat";
inline constexpr std::string_view SURFFILE = "surface.dat";
std::string Script2D(const PLOTRUN& RUN, const RUNSUM& SUM);
std::string Script3D(const PLOTRUN& RUN, const RUNSUM& SUM);

// Full path of an executable "gnuplot" on PATH, or empty when there is none.
std::string FindGnuplot();

// Runs GNUPLOT with the arguments "-d SCRIPT" (default settings: no user init file) in
// the working directory WORKDIR, standard input from /dev/null. Returns true when it
// exited with status 0; otherwise sets ERROR. A gnuplot still running after TIMEOUT
// seconds is ended (with everything it started) and reported.
inline constexpr int GNUPLOTTIMEOUT = 60;
bool RunGnuplot(const std::string& GNUPLOT, const std::string& WORKDIR, const std::string& SCRIPT,
                std::string& ERROR, int TIMEOUT = GNUPLOTTIMEOUT);

// Writes PATTERN2D.svg and PATTERN3D.svg into DIR: each to a temporary file there, then
// renamed over the name, which replaces the name itself and never the file a symbolic link
// of that name leads to; both pictures are replaced or neither. False (with ERROR) when a
// temporary file could not be written, gnuplot failed, or a picture could not be placed.
bool DrawPictures(const std::string& GNUPLOT, const PLOTRUN& RUN, const RUNSUM& SUM,
                  const std::string& DIR, std::string& ERROR);

}  // namespace kv
