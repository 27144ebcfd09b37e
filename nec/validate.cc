// korvelin-validate: writes the validation report (docs/validation.md) to standard output.
//
// (a) Mutual impedances of pairs of half-wave dipoles from the library against Carter's
//     closed-form formula and against the induced-EMF integral evaluated independently
//     (the exact near field of a sinusoidal current, integrated numerically in double).
// (b) Arrays against the NEC-2 engine nec2c at several segment counts and two radii.
// (c) A summary of the gaps, formed from the figures of (b).
//
// Run by tools/validate.sh; every figure is computed on each run.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "api/korvelin.h"
#include "nec/analysis.h"
#include "nec/deck.h"
#include "nec/nec2c.h"

namespace {

using cd = std::complex<double>;
constexpr double PI = 3.14159265358979323846;
constexpr double K = 2.0 * PI;       // wavenumber, per wavelength
constexpr double ETA = 120.0 * PI;   // as the library takes it (376.99112 ohm)

std::string f(const char* fm, double v) {
  char b[64];
  std::snprintf(b, sizeof b, fm, v);
  return b;
}

std::string z(cd v, const char* fm = "%.4f") {
  return f(fm, v.real()) + (v.imag() < 0 ? " − j" : " + j") + f(fm, std::fabs(v.imag()));
}

// ---------------------------------------------------------------------------------------
// Sine and cosine integrals Si, Ci (x > 0): power series below 2, else the continued
// fraction of E1(jx) (modified Lentz), to double precision.
void cisi(double x, double& ci, double& si) {
  constexpr double EULER = 0.57721566490153286061, EPS = 1.0E-16;
  if (x > 2.0) {
    cd b(1.0, x), c(1.0E300, 0.0), d = 1.0 / b, h = d;
    for (int i = 2; i < 1000; ++i) {
      const double a = -static_cast<double>((i - 1) * (i - 1));
      b += 2.0;
      d = 1.0 / (a * d + b);
      c = b + a / c;
      const cd del = c * d;
      h *= del;
      if (std::abs(del - 1.0) < EPS) break;
    }
    h *= cd(std::cos(x), -std::sin(x));
    ci = -h.real();
    si = PI / 2.0 + h.imag();
    return;
  }
  double sum = 0, sums = 0, sumc = 0, sign = 1, fact = 1;
  bool odd = true;
  for (int k = 1; k < 100; ++k) {
    fact *= x / k;
    const double term = fact / k;
    sum += sign * term;
    const double err = term / std::fabs(sum);
    if (odd) {
      sign = -sign;
      sums = sum;
      sum = sumc;
    } else {
      sumc = sum;
      sum = sums;
    }
    if (err < EPS) break;
    odd = !odd;
  }
  si = sums;
  ci = sumc + std::log(x) + EULER;
}

// Carter's mutual impedance of two parallel side-by-side half-wave dipoles D apart
// (wavelengths); D = the radius gives the self impedance.
cd carter_side(double d) {
  const double l = 0.5, r = std::sqrt(d * d + l * l);
  double c0, s0, c1, s1, c2, s2;
  cisi(K * d, c0, s0);
  cisi(K * (r + l), c1, s1);
  cisi(K * (r - l), c2, s2);
  const double q = ETA / (4.0 * PI);
  return {q * (2.0 * c0 - c1 - c2), -q * (2.0 * s0 - s1 - s2)};
}

// ---------------------------------------------------------------------------------------
// The induced-EMF integral evaluated directly: Z21 = -(1/I1 I2) integral of E1 . s2 I2(s)
// along dipole 2, with the exact near field of dipole 1's sinusoidal current (ends at
// +-H on its axis, H a quarter wavelength, base current 1).
struct V3 {
  double x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(double s, V3 a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double norm(V3 a) { return std::sqrt(dot(a, a)); }

struct Dip {
  V3 c, t;   // centre and unit axis, wavelengths
};

constexpr double H = 0.25;

// E of dipole A at point P, projected on the unit vector S.
cd field(const Dip& a, V3 p, V3 s) {
  const V3 r = p - a.c;
  const double zz = dot(r, a.t);
  const V3 rho_v = r - zz * a.t;
  const double rho = norm(rho_v);
  const double r1 = std::sqrt(rho * rho + (zz - H) * (zz - H));
  const double r2 = std::sqrt(rho * rho + (zz + H) * (zz + H));
  const cd j(0.0, 1.0);
  const cd g1 = std::exp(-j * (K * r1)) / r1, g2 = std::exp(-j * (K * r2)) / r2;
  const double q = ETA / (4.0 * PI);   // cos(kH) = 0 for a half-wave dipole
  const cd ez = -j * q * (g1 + g2);
  cd e = ez * dot(a.t, s);
  const double sr = rho > 0.0 ? dot(rho_v, s) / rho : 0.0;
  if (rho > 0.0 && sr != 0.0) e += j * q / rho * ((zz - H) * g1 + (zz + H) * g2) * sr;
  return e;
}

// Gauss-Legendre with 20 points on [lo, hi], adaptively halved.
cd gl20(const std::function<cd(double)>& g, double lo, double hi) {
  static const double X[10] = {0.0765265211334973, 0.2277858511416451, 0.3737060887154195,
                               0.5108670019508271, 0.6360536807265150, 0.7463319064601508,
                               0.8391169718222188, 0.9122344282513259, 0.9639719272779138,
                               0.9931285991850949};
  static const double W[10] = {0.1527533871307258, 0.1491729864726037, 0.1420961093183820,
                               0.1316886384491766, 0.1181945319615184, 0.1019301198172404,
                               0.0832767415767048, 0.0626720483341091, 0.0406014298003869,
                               0.0176140071391521};
  const double m = 0.5 * (lo + hi), h = 0.5 * (hi - lo);
  cd s = 0.0;
  for (int i = 0; i < 10; ++i) s += W[i] * (g(m - h * X[i]) + g(m + h * X[i]));
  return s * h;
}

cd adapt(const std::function<cd(double)>& g, double lo, double hi, cd whole, int depth) {
  const double m = 0.5 * (lo + hi);
  const cd a = gl20(g, lo, m), b = gl20(g, m, hi);
  if (depth > 40 || std::abs(a + b - whole) <= 1.0E-13 * (1.0 + std::abs(a + b))) return a + b;
  return adapt(g, lo, m, a, depth + 1) + adapt(g, m, hi, b, depth + 1);
}

cd emf(const Dip& a, const Dip& b) {
  const auto g = [&](double s) {
    return field(a, b.c + s * b.t, b.t) * std::cos(K * s);
  };
  cd sum = 0.0;
  // Panels split at the centre and near the ends, where a close field varies fastest.
  const double cuts[] = {-H, -0.5 * H, 0.0, 0.5 * H, H};
  for (int i = 0; i + 1 < 5; ++i)
    sum += adapt(g, cuts[i], cuts[i + 1], gl20(g, cuts[i], cuts[i + 1]), 0);
  return -sum;
}

// The library's impedance matrix of the pair (self, mutual).
void library_pair(const Dip& a, const Dip& b, double radius, cd& z11, cd& z12) {
  korvelin::Array arr;
  arr.radius = radius;
  // A half-wave dipole: its orientation vector is its unit axis.
  for (const Dip& d : {a, b})
    arr.dipoles.push_back({{d.c.x, d.c.y, d.c.z}, {d.t.x, d.t.y, d.t.z}});
  korvelin::Options o;
  o.sphere = false;
  const korvelin::Result r = korvelin::analyse(arr, o);
  if (!r.ok()) {
    std::fprintf(stderr, "korvelin-validate: %s\n", r.message.c_str());
    std::exit(1);
  }
  z11 = r.zij(0, 0);
  z12 = r.zij(0, 1);
}

double rel(cd a, cd b) { return std::abs(a - b) / std::abs(b); }

// ---------------------------------------------------------------------------------------
struct Case {
  std::string name, what;
  kvnec::KvArray a;
  std::vector<cd> volts;   // empty: 1 V on dipole 1
  std::vector<int> segments;
};

kvnec::KvArray parallel(const std::vector<V3>& c, const std::vector<double>& len) {
  kvnec::KvArray a;
  a.antenna = "VALID";
  for (std::size_t k = 0; k < c.size(); ++k)
    a.dipoles.push_back({c[k].x, c[k].y, c[k].z, 0, 0, len[k]});
  return a;
}

struct Row {
  double radius;
  int segments;          // 0: this program
  cd z;                  // feed 1
  double worst_r = 0;    // largest |R - R_nec| / R_nec over the feeds (nec rows)
  double gmax, fb;
};

double front_to_back(const kvnec::NecRun& r, double& gmax) {
  // the 5-degree sphere comes first: theta inner (37), phi outer (73)
  int best = 0;
  for (int k = 0; k < 37 * 73; ++k)
    if (r.gains[k].total_db > r.gains[best].total_db) best = k;
  gmax = r.gains[best].total_db;
  const int i = best % 37, j = best / 37;
  const int back = ((j + 36) % 72) * 37 + (36 - i);
  return gmax - r.gains[back].total_db;
}

}  // namespace

int main() {
  const auto t0 = std::chrono::steady_clock::now();
  std::ostringstream o;
  o << "# Validation\n\n"
       "Generated by `tools/validate.sh` (the programs `korvelin-validate` of `nec/validate.cc` "
       "and, for parts (d) to (f), `korvelin-ground-validation` of `validation/ground.cc`, "
       "`korvelin-segment-validation` of `validation/segments.cc` and "
       "`korvelin-deck-validation` of `validation/decks.cc`); "
       "every figure below is computed on each run, with the NEC-2 engine `nec2c` from the "
       "Debian package. Do not edit by hand.\n\n";

  // (a) -----------------------------------------------------------------------------
  o << "## (a) Mutual impedances of half-wave dipole pairs\n\n"
       "The library's impedance matrix of two half-wave dipoles (radius 1E-4 wavelength) "
       "against two references computed here in double precision:\n\n"
       "- **Carter**: the closed-form induced-EMF formula for parallel side-by-side half-wave "
       "dipoles, `R21 = 30 [2 Ci(kd) − Ci(k(√(d²+L²)+L)) − Ci(k(√(d²+L²)−L))]`, "
       "`X21 = −30 [2 Si(kd) − Si(k(√(d²+L²)+L)) − Si(k(√(d²+L²)−L))]`, L = λ/2 "
       "(P. S. Carter, \"Circuit relations in radiating systems and applications to antenna "
       "problems\", Proc. IRE 20 (1932) 1004–1041; in C. A. Balanis, *Antenna Theory*, Wiley, "
       "§8.6; with d equal to the radius it is the self impedance);\n"
       "- **EMF integral**: the induced-EMF integral `Z21 = −∫ E1·ŝ2 I2(s) ds` itself, with "
       "the exact near field of a sinusoidal current (the field from which the collinear and "
       "echelon formulas of Carter and of G. H. Brown and R. King, \"High-frequency models in "
       "antenna investigations\", Proc. IRE 22 (1934) 457–480, and H. E. King, \"Mutual "
       "impedance of unequal length antennas in echelon\", IRE Trans. AP-5 (1957) 306–313, "
       "are derived), integrated by adaptive Gauss–Legendre quadrature to 1E-13; this covers "
       "collinear, echelon and skew pairs, for which the closed forms are long.\n\n"
       "Values commonly printed from these formulas, to one decimal: self impedance "
       "73.1 + j42.5 ohm; side by side 40.8 − j28.3 ohm at 0.25 λ, −12.5 − j29.9 ohm at "
       "0.5 λ, 4.0 + j17.7 ohm at 1 λ. Positions in wavelengths; dipole 1 at the origin along z.\n\n";
  struct PairCase {
    std::string kind, where;
    Dip b;
    bool carter;
    double d;
  };
  const V3 Z{0, 0, 1};
  std::vector<PairCase> pairs;
  for (double d : {0.1, 0.25, 0.5, 0.75, 1.0, 1.5, 2.0, 4.0})
    pairs.push_back({"side by side", "d = " + f("%g", d), {{d, 0, 0}, Z}, true, d});
  for (double s : {0.55, 0.75, 1.0, 1.5, 2.0})
    pairs.push_back({"collinear", "centres " + f("%g", s) + " apart", {{0, 0, s}, Z}, false, 0});
  for (double d : {0.25, 0.5})
    for (double h : {0.25, 0.5, 1.0})
      pairs.push_back({"echelon", "d = " + f("%g", d) + ", stagger " + f("%g", h), {{d, 0, h}, Z},
                       false, 0});
  for (double deg : {30.0, 60.0, 90.0}) {
    const double a = deg * PI / 180.0;
    pairs.push_back({"skew", "d = 0.5 (along x), axis tilted " + f("%g", deg) + "° towards y",
                     {{0.5, 0, 0}, {0, std::sin(a), std::cos(a)}}, false, 0});
  }
  pairs.push_back({"skew", "centre (0.4, 0.3, 0.6), axis (1, 1, 1)/√3",
                   {{0.4, 0.3, 0.6}, {1 / std::sqrt(3.0), 1 / std::sqrt(3.0), 1 / std::sqrt(3.0)}},
                   false, 0});

  o << "| pair | position of dipole 2 | library Z21 (ohm) | Carter | EMF integral | rel. difference |\n"
       "|---|---|---|---|---|---|\n";
  const Dip a0{{0, 0, 0}, Z};
  double worst = 0, worst_cross = 0;
  cd z11;
  {
    cd z12;
    library_pair(a0, {{1.0, 0, 0}, Z}, 1.0E-4, z11, z12);
    const cd c = carter_side(1.0E-4), e = emf(a0, {{1.0E-4, 0, 0}, Z});
    const double r = rel(z11, e);
    worst = std::max(worst, r);
    worst_cross = std::max(worst_cross, rel(c, e));
    o << "| self | radius 1E-4 | " << z(z11) << " | " << z(c) << " | " << z(e) << " | "
      << f("%.1e", r) << " |\n";
  }
  for (const PairCase& p : pairs) {
    cd s, m;
    library_pair(a0, p.b, 1.0E-4, s, m);
    const cd e = emf(a0, p.b);
    const double r = rel(m, e);
    if (std::abs(e) >= 1.0E-9) worst = std::max(worst, r);
    std::string cs = "";
    if (p.carter) {
      const cd c = carter_side(p.d);
      worst_cross = std::max(worst_cross, rel(c, e));
      cs = z(c);
    }
    o << "| " << p.kind << " | " << p.where << " | " << z(m) << " | " << cs << " | "
      << (std::abs(e) < 1.0E-9 ? std::string("0 (by symmetry: ") + z(e, "%.1e") + ")" : z(e))
      << " | " << (std::abs(e) < 1.0E-9 ? "abs. " + f("%.1e", std::abs(m)) + " ohm" : f("%.1e", r))
      << " |\n";
  }
  o << "\nLargest relative difference of the library from the references: **" << f("%.1e", worst)
    << "** (single-precision arithmetic of the library); Carter's formula and the integral "
       "agree to "
    << f("%.0e", worst_cross) << ".\n\n";

  // (b) -----------------------------------------------------------------------------
  std::vector<Case> cases;
  {
    Case c{"dipole", "half-wave dipole", parallel({{0, 0, 0}}, {1.0}), {}, {11, 21, 41, 81}};
    cases.push_back(c);
    cases.push_back({"yagi2", "2 elements: equal half-wave dipoles 0.25 λ apart, one fed (examples/yagi2)",
                     parallel({{0, 0, 0}, {0, 0.25, 0}}, {1.0, 1.0}), {}, {11, 21, 41, 81}});
    cases.push_back({"yagi3", "3-element Yagi: reflector 0.52 λ at −0.2 λ, driven 0.5 λ, director 0.46 λ at 0.15 λ",
                     parallel({{0, 0, 0}, {0, -0.2, 0}, {0, 0.15, 0}}, {1.0, 1.04, 0.92}), {},
                     {11, 21, 41, 81}});
    cases.push_back({"yagi5", "5-element Yagi (examples/yagi5)",
                     parallel({{0, 0, 0}, {0, -0.2, 0}, {0, 0.15, 0}, {0, 0.4, 0}, {0, 0.65, 0}},
                              {1.0, 1.04, 0.92, 0.90, 0.88}),
                     {}, {11, 21, 41, 81}});
    std::vector<V3> c16, c60;
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < 4; ++k) c16.push_back({0.5 * i, 0, 0.6 * k});
    for (int i = 0; i < 12; ++i)
      for (int k = 0; k < 5; ++k) c60.push_back({0.5 * i, 0, 0.6 * k});
    cases.push_back({"broadside16", "4 x 4 broadside array, 0.5 λ x 0.6 λ, all 16 fed in phase",
                     parallel(c16, std::vector<double>(16, 1.0)), std::vector<cd>(16, 1.0),
                     {11, 21, 41, 81}});
    cases.push_back({"array60", "12 x 5 broadside array, 0.5 λ x 0.6 λ, all 60 fed in phase",
                     parallel(c60, std::vector<double>(60, 1.0)), std::vector<cd>(60, 1.0),
                     {11, 21, 41}});
  }
  const double radii[] = {1.0E-4, 1.0E-5};

