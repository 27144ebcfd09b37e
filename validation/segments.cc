// korvelin-segment-validation: the segment model against the NEC-2 engine nec2c, against
// the dipole model and against published measurements; writes the comparison as a Markdown
// section to standard output. Needs nec2c on the PATH (exit status 2 without it).

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "api/korvelin.h"
#include "nec/nec2c.h"

namespace {

using complex = std::complex<double>;
using korvelin::Model;
using korvelin::Options;
using korvelin::Result;

// A wire: x1 y1 z1 x2 y2 z2 (wavelengths; a wavelength is 1 m at 299.8 MHz for nec2c) and
// radius.
using W = std::array<double, 7>;

// Lengths are in wavelengths and angles in degrees. feed counts from 0, while tags in a nec2c deck
// count from 1. Set dipoles to false for shapes whose wires join, such as a loop, so that
// convergence leaves the dipole model out.
struct Shape {
  std::vector<W> wires;
  int feed = 0;                  // wire fed at its centre
  bool dipoles = true;           // every wire a centre-fed or closed dipole (the dipole model)
  double th_f = 90, ph_f = 0;    // forward direction
  double th_b = 90, ph_b = 180;  // backward direction
};

// The common result of the three engines, so that their rows can be subtracted from each other.
// When ok is false, why holds the reason and the numbers keep their zeros.
struct Out {
  bool ok = false;
  std::string why;
  complex z;
  double gf = 0, gb = 0;        // dBi forward and backward
  int unknowns = 0;
};

// For power ratios: a gain of 1.64, that of a half-wave dipole, gives 2.15 dB.
double db(double g) { return 10.0 * std::log10(g); }

// The segment model with N segments per wire (0: the default segmentation), or with
// per-wire counts from SEGLEN (segments of about that length).
Out segments(const Shape& s, int n, double seglen = 0.0) {
  korvelin::WireStructure S;
  for (const W& w : s.wires) {
    korvelin::Wire x;
    x.a = {w[0], w[1], w[2]};
    x.b = {w[3], w[4], w[5]};
    x.radius = w[6];
    x.segments = n;
    S.wires.push_back(x);
  }
  S.feeds = {korvelin::WireFeed{s.feed, 0.5, complex(1.0, 0.0)}};
  Options O;
  O.sphere = false;
  O.keep_matrix = false;
  if (seglen > 0.0) O.segment_length = seglen;
  // The order matters: the gains are read back by position, forward first and backward second.
  O.directions = {{s.th_f, s.ph_f}, {s.th_b, s.ph_b}};
  const Result r = korvelin::analyse(S, O);
  Out o;
  o.ok = r.ok();
  o.why = r.message;
  // The feeds and directions of a refused result must not be indexed, so the reason goes back
  // before they are touched.
  if (!o.ok) return o;
  o.z = r.feeds[0].impedance;
  o.gf = db(r.directions[0].gain);
  o.gb = db(r.directions[1].gain);
  o.unknowns = r.n;
  return o;
}

Out dipole_model(const Shape& s) {
  korvelin::Array A;
  for (const W& w : s.wires) {
    const korvelin::Vec3 c{(w[0] + w[3]) / 2, (w[1] + w[4]) / 2, (w[2] + w[5]) / 2};
    // A dipole is given by its centre and a vector of twice the difference between the wire's
    // ends, so a half-wave wire gets a vector of length 1. The segment model takes the two end
    // points instead.
    A.dipoles.push_back({c, {2 * (w[3] - w[0]), 2 * (w[4] - w[1]), 2 * (w[5] - w[2])}});
    // The array has one radius for all its elements, and the last wire sets it. Shapes passed here
    // must therefore have wires of equal radius, as those from dipole and yagi do.
    A.radius = w[6];
  }
  A.feeds = {korvelin::Feed{s.feed, complex(1.0, 0.0)}};
  Options O;
  O.sphere = false;
  O.directions = {{s.th_f, s.ph_f}, {s.th_b, s.ph_b}};
  const Result r = korvelin::analyse(A, O);
  Out o;
  o.ok = r.ok();
  o.why = r.message;
  if (!o.ok) return o;
  o.z = r.feeds[0].impedance;
  o.gf = db(r.directions[0].gain);
  o.gb = db(r.directions[1].gain);
  o.unknowns = r.n;
  return o;
}

// Writes the shape as a NEC-2 deck, runs it and returns the same kind of result as the other two
// models. n must be odd for the source to sit at the middle of the fed wire; every count used in
// main is.
Out nec(const Shape& s, int n) {
  std::string d = "CM korvelin segment-model validation\nCE\n";
  char buf[300];
  int tag = 0;
  for (const W& w : s.wires) {
    // An odd count puts a segment centre at the wire's centre, where the feed is.
    std::snprintf(buf, sizeof buf, "GW %d %d %.7f %.7f %.7f %.7f %.7f %.7f %.7g\n", ++tag, n,
                  w[0], w[1], w[2], w[3], w[4], w[5], w[6]);
    d += buf;
  }
  // At 299.8 MHz a wavelength is 1 m, so lengths in wavelengths go in as metres. Wire k has tag k
  // + 1, hence feed + 1, and the middle one of n segments is (n + 1) / 2: 11 of 21. Each RP card
  // asks for a single direction, forward and then backward.
  std::snprintf(buf, sizeof buf,
                "GE 0\nEX 0 %d %d 0 1 0\nFR 0 1 0 0 299.8 0\nRP 0 1 1 1000 %g %g 0 0\n"
                "RP 0 1 1 1000 %g %g 0 0\nEN\n",
                s.feed + 1, (n + 1) / 2, s.th_f, s.ph_f, s.th_b, s.ph_b);
  d += buf;
  std::string why;
  const std::vector<kvnec::NecRun> r = kvnec::run_nec2c(d, why);
  Out o;
  // Two gains are needed, one from each RP card; with fewer, the second lookup below would run
  // past the end. They are in dB already and do not go through db.
  if (r.empty() || r[0].feeds.empty() || r[0].gains.size() < 2) {
    o.why = why.empty() ? "no result" : why;
    return o;
  }
  o.ok = true;
  o.z = r[0].feeds[0].z;
  o.gf = r[0].gains[0].total_db;
  o.gb = r[0].gains[1].total_db;
  o.unknowns = n * static_cast<int>(s.wires.size());
  return o;
}

// The sign is printed apart from the magnitude, so 73.1 - 42.5i reads "73.10 − j42.50", with a
// typographic minus before the j.
std::string zs(const complex& z) {
  char b[64];
  std::snprintf(b, sizeof b, "%.2f %s j%.2f", z.real(), z.imag() < 0 ? "−" : "+", std::fabs(z.imag()));
  return b;
}

// Signed difference of the magnitudes: 77 ohm against 70 ohm gives +0.10. The phase plays no part,
// so impedances of equal size but different angle give 0. This is not the |Z - Znec| / |Znec| used
// for the published decks.
double rel(const complex& a, const complex& b) { return std::abs(a) / std::abs(b) - 1.0; }

// Centred on the origin along z, which makes the default directions of Shape, both at theta 90,
// broadside.
Shape dipole(double len, double a) {
  Shape s;
  s.wires = {{0, 0, -len / 2, 0, 0, len / 2, a}};
  return s;
}

// Elements along z, the boom along +y: forward is theta 90, phi 90.
Shape yagi(const std::vector<double>& len, const std::vector<double>& y, double a, int fed) {
  Shape s;
  // len and y run in parallel: y needs an entry for each length. fed is an index into the same
  // order.
  for (std::size_t k = 0; k < len.size(); ++k) s.wires.push_back({0, y[k], -len[k] / 2, 0, y[k], len[k] / 2, a});
  s.feed = fed;
  s.ph_f = 90;
  s.ph_b = 270;
  return s;
}

// Prints in the column layout of convergence and leaves the |Z| change empty, because successive
// nec2c runs are not compared with each other.
void row_nec(const char* label, const Out& o) {
  if (!o.ok) {
    std::printf("| %s | | %s | | |\n", label, o.why.c_str());
    return;
  }
  std::printf("| %s | %d | %s | | %.2f |\n", label, o.unknowns, zs(o.z).c_str(), o.gf);
}

// The convergence of one shape: the segment model at several segment counts per wire, the
// dipole model where it applies, nec2c at high counts.
struct Conv {
  // Stays 0 unless at least two segment runs succeed. fine keeps the last segment run that
  // succeeded, nec_hi the last nec2c run whether it succeeded or not.
  double last_step = 0;   // |Z| change of the last doubling
  Out fine, def, nec_hi, dip;
};

Conv convergence(const char* title, const Shape& s, const std::vector<int>& counts, const std::vector<int>& nec_counts,
                 double wl_of_wire) {
  std::printf("\n#### %s\n\n", title);
  std::printf("| model | unknowns | Z (ohm) | |Z| change | gain (dBi) |\n|---|---|---|---|---|\n");
  Conv c;
  Out prev;
  // counts and nec_counts must rise, since the last entry is taken as the finest. wl_of_wire, the
  // length of one wire in wavelengths, serves the label alone: 40 segments on 0.5 λ read as 80 per
  // λ.
  for (int n : counts) {
    const Out o = segments(s, n);
    char label[80];
    std::snprintf(label, sizeof label, "segments, %d per wire (%.0f per λ)", n, n / wl_of_wire);
    if (!o.ok) {
      std::printf("| %s | | %s | | |\n", label, o.why.c_str());
      continue;
    }
    std::string step;
    // The change is taken from the last run that succeeded; a refused count prints its reason and
    // leaves prev as it was.
    if (prev.ok) {
      char b[32];
      c.last_step = std::fabs(rel(o.z, prev.z));
      std::snprintf(b, sizeof b, "%.2f %%", 100 * c.last_step);
      step = b;
    }
    std::printf("| %s | %d | %s | %s | %.2f |\n", label, o.unknowns, zs(o.z).c_str(), step.c_str(), o.gf);
    prev = o;
    c.fine = o;
  }
  c.def = segments(s, 0);
  if (c.def.ok)
    std::printf("| segments, default (about λ/20) | %d | %s | | %.2f |\n", c.def.unknowns, zs(c.def.z).c_str(), c.def.gf);
  if (s.dipoles) {
    c.dip = dipole_model(s);
    if (c.dip.ok)
      std::printf("| dipole model | %d | %s | | %.2f |\n", c.dip.unknowns, zs(c.dip.z).c_str(), c.dip.gf);
    else
      std::printf("| dipole model | | refused: %s | | |\n", c.dip.why.c_str());
  }
  for (int n : nec_counts) {
    char label[40];
    std::snprintf(label, sizeof label, "nec2c, %d segments per wire", n);
    c.nec_hi = nec(s, n);
    row_nec(label, c.nec_hi);
  }
  // The summary divides by the nec2c impedance and subtracts its gain, so it is printed only if
  // the default, the finest and the last nec2c run all have numbers.
  if (c.def.ok && c.nec_hi.ok && c.fine.ok) {
    std::printf("\nDefault segmentation against the finest nec2c run: |Z| %+.1f %%, gain %+.2f dB; "
                "the finest segment run against it: |Z| %+.1f %%, gain %+.2f dB; the last doubling "
                "moved |Z| by %.2f %%.",
                100 * rel(c.def.z, c.nec_hi.z), c.def.gf - c.nec_hi.gf, 100 * rel(c.fine.z, c.nec_hi.z),
                c.fine.gf - c.nec_hi.gf, 100 * c.last_step);
    if (c.dip.ok)
      std::printf(" The dipole model against it: |Z| %+.1f %%, gain %+.2f dB.", 100 * rel(c.dip.z, c.nec_hi.z),
                  c.dip.gf - c.nec_hi.gf);
    std::printf("\n");
  }
  return c;
}

// The six Yagis of the US National Bureau of Standards' measurements (P. P. Viezbicke,
// "Yagi antenna design", NBS Technical Note 688, 1976, table 1, reproduced in C. A. Balanis,
// Antenna Theory, Wiley, table 10.6): element diameter 0.0085 wavelength, reflector 0.2
// wavelength behind the driven element; boom length, reflector, directors, their spacing,
// and the measured gain over a half-wave dipole. The driven element's length is not in the
// table (it was adjusted for resonance); 0.47 wavelength is taken here.
struct Nbs {
  // dbd is the gain over a half-wave dipole in dB. boom appears in the printed text only; the
  // geometry follows from spacing and the number of directors.
  double boom, reflector, spacing, dbd;
  std::vector<double> directors;
};

const std::vector<Nbs>& nbs() {
  // Built on the first call and kept until the program ends, so references to its entries stay
  // valid.
  static const std::vector<Nbs> N = {
      {0.4, 0.482, 0.20, 7.1, {0.442}},
      {0.8, 0.482, 0.20, 9.2, {0.428, 0.424, 0.428}},
      {1.2, 0.482, 0.25, 10.2, {0.428, 0.420, 0.420, 0.428}},
      {2.2, 0.482, 0.20, 12.25, {0.432, 0.415, 0.407, 0.398, 0.390, 0.390, 0.390, 0.390, 0.398, 0.407}},
      {3.2, 0.482, 0.20, 13.4,
       {0.428, 0.420, 0.407, 0.398, 0.394, 0.390, 0.390, 0.390, 0.390, 0.390, 0.390, 0.390, 0.390, 0.390, 0.390}},
      {4.2, 0.475, 0.308, 14.2,
       {0.424, 0.424, 0.420, 0.407, 0.403, 0.398, 0.394, 0.390, 0.390, 0.390, 0.390, 0.390, 0.390}},
  };
  return N;
}

Shape nbs_shape(const Nbs& n, double radius = 0.0085 / 2) {
  std::vector<double> len{n.reflector, 0.47}, y{-0.2, 0.0};
  for (std::size_t k = 0; k < n.directors.size(); ++k) {
    len.push_back(n.directors[k]);
    // Directors start one spacing in front of the driven element at 0. For the 1.2 λ boom the
    // fourth stands at 4 * 0.25 = 1.0, which with the reflector at -0.2 makes up the boom length.
    y.push_back(n.spacing * (k + 1));
  }
  return yagi(len, y, radius, 1);
}

}  // namespace

