// The segment model against the NEC-2 engine, against the dipole model where both apply,
// and against itself: its quadrature, its symmetry, its convergence and its refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "api/korvelin.h"
#include "api/nport.h"
#include "nec/nec2c.h"
#include "segments/kernel.h"
#include "segments/model.h"

namespace {

using korvelin::complex;
using korvelin::Model;
using korvelin::Options;
using korvelin::Result;
using korvelin::Vec3;
using korvelin::Wire;
using korvelin::WireFeed;
using korvelin::WireLoad;
using korvelin::WireStructure;

// The graded rule against a fine fixed one, on random pairs of segments of every kind:
// apart, close, touching at an end, nearly parallel.
TEST(Kernel, GradedRuleMatchesAFineRuleOnEveryKindOfPair) {
  using namespace kvseg;
  std::mt19937 g(7);
  std::uniform_real_distribution<double> U(-1.0, 1.0);
  const char* kinds[] = {"apart", "close", "touching", "nearly parallel"};
  for (int kind = 0; kind < 4; ++kind) {
    double worst = 0.0;
    for (int it = 0; it < 400; ++it) {
      const double scale = kind == 0 ? 0.3 : 0.01;
      const V3 p1{U(g) * 0.1, U(g) * 0.1, U(g) * 0.1};
      V3 d{U(g), U(g), U(g)};
      d = ((0.01 + 0.05 * (U(g) + 1.0)) / norm(d)) * d;
      V3 q1 = p1 + V3{U(g) * scale, U(g) * scale, U(g) * scale};
      if (kind == 2) q1 = p1 + d;
      V3 e{U(g), U(g), U(g)};
      e = ((0.01 + 0.05 * (U(g) + 1.0)) / norm(e)) * e;
      if (kind == 3) e = (norm(e) / norm(d)) * d + V3{1e-4 * U(g), 1e-4 * U(g), 0.0};
      const double a = std::pow(10.0, -5.0 + (U(g) + 1.0));
      const Segment T = make_segment(p1, p1 + d, a), S = make_segment(q1, q1 + e, a);
      cd B[2][2], R[2][2], Bt[2][2];
      reaction(T, S, a * a, B);
      reaction_rule(T, S, a * a, 0.2, 24, R);
      reaction(S, T, a * a, Bt);
      double mx = 0.0, err = 0.0, rec = 0.0;
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) mx = std::max(mx, std::abs(R[i][j]));
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
          err = std::max(err, std::abs(R[i][j] - B[i][j]) / mx);
          rec = std::max(rec, std::abs(B[i][j] - Bt[j][i]) / mx);
        }
      worst = std::max(worst, std::max(err, rec));
    }
    EXPECT_LT(worst, 5e-7) << kinds[kind];
  }
}

// A row's far sources in one batch, on the rules of their distance classes and with their
// end points shared along wires, against the fine fixed rule; one at a time they give the
// same bits as in the batch.
TEST(Kernel, FarRowsMatchAFineRule) {
  using namespace kvseg;
  std::mt19937 g(11);
  std::uniform_real_distribution<double> U(-1.0, 1.0);
  for (int it = 0; it < 20; ++it) {
    const double L = 0.01 + 0.04 * (U(g) + 1.0), a = std::pow(10.0, -5.0 + (U(g) + 1.0));
    V3 d{U(g), U(g), U(g)};
    d = (L / norm(d)) * d;
    const Segment T = make_segment({0.0, 0.0, 0.0}, d, a);
    // Wires of eight segments in random directions, from 3 to about 300 lengths away.
    std::vector<Segment> src;
    std::vector<int> n1, n2;
    int nodes = 0;
    for (int w = 0; w < 12; ++w) {
      V3 c{U(g), U(g), U(g)};
      c = (L * std::pow(10.0, 0.5 + 2.0 * (U(g) + 1.0) / 2.0) / norm(c)) * c;
      V3 e{U(g), U(g), U(g)};
      e = ((0.01 + 0.04 * (U(g) + 1.0)) / norm(e)) * e;
      for (int k = 0; k < 8; ++k) {
        src.push_back(make_segment(c + static_cast<double>(k) * e, c + static_cast<double>(k + 1) * e, a));
        n1.push_back(nodes + k);
        n2.push_back(nodes + k + 1);
      }
      nodes += 9;
    }
    FarRow row(T, a * a, nodes);
    std::vector<cd> out(4 * src.size());
    std::vector<char> queued(src.size(), 0);
    for (std::size_t j = 0; j < src.size(); ++j) {
      const double dist = row.far(src[j]);
      if (dist < 0.0) continue;
      queued[j] = 1;
      row.add(src[j], n1[j], n2[j], dist, &out[4 * j]);
    }
    row.run();
    FarRow one(T, a * a, nodes);
    int far = 0;
    for (std::size_t j = 0; j < src.size(); ++j) {
      if (!queued[j]) continue;
      ++far;
      cd R[2][2], B[2][2];
      reaction_rule(T, src[j], a * a, 0.2, 24, R);
      one.reaction(src[j], n1[j], n2[j], B);
      double mx = 0.0, err = 0.0;
      for (int p = 0; p < 2; ++p)
        for (int q = 0; q < 2; ++q) mx = std::max(mx, std::abs(R[p][q]));
      for (int p = 0; p < 2; ++p)
        for (int q = 0; q < 2; ++q) {
          err = std::max(err, std::abs(R[p][q] - out[4 * j + 2 * p + q]) / mx);
          EXPECT_EQ(B[p][q], out[4 * j + 2 * p + q]) << it << " " << j;
        }
      EXPECT_LT(err, 5e-7) << it << " " << j << " at " << row.far(src[j]) / L << " lengths";
    }
    EXPECT_GT(far, 60) << it;
  }
}

// The far field of a segment near its axis: the short form against the general one, on
// the axis and up to two degrees off it, either way along it.
TEST(Kernel, TheAxisFormOfTheFarFieldAgrees) {
  using namespace kvseg;
  std::mt19937 g(5);
  std::uniform_real_distribution<double> U(-1.0, 1.0);
  double worst = 0.0;
  for (int it = 0; it < 300; ++it) {
    V3 d{U(g), U(g), U(g)};
    d = ((0.005 + 0.12 * (U(g) + 1.0)) / norm(d)) * d;
    const V3 p1{U(g), U(g), U(g)};
    const Segment S = make_segment(p1, p1 + d, 1e-4);
    // A unit vector within two degrees of +-t.
    V3 o = cross(S.t, V3{U(g), U(g), U(g)});
    o = (1.0 / norm(o)) * o;
    const double ang = it % 3 == 0 ? 0.0 : 0.035 * (U(g) + 1.0) / 2.0;
    V3 r = std::cos(ang) * S.t + std::sin(ang) * o;
    if (it % 2) r = -1.0 * r;
    const cd C1(U(g), U(g)), C2(U(g), U(g));
    const double ph = K0 * dot(r, p1);
    const cd a = radiation(S, C1, C2, r);
    const cd b = radiation_axis(S.len, K0 * dot(r, S.t), 1.0 / std::sin(K0 * S.len),
                                cd(std::cos(ph), std::sin(ph)), C1, C2);
    worst = std::max(worst, std::abs(a - b) / std::abs(a));
  }
  EXPECT_LT(worst, 1e-12);
}