  // Every nec2c run at once, on as many threads as there are runs.
  struct Job {
    std::size_t c;
    double radius;
    int segments;
    std::future<std::vector<kvnec::NecRun>> run;
  };
  std::vector<Job> jobs;
  for (std::size_t c = 0; c < cases.size(); ++c)
    for (double r : radii)
      for (int s : cases[c].segments) {
        const std::string deck = kvnec::write_deck(cases[c].a, s, r, cases[c].volts);
        jobs.push_back({c, r, s, std::async(std::launch::async, [deck] {
                          std::string why;
                          std::vector<kvnec::NecRun> runs = kvnec::run_nec2c(deck, why);
                          if (runs.empty()) {
                            std::fprintf(stderr, "korvelin-validate: %s\n", why.c_str());
                            std::exit(1);
                          }
                          return runs;
                        })});
      }

  // Single dipoles of other lengths, at the finest segmentation.
  const double lengths[] = {0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9};
  struct LenJob {
    double length, radius;
    std::future<std::vector<kvnec::NecRun>> run;
  };
  std::vector<LenJob> lenjobs;
  for (double r : radii)
    for (double len : lengths) {
      const std::string deck =
          kvnec::write_deck(parallel({{0, 0, 0}}, {2.0 * len}), 81, r, {});
      lenjobs.push_back({len, r, std::async(std::launch::async, [deck] {
                           std::string why;
                           std::vector<kvnec::NecRun> runs = kvnec::run_nec2c(deck, why);
                           if (runs.empty()) {
                             std::fprintf(stderr, "korvelin-validate: %s\n", why.c_str());
                             std::exit(1);
                           }
                           return runs;
                         })});
    }

