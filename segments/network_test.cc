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
#include "api/nport.h"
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
  std::string why;
  return kvnec::nec2c_output(deck, why);
}

std::vector<double> numbers(const std::string& line) {
  std::vector<double> v;
  std::istringstream in(line);
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

complex polar_deg(double mag, double deg) { return std::polar(mag, deg * PI / 180.0); }

// The rows of every table under HEADING: x, y, z and three complex values (magnitude,
// phase).
struct NearRow {
  double x, y, z;
  complex v[3];
};
std::vector<NearRow> near_table(const std::string& out, const std::string& heading) {
  std::vector<NearRow> rows;
  for (std::size_t at = out.find(heading); at != std::string::npos; at = out.find(heading, at + 1)) {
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
      skipped = 100;   // one point per card: the rows end at the first other line
    }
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
  double tol;            // relative, on the feed impedance
  double tol_networks = 0.03;   // relative, on what the networks change
};

std::vector<NetCase> net_cases() {
  std::vector<NetCase> cs;
  const char* geo2 =
      "GW 1 21 0 0 -0.24 0 0 0.24 0.001\nGW 2 21 0.25 0 -0.24 0.25 0 0.24 0.001\n";
  {
    // A dipole with an open stub of 300 ohm, 0.15 m, a shunt admittance at its far end, on
    // a one-segment dummy wire.
    NetCase c{"dipole with an open TL stub", metres(), "", 0.04};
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
    // A 0.6-wavelength dipole (164 + 252j ohm) tuned to a real input by an open 300-ohm
    // stub of 0.111 wavelength: the match leaves the conductance, so the models' difference
    // in the dipole's susceptance shows at twice its size.
    NetCase c{"0.6-wave dipole matched by an open stub", metres(), "", 0.10, 0.01};
    c.w.wires = {zwire(0, 0, 0, 0.6, 21), zwire(5, 0, 0, 0.002, 1, 0.00001)};
    c.w.feeds = {{0, 0.5, {1.0, 0.0}}};
    WireNetwork n;
    n.wire1 = 0;
    n.wire2 = 1;
    n.z0 = 300.0;
    n.length = 0.1108;
    c.w.networks = {n};
    c.deck = "GW 1 21 0 0 -0.3 0 0 0.3 0.001\nGW 2 1 5 0 -0.001 5 0 0.001 0.00001\nGE 0\n"
             "FR 0 1 0 0 299.8\nEX 0 1 11 0 1 0\nTL 1 11 2 1 300 0.1108 0 0 0 0\nXQ\nEN\n";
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
    // What the line changes includes the second dipole seen through it: the models'
    // difference on that dipole enters.
    NetCase c{crossed ? "crossed phasing line, fed at its port" : "phasing line, fed at its port",
              metres(), "", 0.02, 0.05};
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

// The feed impedance with the networks, and what the networks change: the input admittance
// with them less that of the bare wires, in each model. The second isolates the networks
// from the two models' difference on the wires.
TEST(Networks, FeedImpedancesAgreeWithNec2c) {
  if (!kvnec::nec2c_available()) GTEST_SKIP() << "nec2c is not installed";
  for (const NetCase& c : net_cases()) {
    SCOPED_TRACE(c.name);
    const korvelin::Result r = korvelin::analyse(c.w, quiet());
    ASSERT_TRUE(r.ok()) << r.message;
    WireStructure bare = c.w;
    bare.networks.clear();
    const korvelin::Result rb = korvelin::analyse(bare, quiet());
    ASSERT_TRUE(rb.ok()) << rb.message;
    std::string why;
    const std::vector<kvnec::NecRun> ref = kvnec::run_nec2c("CM net\nCE\n" + c.deck, why);
    ASSERT_EQ(ref.size(), 1u) << why << "\n" << c.deck;
    ASSERT_EQ(ref[0].feeds.size(), 1u);
    std::string bare_deck;
    for (std::istringstream in(c.deck); std::getline(in, why);)
      if (why.rfind("TL", 0) != 0 && why.rfind("NT", 0) != 0) bare_deck += why + "\n";
    const std::vector<kvnec::NecRun> refb = kvnec::run_nec2c("CM bare\nCE\n" + bare_deck, why);
    ASSERT_EQ(refb.size(), 1u) << why;
    ASSERT_EQ(refb[0].feeds.size(), 1u);
    const complex z = r.feeds[0].impedance, zn = ref[0].feeds[0].z;
    const complex dy = 1.0 / z - 1.0 / rb.feeds[0].impedance, dyn = 1.0 / zn - 1.0 / refb[0].feeds[0].z;
    // Where the networks change the admittance by little, against a quarter of it.
    const double net = std::abs(dy - dyn) / std::max(std::abs(dyn), 0.25 / std::abs(zn));
    std::printf("%-40s Z %9.3f %+9.3fj   nec2c %9.3f %+9.3fj   %.4f   networks' admittance %.4f\n",
                c.name, z.real(), z.imag(), zn.real(), zn.imag(), rel(z, zn), net);
    EXPECT_LT(rel(z, zn), c.tol);
    EXPECT_LT(net, c.tol_networks);
    EXPECT_NEAR(r.feeds[0].power, ref[0].feeds[0].power, 2.0 * c.tol * ref[0].feeds[0].power);
  }
}

}  // namespace

namespace {

// Scattering by a wire tilted in the yz plane and a second one along x beside it: the
// polarisation angle and the sense of rotation both matter.
struct WaveCase {
  const char* name;
  korvelin::PlaneWave pw;
  const char* ex;   // the deck's EX card
  bool ground = false;   // 0.4 m over a perfect ground
};

TEST(PlaneWaves, BistaticCrossSectionsAgreeWithNec2c) {
  if (!kvnec::nec2c_available()) GTEST_SKIP() << "nec2c is not installed";
  using Pol = korvelin::PlaneWave::Polarisation;
  const WaveCase cases[] = {
      {"linear, broadside", {90.0, 0.0, 0.0, Pol::linear, 0.0, 1.0}, "EX 1 1 1 0 90 0 0 0 0 0"},
      {"linear, oblique, eta 40", {60.0, 30.0, 40.0, Pol::linear, 0.0, 1.0}, "EX 1 1 1 0 60 30 40 0 0 0"},
      {"right-hand, axial ratio 0.5", {70.0, 20.0, 30.0, Pol::right, 0.5, 1.0}, "EX 2 1 1 0 70 20 30 0 0 0.5"},
      {"left-hand, axial ratio 0.5", {70.0, 20.0, 30.0, Pol::left, 0.5, 1.0}, "EX 3 1 1 0 70 20 30 0 0 0.5"},
      {"linear, over a perfect ground", {50.0, 30.0, 40.0, Pol::linear, 0.0, 1.0}, "EX 1 1 1 0 50 30 40 0 0 0", true},
      {"right-hand, over a perfect ground", {70.0, 20.0, 30.0, Pol::right, 0.5, 1.0}, "EX 2 1 1 0 70 20 30 0 0 0.5", true},
  };
  for (const WaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    WireStructure W = metres();
    Wire w;
    w.a = {0.0, -0.1, -0.22};
    w.b = {0.0, 0.1, 0.22};
    w.segments = 21;
    w.segment_centres = true;
    Wire w2;
    w2.a = {-0.2, 0.3, 0.05};
    w2.b = {0.2, 0.3, 0.05};
    w2.segments = 15;
    w2.segment_centres = true;
    W.wires = {w, w2};
    const double h = c.ground ? 0.4 : 0.0, dt = c.ground ? 20.0 : 40.0;
    if (c.ground) {
      W.ground.kind = korvelin::Ground::Kind::perfect;
      for (Wire& x : W.wires) x.a.z += h, x.b.z += h;
    }
    W.plane_wave = c.pw;
    korvelin::Options O = quiet();
    for (int p = 0; p < 4; ++p)   // theta fastest, as an RP card runs
      for (int t = 0; t < 4; ++t) O.directions.push_back({15.0 + dt * t, 45.0 * p});
    const korvelin::Result r = korvelin::analyse(W, O);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_TRUE(r.feeds.empty());
    std::string why;
    std::ostringstream d;
    d << "CM wave\nCE\nGW 1 21 0 -0.1 " << -0.22 + h << " 0 0.1 " << 0.22 + h << " 0.001\nGW 2 15 -0.2 0.3 "
      << 0.05 + h << " 0.2 0.3 " << 0.05 + h << " 0.001\n"
      << (c.ground ? "GE 1\nGN 1\n" : "GE 0\n") << "FR 0 1 0 0 299.8\n"
      << c.ex << "\nRP 0 4 4 1000 15 0 " << dt << " 45\nXQ\nEN\n";
    const std::vector<kvnec::NecRun> ref = kvnec::run_nec2c(d.str(), why);
    ASSERT_EQ(ref.size(), 1u) << why;
    ASSERT_EQ(ref[0].gains.size(), O.directions.size());
    double worst = 0.0, peak = -999.0;
    for (std::size_t k = 0; k < O.directions.size(); ++k) {
      const kvnec::NecGain& g = ref[0].gains[k];
      ASSERT_NEAR(g.theta, O.directions[k].theta, 1e-9);
      ASSERT_NEAR(g.phi, O.directions[k].phi, 1e-9);
      peak = std::max(peak, g.total_db);
    }
    for (std::size_t k = 0; k < O.directions.size(); ++k) {
      const double db = 10.0 * std::log10(r.directions[k].gain), ndb = ref[0].gains[k].total_db;
      // Where the pattern is 20 dB below its peak, compare against the peak.
      if (ndb > peak - 20.0) worst = std::max(worst, std::fabs(db - ndb));
    }
    std::printf("%-32s sigma/lambda^2 within %.3f dB of nec2c (peak %.2f dB)\n", c.name, worst, peak);
    EXPECT_LT(worst, 0.15);   // the two senses differ by up to 0.8 dB here
  }
}

}  // namespace

namespace {

double vec_err(const complex a[3], const complex b[3]) {
  double num = 0.0, den = 0.0;
  for (int c = 0; c < 3; ++c) {
    num += std::norm(a[c] - b[c]);
    den += std::norm(b[c]);
  }
  return std::sqrt(num / den);
}

// E and H near a fed dipole (free space and over a perfect ground) and near a scatterer, at
// points from a tenth of a wavelength out, against nec2c.
TEST(NearFields, AgreeWithNec2c) {
  if (!kvnec::nec2c_available()) GTEST_SKIP() << "nec2c is not installed";
  const std::vector<Vec3> pts = {{0.1, 0.0, 0.0}, {0.15, 0.05, 0.2}, {-0.1, 0.2, 0.3}, {0.3, -0.3, -0.1},
                                 {0.05, 0.05, 0.4}, {1.0, 0.5, 0.2}};
  struct Case {
    const char* name;
    bool ground, wave, horizontal;
  };
  const Case cases[] = {{"fed dipole", false, false, false},
                        {"fed horizontal dipole over a perfect ground", true, false, true},
                        {"scatterer in a plane wave", false, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WireStructure W = metres();
    const double h = c.ground ? 0.6 : 0.0;   // height of the wire's centre
    Wire w = zwire(0, 0, 0, 0.48, 21);
    if (c.horizontal) {
      w.a = {0.0, -0.24, h};
      w.b = {0.0, 0.24, h};
    }
    W.wires = {w};
    if (c.ground) W.ground.kind = korvelin::Ground::Kind::perfect;
    std::ostringstream d;
    d << "CM near\nCE\n"
      << (c.horizontal ? "GW 1 21 0 -0.24 0.6 0 0.24 0.6 0.001\n" : "GW 1 21 0 0 -0.24 0 0 0.24 0.001\n")
      << (c.ground ? "GE 1\nGN 1\n" : "GE 0\n") << "FR 0 1 0 0 299.8\n";
    if (c.wave) {
      W.plane_wave = korvelin::PlaneWave{60.0, 30.0, 20.0, korvelin::PlaneWave::Polarisation::linear, 0.0, 2.0};
      d << "EX 1 1 1 0 60 30 20 0 0 0\n";
    } else {
      W.feeds = {{0, 0.5, {2.0, 1.0}}};
      d << "EX 0 1 11 0 2 1\n";
    }
    korvelin::Options O = quiet();
    for (Vec3 p : pts) {
      p.z += h;
      O.near_field_points.push_back(p);
      d << "NE 0 1 1 1 " << p.x << " " << p.y << " " << p.z << " 0 0 0\n";
      d << "NH 0 1 1 1 " << p.x << " " << p.y << " " << p.z << " 0 0 0\n";
    }
    d << "XQ\nEN\n";
    const korvelin::Result r = korvelin::analyse(W, O);
    ASSERT_TRUE(r.ok()) << r.message;
    ASSERT_EQ(r.near_fields.size(), pts.size());
    const std::string out = nec_output(d.str());
    const std::vector<NearRow> ne = near_table(out, "NEAR ELECTRIC FIELDS");
    const std::vector<NearRow> nh = near_table(out, "NEAR MAGNETIC FIELDS");
    ASSERT_EQ(ne.size(), pts.size()) << d.str();
    ASSERT_EQ(nh.size(), pts.size());
    const double amp = c.wave ? 2.0 : 1.0;   // nec2c's wave has 1 V/m
    double we = 0.0, wh = 0.0;
    for (std::size_t k = 0; k < pts.size(); ++k) {
      const korvelin::NearField& f = r.near_fields[k];
      EXPECT_NEAR(ne[k].x, f.point.x, 1e-4);
      EXPECT_NEAR(ne[k].z, f.point.z, 1e-4);
      const complex e[3] = {f.ex / amp, f.ey / amp, f.ez / amp}, hh[3] = {f.hx / amp, f.hy / amp, f.hz / amp};
      we = std::max(we, vec_err(e, ne[k].v));
      wh = std::max(wh, vec_err(hh, nh[k].v));
    }
    std::printf("%-44s E within %.4f, H within %.4f of nec2c\n", c.name, we, wh);
    EXPECT_LT(we, 0.03);
    EXPECT_LT(wh, 0.03);
  }
}

}  // namespace

namespace {

// The closed-form field of a segment's current, tested along another segment, is the
// kernel's reaction (which integrates the same field by its own graded rules); E and H at a
// point are the integrals of the current's and charges' fields by quadrature.
TEST(NearFields, TheSegmentFieldIsTheKernelsAndTheQuadraturesOfItsSources) {
  using kvseg::V3;
  struct Pair {
    V3 t1, t2, s1, s2;
  };
  const Pair pairs[] = {
      {{0.1, 0.0, 0.0}, {0.1, 0.0, 0.08}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.07}},        // parallel
      {{0.0, 0.0, 0.1}, {0.0, 0.0, 0.18}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.07}},        // collinear
      {{0.05, -0.03, 0.02}, {0.02, 0.06, 0.09}, {0.0, 0.0, 0.0}, {0.06, 0.0, 0.01}},  // skew
      {{0.3, 0.2, -0.1}, {0.35, 0.25, -0.05}, {0.0, 0.0, 0.0}, {0.0, 0.05, 0.05}},    // far
  };
  const double a2 = 1e-6;
  const kvseg::GaussRule G = kvseg::gauss(64);
  for (const Pair& p : pairs) {
    const kvseg::Segment T = kvseg::make_segment(p.t1, p.t2, 1e-3), S = kvseg::make_segment(p.s1, p.s2, 1e-3);
    kvseg::cd B[2][2];
    kvseg::reaction(T, S, a2, B);
    double big = 0.0;
    for (auto& row : B)
      for (const kvseg::cd& v : row) big = std::max(big, std::abs(v));
    for (int j = 0; j < 2; ++j) {
      kvseg::cd C[2] = {0.0, 0.0};
      for (int k = 0; k < 64; ++k) {
        const double u = 0.5 * T.len * (1.0 + G.x[k]), w = 0.5 * T.len * G.w[k];
        kvseg::cd e[3] = {0.0, 0.0, 0.0}, h[3] = {0.0, 0.0, 0.0};
        kvseg::segment_field(S, j == 0 ? 1.0 : 0.0, j == 1 ? 1.0 : 0.0, a2, T.p1 + u * T.t, e, h);
        const kvseg::cd et = e[0] * T.t.x + e[1] * T.t.y + e[2] * T.t.z;
        const double kl = kvseg::K0 * T.len;
        C[0] -= w * std::sin(kvseg::K0 * (T.len - u)) / std::sin(kl) * et;
        C[1] -= w * std::sin(kvseg::K0 * u) / std::sin(kl) * et;
      }
      for (int i = 0; i < 2; ++i) EXPECT_LT(std::abs(C[i] - B[i][j]), 1e-7 * big) << i << j;
    }
    // And at a point beside T, E and H of the filament (no reduced kernel) against their
    // integrals by quadrature: Biot-Savart, and the potentials of the current and its charges.
    const V3 r = T.p1 + 0.3 * T.len * T.t;
    kvseg::cd h[3] = {0.0, 0.0, 0.0}, e0[3] = {0.0, 0.0, 0.0};
    kvseg::segment_field(S, 0.3, -0.7, 0.0, r, e0, h);
    // Biot-Savart by quadrature along S.
    kvseg::cd hb[3] = {0.0, 0.0, 0.0};
    for (int k = 0; k < 64; ++k) {
      const double u = 0.5 * S.len * (1.0 + G.x[k]), w = 0.5 * S.len * G.w[k];
      const double kl = kvseg::K0 * S.len;
      const kvseg::cd cur = (0.3 * std::sin(kvseg::K0 * (S.len - u)) - 0.7 * std::sin(kvseg::K0 * u)) / std::sin(kl);
      const V3 dv = r - (S.p1 + u * S.t);
      const double R = kvseg::norm(dv);
      const V3 cr = kvseg::cross(S.t, dv);
      const kvseg::cd f = w * cur * kvseg::cd(1.0, kvseg::K0 * R) * kvseg::expmj(kvseg::K0 * R) / (4.0 * kvseg::PI * R * R * R);
      hb[0] += f * cr.x;
      hb[1] += f * cr.y;
      hb[2] += f * cr.z;
    }
    // E from the potentials by quadrature: -j k eta/(4 pi) int I t G - grad Phi, the charges
    // those of the current's slope along S and at its ends.
    kvseg::cd eb[3] = {0.0, 0.0, 0.0};
    auto gradG = [&](const V3& src, kvseg::cd g[3], kvseg::cd& G0) {
      const V3 dv = r - src;
      const double R = kvseg::norm(dv);
      G0 = kvseg::expmj(kvseg::K0 * R) / R;
      const kvseg::cd GR = -kvseg::cd(1.0, kvseg::K0 * R) * kvseg::expmj(kvseg::K0 * R) / (R * R);
      g[0] = GR * dv.x / R;
      g[1] = GR * dv.y / R;
      g[2] = GR * dv.z / R;
    };
    const kvseg::cd cp(0.0, kvseg::ETA / (4.0 * kvseg::PI * kvseg::K0));
    for (int k = 0; k < 64; ++k) {
      const double u = 0.5 * S.len * (1.0 + G.x[k]), w = 0.5 * S.len * G.w[k];
      const double kl = kvseg::K0 * S.len;
      const kvseg::cd cur = (0.3 * std::sin(kvseg::K0 * (S.len - u)) - 0.7 * std::sin(kvseg::K0 * u)) / std::sin(kl);
      const kvseg::cd slope = kvseg::K0 * (-0.3 * std::cos(kvseg::K0 * (S.len - u)) - 0.7 * std::cos(kvseg::K0 * u)) / std::sin(kl);
      kvseg::cd g[3], G0;
      gradG(S.p1 + u * S.t, g, G0);
      const kvseg::cd a = kvseg::cd(0.0, -kvseg::K0 * kvseg::ETA / (4.0 * kvseg::PI)) * w * cur * G0;
      eb[0] += a * S.t.x - cp * w * slope * g[0];
      eb[1] += a * S.t.y - cp * w * slope * g[1];
      eb[2] += a * S.t.z - cp * w * slope * g[2];
    }
    {
      kvseg::cd g[3], G0;
      gradG(S.p1, g, G0);
      for (int c = 0; c < 3; ++c) eb[c] -= cp * 0.3 * g[c];
      gradG(S.p2, g, G0);
      for (int c = 0; c < 3; ++c) eb[c] -= cp * (0.7) * g[c];
    }
    double emax = 0.0, hmax = 0.0;
    for (int c = 0; c < 3; ++c) {
      emax = std::max(emax, std::abs(eb[c]));
      hmax = std::max(hmax, std::abs(hb[c]));
    }
    for (int c = 0; c < 3; ++c) {
      EXPECT_LT(std::abs(e0[c] - eb[c]), 1e-7 * emax) << c;
      EXPECT_LE(std::abs(h[c] - hb[c]), 1e-7 * hmax) << c;
    }
  }
}

}  // namespace

namespace {

WireStructure two_dipoles() {
  WireStructure W = metres();
  W.wires = {zwire(0, 0, 0, 0.48, 21), zwire(0.25, 0, 0, 0.48, 21)};
  return W;
}

constexpr double NaN = __builtin_nan("");

TEST(Networks, BadArgumentsAreRefusedWithAMessage) {
  using Pol = korvelin::PlaneWave::Polarisation;
  struct Case {
    const char* what;   // a word of the message
    void (*edit)(WireStructure&, korvelin::Options&);
  };
  const Case cases[] = {
      {"one basis", [](WireStructure& W, korvelin::Options&) { W.networks[0].wire2 = 0; }},
      {"z0", [](WireStructure& W, korvelin::Options&) { W.networks[0].z0 = 0.0; }},
      {"z0", [](WireStructure& W, korvelin::Options&) { W.networks[0].z0 = -50.0; }},
      {"velocity factor", [](WireStructure& W, korvelin::Options&) { W.networks[0].velocity_factor = 0.0; }},
      {"velocity factor", [](WireStructure& W, korvelin::Options&) { W.networks[0].velocity_factor = 1.2; }},
      {"velocity factor", [](WireStructure& W, korvelin::Options&) { W.networks[0].velocity_factor = NaN; }},
      {"length", [](WireStructure& W, korvelin::Options&) { W.networks[0].length = -1.0; }},
      {"wavelengths: at most", [](WireStructure& W, korvelin::Options&) { W.networks[0].length = 1e300; }},
      {"half wavelengths", [](WireStructure& W, korvelin::Options&) { W.networks[0].length = 0.5 * korvelin::CLIGHT / FMHZ; }},
      {"wire index 7", [](WireStructure& W, korvelin::Options&) { W.networks[0].wire2 = 7; }},
      {"wire index -1", [](WireStructure& W, korvelin::Options&) { W.networks[0].wire1 = -1; }},
      {"position", [](WireStructure& W, korvelin::Options&) { W.networks[0].position1 = 1.5; }},
      {"shunt", [](WireStructure& W, korvelin::Options&) { W.networks[0].shunt1 = {NaN, 0.0}; }},
      {"admittance",
       [](WireStructure& W, korvelin::Options&) {
         W.networks[0].kind = WireNetwork::Kind::admittance;
         W.networks[0].y12 = {0.0, INFINITY};
       }},
      {"with feeds",
       [](WireStructure& W, korvelin::Options&) {
         W.plane_wave = korvelin::PlaneWave{};
         W.feeds = {{0, 0.5, {1.0, 0.0}}};
       }},
      {"angles", [](WireStructure& W, korvelin::Options&) { W.plane_wave = korvelin::PlaneWave{NaN, 0.0, 0.0, Pol::linear, 0.0, 1.0}; }},
      {"amplitude", [](WireStructure& W, korvelin::Options&) { W.plane_wave = korvelin::PlaneWave{90.0, 0.0, 0.0, Pol::linear, 0.0, 0.0}; }},
      {"axial ratio", [](WireStructure& W, korvelin::Options&) { W.plane_wave = korvelin::PlaneWave{90.0, 0.0, 0.0, Pol::right, 2.0, 1.0}; }},
      {"horizon",
       [](WireStructure& W, korvelin::Options&) {
         W.ground.kind = korvelin::Ground::Kind::perfect;
         for (Wire& w : W.wires) w.a.z += 1.0, w.b.z += 1.0;
         W.plane_wave = korvelin::PlaneWave{120.0, 0.0, 0.0, Pol::linear, 0.0, 1.0};
       }},
      {"near-field point", [](WireStructure&, korvelin::Options& O) { O.near_field_points = {{0.0, NaN, 0.0}}; }},
  };
  for (const Case& c : cases) {
    WireStructure W = two_dipoles();
    W.networks.resize(1);
    W.networks[0].wire1 = 0;
    W.networks[0].wire2 = 1;
    korvelin::Options O = quiet();
    c.edit(W, O);
    const korvelin::Result r = korvelin::analyse(W, O);
    EXPECT_EQ(r.status, Status::bad_argument) << c.what << ": " << r.message;
    EXPECT_NE(r.message.find(c.what), std::string::npos) << c.what << ": " << r.message;
  }
}

// What a network dissipates is in the power balance: a line with a conductance across its
// far end takes power, and the result still balances.
TEST(Networks, ShuntConductancesTakePowerAndTheBalanceHolds) {
  WireStructure W = two_dipoles();
  WireNetwork n;
  n.wire1 = 0;
  n.wire2 = 1;
  n.z0 = 75.0;
  n.length = 0.3;
  n.shunt2 = {0.02, 0.0};
  W.networks = {n};
  const korvelin::Result r = korvelin::analyse(W, quiet());
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_LT(r.efficiency, 0.9);
  EXPECT_NEAR(r.radiated_fraction, r.efficiency, 2e-3);
  // Lossless, the same line dissipates nothing.
  W.networks[0].shunt2 = {0.0, 0.02};
  const korvelin::Result q = korvelin::analyse(W, quiet());
  ASSERT_TRUE(q.ok()) << q.message;
  EXPECT_NEAR(q.efficiency, 1.0, 1e-12);
  EXPECT_NEAR(q.radiated_fraction, 1.0, 2e-3);
}

// A plane wave's balance is the optical theorem: the power the wave gives up is what the
// structure scatters plus what its load absorbs.
TEST(PlaneWaves, ExtinctionIsScatteringPlusAbsorption) {
  WireStructure W = metres();
  W.wires = {zwire(0, 0, 0, 0.48, 21)};
  W.plane_wave = korvelin::PlaneWave{70.0, 10.0, 0.0, korvelin::PlaneWave::Polarisation::linear, 0.0, 3.0};
  const korvelin::Result free = korvelin::analyse(W, quiet());
  ASSERT_TRUE(free.ok()) << free.message;
  EXPECT_GT(free.input_power, 0.0);
  EXPECT_NEAR(free.radiated_fraction, 1.0, 2e-3);
  W.loads = {{0, 0.5, korvelin::WireLoad::Kind::impedance, {73.0, 0.0}}};
  const korvelin::Result loaded = korvelin::analyse(W, quiet());
  ASSERT_TRUE(loaded.ok()) << loaded.message;
  EXPECT_GT(loaded.loss_power, 0.1 * loaded.input_power);
  EXPECT_NEAR(loaded.radiated_fraction, loaded.efficiency, 2e-3);
  // The cross-section scales with nothing but the geometry: twice the field, the same sigma.
  W.plane_wave->amplitude = 6.0;
  korvelin::Options O = quiet();
  O.directions = {{30.0, 40.0}};
  const korvelin::Result a = korvelin::analyse(W, O);
  W.plane_wave->amplitude = 3.0;
  const korvelin::Result b = korvelin::analyse(W, O);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NEAR(a.directions[0].gain, b.directions[0].gain, 1e-12 * b.directions[0].gain);
}

}  // namespace

namespace {

// The wires' matrix of a structure with networks would give port matrices without them:
// none is kept, and the port algebra refuses the result.
TEST(Networks, NoMatrixIsKeptForThePortAlgebra) {
  WireStructure W = two_dipoles();
  WireNetwork n;
  n.wire1 = 0;
  n.wire2 = 1;
  W.networks = {n};
  const korvelin::Result r = korvelin::analyse(W, quiet());
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_TRUE(r.z.empty());
  EXPECT_EQ(korvelin::port_matrices(r).status, Status::bad_argument);
}

}  // namespace