// The vector code of the fill and of the far field gives the same bits under either
// instruction set (KORVELIN_ISA, read once per process: the test runs itself twice).
TEST(Models, TheInstructionSetsGiveTheSameBits) {
  if (const char* OUT = std::getenv("KV_SEGMENT_BITS")) {
    // The child: a bent structure over a perfect ground (images, junctions, near and far
    // pairs), its matrix, currents and far field written as raw bytes.
    std::vector<kvseg::WireInput> W;
    for (int i = 0; i < 8; ++i) {
      kvseg::WireInput S;
      S.a = {0.35 * i, 0.1 * (i % 3), 0.05};
      S.b = {0.35 * i + 0.05 * (i % 2), 0.1 * (i % 3) + 0.02, 0.55};
      S.radius = 2e-4 * (1 + i % 2);
      S.segments = 9;
      W.push_back(S);
    }
    kvseg::Problem P;
    P.st = kvseg::build(W, true);
    P.ground = kvseg::Problem::PERFECT;
    P.feeds.push_back({4, {1.0, 0.0}});
    const kvseg::Solution S = kvseg::solve(P);
    std::vector<double> th, ph;
    for (int k = 0; k < 200; ++k) {
      th.push_back(0.0078 * k);
      ph.push_back(0.031 * k);
    }
    std::vector<kvseg::cd> a(th.size()), b(th.size());
    kvseg::far_fields(P, S, static_cast<int>(th.size()), th.data(), ph.data(), a.data(), b.data());
    std::ofstream f(OUT, std::ios::binary);
    auto put = [&f](const std::vector<kvseg::cd>& v) {
      f.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(kvseg::cd)));
    };
    put(S.z);
    put(S.current);
    put(a);
    put(b);
    const double prad = kvseg::radiated_power(P, S);
    f.write(reinterpret_cast<const char*>(&prad), sizeof prad);
    return;
  }
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::string bits[2];
  const char* isa[2] = {"baseline", "avx2"};
  for (int k = 0; k < 2; ++k) {
    const std::string file = testing::TempDir() + "kv-segment-bits-" + isa[k];
    const std::string cmd = std::string("KORVELIN_ISA=") + isa[k] + " KV_SEGMENT_BITS=" + file +
                            " '" + self + "' --gtest_filter=Models.TheInstructionSetsGiveTheSameBits"
                            " > /dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream f(file, std::ios::binary);
    bits[k].assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    std::remove(file.c_str());
  }
  ASSERT_GT(bits[0].size(), 50000u);
  EXPECT_TRUE(bits[0] == bits[1]);
}

// Two parallel half-wave dipoles as two segments each: the classical induced-EMF values.
TEST(Kernel, TwoSegmentDipolesGiveTheInducedEmfImpedances) {
  using namespace kvseg;
  const double a = 1e-4;
  auto dip = [&](double y, cd& Z11, cd& Z12) {
    const Segment s1 = make_segment({0, 0, -0.25}, {0, 0, 0}, a), s2 = make_segment({0, 0, 0}, {0, 0, 0.25}, a);
    const Segment t1 = make_segment({0, y, -0.25}, {0, y, 0}, a), t2 = make_segment({0, y, 0}, {0, y, 0.25}, a);
    cd B[2][2];
    Z11 = Z12 = 0.0;
    reaction(s1, s1, a * a, B), Z11 += B[1][1];
    reaction(s1, s2, a * a, B), Z11 += B[1][0];
    reaction(s2, s1, a * a, B), Z11 += B[0][1];
    reaction(s2, s2, a * a, B), Z11 += B[0][0];
    reaction(t1, s1, a * a, B), Z12 += B[1][1];
    reaction(t1, s2, a * a, B), Z12 += B[1][0];
    reaction(t2, s1, a * a, B), Z12 += B[0][1];
    reaction(t2, s2, a * a, B), Z12 += B[0][0];
  };
  cd Z11, Z12;
  dip(0.25, Z11, Z12);
  // 73.08 + j42.5 (eta = 376.73) and the quarter-wave mutual impedance 40.8 - j28.3.
  EXPECT_NEAR(Z11.real(), 73.08, 0.01);
  EXPECT_NEAR(Z11.imag(), 42.48, 0.01);
  EXPECT_NEAR(Z12.real(), 40.76, 0.02);
  EXPECT_NEAR(Z12.imag(), -28.33, 0.02);
}

struct Case {
  const char* name;
  std::vector<std::array<double, 8>> wires;   // x1 y1 z1 x2 y2 z2 radius segments
  int feed_wire, feed_seg;                    // 0-based wire, 1-based NEC-2 segment
  bool ground;
  double load_r, load_x;                      // LD 4 on LOAD_SEG of the feed wire (0: none)
  int load_seg;
  double theta, phi;                          // where the gain is compared
  double ztol;                                // relative, on |Z|
};

// The structure both as a WireStructure and as a deck of the same wires (wavelength 1 m).
WireStructure structure(const Case& c) {
  WireStructure W;
  for (const auto& w : c.wires) {
    Wire x;
    x.a = {w[0], w[1], w[2]};
    x.b = {w[3], w[4], w[5]};
    x.radius = w[6];
    x.segments = static_cast<int>(w[7]);
    W.wires.push_back(x);
  }
  const int n = static_cast<int>(c.wires[static_cast<std::size_t>(c.feed_wire)][7]);
  W.feeds.push_back(WireFeed{c.feed_wire, (c.feed_seg - 0.5) / n, complex(1.0, 0.0)});
  if (c.load_seg > 0) {
    WireLoad L;
    L.wire = c.feed_wire;
    L.position = (c.load_seg - 0.5) / n;
    L.z = complex(c.load_r, c.load_x);
    W.loads.push_back(L);
  }
  if (c.ground) W.ground.kind = korvelin::Ground::Kind::perfect;
  return W;
}