  o << "## (b) Arrays against the NEC-2 engine\n\n"
       "Each array is written as a deck by `korvelin-nec`'s writer (a wavelength of 1 m at "
       "299.8 MHz, every dipole a `GW` wire of the segment count shown, sources on the centre "
       "segments) and run by `nec2c`; this program reads the same deck. Gains are on the "
       "5-degree sphere; the front-to-back ratio is the largest gain against the gain in the "
       "opposite direction. Z is the driving-point impedance of wire 1 (for the all-fed arrays a "
       "corner element); \"worst ΔR\" is the largest relative difference in resistance over all "
       "fed wires. Differences are this program minus `nec2c`.\n\n";
  struct Gap {
    std::string name;
    double radius;
    double dr_min = 1e9, dr_max = -1e9, dx_min = 1e9, dx_max = -1e9, dg = 0, dfb = 0;
  };
  std::vector<Gap> gaps;
  for (std::size_t c = 0; c < cases.size(); ++c) {
    o << "### " << cases[c].what << "\n\n"
      << "| radius (λ) | segments | Z (ohm) | ΔR | ΔX (ohm) | worst ΔR | Gmax (dBi) | ΔG (dB) | F/B (dB) | ΔF/B (dB) |\n"
         "|---|---|---|---|---|---|---|---|---|---|\n";
    for (double r : radii) {
      const std::string deck = kvnec::write_deck(cases[c].a, 21, r, cases[c].volts);
      const kvnec::Deck d = kvnec::read_deck(deck, cases[c].name + ".nec");
      const kvnec::FreqOut ours = kvnec::analyse_deck(d, 50.0, cases[c].name + ".nec")[0];
      o << "| " << f("%g", r) << " | this program | " << z(ours.feeds[0].z, "%.2f") << " | | | | "
        << f("%.2f", ours.max_gain_dbi) << " | | " << f("%.2f", ours.front_to_back_db) << " | |\n";
      Gap g{cases[c].name, r};
      for (Job& j : jobs) {
        if (j.c != c || j.radius != r) continue;
        const std::vector<kvnec::NecRun> runs = j.run.get();
        const kvnec::NecRun& n = runs.front();
        double gmax;
        const double fb = front_to_back(n, gmax);
        const cd zn = n.feeds.front().z;
        double worst_r = 0;
        for (std::size_t k = 0; k < n.feeds.size() && k < ours.feeds.size(); ++k)
          worst_r = std::max(worst_r, std::fabs(ours.feeds[k].z.real() - n.feeds[k].z.real()) /
                                          std::fabs(n.feeds[k].z.real()));
        const double dr = (ours.feeds[0].z.real() - zn.real()) / zn.real();
        const double dx = ours.feeds[0].z.imag() - zn.imag();
        const double dg = ours.max_gain_dbi - gmax, dfb = ours.front_to_back_db - fb;
        o << "| " << f("%g", r) << " | nec2c " << j.segments << " | " << z(zn, "%.2f") << " | "
          << f("%+.1f %%", 100 * dr) << " | " << f("%+.2f", dx) << " | " << f("%.1f %%", 100 * worst_r)
          << " | " << f("%.2f", gmax) << " | " << f("%+.2f", dg) << " | " << f("%.2f", fb) << " | "
          << f("%+.2f", dfb) << " |\n";
        if (j.segments == cases[c].segments.back()) {
          g.dr_min = std::min(g.dr_min, dr);
          g.dr_max = std::max(g.dr_max, dr);
          g.dx_min = std::min(g.dx_min, dx);
          g.dx_max = std::max(g.dx_max, dx);
          g.dg = dg;
          g.dfb = dfb;
        }
      }
      gaps.push_back(g);
    }
    o << "\n";
  }

