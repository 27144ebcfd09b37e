// korvelin-ground-validation: antennas over ground analysed here and by the NEC-2 engine
// nec2c with the same ground cards; writes the comparison as a Markdown section to
// standard output. Needs nec2c on the PATH (exit status 2 without it). With
// --elevation-csv it writes instead the elevation patterns of the README's picture (no
// nec2c needed).
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <utility>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "api/korvelin.h"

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

struct Gain {
  double theta, phi, db;
};

// What nec2c found: the impedance of the feed, the gains and the average gain.
struct NecResult {
  bool ok = false;
  complex z;
  std::vector<Gain> gains;
  double average = 0.0;   // average power gain over the sampled solid angle
};

std::vector<double> numbers(const std::string& line) {
  std::vector<double> v;
  std::istringstream in(line);
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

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
  char dir[] = "/tmp/kvground.XXXXXX";
  if (mkdtemp(dir) == nullptr) return r;
  const std::string in = std::string(dir) + "/in.nec", out = std::string(dir) + "/out.txt";
  std::ofstream(in) << text;
  const std::string cmd = "nec2c -i " + in + " -o " + out + " >/dev/null 2>&1";
  const int st = std::system(cmd.c_str());
  std::ifstream f(out);
  std::string line;
  while (st == 0 && std::getline(f, line)) {
    if (line.find("ANTENNA INPUT PARAMETERS") != std::string::npos) {
      for (int k = 0; k < 3; ++k) std::getline(f, line);
      const std::vector<double> v = numbers(line);
      if (v.size() >= 8) r.z = complex(v[6], v[7]);
    } else if (line.find("RADIATION PATTERNS") != std::string::npos) {
      for (int k = 0; k < 4; ++k) std::getline(f, line);
      while (std::getline(f, line)) {
        const std::vector<double> v = numbers(line);
        if (v.size() < 5) break;
        r.gains.push_back({v[0], v[1], v[4]});
      }
    } else if (line.find("AVERAGE POWER GAIN:") != std::string::npos) {
      r.average = std::atof(line.substr(line.find(':') + 1).c_str());
      r.ok = !r.gains.empty();
    }
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
  rmdir(dir);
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
    if (std::fabs(g.theta - theta) < 1e-6 && std::fabs(g.phi - phi) < 1e-6) return g.db;
  return -999.99;
}

// The largest gain of NEC-2's grid and its direction.
Gain necmax(const NecResult& n) {
  Gain m{0, 0, -1e9};
  for (const Gain& g : n.gains)
    if (g.db > m.db) m = g;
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
  for (const G& g : grounds) {
    const korvelin::Result r = analyse(W, fed, g.ours);
    const NecResult n = runnec(deck(W, fed, g.card));
    if (!n.ok) {
      std::printf("| | %s | nec2c failed |\n", g.label);
      continue;
    }
    const Gain m = necmax(n);
    std::printf("| | %s | %s | %s | %.2f (%.0f) | %.2f (%.0f) |", g.label,
                zs(r.feeds[0].impedance).c_str(), zs(n.z).c_str(), r.ddb, r.theta_max, m.db,
                m.theta);
    if (fb) {
      const int i = static_cast<int>(r.theta_max / 5.0 + 0.5);
      const double here = r.ddb - db(r.gain_at(i, 54));
      const double nec = necgain(n, m.theta, 90) - necgain(n, m.theta, 270);
      std::printf(" %.1f | %.1f |", here, nec);
    }
    std::printf(" %.3f | %.3f |\n", r.radiated_fraction, n.average / 2.0);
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
  for (const G& g : rows) {
    std::printf("| %s |", g.label);
    if (g.ours != nullptr) {
      const korvelin::Result r = analyse(W, 0, g.ours, dirs);
      for (const korvelin::DirectionResult& d : r.directions) std::printf(" %.2f |", db(d.gain));
    } else {
      const NecResult n = runnec(deck(W, 0, g.card));
      for (const korvelin::Direction& d : dirs) std::printf(" %.2f |", necgain(n, d.theta, 90));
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
  std::printf(
      "Where the differences come from. Over a perfect ground the image method is exact "
      "for both programs, so the differences are those of free space: the one sinusoidal "
      "current per dipole gives resistances 6 to 9 %% below nec2c's for exact half waves, "
      "the same height curves shifted, and gains within about 0.1 dB. Over the real ground "
      "the patterns of the two programs are the same model (the image field weighted by "
      "the Fresnel coefficients: nec2c's far field uses them with GN 0 and with GN 2 alike), "
      "and agree to a few hundredths of a dB in the elevation table; what differs is the "
      "current: this program keeps the perfect-ground currents and impedance, while nec2c "
      "lets the real ground change them (GN 0 by reflection-coefficient images in the "
      "near field, GN 2 by the Sommerfeld integrals). Half a wavelength up that moves the "
      "reactance by some 8 to 10 ohm and the resistance by about 1 ohm, and the gain and "
      "front-to-back of the Yagi by 0.2 dB and 1 dB. The gap grows as the antenna comes "
      "down towards the ground (below about 0.2 wavelength), above all over poor ground, "
      "where the ground's effect on the currents is largest; there only the Sommerfeld "
      "model is trustworthy. nec2c's average gain slightly overstates the radiated "
      "fraction (1.008 to 1.011 over the lossless perfect ground), so its fractions over "
      "average ground are some 0.01 too high as well.\n");
  return 0;
}
