// Networks, plane waves and near fields of the segment model, against nec2c on the same
// segmentation and against the model's own identities.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "api/korvelin.h"
#include "nec/nec2c.h"
#include "segments/kernel.h"
#include "segments/model.h"

namespace {

using korvelin::complex;
using korvelin::Status;
using korvelin::Vec3;
using korvelin::Wire;
using korvelin::WireNetwork;
using korvelin::WireStructure;

constexpr double PI = 3.14159265358979323846;
constexpr double FMHZ = 299.8;   // one wavelength is a metre for nec2c

// What nec2c prints for DECK, or empty.
std::string nec_output(const std::string& deck) {
  char dir[] = "/tmp/kvnet.XXXXXX";
  if (mkdtemp(dir) == nullptr) return {};
  const std::string in = std::string(dir) + "/d.nec", out = std::string(dir) + "/d.out";
  {
    std::ofstream f(in);
    f << deck;
  }
  std::string text;
  if (std::system(("nec2c -i " + in + " -o " + out + " >/dev/null 2>&1").c_str()) == 0) {
    std::ifstream f(out);
    std::ostringstream s;
    s << f.rdbuf();
    text = s.str();
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
  rmdir(dir);
  return text;
}

std::vector<double> numbers(const std::string& line) {
  std::vector<double> v;
  std::istringstream in(line);
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

complex polar_deg(double mag, double deg) { return std::polar(mag, deg * PI / 180.0); }

// The rows of the table under HEADING: x, y, z and three complex values (magnitude, phase).
struct NearRow {
  double x, y, z;
  complex v[3];
};
std::vector<NearRow> near_table(const std::string& out, const std::string& heading) {
  std::vector<NearRow> rows;
  const std::size_t at = out.find(heading);
  if (at == std::string::npos) return rows;
  std::istringstream in(out.substr(at));
  std::string line;
  int skipped = 0;
  while (std::getline(in, line)) {
    const std::vector<double> v = numbers(line);
    if (v.size() != 9) {
      if (skipped++ > 6) break;
      continue;
    }
    rows.push_back({v[0], v[1], v[2], {polar_deg(v[3], v[4]), polar_deg(v[5], v[6]), polar_deg(v[7], v[8])}});
  }
  return rows;
}

// A straight wire along z of SEGS NEC-2 segments, centred at (x, y, zc).
Wire zwire(double x, double y, double zc, double len, int segs, double radius = 0.001) {
  Wire w;
  w.a = {x, y, zc - 0.5 * len};
  w.b = {x, y, zc + 0.5 * len};
  w.radius = radius;
  w.segments = segs;
  w.segment_centres = true;
  return w;
}

WireStructure metres() {
  WireStructure W;
  W.units = korvelin::Units::metres;
  W.frequency_mhz = FMHZ;
  W.radius = 0.001;
  return W;
}

korvelin::Options quiet() {
  korvelin::Options O;
  O.sphere = false;
  O.threads = 1;
  return O;
}

double rel(complex a, complex b) { return std::abs(a - b) / std::abs(b); }

// A network case: the structure, its deck, and the feed impedance to compare.
struct NetCase {
  const char* name;
  WireStructure w;
  std::string deck;
  double tol;   // relative, on the feed impedance
};

std::vector<NetCase> net_cases() {
  std::vector<NetCase> cs;
  const char* geo2 =
      "GW 1 21 0 0 -0.24 0 0 0.24 0.001\nGW 2 21 0.25 0 -0.24 0.25 0 0.24 0.001\n";
  {
    // A dipole with an open stub of 300 ohm, 0.15 m, a shunt admittance at its far end, on
    // a one-segment dummy wire.
    NetCase c{"dipole with a TL stub", metres(), "", 0.04};
    c.w.wires = {zwire(0, 0, 0, 0.48, 21), zwire(5, 0, 0, 0.002, 1, 0.00001)};
    c.w.feeds = {{0, 0.5, {1.0, 0.0}}};
    WireNetwork n;
    n.wire1 = 0;
    n.wire2 = 1;
    n.z0 = 300.0;
    n.length = 0.15;
    n.shunt2 = {0.0, 0.002};
    c.w.networks = {n};
    c.deck = "GW 1 21 0 0 -0.24 0 0 0.24 0.001\nGW 2 1 5 0 -0.001 5 0 0.001 0.00001\nGE 0\n"
             "FR 0 1 0 0 299.8\nEX 0 1 11 0 1 0\nTL 1 11 2 1 300 0.15 0 0 0 0.002\nXQ\nEN\n";
    cs.push_back(c);
  }
  {
    // Two dipoles joined at their centres by an admittance network, one fed.
    NetCase c{"NT between two dipoles", metres(), "", 0.03};
    c.w.wires = {zwire(0, 0, 0, 0.48, 21), zwire(0.25, 0, 0, 0.48, 21)};
    c.w.feeds = {{0, 0.5, {1.0, 0.0}}};
    WireNetwork n;
    n.kind = WireNetwork::Kind::admittance;
    n.wire1 = 0;
    n.wire2 = 1;
    n.y11 = {0.002, -0.01};
    n.y12 = {0.0, 0.004};
    n.y22 = {0.001, 0.02};
    c.w.networks = {n};
    c.deck = std::string(geo2) +
             "GE 0\nFR 0 1 0 0 299.8\nEX 0 1 11 0 1 0\nNT 1 11 2 11 0.002 -0.01 0 0.004 0.001 0.02\nXQ\nEN\n";
    cs.push_back(c);
  }
  for (int crossed = 0; crossed < 2; ++crossed) {
    // A phasing line between two dipoles, fed at the first one's port (the generator then
    // drives the line and the dipole in parallel), straight and crossed.
    NetCase c{crossed ? "crossed phasing line, fed at its port" : "phasing line, fed at its port",
              metres(), "", 0.02};
    c.w.wires = {zwire(0, 0, 0, 0.48, 21), zwire(0.25, 0, 0, 0.48, 21)};
    c.w.feeds = {{0, 0.5, {1.0, 0.0}}};
    WireNetwork n;
    n.wire1 = 0;
    n.wire2 = 1;
    n.z0 = 100.0;
    n.velocity_factor = 0.8;
    n.length = 0.25 * 0.8;
    n.crossed = crossed != 0;
    c.w.networks = {n};
    c.deck = std::string(geo2) + "GE 0\nFR 0 1 0 0 299.8\nEX 0 1 11 0 1 0\nTL 1 11 2 11 " +
             (crossed ? "-100" : "100") + " 0.25 0 0 0 0\nXQ\nEN\n";
    cs.push_back(c);
  }
  {
    // A log-periodic-like array: four dipoles on a crossed line, fed at the shortest; the
    // line lengths are the distances between the ports.
    NetCase c{"LPDA-like, crossed lines", metres(), "", 0.02};
    const double len[4] = {0.30, 0.36, 0.43, 0.52}, x[4] = {0.0, 0.08, 0.175, 0.29};
    std::ostringstream d;
    for (int k = 0; k < 4; ++k) {
      c.w.wires.push_back(zwire(x[k], 0, 0, len[k], 11));
      d << "GW " << k + 1 << " 11 " << x[k] << " 0 " << -0.5 * len[k] << " " << x[k] << " 0 "
        << 0.5 * len[k] << " 0.001\n";
    }
    d << "GE 0\nFR 0 1 0 0 299.8\nEX 0 1 6 0 1 0\n";
    for (int k = 0; k < 3; ++k) {
      WireNetwork n;
      n.wire1 = k;
      n.wire2 = k + 1;
      n.z0 = 200.0;
      n.crossed = true;
      c.w.networks.push_back(n);
      d << "TL " << k + 1 << " 6 " << k + 2 << " 6 -200 0 0 0 0 " << (k == 2 ? "-0.01" : "0") << "\n";
    }
    // The line ends at the longest dipole in a shorting stub's admittance.
    c.w.networks.back().shunt2 = {0.0, -0.01};
    d << "XQ\nEN\n";
    c.deck = d.str();
    c.w.feeds = {{0, 0.5, {1.0, 0.0}}};
    cs.push_back(c);
  }
  return cs;
}

TEST(Networks, FeedImpedancesAgreeWithNec2c) {
  if (!kvnec::nec2c_available()) GTEST_SKIP() << "nec2c is not installed";
  for (const NetCase& c : net_cases()) {
    SCOPED_TRACE(c.name);
    const korvelin::Result r = korvelin::analyse(c.w, quiet());
    ASSERT_TRUE(r.ok()) << r.message;
    std::string why;
    const std::vector<kvnec::NecRun> ref = kvnec::run_nec2c("CM net\nCE\n" + c.deck, why);
    ASSERT_EQ(ref.size(), 1u) << why << "\n" << c.deck;
    ASSERT_EQ(ref[0].feeds.size(), 1u);
    const complex z = r.feeds[0].impedance, zn = ref[0].feeds[0].z;
    std::printf("%-40s Z %9.3f %+9.3fj   nec2c %9.3f %+9.3fj   %.4f\n", c.name, z.real(), z.imag(),
                zn.real(), zn.imag(), rel(z, zn));
    EXPECT_LT(rel(z, zn), c.tol);
    EXPECT_NEAR(r.feeds[0].power, ref[0].feeds[0].power, 2.0 * c.tol * ref[0].feeds[0].power);
  }
}

}  // namespace