  o << "### Single dipoles of other lengths\n\n"
       "One centre-fed dipole of the length shown against `nec2c` with 81 segments. The "
       "sinusoidal current is exact only in the limit of a vanishing radius; away from half a "
       "wavelength the current at the feed, and with it the impedance, is where the assumption "
       "shows most.\n\n"
       "| radius (λ) | length (λ) | this program Z (ohm) | nec2c Z (ohm) | ΔR | ΔX (ohm) | ΔG (dB) |\n"
       "|---|---|---|---|---|---|---|\n";
  std::vector<double> len_dr;   // at the first radius, in the order of LENGTHS
  double len_dg = 0;            // the largest gain difference at any length and radius
  for (LenJob& j : lenjobs) {
    const std::string deck =
        kvnec::write_deck(parallel({{0, 0, 0}}, {2.0 * j.length}), 81, j.radius, {});
    const kvnec::FreqOut ours =
        kvnec::analyse_deck(kvnec::read_deck(deck, "len.nec"), 50.0, "len.nec")[0];
    const kvnec::NecRun n = j.run.get().front();
    double gmax;
    front_to_back(n, gmax);
    const cd zn = n.feeds.front().z, zk = ours.feeds.front().z;
    if (j.radius == radii[0]) len_dr.push_back(100 * (zk.real() - zn.real()) / zn.real());
    len_dg = std::max(len_dg, std::fabs(ours.max_gain_dbi - gmax));
    o << "| " << f("%g", j.radius) << " | " << f("%g", j.length) << " | " << z(zk, "%.2f") << " | "
      << z(zn, "%.2f") << " | " << f("%+.1f %%", 100 * (zk.real() - zn.real()) / zn.real()) << " | "
      << f("%+.2f", zk.imag() - zn.imag()) << " | " << f("%+.2f", ours.max_gain_dbi - gmax) << " |\n";
  }
  o << "\n";