std::string deck(const Case& c) {
  std::string d = "CM ";
  d += c.name;
  d += "\nCE\n";
  char buf[300];
  int tag = 0;
  for (const auto& w : c.wires) {
    std::snprintf(buf, sizeof buf, "GW %d %d %.6f %.6f %.6f %.6f %.6f %.6f %.6g\n", ++tag,
                  static_cast<int>(w[7]), w[0], w[1], w[2], w[3], w[4], w[5], w[6]);
    d += buf;
  }
  d += c.ground ? "GE 1\nGN 1\n" : "GE 0\n";
  std::snprintf(buf, sizeof buf, "EX 0 %d %d 0 1 0\n", c.feed_wire + 1, c.feed_seg);
  d += buf;
  if (c.load_seg > 0) {
    std::snprintf(buf, sizeof buf, "LD 4 %d %d %d %g %g\n", c.feed_wire + 1, c.load_seg,
                  c.load_seg, c.load_r, c.load_x);
    d += buf;
  }
  std::snprintf(buf, sizeof buf, "FR 0 1 0 0 299.8 0\nRP 0 1 1 1000 %g %g 0 0\nEN\n", c.theta, c.phi);
  return d + buf;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> C = {
      {"half-wave dipole", {{0, 0, -0.25, 0, 0, 0.25, 1e-3, 41}}, 0, 21, false, 0, 0, 0, 90, 0, 0.02},
      {"1.25-wavelength dipole", {{0, 0, -0.625, 0, 0, 0.625, 1e-3, 121}}, 0, 61, false, 0, 0, 0, 90, 0, 0.05},
      {"folded dipole",
       {{-0.24, 0, 0, 0.24, 0, 0, 1e-3, 25}, {-0.24, 0, 0.02, 0.24, 0, 0.02, 1e-3, 25},
        {-0.24, 0, 0, -0.24, 0, 0.02, 1e-3, 1}, {0.24, 0, 0, 0.24, 0, 0.02, 1e-3, 1}},
       0, 13, false, 0, 0, 0, 90, 90, 0.05},
      {"square loop",
       {{-0.125, 0, -0.125, 0.125, 0, -0.125, 1e-3, 11}, {0.125, 0, -0.125, 0.125, 0, 0.125, 1e-3, 11},
        {0.125, 0, 0.125, -0.125, 0, 0.125, 1e-3, 11}, {-0.125, 0, 0.125, -0.125, 0, -0.125, 1e-3, 11}},
       0, 6, false, 0, 0, 0, 90, 90, 0.05},
      {"inverted V",
       {{-0.01, 0, 0.3, 0.01, 0, 0.3, 1e-3, 1}, {-0.01, 0, 0.3, -0.19, 0, 0.12, 1e-3, 11},
        {0.01, 0, 0.3, 0.19, 0, 0.12, 1e-3, 11}},
       0, 1, false, 0, 0, 0, 90, 90, 0.05},
      {"T-junction",
       {{-0.25, 0, 0, 0, 0, 0, 1e-3, 48}, {0, 0, 0, 0.25, 0, 0, 1e-3, 48}, {0, 0, 0, 0, 0, 0.25, 1e-3, 48}},
       0, 24, false, 0, 0, 0, 90, 90, 0.05},
      {"monopole on a perfect ground", {{0, 0, 0, 0, 0, 0.25, 1e-3, 21}}, 0, 1, true, 0, 0, 0, 60, 0, 0.05},
      {"loaded dipole", {{0, 0, -0.25, 0, 0, 0.25, 1e-3, 41}}, 0, 21, false, 50, 100, 31, 90, 0, 0.05},
      // Steps of radius: within 12 % for 2:1 with segments of 12 radii, 9 % for 1.3:1 at 6.
      {"2:1 step of radius",
       {{0, 0, -0.25, 0, 0, -1.0 / 12, 1e-3, 7}, {0, 0, -1.0 / 12, 0, 0, 1.0 / 12, 1e-3, 7},
        {0, 0, 1.0 / 12, 0, 0, 0.25, 2e-3, 7}},
       1, 4, false, 0, 0, 0, 90, 0, 0.12},
      {"1.3:1 step of radius",
       {{0, 0, -0.25, 0, 0, -1.0 / 12, 1e-3, 21}, {0, 0, -1.0 / 12, 0, 0, 1.0 / 12, 1e-3, 21},
        {0, 0, 1.0 / 12, 0, 0, 0.25, 1.3e-3, 21}},
       1, 11, false, 0, 0, 0, 90, 0, 0.09},
  };
  return C;
}

TEST(Structures, AgreeWithNec2c) {
  if (!kvnec::nec2c_available()) GTEST_SKIP() << "nec2c is not installed";
  for (const Case& c : cases()) {
    std::string why;
    const std::vector<kvnec::NecRun> ref = kvnec::run_nec2c(deck(c), why);
    ASSERT_EQ(ref.size(), 1u) << c.name << ": " << why;
    ASSERT_FALSE(ref[0].feeds.empty()) << c.name;
    ASSERT_FALSE(ref[0].gains.empty()) << c.name;
    Options O;
    O.sphere = false;
    O.directions = {{c.theta, c.phi}};
    const Result r = korvelin::analyse(structure(c), O);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.message;
    const complex zn = ref[0].feeds[0].z, z = r.feeds[0].impedance;
    EXPECT_LT(std::fabs(std::abs(z) - std::abs(zn)) / std::abs(zn), c.ztol)
        << c.name << ": " << z << " against " << zn;
    EXPECT_NEAR(10.0 * std::log10(r.directions[0].gain), ref[0].gains[0].total_db, 0.3) << c.name;
    EXPECT_NEAR(r.radiated_fraction, r.efficiency, 1e-3) << c.name;
  }
}

// A circular loop of one wavelength cut by arc() as NEC-2's GA card cuts it.
TEST(Structures, AnArcIsCutAsNec2CutsIt) {
  if (!kvnec::nec2c_available()) GTEST_SKIP() << "nec2c is not installed";
  const double radius = 1.0 / (2.0 * 3.141592653589793);
  std::string why;
  const std::vector<kvnec::NecRun> ref = kvnec::run_nec2c(
      "CM loop\nCE\nGA 1 36 0.159155 0 360 0.001\nGE 0\nEX 0 1 1 0 1 0\nFR 0 1 0 0 299.8 0\n"
      "RP 0 1 1 1000 90 90 0 0\nEN\n",
      why);
  ASSERT_EQ(ref.size(), 1u) << why;
  WireStructure W;
  W.wires = korvelin::arc(36, radius, 0.0, 360.0, 1e-3);
  ASSERT_EQ(W.wires.size(), 36u);
  W.feeds = {WireFeed{0, 0.5}};
  Options O;
  O.sphere = false;
  O.directions = {{90, 90}};
  const Result r = korvelin::analyse(W, O);
  ASSERT_TRUE(r.ok()) << r.message;
  const complex zn = ref[0].feeds[0].z, z = r.feeds[0].impedance;
  EXPECT_LT(std::fabs(std::abs(z) - std::abs(zn)) / std::abs(zn), 0.05) << z << " against " << zn;
  EXPECT_NEAR(10.0 * std::log10(r.directions[0].gain), ref[0].gains[0].total_db, 0.3);
}