int main() {
  // Tested before anything is printed, so that a missing nec2c leaves standard output empty rather
  // than half a report.
  if (!kvnec::nec2c_available()) {
    std::fprintf(stderr, "korvelin-segment-validation: nec2c is not installed\n");
    return 2;
  }
  std::printf("## (e) The segment model\n\n");
  std::printf(
      "The segment model (docs/segment-model.md) cuts every wire into segments carrying "
      "piecewise-sinusoidal basis currents. Below, its results as the segments get shorter, "
      "against `nec2c` at high segment counts and, where it applies, against the dipole "
      "model. Z is the driving-point impedance; the gain is in the forward direction (a "
      "dipole's broadside); differences are relative in |Z|. Lengths in wavelengths.\n");

  std::printf("\n### Convergence\n");
  std::vector<double> steps;
  for (double a : {1e-5, 1e-4, 1e-3, 4.25e-3}) {
    char t[80];
    std::snprintf(t, sizeof t, "Half-wave dipole, radius %g λ", a);
    // The segment model is run at even counts here, while nec2c gets odd ones to have a segment at
    // the feed.
    const Conv c = convergence(t, dipole(0.5, a), {6, 10, 20, 40, 80}, {101, 201}, 0.5);
    steps.push_back(c.last_step);
  }
  convergence("1.25-wavelength dipole, radius 1E-3 λ", dipole(1.25, 1e-3), {12, 24, 48, 96}, {61, 121}, 1.25);
  {
    Shape f;
    // Two long wires in the xz plane, 0.02 λ apart, joined by a short wire at each end. The
    // forward direction, phi 90, is at right angles to that plane.
    f.wires = {{-0.24, 0, 0, 0.24, 0, 0, 1e-3}, {-0.24, 0, 0.02, 0.24, 0, 0.02, 1e-3},
               {-0.24, 0, 0, -0.24, 0, 0.02, 1e-3}, {0.24, 0, 0, 0.24, 0, 0.02, 1e-3}};
    f.dipoles = false;
    f.ph_f = 90;
    f.ph_b = 270;
    // nec2c needs odd counts on the short end wires too: they are one segment there.
    std::printf("\n#### Folded dipole, 0.48 λ, 0.02 λ between the wires, radius 1E-3 λ\n\n");
    std::printf("| model | unknowns | Z (ohm) | |Z| change | gain (dBi) |\n|---|---|---|---|---|\n");
    Out prev;
    for (int n : {5, 11, 21, 41}) {
      korvelin::WireStructure S;
      for (std::size_t k = 0; k < f.wires.size(); ++k) {
        const W& w = f.wires[k];
        // Wires 0 and 1 are the long ones and get n segments; the short ends get one each.
        // segments() gives every wire the same count, so the structure is built here.
        S.wires.push_back(korvelin::Wire{{w[0], w[1], w[2]}, {w[3], w[4], w[5]}, w[6], k < 2 ? n : 1});
      }
      Options O;
      O.sphere = false;
      O.directions = {{90, 90}};
      const Result r = korvelin::analyse(S, O);
      if (!r.ok()) continue;
      std::string step;
      if (prev.ok) {
        char b[32];
        std::snprintf(b, sizeof b, "%.2f %%", 100 * std::fabs(rel(r.feeds[0].impedance, prev.z)));
        step = b;
      }
      std::printf("| segments, %d per long wire | %d | %s | %s | %.2f |\n", n, r.n, zs(r.feeds[0].impedance).c_str(),
                  step.c_str(), db(r.directions[0].gain));
      prev.ok = true;
      prev.z = r.feeds[0].impedance;
    }
    for (int n : {21, 41}) {
      std::string d = "CM folded\nCE\n";
      char buf[600];
      // One RP card is enough, since this table has no front-to-back column. The source sits on
      // the middle segment of wire 1, such as segment 11 of 21.
      std::snprintf(buf, sizeof buf,
                    "GW 1 %d -0.24 0 0 0.24 0 0 0.001\nGW 2 %d -0.24 0 0.02 0.24 0 0.02 0.001\n"
                    "GW 3 1 -0.24 0 0 -0.24 0 0.02 0.001\nGW 4 1 0.24 0 0 0.24 0 0.02 0.001\nGE 0\n"
                    "EX 0 1 %d 0 1 0\nFR 0 1 0 0 299.8 0\nRP 0 1 1 1000 90 90 0 0\nEN\n",
                    n, n, (n + 1) / 2);
      d += buf;
      std::string why;
      const auto r = kvnec::run_nec2c(d, why);
      // Two long wires of n segments and two ends of one make 2n + 2: 44 for n = 21.
      if (!r.empty() && !r[0].feeds.empty())
        std::printf("| nec2c, %d segments per long wire | %d | %s | | %.2f |\n", n, 2 * n + 2,
                    zs(r[0].feeds[0].z).c_str(), r[0].gains.empty() ? 0.0 : r[0].gains[0].total_db);
    }
  }
  {
    Shape l;
    const double h = 0.125;
    // Four sides of 2h = 0.25 λ, each starting where the one before ends and the last closing at
    // the first corner. Wire 0, the lower side, is fed, and forward is along y, square to the
    // loop.
    l.wires = {{-h, 0, -h, h, 0, -h, 1e-3}, {h, 0, -h, h, 0, h, 1e-3}, {h, 0, h, -h, 0, h, 1e-3}, {-h, 0, h, -h, 0, -h, 1e-3}};
    l.dipoles = false;
    l.ph_f = 90;
    l.ph_b = 270;
    convergence("Square loop, one wavelength round, fed at the middle of a side, radius 1E-3 λ", l, {3, 5, 11, 21, 41},
                {21, 41}, 0.25);
  }
  convergence("3-element Yagi: reflector 0.51 λ at −0.2 λ, driven 0.47 λ, director 0.45 λ at 0.2 λ, radius 1E-3 λ",
              yagi({0.51, 0.47, 0.45}, {-0.2, 0.0, 0.2}, 1e-3, 1), {6, 10, 20, 40}, {21, 41}, 0.47);

  std::printf("\n### The Bureau of Standards Yagis against their measured gains\n\n");
  std::printf(
      "The six Yagis measured by the US National Bureau of Standards (P. P. Viezbicke, \"Yagi "
      "antenna design\", NBS Technical Note 688, 1976, table 1; the dimensions as reproduced in C. A. "
      "Balanis, *Antenna Theory*, Wiley, table 10.6): elements 0.0085 λ thick, the reflector 0.2 λ "
      "behind the driven element (0.47 λ here: the table leaves it to be adjusted for resonance). "
      "Measured gains are given over a half-wave dipole; 2.15 dB is added. `nec2c` and the segment "
      "model at 21 segments per element, the segment model also at its default; F/B is the forward "
      "gain over the gain straight back.\n\n");
  std::printf("| boom (λ) | elements | measured (dBi) | dipole model | segments, default | segments, 21 | nec2c 21 | "
              "F/B dipole / segments / nec2c (dB) |\n|---|---|---|---|---|---|---|---|\n");
  // The limits start far outside any real difference, the low ones high and the high ones low, so
  // that the first Yagi with a result replaces both.
  double worst_seg_nec = 0, worst_fb = 0, dip_lo = 1e9, dip_hi = -1e9, seg_meas_lo = 1e9, seg_meas_hi = -1e9;
  double nec_meas_lo = 1e9, nec_meas_hi = -1e9;
  for (const Nbs& n : nbs()) {
    const Shape s = nbs_shape(n);
    const Out d = dipole_model(s), g0 = segments(s, 0), g = segments(s, 21), c = nec(s, 21);
    // From gain over a half-wave dipole to dBi: 7.1 becomes 9.25, which can be set against the
    // computed gains.
    const double meas = n.dbd + 2.15;
    // to_string gives six decimals and substr cuts without rounding: 12.345678 is shown as 12.34.
    // The temporary strings live until printf returns, so their c_str pointers hold.
    std::printf("| %.1f | %zu | %.2f | %s | %s | %s | %s | ", n.boom, s.wires.size(), meas,
                d.ok ? (std::to_string(d.gf).substr(0, 5)).c_str() : "refused", g0.ok ? std::to_string(g0.gf).substr(0, 5).c_str() : g0.why.c_str(),
                g.ok ? std::to_string(g.gf).substr(0, 5).c_str() : g.why.c_str(), c.ok ? std::to_string(c.gf).substr(0, 5).c_str() : c.why.c_str());
    // In dB the ratio is a plain difference. A model without a result has both gains at 0 and
    // prints 0.0.
    std::printf("%.1f / %.1f / %.1f |\n", d.gf - d.gb, g.gf - g.gb, c.gf - c.gb);
    // The segment model and nec2c are judged on the same set of Yagis, those where both gave a
    // result. The dipole model has its own test below, so a refusal there costs the others
    // nothing.
    if (g.ok && c.ok) {
      worst_seg_nec = std::max(worst_seg_nec, std::fabs(g.gf - c.gf));
      worst_fb = std::max(worst_fb, std::fabs((g.gf - g.gb) - (c.gf - c.gb)));
      seg_meas_lo = std::min(seg_meas_lo, g.gf - meas);
      seg_meas_hi = std::max(seg_meas_hi, g.gf - meas);
      nec_meas_lo = std::min(nec_meas_lo, c.gf - meas);
      nec_meas_hi = std::max(nec_meas_hi, c.gf - meas);
    }
    if (d.ok) {
      dip_lo = std::min(dip_lo, d.gf - meas);
      dip_hi = std::max(dip_hi, d.gf - meas);
    }
  }
  std::printf(
      "\nThe segment model's forward gain is within %.2f dB of `nec2c`'s and its front-to-back ratio "
      "within %.1f dB. Against the measurements: the segment model %+.2f to %+.2f dB, `nec2c` %+.2f to "
      "%+.2f dB, the dipole model %+.2f to %+.2f dB.\n",
      worst_seg_nec, worst_fb, seg_meas_lo, seg_meas_hi, nec_meas_lo, nec_meas_hi, dip_lo, dip_hi);

  {
    // Entry 2 of the table is the one with the 1.2 λ boom; reordering the table would put another
    // Yagi under this heading.
    const Shape s = nbs_shape(nbs()[2]);
    std::printf("\nThe 1.2 λ Yagi as the segments get shorter (front-to-back ratio in dB):\n\n| segments per "
                "element | segments: gain (dBi) | F/B | nec2c: gain (dBi) | F/B |\n|---|---|---|---|---|\n");
    for (int n : {11, 21, 41, 81}) {
      const Out g = segments(s, n), c = nec(s, n);
      std::printf("| %d | %.2f | %.1f | %.2f | %.1f |\n", n, g.gf, g.gf - g.gb, c.gf, c.gf - c.gb);
    }
  }

  // Steps of radius: a half-wave dipole of three wires, the last one thicker, cut as a deck
  // cuts them (bases at the segment centres), against nec2c with the same segments.
  std::printf("\n### Steps of radius\n\n");
  std::printf(
      "A half-wave dipole of three collinear wires of a sixth of a wavelength each, fed at the "
      "centre of the middle one, radius 1E-3 λ but the last wire thicker by the ratio given, "
      "each wire cut into N segments as a NEC-2 deck cuts it. Across a step of radius the "
      "reduced kernel is approximate: the table shows how far, against `nec2c` (whose own "
      "step treatment differs), as the segments get shorter against the larger radius.\n\n");
  std::printf("| ratio | N | segment / larger radius | segment model Z (ohm) | nec2c Z (ohm) | |Z| difference |\n"
              "|---|---|---|---|---|---|\n");
  // Ratio 1.0 has no step at all and shows how far the two engines differ anyway; the rows with
  // 1.3 and 2.0 are to be read against it.
  for (const double ratio : {1.0, 1.3, 2.0})
    for (const int n : {7, 21}) {
      Shape st;
      const double t = 1.0 / 6.0;
      // Each wire is 1/6 λ long, with joints at -0.0833 and 0.0833, so the middle of wire 1 is the
      // middle of the dipole. The last wire alone takes the ratio.
      st.wires = {{0, 0, -0.25, 0, 0, -0.25 + t, 1e-3}, {0, 0, -0.25 + t, 0, 0, 0.25 - t, 1e-3},
                  {0, 0, 0.25 - t, 0, 0, 0.25, ratio * 1e-3}};
      st.feed = 1;
      korvelin::WireStructure S;
      // Built here because segments() leaves the last two fields of Wire at their defaults, and
      // this table needs them set for the cut described above.
      for (const W& w : st.wires)
        S.wires.push_back(korvelin::Wire{{w[0], w[1], w[2]}, {w[3], w[4], w[5]}, w[6], n, 0.0, true});
      S.feeds = {korvelin::WireFeed{1, 0.5, complex(1.0, 0.0)}};
      Options O;
      O.sphere = false;
      const Result r = korvelin::analyse(S, O);
      const Out c = nec(st, n);
      if (!r.ok() || !c.ok) {
        std::printf("| %.1f | %d | | %s | %s | |\n", ratio, n, r.ok() ? "" : r.message.c_str(),
                    c.ok ? "" : c.why.c_str());
        continue;
      }
      // Segment length over the larger radius: 1/6 λ in 7 parts at ratio 1.0 gives 23.8, in 21
      // parts at ratio 2.0 only 4.0.
      std::printf("| %.1f | %d | %.1f | %s | %s | %+.1f %% |\n", ratio, n, t / n / (ratio * 1e-3),
                  zs(r.feeds[0].impedance).c_str(), zs(c.z).c_str(), 100 * rel(r.feeds[0].impedance, c.z));
    }

  // Where the dipole model is enough: its departures from the segment model (40 segments per
  // element) by radius, length and spacing.
  std::printf("\n### Where the dipole model is enough\n\n");
  std::printf(
      "The dipole model against the segment model at 40 segments per element (converged within the "
      "figures above). Each row varies one thing.\n\n| case | value | |Z| dipole − segments | gain (dB) | "
      "F/B (dB) |\n|---|---|---|---|---|\n");
  // Prints one row of dipole model minus segment model: |Z| relative, gain and front-to-back ratio
  // as differences in dB. A positive front-to-back entry means that the dipole model shows the
  // larger ratio.
  auto cmp = [&](const char* what, const char* val, const Shape& s) {
    const Out d = dipole_model(s), g = segments(s, 40);
    if (!d.ok || !g.ok) {
      // If both models refuse, the reason of the dipole model is the one shown, marked as such.
      std::printf("| %s | %s | %s | | |\n", what, val, d.ok ? g.why.c_str() : ("dipole model: " + d.why).c_str());
      return;
    }
    std::printf("| %s | %s | %+.1f %% | %+.2f | %+.1f |\n", what, val, 100 * rel(d.z, g.z), d.gf - g.gf,
                (d.gf - d.gb) - (g.gf - g.gb));
  };
  // Radius alone changes in this loop. The last value, 4.25e-3, is half the 0.0085 λ element
  // diameter of the measured Yagis; nbs_shape gets the radius explicitly in place of that default.
  for (double a : {1e-5, 1e-4, 1e-3, 2.4e-3, 4.25e-3}) {
    char v[32];
    std::snprintf(v, sizeof v, "radius %g λ", a);
    cmp("half-wave dipole", v, dipole(0.5, a));
    cmp("3-element Yagi", v, yagi({0.51, 0.47, 0.45}, {-0.2, 0.0, 0.2}, a, 1));
    cmp("Bureau of Standards 2.2 λ Yagi", v, nbs_shape(nbs()[3], a));
  }
  // All six at one thin radius, so that the rows differ by the arrangement of the elements and not
  // by their thickness. The 2 added to the directors stands for reflector and driven element.
  for (const Nbs& n : nbs()) {
    char v[48];
    std::snprintf(v, sizeof v, "%zu elements (%.1f λ boom)", n.directors.size() + 2, n.boom);
    cmp("Bureau of Standards Yagi, radius 1E-4 λ", v, nbs_shape(n, 1e-4));
  }
  // Length 0.5 is left out because the radius loop has a half-wave dipole of radius 1e-4 already.
  for (double len : {0.1, 0.2, 0.3, 0.4, 0.6, 0.7, 0.8, 0.9}) {
    char v[32];
    std::snprintf(v, sizeof v, "length %.1f λ", len);
    cmp("dipole, radius 1E-4 λ", v, dipole(len, 1e-4));
  }
  for (double sp : {0.05, 0.1, 0.15, 0.2, 0.3}) {
    // The reflector moves back to -sp while the driven element, index 1, stays at the origin.
    char v[40];
    std::snprintf(v, sizeof v, "spacing %.2f λ", sp);
    cmp("driven 0.47 λ and reflector 0.51 λ, radius 1E-4 λ", v, yagi({0.51, 0.47}, {-sp, 0.0}, 1e-4, 1));
  }
  // Refused runs show in their rows and do not change the exit status: 0 says that the report was
  // written to its end, not that the models agree.
  return 0;
}
