// korvelin-ground-validation: antennas over ground analysed here and by the NEC-2 engine
// nec2c with the same ground cards; writes the comparison as a Markdown section to
// standard output. Needs nec2c on the PATH (exit status 2 without it). With
// --elevation-csv it writes instead the elevation patterns of the README's picture (no
// nec2c needed).

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include "api/korvelin.h"
#include "nec/nec2c.h"

namespace {

using korvelin::Array;
using korvelin::Dipole;
using korvelin::Ground;
using complex = std::complex<double>;

constexpr double PI = 3.141592653589793;
constexpr double FMHZ = 14.0;                 // frequency of every case
constexpr double LAMBDA = 299.792458 / FMHZ;  // metres
constexpr double RADIUS = 1.0E-4;             // wire radius, wavelengths
constexpr int NSEG = 21;                      // segments per wire for nec2c

// One dipole of a case, in wavelengths.
struct Wire {
  double x, y, z, ux, uy, uz;   // centre and orientation vector (length twice the dipole's)
};

using Gain = kvnec::NecGain;

// What nec2c found: the impedance of the feed, the gains and the average gain.
struct NecResult {
  bool ok = false;
  complex z;
  std::vector<Gain> gains;
  double average = 0.0;   // average power gain over the sampled solid angle
};

// The ground card of a kind: GN 1 perfect, GN 0 (reflection coefficients) or GN 2
// (Sommerfeld-Norton) for the real ground.
std::string gncard(const std::string& kind) {
  if (kind == "perfect") return "GN 1\n";
  return "GN " + kind + " 0 0 0 13 0.005\n";
}

// The deck of the wires over the ground, fed at the centre of wire FED, with the
// hemisphere sampled every 5 degrees. A MONOPOLE is the upper half of the first wire, from
// the plane up, fed at its base.
std::string deck(const std::vector<Wire>& W, int fed, const std::string& ground,
                 bool monopole = false) {
  std::ostringstream d;
  d << "CM korvelin ground validation\nCE\n";
  char buf[300];
  if (monopole) {
    std::snprintf(buf, sizeof buf, "GW 1 %d 0 0 0 0 0 %.7f %.7g\nGS 0 0 %.9f\nGE 1\n",
                  (NSEG + 1) / 2, W[0].uz / 4, RADIUS, LAMBDA);
    d << buf << gncard(ground) << "EX 0 1 1 0 1 0\n";
    std::snprintf(buf, sizeof buf, "FR 0 1 0 0 %.6f 0\n", FMHZ);
    d << buf << "RP 0 19 72 1001 0 0 5 5\nEN\n";
    return d.str();
  }
  for (std::size_t i = 0; i < W.size(); ++i) {
    const Wire& w = W[i];
    std::snprintf(buf, sizeof buf, "GW %zu %d %.7f %.7f %.7f %.7f %.7f %.7f %.7g\n", i + 1, NSEG,
                  w.x - w.ux / 4, w.y - w.uy / 4, w.z - w.uz / 4, w.x + w.ux / 4, w.y + w.uy / 4,
                  w.z + w.uz / 4, RADIUS);
    d << buf;
  }
  std::snprintf(buf, sizeof buf, "GS 0 0 %.9f\n", LAMBDA);
  d << buf << "GE 1\n" << gncard(ground);
  d << "EX 0 " << fed + 1 << " " << (NSEG + 1) / 2 << " 0 1 0\n";
  std::snprintf(buf, sizeof buf, "FR 0 1 0 0 %.6f 0\n", FMHZ);
  d << buf << "RP 0 19 72 1001 0 0 5 5\nEN\n";
  return d.str();
}

NecResult runnec(const std::string& text) {
  NecResult r;
  std::string why;
  const std::vector<kvnec::NecRun> runs = kvnec::run_nec2c(text, why);
  if (runs.size() != 1 || runs[0].feeds.empty()) return r;
  r.z = runs[0].feeds[0].z;
  r.gains = runs[0].gains;
  r.average = runs[0].average_gain;
  r.ok = !r.gains.empty() && r.average > 0.0;
  return r;
}

korvelin::Result analyse(const std::vector<Wire>& W, int fed, const std::string& ground,
                         const std::vector<korvelin::Direction>& dirs = {}) {
  Array a;
  for (const Wire& w : W) a.dipoles.push_back(Dipole{{w.x, w.y, w.z}, {w.ux, w.uy, w.uz}});
  a.feeds = {korvelin::Feed{fed, {1.0, 0.0}}};
  a.frequency_mhz = FMHZ;
  a.radius = RADIUS;
  if (ground == "perfect") {
    a.ground.kind = Ground::Kind::perfect;
  } else if (ground != "free") {
    a.ground = {Ground::Kind::real, 13.0, 0.005};
  }
  korvelin::Options o;
  o.directions = dirs;
  korvelin::Result r = korvelin::analyse(a, o);
  if (!r.ok()) {
    std::fprintf(stderr, "korvelin-ground-validation: %s\n", r.message.c_str());
    std::exit(1);
  }
  return r;
}

double db(double g) { return g > 0.0 ? 10.0 * std::log10(g) : -999.99; }

// NEC-2's gain at (THETA, PHI), dBi.
double necgain(const NecResult& n, double theta, double phi) {
  for (const Gain& g : n.gains)
    if (std::fabs(g.theta - theta) < 1e-6 && std::fabs(g.phi - phi) < 1e-6) return g.total_db;
  return -999.99;
}

// The largest gain of NEC-2's grid and its direction.
Gain necmax(const NecResult& n) {
  Gain m{0, 0, -1e9};
  for (const Gain& g : n.gains)
    if (g.total_db > m.total_db) m = g;
  return m;
}

// Mutual resistance of parallel half-wave dipoles with sinusoidal currents, the second
// centred at (RHO, 0, Z0) from the first (the induced-EMF closed form, by quadrature).
double r12(double rho, double z0) {
  constexpr double K = 2.0 * PI, L2 = 0.25;
  constexpr int NQ = 2000;
  double s = 0.0;
  for (int q = 0; q < NQ; ++q) {
    const double z = -L2 + 2.0 * L2 * (q + 0.5) / NQ;
    const double r1 = std::hypot(rho, z0 + z - L2), r2 = std::hypot(rho, z0 + z + L2);
    s += (std::sin(K * r1) / r1 + std::sin(K * r2) / r2) * std::sin(K * (L2 - std::fabs(z)));
  }
  return 30.0 * s * (2.0 * L2 / NQ);
}

std::string zs(complex z) {
  char b[64];
  std::snprintf(b, sizeof b, "%.1f %c j%.1f", z.real(), z.imag() < 0 ? '-' : '+',
                std::fabs(z.imag()));
  return b;
}

void heights() {
  std::printf("### Half-wave dipoles against their height over a perfect ground\n\n");
  std::printf(
      "Input resistance (ohm) of a half-wave dipole (length 0.5, radius 1E-4 wavelength) "
      "whose centre is h above a perfect ground: this program, the induced-EMF closed form "
      "R11 - R12(2h) (horizontal: the image side by side, opposite current) and "
      "R11 + R12(2h) (vertical: the image collinear, same current) with R11 this program's "
      "free-space value, and nec2c with GN 1 (%d segments). A vertical dipole at h = 0.25 "
      "touches the plane and is refused; h = 0 is the quarter-wave monopole (half the dipole's "
      "impedance; for nec2c a wire from the plane up, %d segments, fed at its base). "
      "As in free space, nec2c's resistance is higher for an exact half wave; the curves have "
      "the same shape.\n\n",
      NSEG, (NSEG + 1) / 2);
  const std::vector<Wire> free1 = {{0, 0, 0, 1, 0, 0}};
  const double r11 = analyse(free1, 0, "free").zij(0, 0).real();
  std::printf("| h (wavelengths) | horizontal: here | closed form | nec2c | vertical: here | "
              "closed form | nec2c |\n|---|---|---|---|---|---|---|\n");
  for (const double h : {0.1, 0.15, 0.2, 0.25, 0.3, 0.4, 0.5, 0.625, 0.75, 1.0, 1.25, 1.5, 2.0}) {
    const std::vector<Wire> hw = {{0, 0, h, 1, 0, 0}}, vw = {{0, 0, h, 0, 0, 1}};
    const double rh = analyse(hw, 0, "perfect").zij(0, 0).real();
    const NecResult nh = runnec(deck(hw, 0, "perfect"));
    std::printf("| %.3g | %.2f | %.2f | %.2f |", h, rh, r11 - r12(2 * h, 0), nh.z.real());
    if (h > 0.25) {
      const double rv = analyse(vw, 0, "perfect").zij(0, 0).real();
      const NecResult nv = runnec(deck(vw, 0, "perfect"));
      std::printf(" %.2f | %.2f | %.2f |\n", rv, r11 + r12(0, 2 * h), nv.z.real());
    } else {
      std::printf(" | | |\n");
    }
  }
  const std::vector<Wire> mono = {{0, 0, 0, 0, 0, 1}};
  const korvelin::Result m = analyse(mono, 0, "perfect");
  const NecResult nm = runnec(deck(mono, 0, "perfect", true));
  std::printf("| 0 (monopole) | | | | %s | %.2f (R11 / 2) | %s |\n\n", zs(m.feeds[0].impedance).c_str(),
              r11 / 2, nm.ok ? zs(nm.z).c_str() : "refused");

  const std::vector<Wire> q = {{0, 0, 0.25, 1, 0, 0}};
  const korvelin::Result r = analyse(q, 0, "perfect");
  const NecResult n = runnec(deck(q, 0, "perfect"));
  const double rin = r.feeds[0].impedance.real();
  std::printf(
      "Zenith gain of the horizontal half-wave dipole a quarter wavelength above a perfect "
      "ground: %.2f dBi here (%s at theta %.0f), the textbook 4 eta / (pi R) = 480 / R = "
      "%.2f dBi for this program's R = %.2f ohm, and %.2f dBi from nec2c (R = %.2f ohm: "
      "%.2f dBi by the same formula).\n\n",
      db(r.gain_at(0, 0)), r.theta_max == 0.0 ? "the grid's maximum" : "not the maximum",
      r.theta_max,
      db(480.0 / rin), rin, necgain(n, 0, 0), n.z.real(), db(480.0 / n.z.real()));
}

// The range of a figure over the cases, for the closing remarks.
struct Spread {
  double lo = 1e300, hi = -1e300;
  void add(double v) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  double absmax() const { return std::max(std::fabs(lo), std::fabs(hi)); }
};

struct Figures {
  Spread perfect_dr;     // R here against nec2c over the perfect ground, %
  Spread perfect_dg;     // largest gain, dB
  Spread perfect_frac;   // nec2c's fraction over the lossless perfect ground
  Spread real_dr, real_dx, real_dg, real_dfb;   // against GN 2 over average ground
  Spread nec_shift_r, nec_shift_x;              // nec2c's impedance, GN 2 minus GN 1
  double low_h = 0, low_frac = 0, low_dg_low = 0;   // the lowest dipole: height, fraction, gain gap
  double ok_h = 0;       // the lowest height from which the gains agree within ok_dg
  Spread ok_dg;
  Spread pattern_dg;     // elevation table: here against GN 0 (same currents model), dB
} figures;

// One antenna over the three grounds: impedance, maximum gain and its direction, the
// front-to-back ratio along the boom (phi 90 forward, 270 back) and the radiated fraction.
void antenna(const char* name, const std::vector<Wire>& W, int fed, bool fb) {
  std::printf("| %s | ground | Z here | Z nec2c | max gain here (dBi, theta) | nec2c | ", name);
  std::printf("%s radiated fraction here | nec2c |\n|---|---|---|---|---|---|%s---|---|\n",
              fb ? "F/B here (dB) | nec2c |" : "", fb ? "---|---|" : "");
  struct G {
    const char* label;
    const char* ours;
    const char* card;
  } grounds[] = {{"perfect (GN 1)", "perfect", "perfect"},
                 {"average, GN 0", "real", "0"},
                 {"average, GN 2", "real", "2"}};
  complex nec_perfect;
  for (const G& g : grounds) {
    const korvelin::Result r = analyse(W, fed, g.ours);
    const NecResult n = runnec(deck(W, fed, g.card));
    if (!n.ok) {
      std::printf("| | %s | nec2c failed |\n", g.label);
      continue;
    }
    const Gain m = necmax(n);
    std::printf("| | %s | %s | %s | %.2f (%.0f) | %.2f (%.0f) |", g.label,
                zs(r.feeds[0].impedance).c_str(), zs(n.z).c_str(), r.ddb, r.theta_max, m.total_db,
                m.theta);
    const complex z = r.feeds[0].impedance;
    if (std::string(g.card) == "perfect") {
      figures.perfect_dr.add(100.0 * (z.real() - n.z.real()) / n.z.real());
      figures.perfect_dg.add(r.ddb - m.total_db);
      figures.perfect_frac.add(n.average / 2.0);
      nec_perfect = n.z;
    } else if (std::string(g.card) == "2") {
      figures.nec_shift_r.add(n.z.real() - nec_perfect.real());
      figures.nec_shift_x.add(n.z.imag() - nec_perfect.imag());
      figures.real_dr.add(z.real() - n.z.real());
      figures.real_dx.add(z.imag() - n.z.imag());
      figures.real_dg.add(r.ddb - m.total_db);
    }
    if (fb) {
      const int i = static_cast<int>(r.theta_max / 5.0 + 0.5);
      const double here = r.ddb - db(r.gain_at(i, 54));
      const double nec = necgain(n, m.theta, 90) - necgain(n, m.theta, 270);
      std::printf(" %.1f | %.1f |", here, nec);
      if (std::string(g.card) == "2") figures.real_dfb.add(here - nec);
    }
    std::printf(" %.3f | %.3f |\n", r.radiated_fraction, n.average / 2.0);
  }
  std::printf("\n");
}

// The horizontal dipole brought down towards the average ground: where the perfect-ground
// currents stop being a good model.
void lowdipole() {
  std::printf("The horizontal dipole at lower heights over the average ground, against nec2c "
              "with GN 2:\n\n| h (wavelengths) | Z here | Z nec2c | max gain here (dBi, "
              "theta) | nec2c | radiated fraction here | nec2c |\n|---|---|---|---|---|---|---|\n");
  for (const double h : {0.05, 0.1, 0.2, 0.35, 0.5}) {
    const std::vector<Wire> w = {{0, 0, h, 1, 0, 0}};
    const korvelin::Result r = analyse(w, 0, "real");
    const NecResult n = runnec(deck(w, 0, "2"));
    if (!n.ok) {
      std::printf("| %.3g | nec2c failed |\n", h);
      continue;
    }
    const Gain m = necmax(n);
    std::printf("| %.3g | %s | %s | %.2f (%.0f) | %.2f (%.0f) | %.3f | %.3f |\n", h,
                zs(r.feeds[0].impedance).c_str(), zs(n.z).c_str(), r.ddb, r.theta_max, m.total_db,
                m.theta, r.radiated_fraction, n.average / 2.0);
    if (figures.low_h == 0.0) {
      figures.low_h = h;
      figures.low_frac = r.radiated_fraction;
      figures.low_dg_low = r.ddb - m.total_db;
    }
    if (h >= 0.2) {
      if (figures.ok_h == 0.0) figures.ok_h = h;
      figures.ok_dg.add(r.ddb - m.total_db);
    }
  }
  std::printf("\n");
}

// The elevation pattern of the dipole in its broadside plane: gains at a few elevations.
void elevation(const std::vector<Wire>& W) {
  const double elev[] = {5, 10, 15, 20, 30, 45, 60, 90};
  std::vector<korvelin::Direction> dirs;
  for (const double e : elev) dirs.push_back({90.0 - e, 90.0});
  std::printf("Elevation pattern of the horizontal dipole at 0.5 wavelength in its broadside "
              "plane (dBi):\n\n| elevation (deg) |");
  for (const double e : elev) std::printf(" %.0f |", e);
  std::printf("\n|---|");
  for (std::size_t k = 0; k < dirs.size(); ++k) std::printf("---|");
  std::printf("\n");
  struct G {
    const char* label;
    const char* ours;
    const char* card;
  } rows[] = {{"perfect, here", "perfect", nullptr}, {"perfect, nec2c GN 1", nullptr, "perfect"},
              {"average, here", "real", nullptr},    {"average, nec2c GN 0", nullptr, "0"},
              {"average, nec2c GN 2", nullptr, "2"}};
  std::vector<double> real_here;
  for (const G& g : rows) {
    std::printf("| %s |", g.label);
    if (g.ours != nullptr) {
      const korvelin::Result r = analyse(W, 0, g.ours, dirs);
      for (const korvelin::DirectionResult& d : r.directions) std::printf(" %.2f |", db(d.gain));
      if (std::string(g.ours) == "real")
        for (const korvelin::DirectionResult& d : r.directions) real_here.push_back(db(d.gain));
    } else {
      const NecResult n = runnec(deck(W, 0, g.card));
      for (std::size_t k = 0; k < dirs.size(); ++k) {
        const double v = necgain(n, dirs[k].theta, 90);
        std::printf(" %.2f |", v);
        if (std::string(g.card) == "0" && k < real_here.size())
          figures.pattern_dg.add(real_here[k] - v);
      }
    }
    std::printf("\n");
  }
  std::printf("\n");
}

// The elevation patterns of the dipole (its broadside plane, phi 90 and 270) and the Yagi
// (along its boom) half a wavelength up, over the perfect and the average ground and in
// free space, as CSV: antenna, ground, elevation (0 .. 180 degrees, 0 forward along +y,
// 180 back), gain in dBi.
void elevation_csv(const std::vector<Wire>& dip, const std::vector<Wire>& yagi) {
  std::vector<korvelin::Direction> dirs;
  for (int e = 0; e <= 180; ++e)
    dirs.push_back(e <= 90 ? korvelin::Direction{90.0 - e, 90.0}
                           : korvelin::Direction{e - 90.0, 270.0});
  std::printf("antenna,ground,elevation_deg,gain_dbi\n");
  for (const auto& [name, w] : {std::pair{"dipole", dip}, std::pair{"yagi", yagi}}) {
    for (const char* g : {"free", "perfect", "real"}) {
      const korvelin::Result r = analyse(w, 0, g, dirs);
      for (int e = 0; e <= 180; ++e)
        std::printf("%s,%s,%d,%.3f\n", name, g, e,
                    std::max(db(r.directions[static_cast<std::size_t>(e)].gain), -60.0));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<Wire> dip = {{0, 0, 0.5, 1, 0, 0}};
  const std::vector<Wire> yagi = {
      {0, 0, 0.5, 1, 0, 0}, {0, -0.2, 0.5, 1.04, 0, 0}, {0, 0.15, 0.5, 0.92, 0, 0}};
  if (argc == 2 && std::string(argv[1]) == "--elevation-csv") {
    elevation_csv(dip, yagi);
    return 0;
  }
  if (std::system("command -v nec2c >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "korvelin-ground-validation: nec2c is not installed\n");
    return 2;
  }
  std::printf("## (d) Over ground\n\n");
  heights();
  std::printf("### A horizontal dipole and a 3-element Yagi over perfect and average ground\n\n");
  std::printf(
      "Half a wavelength above the ground, at %.0f MHz (%.3f m), radius 1E-4 wavelength; "
      "average ground is eps_r = 13, sigma = 0.005 S/m. nec2c with GN 1, and for the real "
      "ground with GN 0 (reflection-coefficient approximation, also for the currents) and "
      "GN 2 (Sommerfeld-Norton, the accurate one). The gains are over the 5-degree "
      "hemisphere grid relative to the input power; the radiated fraction is the gain "
      "integrated over the hemisphere divided by 4 pi (nec2c: half its average power "
      "gain over the hemisphere). The Yagi: elements along x, reflector 0.52 at y = -0.2, "
      "driven element 0.5 at 0, director 0.46 at y = 0.15 (wavelengths); forward is +y.\n\n",
      FMHZ, LAMBDA);
  antenna("dipole", dip, 0, false);
  antenna("Yagi", yagi, 0, true);
  elevation(dip);
  lowdipole();
  const Figures& f = figures;
  std::printf(
      "Where the differences come from. Over a perfect ground the image method is exact "
      "for both programs, so the differences are those of free space: the one sinusoidal "
      "current per dipole gives resistances %+.0f to %+.0f %% from nec2c's for these elements "
      "(the height curves above are shifted alike) and largest gains within %.2f dB. Over "
      "the real ground the patterns of the two programs come from the same model (the image "
      "field weighted by the Fresnel coefficients; nec2c's far field uses them with GN 0 and "
      "with GN 2 alike): the elevation table agrees with GN 0 within %.2f dB at every "
      "elevation listed. What differs is the current: this program keeps the perfect-ground "
      "currents and impedance, while nec2c lets the real ground change them (GN 0 by "
      "reflection-coefficient images in the near field, GN 2 by the Sommerfeld integrals). "
      "Half a wavelength up, nec2c's impedance moves from GN 1 to GN 2 by %+.1f to %+.1f "
      "ohm in resistance and %+.1f to %+.1f ohm in reactance, where this program's stays; "
      "against GN 2 (the free-space gap included) the resistance here differs by %+.1f to "
      "%+.1f ohm, the reactance by %+.1f to %+.1f ohm, the largest gain by %+.2f to %+.2f dB "
      "and the Yagi's front-to-back ratio by %+.1f dB.\n\n",
      f.perfect_dr.lo, f.perfect_dr.hi, f.perfect_dg.absmax(), f.pattern_dg.absmax(),
      f.nec_shift_r.lo, f.nec_shift_r.hi, f.nec_shift_x.lo, f.nec_shift_x.hi, f.real_dr.lo,
      f.real_dr.hi, f.real_dx.lo, f.real_dx.hi, f.real_dg.lo, f.real_dg.hi, f.real_dfb.lo);
  std::printf(
      "Where the real-ground model fails: low antennas. As the dipole comes down, the "
      "perfect ground's image cancels more and more of its current's field, so its input "
      "resistance falls towards zero, while a real ground reflects less than the whole of "
      "the image and the far field does not fall with it. The model then radiates more "
      "than it is fed: at %.2g wavelength its radiated fraction is %.2f and its largest gain "
      "%+.1f dB above nec2c's GN 2 (last table); at %.2g wavelength and above the gains "
      "agree within %.2f dB. A radiated fraction above 1 (or near it over a lossy ground) "
      "marks the breakdown; below about 0.2 wavelength, and all the more over poor ground, "
      "use a Sommerfeld model (GN 2 in a NEC-2 engine). nec2c's average gain overstates the "
      "radiated fraction slightly (%.3f to %.3f over the lossless perfect ground, where the "
      "true value is 1), so its fractions over average ground are high by about as much.\n",
      f.low_h, f.low_frac, f.low_dg_low, f.ok_h, f.ok_dg.absmax(), f.perfect_frac.lo,
      f.perfect_frac.hi);
  return 0;
}
