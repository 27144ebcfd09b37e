// The C++ API: the same numbers as the korvelin program, and the physics of feeds, loads
// and units that the program cannot express.
#include "api/korvelin.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/run.h"
#include "driver/run.h"
#include "input/kvinp.h"
#include "pattern/ground.h"
#include "pattern/sampling.h"

namespace {

using korvelin::Array;
using korvelin::complex;
using korvelin::Dipole;
using korvelin::Feed;
using korvelin::Load;
using korvelin::Options;
using korvelin::Result;
using korvelin::Status;

const std::string GOLDEN = std::string(KV_SOURCE_DIR) + "/testdata/golden/";

std::uint32_t BITS(float X) { return std::bit_cast<std::uint32_t>(X); }
// A double of the API against a single-precision value of the program, bit for bit.
#define EXPECT_SAMEF(API, KV) EXPECT_EQ(BITS(static_cast<float>(API)), BITS(KV))
#define EXPECT_SAMECX(API, KV)                  \
  do {                                           \
    EXPECT_SAMEF((API).real(), (KV).real());     \
    EXPECT_SAMEF((API).imag(), (KV).imag());     \
  } while (0)

// The program's analysis of a golden KVINP, in memory, output discarded.
struct BATCH {
  std::unique_ptr<kv::RUN> R = std::make_unique<kv::RUN>();
  kv::RUNEND END = kv::RUN_INPUT;
};

// The same of a KVINP text; END stays RUN_INPUT when the text is refused.
BATCH RUNTEXT(const std::string& TEXT) {
  BATCH B;
  kv::DEST NONE{kv::DEST::WINDOW, nullptr, false, 0}, NONE2 = NONE;
  kv::READSTAT ST{};
  kv::KVREAD(TEXT.data(), TEXT.size(), B.R->DIP, B.R->DIR, NONE, NONE2, ST);
  if (ST.CODE == kv::READSTAT::OK) B.END = kv::ANALYSE(*B.R, NONE, NONE2);
  return B;
}

BATCH RUNBATCH(const std::string& PATH) {
  BATCH B;
  std::ifstream F(PATH, std::ios::binary);
  std::stringstream S;
  S << F.rdbuf();
  const std::string TEXT = S.str();
  kv::DEST NONE{kv::DEST::WINDOW, nullptr, false, 0}, NONE2 = NONE;
  kv::READSTAT ST{};
  kv::KVREAD(TEXT.data(), TEXT.size(), B.R->DIP, B.R->DIR, NONE, NONE2, ST);
  EXPECT_EQ(ST.CODE, kv::READSTAT::OK) << PATH;
  B.END = kv::ANALYSE(*B.R, NONE, NONE2);
  return B;
}

// Parallel z dipoles of unit orientation at the given centres, all fed with VOLTS (none:
// the default feed).
Array PARALLEL(const std::vector<korvelin::Vec3>& CENTRES, std::vector<complex> VOLTS = {}) {
  Array A;
  for (const auto& C : CENTRES) A.dipoles.push_back(Dipole{C, {0.0, 0.0, 1.0}});
  for (std::size_t I = 0; I < VOLTS.size(); ++I)
    A.feeds.push_back(Feed{static_cast<int>(I), VOLTS[I]});
  return A;
}

// The 4 x 4 array of parallel z dipoles in the xz plane, 0.5 wavelength apart, all fed in phase.
Array BROADSIDE() {
  std::vector<korvelin::Vec3> C;
  for (int I = 0; I < 4; ++I)
    for (int K = 0; K < 4; ++K) C.push_back({0.5 * I, 0.0, 0.5 * K});
  return PARALLEL(C, std::vector<complex>(16, complex(1.0, 0.0)));
}

// A five-element Yagi along y (reflector, driven element, three directors).
Array YAGI() {
  Array A;
  const double Y[5] = {0.0, -0.2, 0.15, 0.4, 0.65}, L[5] = {1.0, 1.04, 0.92, 0.9, 0.88};
  for (int I = 0; I < 5; ++I) A.dipoles.push_back(Dipole{{0.0, Y[I], 0.0}, {0.0, 0.0, L[I]}});
  return A;
}

// The gain integrated over the sphere divided by 4 pi: Simpson's rule in theta over the
// 5-degree grid, the trapezoidal rule (periodic) in phi.
double SPHEREINTEGRAL(const Result& R) {
  constexpr double STEP = 5.0 * 3.14159265358979323846 / 180.0;
  double S = 0.0;
  for (int I = 0; I < korvelin::NTHETA; ++I) {
    const double W = (I == 0 || I == korvelin::NTHETA - 1) ? 1.0 : (I % 2 ? 4.0 : 2.0);
    double ROW = 0.0;
    for (int J = 0; J + 1 < korvelin::NPHI; ++J) ROW += R.gain_at(I, J);
    S += W * ROW * std::sin(I * STEP);
  }
  return S * (STEP / 3.0) * STEP / (4.0 * 3.14159265358979323846);
}

// Every golden array, given through the API exactly as its KVINP describes it (read by
// read_kvinp, or built with the default feed and radius), gives the program's bits. One
// Analyser serves all of them, so that nothing left from a larger array or a refused one
// changes the next.
TEST(Api, GoldenArraysGiveTheProgramsBits) {
  korvelin::Analyser AN;
  for (const char* NAME : {"ring12", "thinwire", "yagi5", "dipole", "yagi2"}) {
    SCOPED_TRACE(NAME);
    const std::string PATH = GOLDEN + NAME + "/KVINP";
    const BATCH B = RUNBATCH(PATH);
    const kv::RUN& R = *B.R;
    const korvelin::Kvinp K = korvelin::read_kvinp(PATH);
    ASSERT_TRUE(K.ok()) << K.message;
    Array BUILT;
    for (const Dipole& D : K.array.dipoles) BUILT.dipoles.push_back(D);
    Options O;
    O.directions = K.directions;
    for (const Array* A : {&K.array, static_cast<const Array*>(&BUILT)}) {
      const Result X = AN.analyse(*A, O);
      if (B.END != kv::RUN_OK) {
        EXPECT_EQ(B.END, kv::RUN_SGANT);
        EXPECT_EQ(X.status, Status::thin_wire) << X.message;
        continue;
      }
      ASSERT_TRUE(X.ok()) << X.message;
      const int N = R.DIP.NOD;
      ASSERT_EQ(X.n, N);
      for (int I = 0; I < N; ++I) {
        for (int J = 0; J < N; ++J) EXPECT_SAMECX(X.zij(I, J), R.Z(I + 1, J + 1));
        EXPECT_SAMECX(X.currents[I], R.C.CURS(2 * I + 2));
      }
      EXPECT_SAMECX(X.zinp, R.C.ZINP);
      EXPECT_SAMECX(X.feeds.at(0).impedance, R.C.ZINP);
      EXPECT_SAMEF(X.input_power, 0.5f * R.C.PSUM);
      EXPECT_SAMEF(X.d, R.P.D);
      EXPECT_SAMEF(X.ddb, R.P.Ddb);
      for (int I = 0; I < korvelin::NTHETA; ++I)
        for (int J = 0; J < korvelin::NPHI; ++J)
          EXPECT_EQ(BITS(static_cast<float>(X.gain_at(I, J)) / R.P.D), BITS(R.P.PAT3[I][J]));
      for (int C = 0; C < 3; ++C) {
        const float* CUT = C == 0 ? R.P.CUTXY : C == 1 ? R.P.CUTYZ : R.P.CUTXZ;
        for (int Q = 0; Q < korvelin::NCUT; ++Q) EXPECT_SAMEF(X.cut(C, Q), CUT[Q]);
      }
      EXPECT_SAMEF(X.cut_max, R.P.DCUT);
      EXPECT_SAMEF(X.cut_theta_max, R.P.THMAX);
      EXPECT_SAMEF(X.cut_phi_max, R.P.PHMAX);
      ASSERT_EQ(X.directions.size(), static_cast<std::size_t>(R.DIR.NDIR));
      for (int Q = 1; Q <= R.DIR.NDIR; ++Q) {
        kv::CX ETH, EPH;
        float GTH, GPH;
        kv::FIELDAT(R, R.DIR.TH(Q), R.DIR.PH(Q), ETH, EPH, GTH, GPH);
        const korvelin::DirectionResult& DR = X.directions[Q - 1];
        EXPECT_SAMECX(DR.e_theta, ETH);
        EXPECT_SAMECX(DR.e_phi, EPH);
        EXPECT_SAMEF(DR.gain, GTH + GPH);
      }
    }
  }
}

// Feeds scaled by 2: currents twice, power four times, gains unchanged, all exactly.
TEST(Api, DoubledFeedsDoubleCurrentsQuadruplePower) {
  const Array CASES[] = {YAGI(), PARALLEL({{0, 0, 0}, {0, 0.25, 0}}, {{1, 0}, {0, -1}}),
                         BROADSIDE()};
  for (const Array& A : CASES) {
    Array A2 = A;
    if (A2.feeds.empty()) A2.feeds.push_back(Feed{0, {1.0, 0.0}});
    for (Feed& F : A2.feeds) F.voltage *= 2.0;
    Options O;
    O.directions = {{90, 90}, {45, 30}};
    const Result X = korvelin::analyse(A, O), Y = korvelin::analyse(A2, O);
    ASSERT_TRUE(X.ok() && Y.ok());
    for (int I = 0; I < X.n; ++I) EXPECT_EQ(Y.currents[I], 2.0 * X.currents[I]);
    EXPECT_EQ(Y.input_power, 4.0 * X.input_power);
    for (std::size_t K = 0; K < X.feeds.size(); ++K)
      EXPECT_EQ(Y.feeds[K].impedance, X.feeds[K].impedance);
    EXPECT_EQ(Y.gain, X.gain);
    EXPECT_EQ(Y.cuts, X.cuts);
    EXPECT_EQ(Y.d, X.d);
    for (std::size_t K = 0; K < X.directions.size(); ++K)
      EXPECT_EQ(Y.directions[K].gain, X.directions[K].gain);
  }
}

// A symmetric pair fed in phase sees Z11 + Z12 at both feeds, fed in antiphase Z11 - Z12.
TEST(Api, SymmetricPairEvenAndOddImpedances) {
  const std::vector<std::vector<korvelin::Vec3>> PAIRS = {
      {{0, 0, 0}, {0, 0.1, 0}}, {{0, 0, 0}, {0, 0.25, 0}}, {{0, 0, 0}, {0.3, 0.4, 0}},
      {{0, 0, 0}, {0, 0, 0.7}}};   // side by side at three spacings, and collinear
  for (const auto& C : PAIRS) {
    const Result Z = korvelin::analyse(PARALLEL(C), Options{false, {}, 50.0});
    ASSERT_TRUE(Z.ok());
    for (const double SIGN : {1.0, -1.0}) {
      const Result X = korvelin::analyse(PARALLEL(C, {{1, 0}, {SIGN, 0}}), Options{false, {}, 50.0});
      ASSERT_TRUE(X.ok());
      const complex WANT = Z.zij(0, 0) + SIGN * Z.zij(0, 1);
      for (const korvelin::FeedResult& F : X.feeds)
        EXPECT_LT(std::abs(F.impedance - WANT), 1.0E-5 * std::abs(WANT)) << F.impedance;
    }
  }
}

// A series reactance equal to minus the dipole's own makes it resonant; a series R-L-C
// evaluated at the frequency is that same impedance.
TEST(Api, LoadsAtTheCentre) {
  Array A = PARALLEL({{0, 0, 0}});
  A.loads.push_back(Load::impedance(0, {0.0, -42.51}));
  const Result X = korvelin::analyse(A, Options{false, {}, 50.0});
  ASSERT_TRUE(X.ok());
  EXPECT_NEAR(X.feeds[0].impedance.imag(), 0.0, 0.05);
  EXPECT_NEAR(X.feeds[0].impedance.real(), 73.13, 0.01);

  // 10 ohm, 100 nH, 10 pF at 144 MHz.
  Array B = YAGI();
  B.frequency_mhz = 144.0;
  B.loads = {Load::series_rlc(2, 10.0, 1.0E-7, 1.0E-11), Load::series_rlc(3, 5.0, 2.0E-8, 0.0)};
  const double W = 2.0 * 3.14159265358979323846 * 144.0E6;
  const complex Z2(10.0, W * 1.0E-7 - 1.0 / (W * 1.0E-11)), Z3(5.0, W * 2.0E-8);
  Array C = YAGI();
  C.loads = {Load::impedance(2, Z2), Load::impedance(3, Z3)};
  const Result XB = korvelin::analyse(B, Options{false, {}, 50.0});
  const Result XC = korvelin::analyse(C, Options{false, {}, 50.0});
  ASSERT_TRUE(XB.ok() && XC.ok());
  EXPECT_EQ(XB.loads, XC.loads);
  EXPECT_EQ(XB.currents, XC.currents);
  EXPECT_LT(std::abs(XB.loads[2] - Z2), 1.0E-4);
}

// All 16 dipoles of the 4 x 4 array fed in phase: the beam is broadside and the
// directivity is close to 16 times that of one dipole (1.64).
TEST(Api, BroadsideArrayBeamsBroadside) {
  const Result X = korvelin::analyse(BROADSIDE());
  ASSERT_TRUE(X.ok()) << X.message;
  EXPECT_EQ(X.theta_max, 90.0);
  EXPECT_TRUE(X.phi_max == 90.0 || X.phi_max == 270.0) << X.phi_max;
  EXPECT_NEAR(X.ddb, 10.0 * std::log10(16.0 * 1.64), 0.5);
}

// The gain integrated over the sphere is the radiated fraction of the input power: 1
// without loads, the efficiency from the load powers with resistive loads.
TEST(Api, PowerBalance) {
  Array QUAD = PARALLEL({{0, 0, 0}, {0, 0.25, 0}}, {{1, 0}, {0, -1}});   // end-fire pair
  Array LOADED = YAGI();
  LOADED.loads = {Load::impedance(2, {25.0, 0.0}), Load::impedance(4, {100.0, 10.0})};
  Array FEDLOADED = QUAD;
  FEDLOADED.loads = {Load::impedance(0, {10.0, 0.0}), Load::impedance(1, {40.0, 0.0})};
  const Array CASES[] = {YAGI(), QUAD, BROADSIDE(), LOADED, FEDLOADED};
  for (const Array& A : CASES) {
    const Result X = korvelin::analyse(A);
    ASSERT_TRUE(X.ok()) << X.message;
    double FEEDS = 0.0;
    for (const korvelin::FeedResult& F : X.feeds) FEEDS += F.power;
    EXPECT_NEAR(FEEDS, X.input_power, 1.0E-5 * X.input_power);
    EXPECT_NEAR(SPHEREINTEGRAL(X), X.efficiency, 2.0E-3);
    if (!A.loads.empty()) {
      EXPECT_LT(X.efficiency, 0.98);
    }
  }
}

// Metres at a frequency, and a wavelength array swept at the frequency of its dimensions,
// give the wavelength analysis bit for bit; so does a radius of 1E-4 wavelength in metres.
TEST(Api, MetresAtTheDesignFrequency) {
  const korvelin::Kvinp RING = korvelin::read_kvinp(GOLDEN + "ring12/KVINP");
  ASSERT_TRUE(RING.ok());
  for (const Array& WL : {YAGI(), RING.array, BROADSIDE()}) {
    for (const double F : {14.2, 144.0, 2400.0}) {
      const double LAMBDA = 299.792458 / F;
      Array M = WL;
      M.units = korvelin::Units::metres;
      M.frequency_mhz = F;
      M.radius = 1.0E-4 * LAMBDA;
      for (Dipole& D : M.dipoles) {
        D.centre = {D.centre.x * LAMBDA, D.centre.y * LAMBDA, D.centre.z * LAMBDA};
        D.orientation = {D.orientation.x * LAMBDA, D.orientation.y * LAMBDA,
                         D.orientation.z * LAMBDA};
      }
      Array WF = WL;
      WF.frequency_mhz = F;
      const Result X = korvelin::analyse(WL);
      const double FS[] = {F};
      for (const Result& Y : {korvelin::analyse(M), korvelin::sweep(M, FS)[0],
                              korvelin::sweep(WF, FS)[0]}) {
        ASSERT_TRUE(Y.ok()) << Y.message;
        EXPECT_EQ(Y.z, X.z);
        EXPECT_EQ(Y.currents, X.currents);
        EXPECT_EQ(Y.gain, X.gain);
        EXPECT_EQ(Y.cuts, X.cuts);
        EXPECT_EQ(Y.frequency_mhz, F);
      }
    }
  }
}

// A sweep scales the array with the frequency: a half-wave dipole cut for 100 MHz is
// resonant near it, capacitive below and inductive above.
TEST(Api, SweepFollowsTheFrequency) {
  Array A;
  A.units = korvelin::Units::metres;
  A.radius = 1.0E-3;
  A.dipoles = {Dipole::along({0, 0, 0}, {0, 0, 1}, 0.48 * 2.99792458)};
  const std::vector<double> F = {80.0, 100.0, 120.0};
  const std::vector<Result> X = korvelin::sweep(A, F, Options{false, {}, 73.0});
  ASSERT_EQ(X.size(), 3u);
  for (const Result& R : X) ASSERT_TRUE(R.ok()) << R.message;
  EXPECT_LT(X[0].feeds[0].impedance.imag(), -50.0);
  EXPECT_LT(std::abs(X[1].feeds[0].impedance.imag()), 15.0);
  EXPECT_GT(X[2].feeds[0].impedance.imag(), 50.0);
  EXPECT_LT(X[1].feeds[0].swr, X[0].feeds[0].swr);
  EXPECT_LT(X[1].feeds[0].swr, X[2].feeds[0].swr);
}

Array WITH_GROUND_EPS(Array A) {
  A.ground = {korvelin::Ground::Kind::real, 1.0E39, 0.0};
  A.frequency_mhz = 14.0;
  return A;
}

// Refusals: a status and a message naming what is wrong, never an exit.
TEST(Api, RefusalsNameTheirCause) {
  struct CASE {
    const char* WHAT;
    Array A;
    Status S;
    const char* MSG;
  };
  auto WITH = [](auto F) {
    Array A = YAGI();
    F(A);
    return A;
  };
  std::vector<CASE> CASES = {
      {"no dipoles", Array{}, Status::bad_argument, "0 dipoles"},
      {"10001 dipoles", WITH([](Array& A) { A.dipoles.resize(10001); }), Status::bad_argument,
       "10001 dipoles; from 1 to 10000"},
      {"feed index", WITH([](Array& A) { A.feeds = {Feed{5, {1, 0}}}; }), Status::bad_argument,
       "index 5"},
      {"fed twice", WITH([](Array& A) { A.feeds = {Feed{1, {1, 0}}, Feed{1, {1, 0}}}; }),
       Status::bad_argument, "dipole 2 [1]: fed twice"},
      {"zero length", WITH([](Array& A) { A.dipoles[3].orientation = {}; }), Status::thin_wire,
       "dipole 4 [3]"},
      {"too long", WITH([](Array& A) { A.dipoles[4].orientation = {0, 0, 2}; }),
       Status::thin_wire, "dipole 5 [4]"},
      {"thick", WITH([](Array& A) { A.radius = 0.02; }), Status::thin_wire, "wire radius"},
      {"not finite", WITH([](Array& A) { A.dipoles[1].centre.x = NAN; }), Status::bad_argument,
       "dipole 2 [1]"},
      {"no generator", WITH([](Array& A) { A.feeds = {Feed{0, {0, 0}}}; }),
       Status::no_solution, "no generator drives the array (every feed has 0 V)"},
      {"precision lost, not a missing generator",
       WITH([](Array& A) { A.dipoles = {Dipole{{0, 0, 0}, {0, 0, 0.001}}}; }),
       Status::no_solution, "although the feeds drive the array: single precision lost"},
      {"one wire twice", WITH([](Array& A) { A.dipoles[3] = A.dipoles[1]; }),
       Status::no_solution, "dipoles 2 [1] and 4 [3] lie on the same wire"},
      {"through the ground", WITH([](Array& A) {
         A.ground.kind = korvelin::Ground::Kind::perfect;
         A.dipoles[2].orientation = {0.0, 0.3, 0.9};
       }),
       Status::bad_argument, "dipole 3 [2]: not above the ground plane"},
      {"real ground, no frequency", WITH([](Array& A) {
         A.ground = {korvelin::Ground::Kind::real, 13.0, 0.005};
       }),
       Status::bad_argument, "a real ground needs the frequency"},
      {"real ground, eps_r", WITH([](Array& A) {
         A.ground = {korvelin::Ground::Kind::real, 0.5, 0.005};
         A.frequency_mhz = 14.0;
       }),
       Status::bad_argument, "eps_r must be at least 1"},
      {"metres, no frequency", WITH([](Array& A) { A.units = korvelin::Units::metres; }),
       Status::bad_argument, "frequency"},
      {"R-L-C, no frequency", WITH([](Array& A) { A.loads = {Load::series_rlc(1, 1, 1e-6, 0)}; }),
       Status::bad_argument, "dipole 2 [1]: an R-L-C load needs the frequency"},
      {"threads", YAGI(), Status::bad_argument, "threads = -1"},
  };
  for (const CASE& C : CASES) {
    Options O;
    if (std::string(C.WHAT) == "threads") O.threads = -1;
    const Result X = korvelin::analyse(C.A, O);
    EXPECT_EQ(X.status, C.S) << C.WHAT << ": " << X.message;
    EXPECT_NE(X.message.find(C.MSG), std::string::npos) << C.WHAT << ": " << X.message;
    EXPECT_TRUE(X.z.empty() && X.currents.empty()) << C.WHAT;
  }
  const korvelin::Kvinp K = korvelin::read_kvinp("/nonexistent/KVINP");
  EXPECT_EQ(K.status, Status::bad_argument);
  EXPECT_NE(K.message.find("/nonexistent/KVINP"), std::string::npos);
}

// The self-checks of the korvelin program, in the library: what the program refuses (its
// KVINP, where one can say it) the library refuses by name, with the sphere or without,
// and with accept_unchecked it keeps the values under the status failed_check.
TEST(Api, SelfChecksRefuseWhatTheProgramRefuses) {
  auto ONE = [](korvelin::Vec3 C, korvelin::Vec3 U) {
    Array A;
    A.dipoles = {Dipole{C, U}};
    return A;
  };
  auto OVER = [](Array A, korvelin::Ground::Kind K) {
    A.ground.kind = K;
    if (K == korvelin::Ground::Kind::real) A.ground = {K, 13.0, 0.005};
    A.frequency_mhz = 14.0;
    return A;
  };
  struct CASE {
    const char* WHAT;
    Array A;
    std::vector<korvelin::Direction> DIRS;
    Status S;
    const char* MSG;
    const char* KVINP;   // the same array for the program, or null
  };
  const Array SHORT = ONE({0, 0, 0}, {0, 0, 0.04});             // 0.02 wavelength
  const Array LOW = ONE({0, 0, 0.25}, {0.04, 0, 0});            // the same, horizontal
  const std::vector<CASE> CASES = {
      {"0.001 wavelength", ONE({0, 0, 0}, {0, 0, 0.002}), {}, Status::failed_check,
       "power balance check failed: the far field carries 5.2",
       "SHORT\nx\n1\n1 0 0 0 0 0 0.002\n0\n"},
      {"0.02 wavelength", SHORT, {}, Status::failed_check,
       "power balance check failed: the far field carries 1.07",
       "SHORT\nx\n1\n1 0 0 0 0 0 0.04\n0\n"},
      {"2E-4 apart", PARALLEL({{0, 0, 0}, {2.0E-4, 0, 0}}), {}, Status::failed_check,
       "dipoles 1 [0] and 2 [1] pass 0.0002 wavelength apart",
       "CLOSE\nx\n2\n1 0 0 0 0 0 1\n2 0.0002 0 0 0 0 1\n0\n"},
      {"1E6 from the origin", PARALLEL({{1.0E6, 0, 0}, {1.0E6, 0.25, 0}}), {},
       Status::failed_check, "reach check failed: dipole 1 [0] lies too far from the origin",
       "FAR\nx\n2\n1 1E6 0 0 0 0 1\n2 1E6 0.25 0 0 0 1\n0\n"},
      {"a thin short dipole 1E18 out", [&] {
         Array A = PARALLEL({{0, 0, 0.25}, {1.0E18, 0, 0.25}});
         A.dipoles[0].orientation = {0, 0, 1.0E-4};   // segments thinner than the program's
         A.radius = 1.0E-6;
         return A;
       }(), {}, Status::failed_check, "reach check failed: dipole 2 [1] lies too far", nullptr},
      {"direction 1E308", YAGI(), {{1.0E308, 0.0}}, Status::bad_argument,
       "direction 1 [0]: theta 1e+308, phi 0 degrees: angles must lie between -360 and 360",
       "DIR\nx\n1\n1 0 0 0 0 0 1\n1\n1 1E308 0\n"},
      {"direction 400", YAGI(), {{90, 90}, {90, 400}}, Status::bad_argument,
       "direction 2 [1]: theta 90, phi 400 degrees",
       "DIR\nx\n1\n1 0 0 0 0 0 1\n2\n1 90 90\n2 90 400\n0\n"},
      {"ground eps_r 1E39", WITH_GROUND_EPS(YAGI()), {}, Status::bad_argument,
       "beyond the single-precision range", nullptr},
      {"short over a perfect ground", OVER(LOW, korvelin::Ground::Kind::perfect), {},
       Status::failed_check, "power balance check failed", nullptr},
      {"short over a real ground", OVER(LOW, korvelin::Ground::Kind::real), {},
       Status::failed_check, "power balance check failed", nullptr},
  };
  korvelin::Analyser AN;
  for (const CASE& C : CASES) {
    if (C.KVINP != nullptr) {
      std::string TEXT;
      for (const char* P = C.KVINP; *P; ++P) {
        if (P[0] == '\\' && P[1] == 'n') {
          TEXT += '\n';
          ++P;
        } else {
          TEXT += *P;
        }
      }
      EXPECT_NE(RUNTEXT(TEXT).END, kv::RUN_OK) << C.WHAT << ": the program takes it";
    }
    for (const bool SPHERE : {true, false}) {
      for (const bool KEEP : {false, true}) {
        Options O;
        O.sphere = SPHERE;
        O.directions = C.DIRS;
        O.accept_unchecked = KEEP;
        const Result X = AN.analyse(C.A, O);
        const std::string HOW = std::string(C.WHAT) + (SPHERE ? ", sphere" : ", no sphere") +
                                (KEEP ? ", kept" : "") + ": " + X.message;
        EXPECT_EQ(X.status, C.S) << HOW;
        EXPECT_FALSE(X.ok()) << HOW;
        EXPECT_NE(X.message.find(C.MSG), std::string::npos) << HOW;
        const bool KEPT = KEEP && C.S == Status::failed_check;
        EXPECT_EQ(!X.z.empty(), KEPT) << HOW;
        EXPECT_EQ(X.has_sphere, KEPT && SPHERE) << HOW;
      }
    }
  }
}

// Arrays the program accepts pass the checks, and radiated_fraction is the power balance
// to 1E-4 with or without the sphere, also for the narrow beam of a long thin Yagi (which
// the 5-degree grid cannot resolve) and over the grounds.
TEST(Api, RadiatedFractionIsTheBalance) {
  Array LONG;
  LONG.radius = 1.0E-5;
  LONG.dipoles = {Dipole{{0, -0.2, 0}, {0, 0, 1.04}}, Dipole{{0, 0, 0}, {0, 0, 1.0}}};
  for (int I = 0; I < 58; ++I) LONG.dipoles.push_back(Dipole{{0, 0.1 + 0.25 * I, 0}, {0, 0, 0.88}});
  LONG.feeds = {Feed{1, {1, 0}}};
  Array LOADED = YAGI();
  LOADED.loads = {Load::impedance(0, {30.0, 0.0}), Load::impedance(3, {100.0, 10.0})};
  Array HIGH = YAGI();
  for (Dipole& D : HIGH.dipoles) D.centre.z += 0.75;
  HIGH.frequency_mhz = 14.0;
  Array PERFECT = HIGH, MONOPOLE = PARALLEL({{0, 0, 0}});
  PERFECT.ground.kind = MONOPOLE.ground.kind = korvelin::Ground::Kind::perfect;
  const Array CASES[] = {YAGI(), BROADSIDE(), LONG, LOADED, PERFECT, MONOPOLE};
  for (const Array& A : CASES) {
    for (const bool SPHERE : {true, false}) {
      Options O;
      O.sphere = SPHERE;
      const Result X = korvelin::analyse(A, O);
      ASSERT_TRUE(X.ok()) << X.message;
      EXPECT_NEAR(X.radiated_fraction, X.efficiency, 1.0E-4) << A.dipoles.size();
    }
  }
  // The fitted grid's rows on the pool sum to the same bits as on one thread, where the
  // directions of neighbouring rows share vectors.
  Options ONE, POOL;
  ONE.sphere = POOL.sphere = false;
  ONE.threads = 1;
  POOL.threads = 4;
  for (const Array& A : {LONG, PERFECT, YAGI()})
    EXPECT_EQ(korvelin::analyse(A, ONE).radiated_fraction,
              korvelin::analyse(A, POOL).radiated_fraction);

  // Over a real ground the fraction is what the pattern carries off: below the
  // efficiency, and the same with and without the sphere.
  Array REAL = HIGH;
  REAL.ground = {korvelin::Ground::Kind::real, 13.0, 0.005};
  Options NOSPHERE;
  NOSPHERE.sphere = false;
  const Result X = korvelin::analyse(REAL), Y = korvelin::analyse(REAL, NOSPHERE);
  ASSERT_TRUE(X.ok() && Y.ok()) << X.message << Y.message;
  static float PAT3[37][73];
  for (int I = 0; I < 37; ++I)
    for (int J = 0; J < 73; ++J) PAT3[I][J] = static_cast<float>(X.gain_at(I, J));
  EXPECT_NEAR(X.radiated_fraction, kv::SPHEREFRACTION(PAT3, 18), 2.0E-3);
  EXPECT_LT(X.radiated_fraction, 0.9 * X.efficiency);
  EXPECT_EQ(X.radiated_fraction, Y.radiated_fraction);
}

void SAME(const Result& A, const Result& B) {
  EXPECT_EQ(A.z, B.z);
  EXPECT_EQ(A.currents, B.currents);
  EXPECT_EQ(A.gain, B.gain);
}

// Analyses on several threads at once, each free to use the pool, give what they give one
// after the other on the calling thread alone.
TEST(Api, ConcurrentAnalysesAgree) {
  const korvelin::Kvinp RING = korvelin::read_kvinp(GOLDEN + "ring12/KVINP");
  ASSERT_TRUE(RING.ok());
  const Array CASES[] = {YAGI(), BROADSIDE(), RING.array};
  std::vector<Result> ALONE;
  Options ONE;
  ONE.threads = 1;
  for (const Array& A : CASES) ALONE.push_back(korvelin::analyse(A, ONE));
  constexpr int THREADS = 6;
  std::vector<std::vector<Result>> GOT(THREADS);
  std::vector<std::thread> POOL;
  for (int T = 0; T < THREADS; ++T) {
    POOL.emplace_back([&, T] {
      korvelin::Analyser AN;
      for (int K = 0; K < 3; ++K) GOT[T].push_back(AN.analyse(CASES[(T + K) % 3]));
    });
  }
  for (std::thread& P : POOL) P.join();
  // The library's own pool of designs, on 4 threads.
  std::vector<Array> MANY;
  for (int K = 0; K < 12; ++K) MANY.push_back(CASES[K % 3]);
  const std::vector<Result> ALL = korvelin::analyse_all(MANY, Options{}, 4);
  ASSERT_EQ(ALL.size(), MANY.size());
  for (int T = 0; T < THREADS; ++T)
    for (int K = 0; K < 3; ++K) SAME(ALONE[(T + K) % 3], GOT[T][K]);
  for (std::size_t K = 0; K < ALL.size(); ++K) SAME(ALONE[K % 3], ALL[K]);
}

}  // namespace