// A half-wave dipole: the impedance settles as segments are added, each doubling moving it
// less than the one before (slowly for thick wires: the delta-gap feed's reactance grows
// with the log of the segment count, docs/validation.md).
TEST(Structures, DipoleImpedanceConverges) {
  for (const double a : {1e-5, 1e-3}) {
    double prev = 0.0, step = 1e300;
    complex zprev;
    for (int n : {8, 16, 32, 64}) {
      WireStructure W;
      W.wires.push_back(Wire{{0, 0, -0.25}, {0, 0, 0.25}, a, n});
      Options O;
      O.sphere = false;
      const Result r = korvelin::analyse(W, O);
      ASSERT_TRUE(r.ok()) << r.message;
      const complex z = r.feeds[0].impedance;
      if (prev != 0.0) {
        const double s = std::abs(z - zprev) / std::abs(z);
        EXPECT_LT(s, step) << "radius " << a << ", " << n << " segments";
        step = s;
      }
      prev = 1.0;
      zprev = z;
    }
    EXPECT_LT(step, 0.015) << "radius " << a;
  }
}

korvelin::Array yagi3() {
  korvelin::Array A;
  A.dipoles.push_back(korvelin::Dipole::along({0, -0.2, 0}, {0, 0, 1}, 0.51));
  A.dipoles.push_back(korvelin::Dipole::along({0, 0, 0}, {0, 0, 1}, 0.47));
  A.dipoles.push_back(korvelin::Dipole::along({0, 0.2, 0}, {0, 0, 1}, 0.45));
  A.feeds.push_back({1, complex(1.0, 0.0)});
  A.radius = 1e-4;
  return A;
}

