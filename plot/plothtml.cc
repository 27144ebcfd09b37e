/*
 * Turns one antenna run into a single HTML page and writes it to disk. ParseArray reads the design
 * text and the dipole table of a report into a RUNARRAY. PatternPage joins that with the run's
 * fields and figures: PageData makes a JSON block, SummaryTable the tables, and both go into one
 * string with the style sheet, the plotting library and the page's own script. The script draws
 * from the JSON in the browser, so its key names, array layouts and element ids have to change
 * together with the C++ that emits them. WritePage then stores the text by renaming a temporary
 * file.
 */
#include "plot/plothtml.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "plot/plotgnu.h"

namespace kv {

namespace {

// ParseArray compares these with the start of a line byte for byte, blanks included, so a change
// in the report's column layout has to be repeated here.
constexpr std::string_view KDESIGN = " DESIGN(48) : ";
constexpr std::string_view KNOD = " +  NOD (MAX 60)    +";
constexpr std::string_view KDIPHEAD = " +   N    +  RKX(N) +";
constexpr std::string_view KRULE = " +--------+";

// The drawn array's largest distance from its centre, in units of the pattern's radius:
// big enough to see each dipole, small enough to leave the lobes around it visible.
constexpr double ARRAYSIZE = 0.6;

// Removes blanks and tabs at both ends, no other white space. The result is a view into the
// caller's text and is valid only as long as that text.
std::string_view Trim(std::string_view S) {
  while (!S.empty() && (S.front() == ' ' || S.front() == '\t')) S.remove_prefix(1);
  while (!S.empty() && (S.back() == ' ' || S.back() == '\t')) S.remove_suffix(1);
  return S;
}

// The whole field must be one finite number: from_chars stops at the first character it cannot
// use, so "1.5x" fails the PTR test, and "inf" and "nan" fail isfinite. It skips no leading blanks
// itself, hence the Trim. X can already be overwritten when the result is false.
bool Number(std::string_view S, double& X) {
  S = Trim(S);
  auto [PTR, EC] = std::from_chars(S.data(), S.data() + S.size(), X);
  return EC == std::errc() && PTR == S.data() + S.size() && std::isfinite(X);
}

std::string Where(std::string_view NAME, int LINE) {
  return std::string(NAME) + ":" + std::to_string(LINE) + ": ";
}

// FMT must take exactly one double. Output beyond 63 characters is cut off by snprintf.
std::string Format(const char* FMT, double X) {
  char BUF[64];
  std::snprintf(BUF, sizeof BUF, FMT, X);
  std::string S = BUF;
  // Drops the sign of a value that rounds to zero: -0.004 with "%.2f" prints as "-0.00" and
  // becomes "0.00", while "-0.01" holds another digit and keeps its sign.
  if (S[0] == '-' && S.find_first_not_of("-0.") == std::string::npos) S.erase(0, 1);
  return S;
}

// One row of the dipole table: "+ N + RKX + RKY + RKZ + LUX + LUY + LUZ + LU +".
bool DipoleRow(std::string_view LINE, PAGEDIPOLE& P) {
  std::vector<std::string_view> CELLS;
  // The order matters: an empty line already fails the first test, so back() is not reached with
  // nothing to return.
  if (LINE.substr(0, 2) != " +" || LINE.back() != '+') return false;
  // Cuts off the leading " +" and the closing "+". For the bare line " +" the length wraps round
  // to a huge value, substr clamps it, REST is empty and the cell count below rejects the line.
  std::string_view REST = LINE.substr(2, LINE.size() - 3);
  // Each '+' separates two cells, so a plus sign inside a number would also split it and make the
  // count wrong.
  for (std::size_t AT; (AT = REST.find('+')) != std::string_view::npos; REST.remove_prefix(AT + 1)) {
    CELLS.push_back(REST.substr(0, AT));
  }
  CELLS.push_back(REST);
  // The eight cells are the number, three RK, three LU and the final LU. That last one has to be
  // present but its value is not read.
  if (CELLS.size() != 8) return false;
  P = PAGEDIPOLE{};
  P.SHOWN = true;
  double V[7] = {};
  for (std::size_t K = 0; K < 7; ++K) {
    std::string_view C = Trim(CELLS[K]);
    // A field of asterisks leaves its entry of V at the initial 0. In the number column that does
    // no harm to the drawing, so the dipole stays visible; an empty cell goes on to Number and
    // fails the row.
    if (!C.empty() && C.find_first_not_of('*') == std::string_view::npos) {
      if (K > 0) P.SHOWN = false;  // a value beyond its field: the row cannot be drawn
      continue;
    }
    if (!Number(C, V[K])) return false;
  }
  // The bound also keeps the cast below defined, since converting a double outside the range of
  // int is undefined behaviour.
  if (!(std::fabs(V[0]) <= 1.0E6)) return false;  // the table's number has three digits
  P.N = static_cast<int>(V[0]);
  // V holds the number in entry 0, RK in entries 1 to 3 and LU in entries 4 to 6.
  for (std::size_t K = 0; K < 3; ++K) {
    P.RK[K] = V[1 + K];
    P.LU[K] = V[4 + K];
  }
  return true;
}

// JSON numbers of the page's data: finite values only, shortest form of FMT.
void Json(std::string& OUT, const char* FMT, double X) {
  // JSON has no NaN or infinity: one such token would make JSON.parse reject the entire block and
  // leave the page without pictures.
  if (!std::isfinite(X)) X = 0;
  OUT += Format(FMT, X);
}

// The direction seen from the side: the eye lies 70 degrees of azimuth before the maximum
// and 25 degrees above the horizontal plane, so the main lobe points to the right and a
// little towards the viewer.
std::array<double, 3> Eye(double PHMAX) {
  constexpr double DEG = 3.14159265358979323846 / 180.0;
  constexpr double DIST = 2.2, ELEV = 25.0 * DEG;
  double A = (PHMAX - 70.0) * DEG;
  // The vector has length DIST whatever the angles. With PHMAX = 90 the azimuth is 20 degrees and
  // the result is about (1.87, 0.68, 0.93).
  return {DIST * std::cos(ELEV) * std::cos(A), DIST * std::cos(ELEV) * std::sin(A),
          DIST * std::sin(ELEV)};
}

using CUTFIELDS = std::array<std::array<double, NCUTPT>, NCUT>;

// "fed dipole N" when one dipole is fed, else "fed dipoles".
std::string FedText(const RUNARRAY& ARR) {
  // WHICH is the position in DIP counted from 1, not the number printed in the report. No fed
  // dipole at all gives the plural too. SummaryTable compares against this wording and cuts off
  // its first four characters, so the two have to agree.
  int NFED = 0, WHICH = 0;
  for (std::size_t I = 0; I < ARR.DIP.size(); ++I) {
    if (ARR.DIP[I].FED) {
      ++NFED;
      WHICH = static_cast<int>(I) + 1;
    }
  }
  return NFED == 1 ? "fed dipole " + std::to_string(WHICH) : "fed dipoles";
}

// The page's data: the relative field of the 3D grid, the three cuts in dB, the wires of
// the array scaled into the pattern's frame. Only numbers and fixed words: no text of the
// run goes here.
std::string PageData(const PLOTRUN& RUN, const CUTFIELDS& FLD, const RUNSUM& SUM,
                     const RUNARRAY& ARR, double& SCALE) {
  // The script reads these keys by name. It takes r as a flat list, entry nph * i + j for theta =
  // 5i and phi = 5j degrees, so phi has to run fastest in RUN.XYZ.
  std::string S = "{\"nth\":" + std::to_string(NTH3) + ",\"nph\":" + std::to_string(NPH3) +
                  ",\"floor3d\":" + Format("%g", PAGEFLOORDB) + ",\"floor2d\":" +
                  Format("%g", FLOORDB) + ",\"r\":[";
  for (int K = 0; K < NE3D; ++K) {
    const auto& P = RUN.XYZ[static_cast<std::size_t>(K)];
    if (K > 0) S += ',';
    // The grid is stored as surface points; the distance of a point from the origin is the
    // relative field in its direction.
    Json(S, "%.5f", std::sqrt(P[0] * P[0] + P[1] * P[1] + P[2] * P[2]));
  }
  S += "],\"cuts\":[";
  for (int CUT = 0; CUT < NCUT; ++CUT) {
    S += CUT > 0 ? ",[" : "[";
    for (int M = 0; M < NCUTPT; ++M) {
      double F = FLD[static_cast<std::size_t>(CUT)][static_cast<std::size_t>(M)];
      // The dB value is relative to the common maximum of the cuts: half of FCUT gives -6.02. A
      // zero field or a run without any field in the cuts takes the floor, because the logarithm
      // or the division would not be finite.
      double DB = F > 0 && SUM.FCUT > 0 ? std::max(FLOORDB, 20.0 * std::log10(F / SUM.FCUT)) : FLOORDB;
      if (M > 0) S += ',';
      Json(S, "%.2f", DB);
    }
    S += ']';
  }

  // The wires, centred on the middle of the array's bounding box and scaled so the end
  // farthest from it lies ARRAYSIZE from the origin; over a ground, at their height above
  // the plane z = 0, which passes through the origin.
  std::array<double, 3> LO{}, HI{};
  // Until the first wire end has been seen, LO and HI hold no real bounds; their initial zeros
  // would otherwise pull the box towards the origin.
  bool ANY = false;
  for (const PAGEDIPOLE& P : ARR.DIP) {
    if (!P.SHOWN) continue;
    // A wire's ends lie at RK - LU/4 and RK + LU/4, so RK = 0 and LU = 1 give -0.25 and 0.25. The
    // same two factors are used in the loops below and must stay equal in all of them.
    for (double SIGN : {-0.25, 0.25}) {
      for (std::size_t K = 0; K < 3; ++K) {
        double X = P.RK[K] + SIGN * P.LU[K];
        LO[K] = ANY ? std::min(LO[K], X) : X;
        HI[K] = ANY ? std::max(HI[K], X) : X;
      }
      ANY = true;
    }
  }
  std::array<double, 3> MID{};
  for (std::size_t K = 0; K < 3; ++K) MID[K] = 0.5 * (LO[K] + HI[K]);
  if (ARR.GROUND != 0) MID[2] = 0;
  // This needs a second pass over the dipoles, as distances can be measured only once the middle
  // of the whole box is known.
  double EXTENT = 0;
  for (const PAGEDIPOLE& P : ARR.DIP) {
    if (!P.SHOWN) continue;
    for (double SIGN : {-0.25, 0.25}) {
      double D2 = 0;
      for (std::size_t K = 0; K < 3; ++K) D2 += std::pow(P.RK[K] + SIGN * P.LU[K] - MID[K], 2);
      EXTENT = std::max(EXTENT, std::sqrt(D2));
    }
  }
  // One wire with ends at -0.25 and 0.25 has EXTENT 0.25 and is drawn 2.4 times its size. EXTENT
  // stays 0 when no dipole is shown, and the factor 1 then avoids a division by zero. PatternPage
  // prints the factor below the picture.
  SCALE = EXTENT > 0 ? ARRAYSIZE / EXTENT : 1.0;
  S += "],\"wires\":[";
  bool FIRST = true;
  // A wire becomes eight numbers, which the script addresses by index: position in entry 0, first
  // end in 1 to 3, second end in 4 to 6, and the fed flag in 7. Hidden dipoles are left out, but
  // the others keep their table position.
  for (std::size_t I = 0; I < ARR.DIP.size(); ++I) {
    const PAGEDIPOLE& P = ARR.DIP[I];
    if (!P.SHOWN) continue;
    S += FIRST ? "[" : ",[";
    FIRST = false;
    S += std::to_string(I + 1);  // position in the table
    for (double SIGN : {-0.25, 0.25}) {
      for (std::size_t K = 0; K < 3; ++K) {
        S += ',';
        Json(S, "%.5f", SCALE * (P.RK[K] + SIGN * P.LU[K] - MID[K]));
      }
    }
    S += P.FED ? ",1]" : ",0]";
  }
  std::array<double, 3> EYE = Eye(RUN.PHMAX);
  S += "],\"ground\":" + std::to_string(ARR.GROUND != 0 ? 1 : 0);
  // The key is left out when there is no elevation cut. The script tests for its presence to
  // choose the tick labels and the orientation of the first plot, so a default value here would
  // change both.
  if (ARR.ELEV) {
    S += ",\"elev\":";
    Json(S, "%g", ARR.ELEVPHI);
  }
  S += ",\"fedname\":\"" + FedText(ARR) + "\",\"eye\":[";
  for (std::size_t K = 0; K < 3; ++K) {
    if (K > 0) S += ',';
    Json(S, "%.4f", EYE[K]);
  }
  S += "]}";
  return S;
}

// The name of a cut as the page shows it, HTML: over a ground the first is the elevation
// plane through the maximum.
std::string PageCutName(const RUNARRAY& ARR, int CUT) {
  // The result is HTML and goes into the page as it stands. The elevation plane has two halves,
  // hence two azimuths: ELEVPHI = 200 is shown as 200 and 20.
  if (CUT == CUTXY && ARR.ELEV) {
    return "elevation plane through the maximum (&phi; = " + Format("%g", ARR.ELEVPHI) +
           " and " + Format("%g", std::fmod(ARR.ELEVPHI + 180.0, 360.0)) + ")";
  }
  return HtmlText(CutName(CUT));
}

// Gives the direction of entry M of a cut as the page shows it. The elevation cut runs from the
// zenith down through ELEVPHI to the nadir at 180 and up again on the far side: M = 30 is theta 30
// at ELEVPHI, M = 330 is theta 30 at ELEVPHI + 180. Other cuts are left to CutDirection.
void PageCutDirection(const RUNARRAY& ARR, int CUT, int M, double& TH, double& PH) {
  if (CUT == CUTXY && ARR.ELEV) {
    TH = M < 180 ? M : 360 - M;
    PH = M < 180 ? ARR.ELEVPHI : std::fmod(ARR.ELEVPHI + 180.0, 360.0);
    return;
  }
  CutDirection(CUT, M, TH, PH);
}

// One row of a two-column table.
std::string Row(std::string_view LABEL, const std::string& VALUE) {
  // Both arguments are inserted unchanged, since they may carry entities and tags; text that needs
  // escaping has to pass through HtmlText first.
  return "<tr><th scope=\"row\">" + std::string(LABEL) + "</th><td>" + VALUE + "</td></tr>\n";
}

// Whole angles print without decimals, others with one: 45 gives "45" and 22.5 gives "22.5".
std::string Angle(double X) { return Format(X == std::floor(X) ? "%.0f" : "%.1f", X); }

// The summary: the run's figures, then one column per cut. Every cell is built from
// numbers and fixed words; the antenna name is escaped by the caller.
std::string SummaryTable(const PLOTRUN& RUN, const RUNSUM& SUM, const RUNARRAY& ARR) {
  const std::string FED = FedText(ARR);
  // With one fed dipole the label names it: "fed dipole 3" without its first four characters is
  // "dipole 3".
  const std::string ZLABEL = FED == "fed dipoles" ? "input impedance ZINP (1 / sum of V* I)"
                                                   : "input impedance ZINP (" + FED.substr(4) + ")";
  std::string S = "<table class=\"run\">\n";
  if (!ARR.LOSSY) {
    S += Row("directivity D", HtmlText(DirectivityText(RUN.D)) + " = " + Format("%.2f", SUM.DDBI) +
                                  " dBi (lossless)");
  } else {
    // The grid's largest value is a gain: it counts the power lost in the loads and the
    // ground. The directivity counts only what is radiated.
    S += Row("gain G (against the input power)",
             HtmlText(DirectivityText(RUN.D)) + " = " + Format("%.2f", SUM.DDBI) + " dBi");
    // Dividing by the efficiency becomes a subtraction in dB: a gain of 5.00 dBi at EFF = 0.5
    // gives 5.00 + 3.01 = 8.01 dBi. At zero efficiency the logarithm is not finite, so a dash is
    // shown.
    S += Row("directivity D = G / efficiency",
             ARR.EFF > 0 ? Format("%.2f", SUM.DDBI - 10.0 * std::log10(ARR.EFF)) + " dBi"
                         : std::string("-"));
    std::string E = Format("%.1f", 100.0 * ARR.EFF) + " % of the input power radiated";
    // The case with both kinds of loss is tested first, because it would also satisfy either of
    // the two simpler tests.
    if (ARR.LOADEFF < 1 && ARR.GROUND == 2) {
      E += " (loads leave " + Format("%.1f", 100.0 * ARR.LOADEFF) + " %, the ground absorbs the rest)";
    } else if (ARR.GROUND == 2) {
      E += " (the rest is absorbed by the ground)";
    } else if (ARR.LOADEFF < 1) {
      E += " (the rest is dissipated in the loads)";
    }
    S += Row("radiation efficiency", E);
  }
  if (ARR.GROUND == 1) {
    S += Row("ground", "perfectly conducting plane z = 0");
  } else if (ARR.GROUND == 2) {
    S += Row("ground", "plane z = 0, &epsilon;<sub>r</sub> = " + Format("%g", ARR.EPSR) +
                           ", &sigma; = " + Format("%g", ARR.SIGMA) + " S/m");
  }
  // With several feeds one impedance says little about the matching, so each feed gets a row and
  // its own standing wave ratio, computed here against the same Z0. Otherwise the run's impedance
  // and the ratio already in SUM are used.
  if (ARR.FEEDS.size() > 1) {
    for (const PAGEFEED& F : ARR.FEEDS) {
      double GAMMA = 0, SWR = 0;
      bool SWRINF = false;
      StandingWave(F.ZRE, F.ZIM, SUM.Z0, GAMMA, SWR, SWRINF);
      S += Row("feed at dipole " + std::to_string(F.N) + ": impedance, SWR (Z0 = " +
                   Format("%g", SUM.Z0) + " ohm)",
               HtmlText(ImpedanceText(F.ZRE, F.ZIM)) + ", SWR " +
                   (SWRINF ? std::string("inf") : Format("%.2f", SWR)));
    }
  } else {
    S += Row(ZLABEL, HtmlText(ImpedanceText(RUN.ZINPRE, RUN.ZINPIM)));
    S += Row("SWR (Z0 = " + Format("%g", SUM.Z0) + " ohm)",
             SUM.SWRINF ? std::string("inf") : Format("%.2f", SUM.SWR));
  }
  S += Row("maximum of the pattern", "&theta; = " + Angle(RUN.THMAX) + "&deg;, &phi; = " +
                                         Angle(RUN.PHMAX) + "&deg; (5-degree grid)");
  S += Row("common maximum of the cuts", Format("%.2f", SUM.GCUTDBI) + " dBi");
  S += "</table>\n<table class=\"cuts\">\n<tr><th></th>";
  for (int CUT = 0; CUT < NCUT; ++CUT) S += "<th scope=\"col\">" + PageCutName(ARR, CUT) + "</th>";
  S += "</tr>\n";
  // The order of these labels is tied to the values of R in the chain of cases below; a new row
  // needs a label, a case and a higher loop limit.
  const char* LABELS[] = {"maximum, dBi", "at cut angle, deg", "direction (&theta;, &phi;)",
                          ARR.GROUND != 0 ? "front-to-back at the same elevation, dB" : "front-to-back, dB",
                          "half-power beamwidth, deg",
                          "largest side lobe, dB", "side lobe at cut angle, deg"};
  for (int R = 0; R < 7; ++R) {
    S += "<tr><th scope=\"row\">" + std::string(LABELS[R]) + "</th>";
    for (int CUT = 0; CUT < NCUT; ++CUT) {
      const CUTSUM& C = SUM.CUT[static_cast<std::size_t>(CUT)];
      std::string V = "-";
      double TH = 0, PH = 0;
      // The index of the maximum is also the cut angle in degrees, and this turns it into theta
      // and phi for row 2. It runs for a cut without field too, where the result is not used.
      PageCutDirection(ARR, CUT, C.MMAX, TH, PH);
      // A cut without field says so once, in its first row, and shows dashes in the other rows,
      // whose figures have no meaning then.
      if (!C.FIELD) {
        V = R == 0 ? "no field" : "-";
      } else if (R == 0) {
        V = Format("%.2f", C.GDBI);
      } else if (R == 1) {
        V = std::to_string(C.MMAX);
      } else if (R == 2) {
        V = "(" + Angle(TH) + ", " + Angle(PH) + ")";
      } else if (R == 3) {
        V = C.FBINF ? "inf" : Format("%.2f", C.FBDB);
      } else if (R == 4) {
        // The flags LOBE and SIDE decide whether the numbers beside them mean anything, so they
        // are looked at before HPBW, SLLDB and MSIDE.
        V = C.LOBE ? Format("%.1f", C.HPBW) : "no main lobe";
      } else if (R == 5) {
        V = C.SIDE ? Format("%.2f", C.SLLDB) : "none";
      } else {
        V = C.SIDE ? std::to_string(C.MSIDE) : "-";
      }
      S += "<td>" + V + "</td>";
    }
    S += "</tr>\n";
  }
  return S + "</table>\n";
}

// The page's own script: reads the data block, draws the three cuts as SVG of its own,
// then the 3D view with the plotting library, and marks the document with data-kv-ready
// (the time in ms since navigation) once the frame holding every figure has been shown, or
// with data-kv-error when drawing failed. The performance marks time the phases: kv-script
// (the HTML and the library read), kv-cuts, kv-3d (the library's work for the 3D view),
// kv-drawn (the first frame after it, every draw call issued) and the ready mark itself,
// the next frame: by then the compositor has taken the frame with the 3D view, so a browser
// drawing WebGL in software has executed its shaders and draw calls.
constexpr std::string_view PAGESCRIPT = R"JS(
(function () {
  'use strict';
  performance.mark('kv-script');
  var K = JSON.parse(document.getElementById('kv-data').textContent);
  var root = document.documentElement;
  function failed(e) { root.setAttribute('data-kv-error', String(e && e.message || e)); }
  var RAD = Math.PI / 180, SVG = 'http://www.w3.org/2000/svg';
  var TICKS = [['+x', '+y', '\u2212x', '\u2212y'], ['+z', '+y', '\u2212z', '\u2212y'], ['+z', '+x', '\u2212z', '\u2212x']];
  var ELEV = typeof K.elev === 'number';
  if (ELEV) TICKS[0] = ['+z', '\u03c6=' + K.elev + '\u00b0', '\u2212z', '\u03c6=' + (K.elev + 180) % 360 + '\u00b0'];
  function el(name, attrs, parent, text) {
    var e = document.createElementNS(SVG, name);
    for (var k in attrs) e.setAttribute(k, attrs[k]);
    if (text !== undefined) e.textContent = text;
    if (parent) parent.appendChild(e);
    return e;
  }
  function f3(v) { return (Math.round(v * 1000) / 1000).toString(); }
  // A cut: its line on a polar grid (rings every 10 dB from the floor, spokes every 30
  // degrees), angle m at (cos m, sin m) counterclockwise from +x for the xy cut, clockwise
  // from the top for the vertical ones; pointing at the plot shows the value there.
  function cut(r, c) {
    var up = c || ELEV;
    function at(rho, m) {
      var a = m * RAD;
      return up ? [rho * Math.sin(a), -rho * Math.cos(a)] : [rho * Math.cos(a), -rho * Math.sin(a)];
    }
    var svg = el('svg', {viewBox: '-1.25 -1.25 2.5 2.5', width: '100%', height: '100%', 'class': 'kv-polar',
                         role: 'img', 'aria-label': 'polar plot, dB'});
    var grid = el('g', {'class': 'kv-grid'}, svg);
    for (var d = K.floor2d + 10; d <= 0; d += 10) {
      var q = 1 - d / K.floor2d, t = at(q, 15);
      el('circle', {cx: 0, cy: 0, r: f3(q)}, grid);
      el('text', {x: f3(t[0]), y: f3(t[1]), 'class': 'kv-ring'}, grid, d + ' dB');
    }
    for (var a = 0; a < 360; a += 30) {
      var e = at(1, a), l = at(1.13, a);
      el('line', {x1: 0, y1: 0, x2: f3(e[0]), y2: f3(e[1])}, grid);
      el('text', {x: f3(l[0]), y: f3(l[1]), 'class': 'kv-spoke'}, grid, a % 90 ? String(a) : a + ' ' + TICKS[c][a / 90]);
    }
    var pts = [];
    for (var m = 0; m <= 360; m++) {
      var p = at(Math.max(0, 1 - r[m] / K.floor2d), m);
      pts.push(f3(p[0]) + ' ' + f3(p[1]));
    }
    el('path', {d: 'M' + pts.join('L'), 'class': 'kv-cut-line'}, svg);
    var dot = el('circle', {r: 0.025, 'class': 'kv-dot', visibility: 'hidden'}, svg);
    var tip = el('text', {x: -1.22, y: -1.16, 'class': 'kv-tip'}, svg);
    svg.addEventListener('mousemove', function (ev) {
      var ctm = svg.getScreenCTM();
      if (!ctm) return;
      var pt = svg.createSVGPoint();
      pt.x = ev.clientX; pt.y = ev.clientY;
      pt = pt.matrixTransform(ctm.inverse());
      var ang = (up ? Math.atan2(pt.x, -pt.y) : Math.atan2(-pt.y, pt.x)) / RAD;
      var m = Math.round((ang + 360) % 360), p = at(Math.max(0, 1 - r[m] / K.floor2d), m);
      dot.setAttribute('cx', f3(p[0])); dot.setAttribute('cy', f3(p[1])); dot.setAttribute('visibility', 'visible');
      tip.textContent = m + '\u00b0: ' + r[m].toFixed(2) + ' dB';
    });
    svg.addEventListener('mouseleave', function () { dot.setAttribute('visibility', 'hidden'); tip.textContent = ''; });
    document.getElementById('kv-cut' + c).appendChild(svg);
  }

  // The 3D view: the pattern's surface, the dipoles, axes from the origin. Labels (the
  // axes' names, the feed points) are the scene's annotations, drawn as SVG over the
  // WebGL canvas, which a browser without a GPU draws in software; WebGL at the screen's
  // own pixel density (the library's default is twice it, four times the pixels).
  var CFG = {displaylogo: false, responsive: true,
             plotGlPixelRatio: Math.min(2, Math.max(1, window.devicePixelRatio || 1))};
  function surface(db) {
    var x = [], y = [], z = [], c = [];
    for (var i = 0; i < K.nth; i++) {
      var th = 5 * i * RAD, xr = [], yr = [], zr = [], cr = [];
      for (var j = 0; j < K.nph; j++) {
        var ph = 5 * j * RAD, f = K.r[K.nph * i + j];
        var v = db ? Math.max(K.floor3d, f > 0 ? 20 * Math.log10(f) : K.floor3d) : f;
        var rho = db ? 1 - v / K.floor3d : f;
        xr.push(rho * Math.sin(th) * Math.cos(ph));
        yr.push(rho * Math.sin(th) * Math.sin(ph));
        zr.push(rho * Math.cos(th));
        cr.push(v);
      }
      x.push(xr); y.push(yr); z.push(zr); c.push(cr);
    }
    return {x: x, y: y, z: z, surfacecolor: c, cmin: db ? K.floor3d : 0, cmax: db ? 0 : 1,
            colorbar: {title: {text: db ? 'dB' : 'relative<br>field'}, len: 0.6},
            hovertemplate: (db ? '%{surfacecolor:.1f} dB' : '%{surfacecolor:.3f}') + '<extra></extra>'};
  }
  function wires(fed) {
    var x = [], y = [], z = [], t = [];
    K.wires.forEach(function (w) {
      if ((w[7] === 1) !== fed) return;
      x.push(w[1], (w[1] + w[4]) / 2, w[4], null); y.push(w[2], (w[2] + w[5]) / 2, w[5], null);
      z.push(w[3], (w[3] + w[6]) / 2, w[6], null);
      t.push('dipole ' + w[0], 'dipole ' + w[0], 'dipole ' + w[0], '');
    });
    return {type: 'scatter3d', mode: 'lines', x: x, y: y, z: z, text: t, hoverinfo: 'text',
            name: fed ? K.fedname : 'parasitic dipoles', line: {width: fed ? 9 : 6, color: fed ? '#d62728' : '#1f2d3d'}};
  }
  function view() {
    var A = 1.15, s = surface(false);
    s.type = 'surface'; s.colorscale = 'Viridis'; s.opacity = 0.55; s.name = 'pattern';
    s.showscale = true; s.lighting = {ambient: 0.9, diffuse: 0.4};
    var axes = {type: 'scatter3d', mode: 'lines', name: 'axes', hoverinfo: 'skip',
                x: [0, A, null, 0, 0, null, 0, 0], y: [0, 0, null, 0, A, null, 0, 0],
                z: [0, 0, null, 0, 0, null, 0, A], line: {color: '#888', width: 3}, showlegend: false};
    var notes = [[A, 0, 0, 'x'], [0, A, 0, 'y'], [0, 0, A, 'z']].map(function (n) {
      return {x: n[0], y: n[1], z: n[2], text: n[3], showarrow: false, font: {size: 16}};
    });
    // The feed point: a diamond at the centre of each fed dipole.
    K.wires.forEach(function (w) {
      if (w[7] === 1) {
        notes.push({x: (w[1] + w[4]) / 2, y: (w[2] + w[5]) / 2, z: (w[3] + w[6]) / 2, text: '\u25c6',
                    showarrow: false, font: {size: 14, color: '#d62728'}});
      }
    });
    var box = {range: [-A, A], zeroline: false, showspikes: false};
    var gd = document.getElementById('kv-3d');
    var traces = [s, wires(true), wires(false), axes];
    if (K.ground) {
      // The ground plane z = 0, seen through.
      traces.push({type: 'surface', name: 'ground plane', x: [-A, A], y: [-A, A], z: [[0, 0], [0, 0]],
                   surfacecolor: [[0, 0], [0, 0]], colorscale: [[0, '#8c6d46'], [1, '#8c6d46']],
                   showscale: false, opacity: 0.35, hoverinfo: 'skip', showlegend: true});
    }
    var drawn = Plotly.newPlot(gd, traces, {
      margin: {l: 0, r: 0, t: 0, b: 0}, legend: {x: 0, y: 1},
      scene: {aspectmode: 'cube', camera: {eye: {x: K.eye[0], y: K.eye[1], z: K.eye[2]}, up: {x: 0, y: 0, z: 1}},
              annotations: notes, xaxis: Object.assign({title: {text: 'x'}}, box),
              yaxis: Object.assign({title: {text: 'y'}}, box), zaxis: Object.assign({title: {text: 'z'}}, box)}}, CFG);
    document.querySelectorAll('input[name=kv-scale]').forEach(function (b) {
      b.addEventListener('change', function () {
        var v = surface(b.value === 'db');
        Plotly.restyle(gd, {x: [v.x], y: [v.y], z: [v.z], surfacecolor: [v.surfacecolor], cmin: v.cmin,
                            cmax: v.cmax, 'colorbar.title.text': v.colorbar.title.text,
                            hovertemplate: v.hovertemplate}, [0]);
      });
    });
    return drawn;
  }

  try {
    K.cuts.forEach(cut);
    performance.mark('kv-cuts');
    var drawn = view();
    performance.mark('kv-3d');
    drawn.then(function () {
      requestAnimationFrame(function () {
        performance.mark('kv-drawn');
        requestAnimationFrame(function () { root.setAttribute('data-kv-ready', performance.now().toFixed(0)); });
      });
    }, failed);
  } catch (e) {
    failed(e);
  }
})();
)JS";

// Sizes inside the polar plots are in units of their 2.5-unit view box, not screen pixels: in a
// 340 px square one unit is 136 px, so 0.075px shows as about 10 px. Line widths are true pixels
// because of non-scaling-stroke.
constexpr std::string_view PAGESTYLE = R"CSS(
body { font-family: system-ui, sans-serif; margin: 1em 2em; color: #1f2d3d; }
h1 { margin: 0.2em 0; font-size: 1.6em; }
.design { margin: 0 0 0.8em; color: #555; }
#kv-3d { width: 100%; height: 640px; }
.cuts-row { display: flex; flex-wrap: wrap; gap: 1em; }
.cut { flex: 1 1 300px; min-width: 280px; }
.cut h3 { margin: 0.4em 0 0; font-size: 1em; font-weight: 600; text-align: center; }
.cut > div { height: 340px; }
.kv-polar { display: block; font-size: 0.075px; }
.kv-grid circle, .kv-grid line { fill: none; stroke: #ccc; stroke-width: 1px; vector-effect: non-scaling-stroke; }
.kv-ring { fill: #777; font-size: 0.068px; text-anchor: middle; dominant-baseline: middle; }
.kv-spoke { fill: #1f2d3d; font-size: 0.081px; text-anchor: middle; dominant-baseline: middle; }
.kv-cut-line { fill: none; stroke: #1f77b4; stroke-width: 2px; vector-effect: non-scaling-stroke; stroke-linejoin: round; }
.kv-dot { fill: #1f77b4; }
.kv-tip { fill: #1f2d3d; font-size: 0.081px; }
table { border-collapse: collapse; margin: 0.6em 0; }
th, td { padding: 0.2em 0.8em; text-align: left; border-bottom: 1px solid #ddd; }
table.cuts td { text-align: right; }
.note { color: #555; font-size: 0.9em; }
)CSS";

}  // namespace

// Reads the report in two stages: a scan for the design line, the dipole count and the table head,
// then the rule and exactly NOD rows. Whatever follows is ignored. It sets DESIGN and DIP and
// leaves the other members of ARR at their defaults. On failure ERROR names the place, and ARR can
// hold what was read up to there.
bool ParseArray(std::string_view NAME, std::string_view TEXT, RUNARRAY& ARR, std::string& ERROR) {
  ARR = RUNARRAY{};
  // NOD = -1 means not seen yet, as 0 is a valid count; HEADAT = 0 means no head found, as lines
  // count from 1.
  int LINENO = 0, NOD = -1, HEADAT = 0;
  bool DESIGNED = false;
  std::size_t POS = 0;
  // Hands out the next line without its line end, "\n" or "\r\n". A last line without a newline
  // counts, and a final newline adds no empty line: "a\nb" and "a\nb\n" both give two. LINENO
  // moves only when a line is returned, so at the end LINENO + 1 is the place where the next one
  // was expected.
  auto Next = [&](std::string_view& LINE) {
    if (POS >= TEXT.size()) return false;
    std::size_t END = TEXT.find('\n', POS);
    if (END == std::string_view::npos) END = TEXT.size();
    LINE = TEXT.substr(POS, END - POS);
    if (!LINE.empty() && LINE.back() == '\r') LINE.remove_suffix(1);
    POS = END + 1;
    ++LINENO;
    return true;
  };
  std::string_view LINE;
  while (Next(LINE)) {
    // The first match wins; later lines with the same start are skipped, so they cannot replace
    // the design text.
    if (!DESIGNED && LINE.substr(0, KDESIGN.size()) == KDESIGN) {
      ARR.DESIGN = std::string(Trim(LINE.substr(KDESIGN.size())));
      DESIGNED = true;
    } else if (NOD < 0 && LINE.substr(0, KNOD.size()) == KNOD) {
      std::string_view V = Trim(LINE.substr(KNOD.size()));
      double X = 0;
      // After the prefix comes the number and a closing '+', as in "5  +". The '+' is dropped,
      // Number trims the rest, and the value must be whole: 2.5 is refused. Testing for an empty V
      // first protects back().
      if (V.empty() || V.back() != '+' || !Number(V.substr(0, V.size() - 1), X) || X < 0 ||
          X > 60 || X != std::floor(X)) {
        ERROR = Where(NAME, LINENO) + "expected the number of dipoles NOD (0 to 60), found '" +
                PictureText(LINE.substr(0, 60)) + "'";
        return false;
      }
      // From here on the table head is recognised; one that comes before the count is passed over,
      // since the number of rows would be unknown.
      NOD = static_cast<int>(X);
    } else if (NOD >= 0 && LINE.substr(0, KDIPHEAD.size()) == KDIPHEAD) {
      HEADAT = LINENO;
      break;
    }
  }
  // The first missing item in this order is reported. Without a count the head is not looked for
  // either, so naming the count points at the cause and not at its consequence.
  if (!DESIGNED || NOD < 0 || HEADAT == 0) {
    const char* WHAT = !DESIGNED ? "the design text line ' DESIGN(48) : '"
                       : NOD < 0 ? "the line ' +  NOD (MAX 60)    +'"
                                 : "the dipole table ' +   N    +  RKX(N) +'";
    ERROR = Where(NAME, LINENO + 1) + "file ends without " + WHAT;
    return false;
  }
  if (!Next(LINE) || LINE.substr(0, KRULE.size()) != KRULE) {
    ERROR = Where(NAME, LINENO) + "expected the rule under the dipole table's head";
    return false;
  }
  // With NOD = 0 no row is read and the result is an empty array, which counts as success.
  for (int N = 1; N <= NOD; ++N) {
    PAGEDIPOLE P;
    if (!Next(LINE)) {
      ERROR = Where(NAME, LINENO + 1) + "file ends before the row of dipole " + std::to_string(N) +
              " of " + std::to_string(NOD);
      return false;
    }
    if (!DipoleRow(LINE, P)) {
      ERROR = Where(NAME, LINENO) + "expected the row of dipole " + std::to_string(N) + " of " +
              std::to_string(NOD) + ", found '" + PictureText(LINE.substr(0, 60)) + "'";
      return false;
    }
    P.FED = N == 1;   // korvelin feeds dipole 1 and no other
    ARR.DIP.push_back(P);
  }
  return true;
}

// Makes text fit for HTML content and for quoted attributes, both kinds of quote being replaced.
// It goes byte by byte: ASCII is copied or escaped, a valid UTF-8 sequence is copied whole, and
// other bytes become U+FFFD. Applying it twice would escape the ampersands of the first pass
// again.
std::string HtmlText(std::string_view TEXT) {
  constexpr std::string_view REPLACEMENT = "\xef\xbf\xbd";  // U+FFFD in UTF-8
  std::string S;
  for (std::size_t I = 0; I < TEXT.size();) {
    const auto B = static_cast<unsigned char>(TEXT[I]);
    if (B < 0x80) {
      ++I;
      switch (B) {
        case '&': S += "&amp;"; break;
        case '<': S += "&lt;"; break;
        case '>': S += "&gt;"; break;
        case '"': S += "&quot;"; break;
        case '\'': S += "&#39;"; break;
        default:
          // Tab and newline fall in this range as well, so text of several lines comes out as one
          // line with replacement characters.
          if (B < 0x20 || B == 0x7f) {
            S += REPLACEMENT;
          } else {
            S += static_cast<char>(B);
          }
      }
      continue;
    }
    // A well-formed sequence (RFC 3629: no overlong form, no surrogate, nothing beyond
    // U+10FFFF) that is not a C1 control character is kept; else one byte is replaced.
    std::size_t LEN = B >= 0xc2 && B <= 0xdf ? 2 : B >= 0xe0 && B <= 0xef ? 3
                      : B >= 0xf0 && B <= 0xf4 ? 4 : 0;
    // Four lead bytes narrow the second byte to keep the code point legal. For example ED A0 80
    // would be the surrogate U+D800: A0 lies above 9F, so ED is replaced, and the two bytes after
    // it, which cannot begin a sequence, are replaced in turn.
    unsigned LO = 0x80, HI = 0xbf;  // range of the second byte
    if (B == 0xe0) LO = 0xa0;
    if (B == 0xed) HI = 0x9f;
    if (B == 0xf0) LO = 0x90;
    if (B == 0xf4) HI = 0x8f;
    if (B == 0xc2) HI = 0xbf, LO = 0xa0;  // U+0080..U+009F are control characters
    // The length test comes before the loop so that a sequence cut off by the end of the text is
    // refused without reading past it.
    bool GOOD = LEN > 0 && I + LEN <= TEXT.size();
    for (std::size_t K = 1; GOOD && K < LEN; ++K) {
      const auto C = static_cast<unsigned char>(TEXT[I + K]);
      GOOD = K == 1 ? C >= LO && C <= HI : C >= 0x80 && C <= 0xbf;
    }
    if (GOOD) {
      S += TEXT.substr(I, LEN);
      I += LEN;
    } else {
      S += REPLACEMENT;
      // Only the lead byte is skipped, so that what follows is examined afresh: in C3 3C the
      // second byte is a '<', and skipping both would lose it instead of writing "&lt;".
      ++I;
    }
  }
  return S;
}

// Builds the complete page. The arguments stay unchanged: corrections for a ground are made in the
// copies FLD and SUMS, first the elevation cut with the common maximum, then the front-to-back
// ratios that depend on it. Only after that may PageData and SummaryTable run, so the plots and
// the tables show the same figures.
std::string PatternPage(const PLOTRUN& RUN, const RUNSUM& SUM, const RUNARRAY& ARR) {
  std::string NAME = RUN.ANTENNA.empty() ? "(no name)" : HtmlText(RUN.ANTENNA);
  // Over a ground the first cut is the elevation plane through the maximum: its summary
  // and the cuts' common maximum follow.
  CUTFIELDS FLD = RUN.FLD;
  RUNSUM SUMS = SUM;
  if (ARR.ELEV) {
    FLD[CUTXY] = ARR.ELEVFLD;
    SummariseCut(FLD[CUTXY], SUMS.DCUTDBI, SUMS.CUT[CUTXY]);
    // The replaced cut may have held the old maximum, so FCUT is found anew from all the cuts; the
    // HOLDS flags and GCUTDBI follow from it and have to be updated with it.
    SUMS.FCUT = 0;
    for (const CUTSUM& C : SUMS.CUT) SUMS.FCUT = std::max(SUMS.FCUT, C.FMAX);
    for (int CUT = 0; CUT < NCUT; ++CUT) {
      SUMS.HOLDS[static_cast<std::size_t>(CUT)] =
          SUMS.FCUT > 0 && SUMS.CUT[static_cast<std::size_t>(CUT)].FMAX >= SUMS.FCUT;
    }
    // DCUTDBI belongs to a relative field of 1: FCUT = 0.9 lowers it by 0.92 dB. Without any field
    // nothing is added, as the logarithm of zero is not finite.
    SUMS.GCUTDBI = SUMS.DCUTDBI + (SUMS.FCUT > 0 ? 20.0 * std::log10(SUMS.FCUT) : 0.0);
  }
  if (ARR.GROUND != 0) {
    // Opposite the maximum through the origin lies the ground: the back of a vertical
    // cut is the same elevation on the other side (entry 360 - m).
    for (int CUT = 0; CUT < NCUT; ++CUT) {
      CUTSUM& C = SUMS.CUT[static_cast<std::size_t>(CUT)];
      // A first cut that is still the horizontal xy plane keeps the ratio from SUM: the direction
      // opposite its maximum lies in the same plane and not below the ground.
      if (!C.FIELD || (CUT == CUTXY && !ARR.ELEV)) continue;
      // A maximum at entry 60 is compared with entry 300, which is theta 60 on the other side. A
      // maximum at the zenith, entry 0, meets entry 360, the same direction, and gives 0 dB.
      const double BACK = FLD[static_cast<std::size_t>(CUT)][static_cast<std::size_t>(360 - C.MMAX)];
      // With no field at the back the ratio is infinite: the flag tells the table to print "inf",
      // and FBDB is set to 0 so that it holds no meaningless number.
      C.FBINF = !(BACK > 0);
      C.FBDB = C.FBINF ? 0.0 : 20.0 * std::log10(C.FMAX / BACK);
    }
  }
  double SCALE = 1;
  // This call also sets SCALE, so it has to come before the caption that prints it.
  std::string DATA = PageData(RUN, FLD, SUMS, ARR, SCALE);
  int HIDDEN = 0;
  for (const PAGEDIPOLE& P : ARR.DIP) HIDDEN += P.SHOWN ? 0 : 1;

  std::string S;
  // The library makes up much of the page, so its size is reserved at once to avoid repeated
  // copying while S grows. The last term is a rough allowance for the rest; a wrong guess costs
  // time, not correctness.
  S.reserve(PlotLibrary().size() + DATA.size() + 16384);
  // The character set and the policy stand ahead of the title, style and scripts, because a policy
  // given in a meta element does not apply to content before it.
  S += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  // Nothing may be fetched: scripts and styles are those of the page itself.
  S += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
       "script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
       "img-src data: blob:; worker-src blob:\">\n";
  S += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  // The three escaped bytes are a dash in UTF-8, matching the declared character set. The blank
  // after them ends the last escape, which would otherwise take in following hexadecimal digits.
  S += "<title>" + NAME + " \xe2\x80\x94 pattern</title>\n<style>" + std::string(PAGESTYLE) +
       "</style>\n</head>\n<body>\n";
  S += "<header>\n<h1 id=\"kv-name\">" + NAME + "</h1>\n<p class=\"design\" id=\"kv-design\">" +
       HtmlText(ARR.DESIGN) + "</p>\n</header>\n";
  S += "<noscript><p>The pictures need JavaScript; the summary is below.</p></noscript>\n";
  // The script finds these buttons by the name kv-scale and compares the value with "db". The
  // linear one is checked because the first drawing uses the linear surface.
  S += "<section>\n<h2>3D pattern</h2>\n<p class=\"controls\">Radius and colour: "
       "<label><input type=\"radio\" name=\"kv-scale\" value=\"lin\" checked> relative field "
       "(linear)</label> <label><input type=\"radio\" name=\"kv-scale\" value=\"db\"> dB, floor " +
       Format("%g", PAGEFLOORDB) + " dB</label></p>\n";
  S += "<div id=\"kv-3d\"></div>\n<p class=\"note\">Drag to turn, scroll to zoom, double-click "
       "or the house button to go back. The array (" +
       std::to_string(ARR.DIP.size()) + " dipole" + (ARR.DIP.size() == 1 ? "" : "s") +
       ", " + FedText(ARR) + " in red) is drawn " + Format("%.3g", SCALE) +
       (ARR.GROUND != 0 ? " times its size in wavelengths, at its height above the ground "
                          "plane z = 0 through the pattern's origin"
                        : " times its size in wavelengths, centred on the pattern's origin") +
       "; the axes run to 1.15 times the largest field.";
  if (HIDDEN > 0) {
    S += " " + std::to_string(HIDDEN) + " dipole" + (HIDDEN == 1 ? " is" : "s are") +
         " not drawn: the report shows a value of theirs as asterisks.";
  }
  S += "</p>\n</section>\n";
  S += "<section>\n<h2>Main-plane cuts, dB relative to their common maximum</h2>\n"
       "<div class=\"cuts-row\">\n";
  // The number in each id is the index under which the script receives the cut from the JSON list,
  // so both have to run in the same order.
  for (int CUT = 0; CUT < NCUT; ++CUT) {
    S += "<div class=\"cut\"><h3>" + PageCutName(ARR, CUT) + "</h3><div id=\"kv-cut" +
         std::to_string(CUT) + "\"></div></div>\n";
  }
  S += "</div>\n</section>\n<section>\n<h2>Summary</h2>\n" + SummaryTable(RUN, SUMS, ARR) +
       "</section>\n";
  S += "<footer class=\"note\">The 3D view is drawn by plotly.js " + HtmlText(PlotLibraryVersion()) +
       " (MIT licence), included in this page; the cuts by the page's own script.</footer>\n";
  // The JSON is inserted without HtmlText, since entities are not decoded inside a script element
  // and would break it. This relies on PageData emitting only numbers and fixed words: free text
  // containing a closing script tag would end the block early.
  S += "<script type=\"application/json\" id=\"kv-data\">" + DATA + "</script>\n";
  S += "<script>";
  // Inline scripts run in document order: the page's own script uses the data block, the figure
  // elements and the library as soon as it starts, so all three have to precede it.
  S += PlotLibrary();
  S += "</script>\n<script>" + std::string(PAGESCRIPT) + "</script>\n</body>\n</html>\n";
  return S;
}

// Stores TEXT as FILE in DIR, an empty DIR meaning the current directory. The text goes to a
// temporary file first, and rename then replaces the target in one step, so a reader finds the old
// page or the new one but no half-written one. On failure ERROR is set and an existing page stays
// as it was.
bool WritePage(const std::string& DIR, const std::string& TEXT, std::string& ERROR,
               std::string_view FILE) {
  std::string BASE = DIR.empty() ? "." : DIR;
  if (BASE.back() != '/') BASE += '/';
  std::string PATH = BASE + std::string(FILE);
  // The temporary file lies in the target's own directory because rename cannot cross file
  // systems. mkstemp needs the six X at the end and overwrites them in place, so TEMP afterwards
  // holds the real name.
  std::string TEMP = BASE + "." + std::string(FILE) + ".XXXXXX";
  int FD = mkstemp(TEMP.data());  // O_EXCL: never opens an existing file or link
  if (FD < 0) {
    ERROR = PATH + ": cannot create a temporary file beside it: " + std::strerror(errno);
    return false;
  }
  const char* P = TEXT.data();
  std::size_t LEFT = TEXT.size();
  // Keeps the error number of the first step that failed; later steps test it, so they neither run
  // needlessly nor overwrite the cause.
  int FAILED = 0;
  while (LEFT > 0 && FAILED == 0) {
    // write may accept fewer bytes than offered, so P and LEFT advance by what was taken. An
    // interrupted call is repeated, and a return of 0 is treated as an I/O error, since it would
    // otherwise loop for ever.
    ssize_t N = write(FD, P, LEFT);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) {
      FAILED = N < 0 ? errno : EIO;
      break;
    }
    P += N;
    LEFT -= static_cast<std::size_t>(N);
  }
  // mkstemp creates the file readable by its owner alone; this lets others read the page. fchmod
  // is not subject to the umask.
  if (FAILED == 0 && fchmod(FD, 0644) != 0) FAILED = errno;
  // The descriptor is closed even after an error. A delayed write error can show up only here,
  // which is why the rename waits for the result.
  if (close(FD) != 0 && FAILED == 0) FAILED = errno;
  if (FAILED == 0 && rename(TEMP.c_str(), PATH.c_str()) != 0) FAILED = errno;
  if (FAILED != 0) {
    // Removes the partial file, so failed attempts do not pile up beside the page.
    unlink(TEMP.c_str());
    ERROR = PATH + ": cannot write: " + std::strerror(FAILED);
    return false;
  }
  return true;
}

}  // namespace kv
