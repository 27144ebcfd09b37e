/*
 * Turns the JSON text of a frequency sweep into a SWEEPRUN and renders that as one HTML page or as
 * a plain text table. ParseSweep checks and fills the SWEEPRUN; SmithPage and SweepText then index
 * its vectors by frequency without further checks, so each feed must hold one impedance per entry
 * of FMHZ and Z0 must be above zero. SmithPage works out the normalised impedances, the SWRs and
 * the SWR circle here and embeds them as a JSON block, which SCRIPT reads in the browser and maps
 * to chart coordinates. The SWR of page and text table alike comes from SweepSwr.
 */
#include "plot/plotsmith.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>

#include "plot/plothtml.h"
#include "plot/plotsum.h"

namespace kv {

namespace {

using nlohmann::json;

constexpr std::size_t MAXFREQ = 100000;  // records of a sweep
constexpr std::size_t MAXFEED = 1000;    // sources of a deck
// The two limits above would together admit 100000 times 1000, that is 100 million impedances, so
// the product has its own bound.
constexpr std::size_t MAXPOINT = 200000; // impedances of a chart: frequencies times sources

// F must consume exactly one double. The buffer holds 63 characters and the terminator; snprintf
// cuts a longer result there, so it cannot overrun.
std::string Fmt(const char* F, double X) {
  char B[64];
  std::snprintf(B, sizeof B, F, X);
  return B;
}

// The page's drawing script: the Smith chart in the left half, the SWR against frequency in
// the right, both plain x-y lines; the chart's unit circle, resistance circles and
// reactance arcs are layout shapes, so no special trace type is needed.
constexpr std::string_view SCRIPT = R"JS(
(function () {
  'use strict';
  try {
    var d = JSON.parse(document.getElementById('kv-smith-data').textContent);
    var f = d.frequencies_mhz, traces = [], shapes = [], notes = [];
    var colours = ['#1f77b4', '#d62728', '#2ca02c', '#9467bd', '#ff7f0e', '#8c564b'];
    // The reflection coefficient of a normalised impedance r + jx.
    function gamma(r, x) {
      var a = (r + 1) * (r + 1) + x * x;
      return [(r * r + x * x - 1) / a, 2 * x / a];
    }
    function path(pts) {
      return 'M' + pts.map(function (p) { return p[0].toFixed(4) + ',' + p[1].toFixed(4); }).join('L');
    }
    var grey = {color: '#ccc', width: 1}, ink = {color: '#555', width: 1.2};
    var G = [0.2, 0.5, 1, 2, 5];
    shapes.push({type: 'circle', xref: 'x', yref: 'y', x0: -1, y0: -1, x1: 1, y1: 1, line: ink, layer: 'below'});
    shapes.push({type: 'line', xref: 'x', yref: 'y', x0: -1, y0: 0, x1: 1, y1: 0, line: grey, layer: 'below'});
    G.forEach(function (v) {
      var c = v / (1 + v), q = 1 / (1 + v);
      shapes.push({type: 'circle', xref: 'x', yref: 'y', x0: c - q, y0: -q, x1: c + q, y1: q, line: grey, layer: 'below'});
      notes.push({x: c - q, y: 0, text: String(v), showarrow: false, xanchor: 'left', yanchor: 'bottom',
                  font: {size: 9, color: '#777'}});
      [1, -1].forEach(function (s) {
        var pts = [];
        for (var k = 0; k <= 120; k++) pts.push(gamma(Math.pow(10, -3 + 6 * k / 120) - 1e-3, s * v));
        shapes.push({type: 'path', xref: 'x', yref: 'y', path: path(pts), line: grey, layer: 'below'});
        var e = gamma(0, s * v);
        notes.push({x: 1.08 * e[0], y: 1.08 * e[1], text: (s < 0 ? '\u2212' : '+') + 'j' + v, showarrow: false,
                    font: {size: 9, color: '#777'}});
      });
    });
    var top = d.circle.swr;
    d.feeds.forEach(function (p, k) {
      var c = colours[k % colours.length];
      var name = p.name || ('feed ' + k + (p.dipole !== undefined ? ' (' + p.dipole + ')' : ''));
      var x = [], y = [], text = [];
      for (var i = 0; i < f.length; i++) {
        var g = gamma(p.r[i], p.x[i]);
        x.push(g[0]); y.push(g[1]);
        text.push(f[i] + ' MHz: ' + p.re[i].toFixed(2) + (p.im[i] < 0 ? ' \u2212 j' : ' + j') +
                  Math.abs(p.im[i]).toFixed(2) + ' ohm, SWR ' + (p.swr[i] === null ? 'inf' : p.swr[i].toFixed(3)));
        if (p.swr[i] !== null) top = Math.max(top, p.swr[i]);
      }
      traces.push({type: 'scatter', mode: 'lines+markers', x: x, y: y, text: text, hoverinfo: 'text',
                   name: name, legendgroup: name, line: {color: c}, marker: {size: 5}});
      traces.push({type: 'scatter', mode: 'lines+markers', x: f, y: p.swr, text: text, hoverinfo: 'text',
                   name: name + ' SWR', legendgroup: name, showlegend: false, line: {color: c},
                   marker: {size: 5}, xaxis: 'x2', yaxis: 'y2'});
      notes.push({x: x[0], y: y[0], text: f[0] + ' MHz', ax: 18, ay: -18, arrowhead: 0, arrowcolor: c,
                  font: {size: 10, color: c}});
      if (f.length > 1) {
        notes.push({x: x[f.length - 1], y: y[f.length - 1], text: f[f.length - 1] + ' MHz', ax: 18, ay: 18,
                    arrowhead: 0, arrowcolor: c, font: {size: 10, color: c}});
      }
    });
    // The SWR circle: |Gamma| = (S - 1) / (S + 1) about the centre.
    var cx = [], cy = [];
    for (var m = 0; m < d.circle.r.length; m++) {
      var g = gamma(d.circle.r[m], d.circle.x[m]);
      cx.push(g[0]); cy.push(g[1]);
    }
    var dash = {color: '#888', dash: 'dash'};
    traces.push({type: 'scatter', mode: 'lines', x: cx, y: cy, name: 'SWR ' + d.circle.swr, line: dash,
                 hoverinfo: 'name'});
    traces.push({type: 'scatter', mode: 'lines', x: [f[0], f[f.length - 1]], y: [d.circle.swr, d.circle.swr],
                 line: dash, showlegend: false, hoverinfo: 'skip', xaxis: 'x2', yaxis: 'y2'});
    var hidden = {visible: false, range: [-1.12, 1.12], fixedrange: true};
    var z0 = d.feeds.map(function (p) { return p.z0; }).filter(function (v, i, a) { return a.indexOf(v) === i; });
    var layout = {
      xaxis: Object.assign({domain: [0, 0.46]}, hidden),
      yaxis: Object.assign({scaleanchor: 'x'}, hidden),
      xaxis2: {domain: [0.56, 1], anchor: 'y2', title: {text: 'frequency, MHz'}},
      yaxis2: {anchor: 'x2', title: {text: 'SWR against ' + z0.join(', ') + ' ohm'},
               range: [1, Math.min(10, top) * 1.05]},
      shapes: shapes, annotations: notes, legend: {orientation: 'h', y: -0.12},
      margin: {l: 40, r: 20, t: 20, b: 60}, height: 520, hovermode: 'closest'
    };
    Plotly.newPlot('kv-smith', traces, layout, {responsive: true, displaylogo: false}).then(function () {
      document.documentElement.setAttribute('data-kv-ready', performance.now().toFixed(0));
    }, function (e) {
      document.documentElement.setAttribute('data-kv-error', String(e));
    });
  } catch (e) {
    document.documentElement.setAttribute('data-kv-error', String(e));
  }
})();
)JS";

// A JSON document for a script element: "<", ">" and "&" (which appear only inside its
// strings) as escapes, so that no "</script" can end the element early.
std::string ScriptJson(const json& J) {
  // dump() throws on a string that is not valid UTF-8. Names from ParseSweep cannot cause that, as
  // it builds them from fixed words and digits. The escapes are read back by JSON.parse as the
  // same characters, so the script sees the original text.
  const std::string T = J.dump();
  std::string S;
  S.reserve(T.size());
  for (char C : T) {
    if (C == '<') {
      S += "\\u003c";
    } else if (C == '>') {
      S += "\\u003e";
    } else if (C == '&') {
      S += "\\u0026";
    } else {
      S += C;
    }
  }
  return S;
}

// Integers count as numbers and are converted. X is left alone when V is not a number, but is
// written when V is an infinite one, so a caller may use X only after a true result.
bool Finite(const json& V, double& X) {
  if (!V.is_number()) return false;
  X = V.get<double>();
  return std::isfinite(X);
}

}  // namespace