  // (c) -----------------------------------------------------------------------------
  o << "## (c) Where the method is accurate, and where it is not\n\n"
       "Against the most finely segmented `nec2c` run of each array (differences this program "
       "minus `nec2c`):\n\n"
       "| array | radius (λ) | ΔR (wire 1) | ΔX (ohm) | ΔG (dB) | ΔF/B (dB) |\n|---|---|---|---|---|---|\n";
  for (const Gap& g : gaps)
    o << "| " << g.name << " | " << f("%g", g.radius) << " | " << f("%+.1f %%", 100 * g.dr_min)
      << " | " << f("%+.2f", g.dx_min) << " | " << f("%+.2f", g.dg) << " | " << f("%+.2f", g.dfb)
      << " |\n";
  // The ranges of the two kinds of array at each radius.
  struct Range {
    double r0 = 1e9, r1 = -1e9, x0 = 1e9, x1 = -1e9, g = 0, fb = 0;
    void add(const Gap& g_) {
      r0 = std::min(r0, 100 * g_.dr_min);
      r1 = std::max(r1, 100 * g_.dr_max);
      x0 = std::min(x0, g_.dx_min);
      x1 = std::max(x1, g_.dx_max);
      g = std::max(g, std::fabs(g_.dg));
      fb = std::max(fb, std::fabs(g_.dfb));
    }
  };
  auto yagi = [](const std::string& n) { return n == "yagi3" || n == "yagi5"; };
  Range half[2], det[2];
  for (const Gap& g : gaps) {
    const int k = g.radius == radii[0] ? 0 : 1;
    (yagi(g.name) ? det[k] : half[k]).add(g);
  }
  auto describe = [&](const Range& q) {
    return "R " + f("%+.1f", q.r0) + " to " + f("%+.1f", q.r1) + " %, X " + f("%+.2f", q.x0) +
           " to " + f("%+.2f", q.x1) + " ohm, the largest gain within " + f("%.2f", q.g) +
           " dB, the front-to-back ratio within " + f("%.2f", q.fb) + " dB";
  };
  // Whether the resistance gap of each array shrinks at the thinner radius: said only for
  // the arrays where the numbers show it.
  std::string shrinks, grows;
  for (const Gap& a : gaps) {
    if (a.radius != radii[0]) continue;
    for (const Gap& b : gaps) {
      if (b.name != a.name || b.radius == radii[0]) continue;
      const bool thin_b = b.radius < a.radius;
      const double thick = std::fabs(thin_b ? a.dr_min : b.dr_min), thin = std::fabs(thin_b ? b.dr_min : a.dr_min);
      std::string& list = thin < thick ? shrinks : grows;
      list += (list.empty() ? "" : ", ") + a.name + " (" + f("%.1f", 100 * thick) + " to " +
              f("%.1f", 100 * thin) + " %)";
    }
  }
  std::string thinner = "- The resistance gap of wire 1 at the thinner radius against the thicker one: ";
  if (!shrinks.empty()) thinner += "smaller for " + shrinks;
  if (!grows.empty()) thinner += std::string(shrinks.empty() ? "" : "; ") + "larger for " + grows;
  thinner += ". Part (e) measures the dipole model against the segment model over radius, length and spacing.";
  o << "\n"
       "- The mutual impedances are the closed-form induced-EMF values of the sinusoidal current: "
       "they match the published formulas and the integral within "
    << f("%.1e", worst)
    << " (relative), the rounding of single-precision arithmetic, largest for the small impedances of distant pairs (part (a)).\n"
       "- The method's error is the sinusoidal-current assumption itself: one current shape per "
       "dipole, whatever its neighbours, loads and radius. Half-wave arrays (the dipole, the "
       "pair, the broadside arrays), against NEC-2: at radius 1E-4 λ "
    << describe(half[0]) << "; at 1E-5 λ " << describe(half[1])
    << ". Pattern quantities agree closely: they depend on the ratios of the currents more than "
       "on their shape.\n"
       "- Yagis with detuned parasitic elements (reflector and directors away from resonance), "
       "whose currents depart most from a sinusoid: at 1E-4 λ "
    << describe(det[0]) << "; at 1E-5 λ " << describe(det[1])
    << ". The front-to-back ratio, a difference of two gains one of which is small, is the "
       "figure most sensitive to the current shape.\n"
       "- Single dipoles away from half a wavelength (at 1E-4 λ): R "
    << f("%+.1f", len_dr[0]) << " % at 0.3 λ, " << f("%+.1f", len_dr[3]) << " % at 0.6 λ, "
    << f("%+.1f", len_dr[5])
    << " % at 0.8 λ; the reactance of dipoles longer than 0.7 λ is off by tens to thousands of "
       "ohms as the dipole nears its full-wave antiresonance, where the feed current of a "
       "sinusoid vanishes. The largest gain stays within "
    << f("%.2f", len_dg) << " dB at every length.\n"
    << thinner << "\n"
       "- The segment count of a deck does not enter this program; the `nec2c` figures settle "
       "as the segments get shorter, so the comparison is against its finest run.\n"
       "- Not covered by the dipole model at all: wires joined at their ends, dipoles longer "
       "than about 0.95 wavelength, feeds or loads off the centre, elements of different radii; "
       "the segment model covers them (part (e)). Antennas over ground: part (d).\n";
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::fprintf(stderr, "korvelin-validate: done in %.1f s\n", secs);
  std::fputs(o.str().c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 4;
}