// With two segments per dipole the segment model holds the dipole model's single sinusoid:
// the same answers up to the dipole model's single precision and its wave impedance
// (120 pi there, 376.730 ohm here).
TEST(Models, TwoSegmentsPerDipoleReproduceTheDipoleModel) {
  const korvelin::Array A = yagi3();
  Options O;
  O.directions = {{90, 90}, {90, 270}};
  const Result d = korvelin::analyse(A, O);
  O.model = Model::segments;
  O.segments_per_dipole = 2;
  const Result s = korvelin::analyse(A, O);
  ASSERT_TRUE(d.ok() && s.ok()) << d.message << s.message;
  ASSERT_EQ(s.n, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_LT(std::abs(s.zij(i, j) - d.zij(i, j)), 2e-3 * std::abs(d.zij(i, i))) << i << "," << j;
  EXPECT_LT(std::abs(s.feeds[0].impedance - d.feeds[0].impedance) / std::abs(d.feeds[0].impedance), 2e-3);
  for (int k = 0; k < 2; ++k)
    EXPECT_NEAR(10 * std::log10(s.directions[k].gain), 10 * std::log10(d.directions[k].gain), 0.01);
  EXPECT_NEAR(s.ddb, d.ddb, 0.01);
}

// The matrix is symmetric to the last bit; relabelling the wires permutes the results, and
// reversing a wire (whose nodes then differ in their last bits) changes them by no more than
// the quadrature's accuracy.
TEST(Models, RelabellingTheWiresPermutesTheResults) {
  WireStructure W;
  W.wires = {Wire{{0, -0.2, -0.255}, {0, -0.2, 0.255}, 0, 11}, Wire{{0, 0, -0.235}, {0, 0, 0.235}, 0, 11},
             Wire{{0, 0.2, -0.225}, {0, 0.2, 0.225}, 0, 11}, Wire{{0, 0.35, -0.2}, {0.05, 0.4, 0.2}, 0, 9}};
  W.feeds = {WireFeed{1, 0.5, complex(1.0, 0.0)}};
  WireStructure P = W, R = W;
  P.wires = {W.wires[3], W.wires[2], W.wires[1], W.wires[0]};
  P.feeds = {WireFeed{2, 0.5, complex(1.0, 0.0)}};
  std::swap(R.wires[0].a, R.wires[0].b);
  std::swap(R.wires[1].a, R.wires[1].b);
  R.feeds = {WireFeed{1, 0.5, complex(-1.0, 0.0)}};   // reversed wire: the voltage turns round
  Options O;
  O.directions = {{90, 90}, {60, 30}};
  const Result a = korvelin::analyse(W, O);
  ASSERT_TRUE(a.ok()) << a.message;
  for (int i = 0; i < a.n; ++i)
    for (int j = 0; j < a.n; ++j) ASSERT_EQ(a.zij(i, j), a.zij(j, i));
  for (const auto& [other, tol] : {std::pair{&P, 1e-12}, std::pair{&R, 1e-8}}) {
    const Result b = korvelin::analyse(*other, O);
    ASSERT_TRUE(b.ok()) << b.message;
    EXPECT_LT(std::abs(a.feeds[0].impedance - b.feeds[0].impedance), tol * std::abs(a.feeds[0].impedance));
    for (int k = 0; k < 2; ++k) EXPECT_NEAR(a.directions[k].gain, b.directions[k].gain, tol * a.directions[k].gain);
  }
}

// The feeds name their unknowns: the matrix times the currents gives back the feed voltages
// on those rows (and nothing elsewhere), each with the sign of its wire.
TEST(Models, TheMatrixTimesTheCurrentsGivesTheFeeds) {
  WireStructure W;
  W.wires = {Wire{{0, 0, -0.25}, {0, 0, 0.25}, 1e-3, 11}, Wire{{0, 0.2, 0.25}, {0, 0.2, -0.25}, 1e-3, 11}};
  W.feeds = {WireFeed{0, 0.5, complex(1.0, 0.0)}, WireFeed{1, 0.3, complex(0.0, -2.0)}};
  Options O;
  O.sphere = false;
  const Result r = korvelin::analyse(W, O);
  ASSERT_TRUE(r.ok()) << r.message;
  std::vector<complex> v(static_cast<std::size_t>(r.n), complex(0.0, 0.0));
  for (const korvelin::FeedResult& f : r.feeds) {
    v[static_cast<std::size_t>(f.unknown)] = f.sign * f.voltage;
    EXPECT_EQ(f.current, f.sign * r.currents[static_cast<std::size_t>(f.unknown)]);
  }
  for (int i = 0; i < r.n; ++i) {
    complex s = 0.0;
    for (int j = 0; j < r.n; ++j) s += r.zij(i, j) * r.currents[static_cast<std::size_t>(j)];
    EXPECT_LT(std::abs(s - v[static_cast<std::size_t>(i)]), 1e-9) << "row " << i;
  }
}

// With the segment model the feeds are the ports: the port admittance matrix times the feed
// voltages gives the feed currents, a reversed wire included.
TEST(Models, FeedsArePorts) {
  WireStructure W;
  W.wires = {Wire{{0, 0, -0.25}, {0, 0, 0.25}, 1e-3, 11}, Wire{{0, 0.2, 0.25}, {0, 0.2, -0.25}, 1e-3, 11}};
  W.feeds = {WireFeed{0, 0.5, complex(1.0, 0.0)}, WireFeed{1, 0.3, complex(0.0, -2.0)}};
  Options O;
  O.sphere = false;
  const Result r = korvelin::analyse(W, O);
  ASSERT_TRUE(r.ok()) << r.message;
  const korvelin::PortMatrices p = korvelin::port_matrices(r, 50.0);
  ASSERT_TRUE(p.ok()) << p.message;
  for (int i = 0; i < 2; ++i) {
    const complex I = p.ypij(i, 0) * r.feeds[0].voltage + p.ypij(i, 1) * r.feeds[1].voltage;
    EXPECT_LT(std::abs(I - r.feeds[static_cast<std::size_t>(i)].current), 1e-9 * std::abs(I)) << i;
  }
}

// Pairs of segments with the same relative geometry share one computed block: on a grid of
// parallel dipoles (some reversed, one pair of horizontal wires), in free space and over a
// perfect ground, the matrix agrees with that of the same grid moved wire by wire by a
// nanowavelength, where no two pairs have the same coordinates and every block is its own.
TEST(Models, PairsOfTheSameGeometryShareTheirBlock) {
  using namespace kvseg;
  auto grid = [](double shift) {
    std::vector<WireInput> W;
    for (int k = 0; k < 8; ++k) {
      const V3 o{0.3 * (k % 4) + shift * std::sqrt(2.0) * (k + 1), 0.4 * (k / 4) + shift * std::sqrt(3.0) * (k + 1), 0.0};
      WireInput w;
      w.radius = 1e-3;
      w.segments = 7;
      w.nec_centres = k % 2 == 0;
      w.a = o + V3{0.0, 0.0, 0.1};
      w.b = o + V3{0.0, 0.0, 0.58};
      if (k % 3 == 1) std::swap(w.a, w.b);
      W.push_back(w);
    }
    for (int k = 0; k < 2; ++k) {
      const V3 o{shift * (k + 5), 1.2 + 0.25 * k, 0.35};
      W.push_back(WireInput{o + V3{-0.24, 0.0, 0.0}, o + V3{0.24, 0.0, 0.0}, 2e-3, 9, false, {}});
    }
    return W;
  };
  for (const bool ground : {false, true}) {
    Problem A, B;
    A.st = build(grid(0.0), ground);
    B.st = build(grid(1e-9), ground);
    A.threads = B.threads = 1;
    const std::vector<cd> za = matrix(A), zb = matrix(B);
    ASSERT_EQ(za.size(), zb.size());
    double mx = 0.0, err = 0.0;
    for (const cd& z : za) mx = std::max(mx, std::abs(z));
    for (std::size_t k = 0; k < za.size(); ++k) err = std::max(err, std::abs(za[k] - zb[k]));
    EXPECT_LT(err, 1e-7 * mx) << (ground ? "over the ground" : "free space");
  }
}

// The thread count changes only the order of the factorisation's sums.
TEST(Models, AnyThreadCountAgreesWithin1E12) {
  WireStructure W;
  for (int i = 0; i < 20; ++i)
    W.wires.push_back(Wire{{0.3 * (i % 5), 0.4 * (i / 5), -0.24}, {0.3 * (i % 5), 0.4 * (i / 5), 0.24}, 1e-3, 21});
  Options O;
  O.directions = {{90, 0}, {45, 45}};
  O.sphere = false;
  O.threads = 1;
  const Result a = korvelin::analyse(W, O);
  O.threads = 4;
  const Result b = korvelin::analyse(W, O);
  ASSERT_TRUE(a.ok() && b.ok()) << a.message;
  ASSERT_GT(a.n, 400);   // large enough for the multi-threaded factorisation
  EXPECT_LT(std::abs(a.feeds[0].impedance - b.feeds[0].impedance), 1e-12 * std::abs(a.feeds[0].impedance));
  for (int k = 0; k < 2; ++k) EXPECT_NEAR(a.directions[k].gain, b.directions[k].gain, 1e-12 * a.directions[k].gain);
}

// The factorisation calls the linear algebra library from the pool's threads at once. Its
// serial build hands two such calls the same work buffer now and then (a few products in a
// hundred wrong at this size); the build linked must give every call its own.
extern "C" {
void openblas_set_num_threads(int N);
void zgemm_(const char* TA, const char* TB, const int* M, const int* N, const int* K,
            const void* ALPHA, const void* A, const int* LDA, const void* B, const int* LDB,
            const void* BETA, void* C, const int* LDC, std::size_t, std::size_t);
void zgetrf_(const int* M, const int* N, void* A, const int* LDA, int* PIV, int* INFO);
}

TEST(Models, TheLinearAlgebraMayBeCalledFromManyThreadsAtOnce) {
  using cd = std::complex<double>;
  openblas_set_num_threads(1);   // as the factorisation has it
  const int n = 64;
  std::mt19937 g(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<cd> A(n * n), B(n * n), AB(n * n), LU;
  for (cd& x : A) x = cd(u(g), u(g));
  for (cd& x : B) x = cd(u(g), u(g));
  const cd one(1.0, 0.0), zero(0.0, 0.0);
  zgemm_("N", "N", &n, &n, &n, &one, A.data(), &n, B.data(), &n, &zero, AB.data(), &n, 1, 1);
  LU = A;
  std::vector<int> piv(n);
  int info = 0;
  zgetrf_(&n, &n, LU.data(), &n, piv.data(), &info);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([&, t] {
      std::vector<cd> C(n * n);
      std::vector<int> p(n);
      for (int r = 0; r < 300; ++r) {
        int inf = 0;
        if ((r + t) % 2) {
          zgemm_("N", "N", &n, &n, &n, &one, A.data(), &n, B.data(), &n, &zero, C.data(), &n, 1, 1);
          if (C != AB) ++wrong;
        } else {
          C = A;
          zgetrf_(&n, &n, C.data(), &n, p.data(), &inf);
          if (C != LU || p != piv) ++wrong;
        }
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0) << "of 4800 products and factorisations";
}

// The blocked solution of a symmetric system: L D L^T where it is safe, LU where a pivot
// vanishes or the factors grow, or the matrix is not declared symmetric. Four tiles of the
// factorisation and a part, so that every kind of its tasks runs; the bits do not depend on
// the thread count.
TEST(Models, SymmetricSystemsFallBackToLUWhereLDLTIsUnsafe) {
  using kvseg::cd;
  const int N = 300;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<cd> base(static_cast<std::size_t>(N) * N), b(static_cast<std::size_t>(N));
  for (int j = 0; j < N; ++j)
    for (int i = j; i < N; ++i) {
      const cd z(u(rng), u(rng));
      base[static_cast<std::size_t>(j) * N + i] = base[static_cast<std::size_t>(i) * N + j] = i == j ? z + cd(0.0, 40.0) : z;
    }
  for (cd& v : b) v = cd(u(rng), u(rng));
  auto at = [](std::vector<cd>& A, int i, int j) -> cd& { return A[static_cast<std::size_t>(j) * N + i]; };
  struct Case {
    const char* what;
    bool symmetric, ldlt;
    void (*edit)(std::vector<cd>&, int);
  };
  const Case cases[] = {
      {"a well-conditioned matrix", true, true, [](std::vector<cd>&, int) {}},
      {"not declared symmetric", false, false, [](std::vector<cd>&, int) {}},
      {"a zero leading pivot", true, false, [](std::vector<cd>& A, int) { A[0] = 0.0; }},
      {"a vanishing pivot in a later tile", true, false, [](std::vector<cd>& A, int n) {
         // rows 130 and 131 alike up to 131: the leading block of 132 is singular, the whole
         // matrix is not
         auto a = [&A, n](int i, int j) -> cd& { return A[static_cast<std::size_t>(j) * n + i]; };
         for (int k = 0; k < 130; ++k) a(k, 131) = a(131, k) = a(k, 130);
         a(131, 131) = a(130, 131) = a(131, 130) = a(130, 130);
       }},
      {"a tiny leading pivot with large entries beside it (growth)", true, false, [](std::vector<cd>& A, int n) {
         A[0] = cd(1e-9, 0.0);
         A[1] = A[static_cast<std::size_t>(n)] = cd(30.0, 0.0);
       }},
  };
  for (const Case& c : cases) {
    std::vector<cd> M = base;
    c.edit(M, N);
    double anorm = 0.0;
    for (int j = 0; j < N; ++j) {
      double s = 0.0;
      for (int i = 0; i < N; ++i) s += std::abs(at(M, i, j));
      anorm = std::max(anorm, s);
    }
    std::vector<cd> first;
    for (const int threads : {1, 4}) {
      std::vector<cd> A = M, x = b;
      const kvseg::DenseSolve r = kvseg::solve_dense(N, A.data(), x.data(), anorm, c.symmetric, threads);
      EXPECT_EQ(r.ldlt, c.ldlt) << c.what;
      EXPECT_GT(r.rcond, 1e-8) << c.what;
      double worst = 0.0;
      for (int i = 0; i < N; ++i) {
        cd s = -b[static_cast<std::size_t>(i)];
        for (int j = 0; j < N; ++j) s += at(M, i, j) * x[static_cast<std::size_t>(j)];
        worst = std::max(worst, std::abs(s));
      }
      EXPECT_LT(worst, 1e-11) << c.what << ", " << threads << " threads";
      if (first.empty())
        first = x;
      else
        EXPECT_EQ(first, x) << c.what << ": the thread count changed the bits";
    }
  }
}

// On a large array's matrix L D L^T and LU give the same currents to rounding, and each the
// same bits on every run.
TEST(Models, LDLTAgreesWithLUOnAnArraysMatrix) {
  using kvseg::cd;
  std::vector<kvseg::WireInput> W;
  for (int i = 0; i < 24; ++i)
    W.push_back(kvseg::WireInput{kvseg::V3{0.3 * (i % 6), 0.45 * (i / 6), -0.24}, kvseg::V3{0.3 * (i % 6), 0.45 * (i / 6), 0.24}, 1e-3, 21, false, {}});
  kvseg::Problem P;
  P.st = kvseg::build(W, false);
  const std::vector<cd> Z = kvseg::matrix(P);
  const int n = static_cast<int>(P.st.bases.size());
  ASSERT_GT(n, 400);
  double anorm = 0.0;
  for (int j = 0; j < n; ++j) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += std::abs(Z[static_cast<std::size_t>(j) * n + i]);
    anorm = std::max(anorm, s);
  }
  // Each of them a few times on the pool: the same bits every time (the library's buffers
  // are shared by the threads).
  std::vector<cd> x[2];
  double rcond[2] = {0.0, 0.0};
  for (const bool sym : {true, false})
    for (int rep = 0; rep < 4; ++rep) {
      std::vector<cd> A = Z, v(static_cast<std::size_t>(n), cd(0.0, 0.0));
      for (int i = 10; i < n; i += 20) v[static_cast<std::size_t>(i)] = cd(1.0, 0.0);   // every dipole fed
      const kvseg::DenseSolve r = kvseg::solve_dense(n, A.data(), v.data(), anorm, sym, rep == 1 ? 1 : 0);
      EXPECT_EQ(r.ldlt, sym);
      if (rep == 0)
        rcond[sym ? 0 : 1] = r.rcond;
      else
        EXPECT_EQ(rcond[sym ? 0 : 1], r.rcond) << (sym ? "L D L^T" : "LU") << ", repetition " << rep;
      std::vector<cd>& first = x[sym ? 0 : 1];
      if (rep == 0)
        first = v;
      else
        EXPECT_EQ(first, v) << (sym ? "L D L^T" : "LU") << ", repetition " << rep;
    }
  double worst = 0.0, big = 0.0;
  for (int i = 0; i < n; ++i) {
    worst = std::max(worst, std::abs(x[0][static_cast<std::size_t>(i)] - x[1][static_cast<std::size_t>(i)]));
    big = std::max(big, std::abs(x[1][static_cast<std::size_t>(i)]));
  }
  EXPECT_LT(worst, 1e-11 * big);
  // The two condition estimates are of the same 1-norm, each a lower bound found by the
  // same kind of search from different factors.
  EXPECT_GT(rcond[0], 0.0);
  EXPECT_LT(std::max(rcond[0], rcond[1]) / std::min(rcond[0], rcond[1]), 3.0) << rcond[0] << " " << rcond[1];
}

// The far field of many directions, in several blocks on the pool, some on and near the
// wires' axes: against the segments' radiation vectors summed one by one (the image's
// mirrored, with reversed currents), in free space and over a perfect ground; and the same
// bits on one thread and on four. The comparison is of |E_theta|^2, |E_phi|^2 and
// E_theta conj(E_phi), which do not depend on the phase's origin.
TEST(Models, TheFarFieldIsTheSumOfTheSegmentsOnAnyThreads) {
  using namespace kvseg;
  std::vector<WireInput> W;
  W.push_back(WireInput{{0.0, 0.0, 0.05}, {0.0, 0.0, 0.6}, 1e-3, 11, false, {}});
  W.push_back(WireInput{{0.4, 0.1, 0.1}, {0.45, 0.3, 0.5}, 1e-3, 9, false, {}});
  W.push_back(WireInput{{0.45, 0.3, 0.5}, {0.9, 0.3, 0.5}, 1e-3, 7, false, {}});
  // Theta within two degrees of the vertical wire's axis, at either pole, then a spread.
  std::vector<double> th, ph;
  for (int k = 0; k < 120; ++k) {
    const double off = (k % 12) * 0.003;
    th.push_back(k % 2 ? off : PI - off);
    ph.push_back(0.05 * k);
  }
  for (int k = 0; k < 60; ++k) {
    th.push_back(0.052 * k);
    ph.push_back(0.11 * k);
  }
  const int N = static_cast<int>(th.size());
  for (const bool ground : {false, true}) {
    Problem P;
    P.st = build(W, ground);
    P.ground = ground ? Problem::PERFECT : Problem::FREE;
    P.feeds.push_back({3, {1.0, 0.0}});
    const Solution S = solve(P);
    std::vector<cd> a(th.size()), b(th.size()), a4(th.size()), b4(th.size());
    P.threads = 1;
    far_fields(P, S, N, th.data(), ph.data(), a.data(), b.data());
    P.threads = 4;
    far_fields(P, S, N, th.data(), ph.data(), a4.data(), b4.data());
    double worst = 0.0, peak = 0.0;
    for (int k = 0; k < N; ++k) {
      const std::size_t K = static_cast<std::size_t>(k);
      ASSERT_TRUE(a[K] == a4[K] && b[K] == b4[K]) << "direction " << k;
      if (ground && std::cos(th[K]) < 0.0) continue;
      const double st = std::sin(th[K]), ct = std::cos(th[K]), sp = std::sin(ph[K]), cp = std::cos(ph[K]);
      const V3 r{st * cp, st * sp, ct}, T{ct * cp, ct * sp, -st}, F{-sp, cp, 0.0};
      cd et = 0.0, ep = 0.0;
      for (std::size_t s = 0; s < P.st.segs.size(); ++s) {
        const Segment& g = P.st.segs[s];
        cd f = radiation(g, S.c1[s], S.c2[s], r);
        et += f * dot(g.t, T);
        ep += f * dot(g.t, F);
        if (ground) {
          const Segment m = make_segment(V3{g.p1.x, g.p1.y, -g.p1.z}, V3{g.p2.x, g.p2.y, -g.p2.z}, g.radius);
          f = radiation(m, -S.c1[s], -S.c2[s], r);
          et += f * dot(m.t, T);
          ep += f * dot(m.t, F);
        }
      }
      const cd j(0.0, -0.5 * ETA);
      et *= j;
      ep *= j;
      const double q[3][2] = {{std::norm(a[K]), std::norm(et)},
                              {std::norm(b[K]), std::norm(ep)},
                              {std::abs(a[K] * std::conj(b[K]) - et * std::conj(ep)), 0.0}};
      peak = std::max(peak, std::norm(et) + std::norm(ep));
      for (const auto& v : q) worst = std::max(worst, std::fabs(v[0] - v[1]));
    }
    EXPECT_LT(worst, 1e-10 * peak) << (ground ? "over the ground" : "free space");
  }
}

// The dipole model warns where the segment model finds it more than 0.5 dB or 10 % off, and
// names the segment model; a resonant three-element Yagi of thin wire gets no warning.
TEST(Models, TheDipoleModelWarnsWhereItErrs) {
  auto parallel = [](std::vector<double> len, std::vector<double> y, double radius) {
    korvelin::Array A;
    for (std::size_t k = 0; k < len.size(); ++k)
      A.dipoles.push_back(korvelin::Dipole::along({0, y[k], 0}, {0, 0, 1}, len[k]));
    A.radius = radius;
    return A;
  };
  struct Row {
    const char* what;
    korvelin::Array array;
    const char* says;   // nullptr: no warning
  };
  const std::vector<Row> rows = {
      {"a resonant 3-element Yagi", yagi3(), nullptr},
      {"thick elements", parallel({0.5}, {0}, 1e-3), "thick elements"},
      {"a dipole near a full wave", parallel({0.9}, {0}, 1e-4), "0.9 wavelength long"},
      {"close coupling", parallel({0.47, 0.51}, {0, 0.05}, 1e-4), "0.05 wavelength apart"},
      {"a long Yagi", parallel({0.51, 0.47, 0.45, 0.45, 0.44, 0.44}, {-0.2, 0, 0.2, 0.4, 0.6, 0.8}, 1e-4),
       "5 parasitic elements"},
  };
  for (const Row& r : rows) {
    Options O;
    O.sphere = false;
    const Result d = korvelin::analyse(r.array, O);
    ASSERT_TRUE(d.ok()) << r.what << ": " << d.message;
    if (r.says == nullptr) {
      EXPECT_TRUE(d.warnings.empty()) << r.what << ": " << (d.warnings.empty() ? "" : d.warnings[0]);
      continue;
    }
    ASSERT_FALSE(d.warnings.empty()) << r.what;
    EXPECT_NE(d.warnings[0].find(r.says), std::string::npos) << d.warnings[0];
    EXPECT_NE(d.warnings[0].find("segment model"), std::string::npos) << d.warnings[0];
    O.model = Model::segments;
    EXPECT_TRUE(korvelin::analyse(r.array, O).warnings.empty()) << r.what;
  }
}

TEST(Structures, RefusalsNameTheFault) {
  struct Bad {
    const char* what;
    std::vector<Wire> wires;
    std::vector<WireFeed> feeds;
    bool ground;
    korvelin::Status status;
    const char* says;
  };
  std::vector<Bad> bad = {
      {"side by side", {Wire{{0, 0, -0.25}, {0, 0, 0.25}}, Wire{{1e-4, 0, -0.2}, {1e-4, 0, 0.3}}}, {},
       false, korvelin::Status::bad_argument, "wire 1 [0] and wire 2 [1] overlap side by side"},
      {"overlapping", {Wire{{0, 0, -0.25}, {0, 0, 0.25}}, Wire{{0, 0, -0.1}, {0, 0, 0.4}}}, {}, false,
       korvelin::Status::bad_argument, "overlap"},
      {"zero length", {Wire{{0, 0, 0}, {0, 0, 0}}}, {}, false, korvelin::Status::bad_argument, "length zero"},
      {"feed at a free end", {Wire{{0, 0, -0.25}, {0, 0, 0.25}}}, {WireFeed{0, 1.0}}, false,
       korvelin::Status::bad_argument, "free end"},
      {"feed at a junction of three",
       {Wire{{0, 0, 0}, {0.25, 0, 0}}, Wire{{0, 0, 0}, {-0.25, 0, 0}}, Wire{{0, 0, 0}, {0, 0, 0.25}}},
       {WireFeed{0, 0.0}}, false, korvelin::Status::bad_argument, "junction of three"},
      {"below the ground", {Wire{{0, 0, -0.1}, {0, 0, 0.4}}}, {}, true, korvelin::Status::bad_argument,
       "below the ground"},
      {"too thick", {Wire{{0, 0, -0.25}, {0, 0, 0.25}, 0.03}}, {}, false, korvelin::Status::thin_wire,
       "thin-wire"},
      {"too thin (a radius whose square underflows)", {Wire{{0, 0, -0.25}, {0, 0, 0.25}, 1e-300}}, {},
       false, korvelin::Status::thin_wire, "takes at least"},
  };
  {
    // Past the size limit: refused before anything is filled.
    Bad big{"too many unknowns", {}, {}, false, korvelin::Status::unsupported, "at most 8000"};
    for (int k = 0; k < 201; ++k)
      big.wires.push_back(Wire{{0.5 * (k % 10), 0.5 * (k / 10), -0.24}, {0.5 * (k % 10), 0.5 * (k / 10), 0.24}, 1e-3, 41});
    bad.push_back(big);
  }
  for (const Bad& b : bad) {
    WireStructure W;
    W.wires = b.wires;
    W.feeds = b.feeds;
    if (b.ground) W.ground.kind = korvelin::Ground::Kind::perfect;
    const Result r = korvelin::analyse(W, Options{});
    EXPECT_EQ(r.status, b.status) << b.what << ": " << r.message;
    EXPECT_NE(r.message.find(b.says), std::string::npos) << b.what << ": " << r.message;
  }
  // Wires crossing at an angle are analysed unjoined, as NEC-2 analyses them, and warned.
  WireStructure X;
  X.wires = {Wire{{-0.25, 0, 0}, {0.25, 0, 0}}, Wire{{0, -0.25, 0.0001}, {0, 0.25, 0.0001}}};
  const Result r = korvelin::analyse(X, Options{});
  ASSERT_TRUE(r.ok()) << r.message;
  ASSERT_FALSE(r.warnings.empty());
  EXPECT_NE(r.warnings[0].find("cross or touch without a junction"), std::string::npos) << r.warnings[0];
}

// A wire end on another wire's interior joins it: a T-junction is never two loose wires.
TEST(Structures, AnEndOnAWireJoinsIt) {
  WireStructure T;
  T.wires = {Wire{{-0.25, 0, 0}, {0.25, 0, 0}, 1e-3, 24}, Wire{{0, 0, 0}, {0, 0, 0.25}, 1e-3, 12}};
  T.feeds = {WireFeed{0, 0.25}};
  WireStructure Split;
  Split.wires = {Wire{{-0.25, 0, 0}, {0, 0, 0}, 1e-3, 12}, Wire{{0, 0, 0}, {0.25, 0, 0}, 1e-3, 12},
                 Wire{{0, 0, 0}, {0, 0, 0.25}, 1e-3, 12}};
  Split.feeds = {WireFeed{0, 0.5}};
  Options O;
  O.sphere = false;
  const Result a = korvelin::analyse(T, O), b = korvelin::analyse(Split, O);
  ASSERT_TRUE(a.ok() && b.ok()) << a.message << b.message;
  EXPECT_LT(std::abs(a.feeds[0].impedance - b.feeds[0].impedance), 1e-9 * std::abs(b.feeds[0].impedance));
}

// Where wires meet at an angle their surfaces overlap within a few radii of the junction:
// with segments of about a radius there (a top hat of three wires on a monopole) that is
// not a crossing.
TEST(Structures, ShortSegmentsAtAJunctionAreNotACrossing) {
  WireStructure M;
  M.wires = {Wire{{0, 0, 0}, {0, 0, 0.1}, 1e-3, 82}};
  for (int k = 0; k < 3; ++k) {
    const double t = 2.0 * 3.141592653589793 * k / 3;
    M.wires.push_back(Wire{{0, 0, 0.1}, {0.1 * std::cos(t), 0.1 * std::sin(t), 0.1}, 1e-3, 82});
  }
  M.feeds = {WireFeed{0, 0.0}};
  M.ground.kind = korvelin::Ground::Kind::perfect;
  Options O;
  O.sphere = false;
  const Result r = korvelin::analyse(M, O);
  EXPECT_TRUE(r.ok()) << r.message;
  EXPECT_FALSE(r.warnings.empty());   // segments of about a radius
}

// A monopole fed at its base has half the impedance of the dipole it is the upper half of.
TEST(Structures, MonopoleIsHalfTheDipole) {
  WireStructure M;
  M.wires = {Wire{{0, 0, 0}, {0, 0, 0.25}, 1e-3, 10}};
  M.feeds = {WireFeed{0, 0.0}};
  M.ground.kind = korvelin::Ground::Kind::perfect;
  WireStructure D;
  D.wires = {Wire{{0, 0, -0.25}, {0, 0, 0.25}, 1e-3, 20}};
  Options O;
  O.sphere = false;
  const Result m = korvelin::analyse(M, O), d = korvelin::analyse(D, O);
  ASSERT_TRUE(m.ok() && d.ok()) << m.message << d.message;
  EXPECT_LT(std::abs(2.0 * m.feeds[0].impedance - d.feeds[0].impedance), 1e-7 * std::abs(d.feeds[0].impedance));
}

}  // namespace