// Takes |Gamma| from the squares of |Z - Z0| and |Z + Z0|. For 150 + j0 against 75 that is
// sqrt(5625 / 50625) = 1/3, and the SWR is (4/3) / (2/3) = 2.
double SweepSwr(double R, double X, double Z0) {
  const double DEN = (R + Z0) * (R + Z0) + X * X;
  // DEN is zero for R = -Z0 with X = 0, where the quotient has no value; 1.0 leads that case to
  // infinity below. A resistance of zero gives RHO = 1 and a negative one RHO above 1, and both
  // end as infinity instead of a zero or negative SWR.
  const double RHO = DEN > 0 ? std::sqrt(((R - Z0) * (R - Z0) + X * X) / DEN) : 1.0;
  return RHO < 1 ? (1 + RHO) / (1 - RHO) : std::numeric_limits<double>::infinity();
}

// Stops at the first failed check, with ERROR set. RUN may by then hold the records read so far,
// so it is to be used only after true. ERROR is not touched on success.
bool ParseSweep(std::string_view NAME, std::string_view TEXT, double Z0, SWEEPRUN& RUN,
                std::string& ERROR) {
  // The vectors below grow by push_back, so without this reset a second parse into the same RUN
  // would append to the first sweep.
  RUN = SWEEPRUN{};
  const std::string FILE(NAME);
  json D;
  try {
    D = json::parse(TEXT.begin(), TEXT.end());
  } catch (const json::parse_error& E) {
    // "[json.exception.parse_error.101] parse error at line 3, column 7: ..."
    std::string W = E.what();
    // The text with a space first occurs after the bracketed prefix, whose own name is spelled
    // with an underscore, so the cut keeps the line and column. This handler must stand before the
    // next one, since parse_error derives from json::exception.
    const std::size_t AT = W.find("parse error");
    ERROR = FILE + ": not JSON: " + (AT == std::string::npos ? W : W.substr(AT));
    return false;
  } catch (const json::exception& E) {
    // A number beyond the range of a double.
    std::string W = E.what();
    // Cuts the bracketed exception name and the two characters "] ", leaving only the reason.
    const std::size_t AT = W.find("] ");
    ERROR = FILE + ": not JSON: " + (AT == std::string::npos ? W : W.substr(AT + 2));
    return false;
  }
  const std::string WANT = " (expected the output of korvelin-nec --json)";
  if (!D.is_object() || !D.contains("frequencies") || !D["frequencies"].is_array()) {
    ERROR = FILE + ": no array \"frequencies\"" + WANT;
    return false;
  }
  const json& FR = D["frequencies"];
  if (FR.empty() || FR.size() > MAXFREQ) {
    ERROR = FILE + ": \"frequencies\" holds " + std::to_string(FR.size()) +
            " records: expected 1 to " + std::to_string(MAXFREQ);
    return false;
  }
  double DZ0 = 50;
  // A missing key keeps 50, but a key that is present must be valid even when the argument Z0 is
  // about to replace it.
  if (D.contains("z0_ohm") && !(Finite(D["z0_ohm"], DZ0) && DZ0 > 0)) {
    ERROR = FILE + ": \"z0_ohm\" is not a positive number";
    return false;
  }
  // Zero, a negative value and NaN all fail the comparison and so keep the document's reference.
  RUN.Z0 = Z0 > 0 ? Z0 : DZ0;
  if (D.contains("deck") && D["deck"].is_string()) RUN.NAME = D["deck"].get<std::string>();
  RUN.MODEL = D.contains("model") && D["model"].is_string() ? D["model"].get<std::string>() : "dipole";
  for (std::size_t K = 0; K < FR.size(); ++K) {
    const json& R = FR[K];
    // Messages count records and feeds from 1, the loops from 0.
    const std::string AT = FILE + ": frequency record " + std::to_string(K + 1) + ": ";
    double F = 0;
    // The order of the tests matters: operator[] on a const object needs an existing key, so
    // contains() has to come first. The same holds for the feeds and "z" below.
    if (!R.is_object() || !R.contains("frequency_mhz") || !Finite(R["frequency_mhz"], F) || !(F > 0)) {
      ERROR = AT + "expected \"frequency_mhz\", a positive number";
      return false;
    }
    if (!R.contains("feeds") || !R["feeds"].is_array() || R["feeds"].empty() || R["feeds"].size() > MAXFEED) {
      ERROR = AT + "expected \"feeds\", an array of 1 to " + std::to_string(MAXFEED) + " sources";
      return false;
    }
    const json& FD = R["feeds"];
    if (K == 0) {
      // Testing the first record is enough, because later ones must have the same number of feeds.
      // Both factors are already bounded, so the product cannot overflow.
      if (FD.size() * FR.size() > MAXPOINT) {
        ERROR = FILE + ": " + std::to_string(FR.size()) + " frequencies of " + std::to_string(FD.size()) +
                " sources: expected at most " + std::to_string(MAXPOINT) + " impedances in one chart";
        return false;
      }
      RUN.FEEDS.resize(FD.size());
    } else if (FD.size() != RUN.FEEDS.size()) {
      ERROR = AT + std::to_string(FD.size()) + " feeds, the first record " +
              std::to_string(RUN.FEEDS.size()) + ": expected the same sources at every frequency";
      return false;
    }
    for (std::size_t P = 0; P < FD.size(); ++P) {
      const json& S = FD[P];
      double ZR = 0, ZI = 0;
      if (!S.is_object() || !S.contains("z") || !S["z"].is_array() || S["z"].size() != 2 ||
          !Finite(S["z"][0], ZR) || !Finite(S["z"][1], ZI)) {
        ERROR = AT + "feed " + std::to_string(P + 1) + ": expected \"z\", [R, X] in ohm, finite";
        return false;
      }
      // The label is both the feed's name and its identity across records. Wire 2, tag 5, segment
      // 11 gives "wire 2 (tag 5), segment 11"; a tag without a wire gives "tag 5"; a feed with
      // none of the three is named by its position. A member that is not a number is passed over
      // like a missing one.
      std::string LABEL;
      double W = 0, T = 0, SEG = 0;
      if (S.contains("wire") && Finite(S["wire"], W)) LABEL = "wire " + Fmt("%.0f", W);
      // Both tests of LABEL.empty() see the label as it was before the append, so the opening and
      // closing brackets come in pairs.
      if (S.contains("tag") && Finite(S["tag"], T)) LABEL += (LABEL.empty() ? "tag " : " (tag ") + Fmt("%.0f", T) + (LABEL.empty() ? "" : ")");
      if (S.contains("segment") && Finite(S["segment"], SEG)) LABEL += ", segment " + Fmt("%.0f", SEG);
      if (LABEL.empty()) LABEL = "feed " + std::to_string(P + 1);
      SWEEPFEED& OUT = RUN.FEEDS[P];
      // Feeds are matched by position, so the same sources in another order are refused too;
      // otherwise one curve would mix the impedances of two sources.
      if (K == 0) {
        OUT.NAME = LABEL;
      } else if (OUT.NAME != LABEL) {
        ERROR = AT + "feed " + std::to_string(P + 1) + " is " + LABEL + ", in the first record " +
                OUT.NAME + ": expected the same sources at every frequency";
        return false;
      }
      OUT.ZRE.push_back(ZR);
      OUT.ZIM.push_back(ZI);
    }
    // Appended only after all feeds of the record passed, so on success FMHZ and every ZRE and ZIM
    // have equal length.
    RUN.FMHZ.push_back(F);
  }
  return true;
}

// The view refers to a constant with static storage and stays valid for the whole run of the
// program.
std::string_view SmithScript() { return SCRIPT; }

std::string SmithPage(const SWEEPRUN& RUN, double SWR) {
  json D;
  D["model"] = RUN.MODEL;
  D["frequencies_mhz"] = RUN.FMHZ;
  json FEEDS = json::array();
  for (const SWEEPFEED& P : RUN.FEEDS) {
    json F;
    F["name"] = P.NAME;
    // Repeated in each feed because the script gathers the references for its axis title from the
    // feeds and drops duplicates.
    F["z0"] = RUN.Z0;
    F["re"] = P.ZRE;
    F["im"] = P.ZIM;
    json R = json::array(), X = json::array(), S = json::array();
    for (std::size_t I = 0; I < P.ZRE.size(); ++I) {
      // The script's gamma() expects impedances over the reference, while "re" and "im" stay in
      // ohm for the hover text.
      R.push_back(P.ZRE[I] / RUN.Z0);
      X.push_back(P.ZIM[I] / RUN.Z0);
      const double V = SweepSwr(P.ZRE[I], P.ZIM[I], RUN.Z0);
      if (std::isfinite(V)) {
        S.push_back(V);
      } else {
        // JSON has no infinity. The null keeps "swr" as long as the other arrays; the script shows
        // it as "inf" and leaves it out of the axis range.
        S.push_back(nullptr);
      }
    }
    F["r"] = std::move(R);
    F["x"] = std::move(X);
    F["swr"] = std::move(S);
    FEEDS.push_back(std::move(F));
  }
  D["feeds"] = std::move(FEEDS);
  // The circle as normalised impedances: Gamma = rho e^(j t), z = (1 + Gamma) / (1 - Gamma).
  const double RHO = (SWR - 1) / (SWR + 1);
  json CR = json::array(), CX = json::array();
  // 181 points in steps of 2 degrees, the last falling on the first so that the line closes. For
  // SWR 2, RHO is 1/3: K = 0 gives r = (8/9) / (4/9) = 2 and K = 90 gives r = (8/9) / (16/9) =
  // 0.5, both with x = 0 up to rounding.
  for (int K = 0; K <= 180; ++K) {
    const double T = 2 * M_PI * K / 180.0, GR = RHO * std::cos(T), GI = RHO * std::sin(T);
    // With SWR above 1, RHO stays below 1 and this is at least (1 - RHO) squared, so the divisions
    // are defined.
    const double DEN = (1 - GR) * (1 - GR) + GI * GI;
    CR.push_back((1 - GR * GR - GI * GI) / DEN);
    CX.push_back(2 * GI / DEN);
  }
  // The library reads a list of pairs that each start with a string as an object, not as an array.
  D["circle"] = {{"swr", SWR}, {"r", std::move(CR)}, {"x", std::move(CX)}};

  const std::string TITLE = HtmlText(RUN.NAME.empty() ? std::string("sweep") : RUN.NAME);
  std::string S;
  S.reserve(PlotLibrary().size() + 65536);
  S += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  // Scripts and styles are all inline, hence 'unsafe-inline' for both; without it the page would
  // draw nothing. default-src 'none' refuses the kinds of load not listed.
  S += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
       "script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
       "img-src data: blob:; worker-src blob:\">\n";
  S += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  S += "<title>" + TITLE + " \xe2\x80\x94 Smith chart</title>\n";
  S += "<style>body{font-family:system-ui,sans-serif;margin:1em 2em;color:#1f2d3d}"
       "table{border-collapse:collapse}td,th{padding:2px 8px;text-align:right;"
       "border-bottom:1px solid #ddd}.note{color:#555;font-size:0.9em}</style>\n";
  S += "</head>\n<body>\n<h1 id=\"kv-name\">" + TITLE + "</h1>\n";
  S += "<p>The feed impedance over " + std::to_string(RUN.FMHZ.size()) + " frequenc" +
       (RUN.FMHZ.size() == 1 ? "y" : "ies") + " (" +
       HtmlText(RUN.MODEL == "segments" ? std::string("segment") : RUN.MODEL) + " model) on a Smith "
       "chart normalised to " + Fmt("%g", RUN.Z0) + " ohm, with the SWR " + Fmt("%g", SWR) +
       " circle, and the SWR against frequency.</p>\n";
  S += "<noscript><p>The charts need JavaScript; the numbers are below.</p></noscript>\n";
  S += "<div id=\"kv-smith\"></div>\n<table id=\"kv-sweep\">\n<tr><th>MHz</th>";
  for (const SWEEPFEED& P : RUN.FEEDS) S += "<th>" + HtmlText(P.NAME) + ", ohm</th><th>SWR</th>";
  S += "</tr>\n";
  for (std::size_t I = 0; I < RUN.FMHZ.size(); ++I) {
    S += "<tr><td>" + Fmt("%g", RUN.FMHZ[I]) + "</td>";
    for (const SWEEPFEED& P : RUN.FEEDS) {
      const double V = SweepSwr(P.ZRE[I], P.ZIM[I], RUN.Z0);
      // The sign is printed apart from the magnitude, so 25 and -30 read "25.00 - j30.00".
      S += "<td>" + Fmt("%.2f", P.ZRE[I]) + (P.ZIM[I] < 0 ? " - j" : " + j") +
           Fmt("%.2f", std::fabs(P.ZIM[I])) + "</td><td>" +
           (std::isfinite(V) ? Fmt("%.3f", V) : std::string("inf")) + "</td>";
    }
    S += "</tr>\n";
  }
  S += "</table>\n<footer class=\"note\">Drawn by plotly.js " + HtmlText(PlotLibraryVersion()) +
       " (MIT licence), included in this page.</footer>\n";
  // Inline scripts run in document order. The drawing script needs the kv-smith element, this
  // block and the library, so it has to come after all three.
  S += "<script type=\"application/json\" id=\"kv-smith-data\">" + ScriptJson(D) + "</script>\n";
  S += "<script>";
  // Script content is not entity-decoded, so the library and SCRIPT go in as they are, and neither
  // may contain a closing script tag.
  S += PlotLibrary();
  S += "</script>\n<script>" + std::string(SCRIPT) + "</script>\n</body>\n</html>\n";
  return S;
}

std::string SweepText(const SWEEPRUN& RUN) {
  std::string S = "Feed impedance of the sweep" + (RUN.NAME.empty() ? "" : " of " + SafeText(RUN.NAME)) +
                  ", SWR against " + Fmt("%g", RUN.Z0) + " ohm\n";
  S += "      MHz";
  for (const SWEEPFEED& P : RUN.FEEDS) S += "  |  " + P.NAME + ": R, X ohm, SWR";
  S += "\n";
  for (std::size_t I = 0; I < RUN.FMHZ.size(); ++I) {
    S += Fmt("%9.4f", RUN.FMHZ[I]);
    for (const SWEEPFEED& P : RUN.FEEDS) {
      const double V = SweepSwr(P.ZRE[I], P.ZIM[I], RUN.Z0);
      // The literal is padded to nine characters, the width of "%9.3f", so that the columns of the
      // next feed stay in line.
      S += "  " + Fmt("%10.3f", P.ZRE[I]) + " " + Fmt("%10.3f", P.ZIM[I]) + " " +
           (std::isfinite(V) ? Fmt("%9.3f", V) : std::string("      inf"));
    }
    S += "\n";
  }
  return S;
}

}  // namespace kv
