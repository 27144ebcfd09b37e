// Arrays over a ground through the API: the hemisphere, the reported fraction, monopoles.
#include <gtest/gtest.h>

#include <cmath>

#include "api/korvelin.h"

namespace {

using korvelin::Array;
using korvelin::Dipole;
using korvelin::Ground;
using korvelin::Options;
using korvelin::Result;

// A horizontal half-wave dipole along x, a quarter wavelength above the ground.
Array HDIPOLE(Ground::Kind K) {
  Array A;
  A.dipoles = {Dipole{{0.0, 0.0, 0.25}, {1.0, 0.0, 0.0}}};
  A.ground.kind = K;
  A.ground.eps_r = 13.0;
  A.ground.sigma = 0.005;
  A.frequency_mhz = 14.0;
  return A;
}

// Over a perfect ground the gain lives in the upper hemisphere (the grid, the cuts and the
// listed directions are zero below the horizon and say so) and integrates to 1; the zenith
// gain of the dipole a quarter wavelength up is 4 eta / (pi R). Over average ground the
// impedance is the same, the gains are lower and the radiated fraction is below 1.
TEST(ApiGround, DipoleOverPerfectAndRealGround) {
  Options O;
  O.directions = {{0.0, 0.0}, {60.0, 90.0}, {120.0, 90.0}};
  const Result P = korvelin::analyse(HDIPOLE(Ground::Kind::perfect), O);
  ASSERT_TRUE(P.ok()) << P.message;
  EXPECT_TRUE(P.hemisphere);
  EXPECT_NEAR(P.feeds[0].impedance.real(), 85.66, 0.05);
  EXPECT_NEAR(P.radiated_fraction, 1.0, 2e-3);
  EXPECT_EQ(P.theta_max, 0.0);
  EXPECT_NEAR(P.d, 480.0 / P.feeds[0].impedance.real(), 1e-3 * P.d);
  EXPECT_FALSE(P.directions[1].below_horizon);
  EXPECT_TRUE(P.directions[2].below_horizon);
  EXPECT_EQ(P.directions[2].gain, 0.0);
  for (int J = 0; J < korvelin::NPHI; ++J) EXPECT_EQ(P.gain_at(korvelin::NTHETA - 1, J), 0.0);
  for (int K = 91; K < 270; ++K) EXPECT_EQ(P.cut(2, K), 0.0) << K;
  EXPECT_GT(P.cut(2, 45), 0.0);

  const Result R = korvelin::analyse(HDIPOLE(Ground::Kind::real), O);
  ASSERT_TRUE(R.ok()) << R.message;
  EXPECT_EQ(R.feeds[0].impedance, P.feeds[0].impedance);
  EXPECT_LT(R.d, P.d);
  EXPECT_LT(R.directions[0].gain, P.directions[0].gain);
  EXPECT_GT(R.radiated_fraction, 0.3);
  EXPECT_LT(R.radiated_fraction, 0.95 * R.efficiency);

  // Free space as before: the whole sphere, fraction 1.
  const Result F = korvelin::analyse(HDIPOLE(Ground::Kind::free_space), O);
  ASSERT_TRUE(F.ok()) << F.message;
  EXPECT_FALSE(F.hemisphere);
  EXPECT_GT(F.directions[2].gain, 0.0);
  EXPECT_NEAR(F.radiated_fraction, 1.0, 2e-3);
}

// A vertical dipole centred on the plane is a monopole: half the free-space dipole's
// impedance; two of them a quarter wavelength apart have half the dipoles' mutual
// impedance, and a dipole above the plane beside a monopole couples as in free space.
TEST(ApiGround, MonopolesOnThePlane) {
  Array A;
  A.dipoles = {Dipole{{0.0, 0.0, 0.0}, {0.0, 0.0, 1.0}}, Dipole{{0.25, 0.0, 0.0}, {0.0, 0.0, 1.0}},
               Dipole{{0.0, 0.3, 0.6}, {0.0, 0.0, 1.0}}};
  const Result F = korvelin::analyse(A, Options{false, {}, 50.0});
  A.ground.kind = Ground::Kind::perfect;
  const Result G = korvelin::analyse(A, Options{false, {}, 50.0});
  ASSERT_TRUE(F.ok() && G.ok()) << F.message << G.message;
  EXPECT_EQ(G.zij(0, 0), 0.5 * F.zij(0, 0));
  EXPECT_EQ(G.zij(0, 1), 0.5 * F.zij(0, 1));
  EXPECT_EQ(G.zij(0, 2), F.zij(0, 2));
  EXPECT_NE(G.zij(2, 2), F.zij(2, 2));
  // A load at the monopole's base is in series with its (halved) impedance.
  A.loads = {korvelin::Load::impedance(0, {10.0, 5.0})};
  const Result L = korvelin::analyse(A, Options{false, {}, 50.0});
  ASSERT_TRUE(L.ok()) << L.message;
  EXPECT_NEAR(std::abs(L.zij(0, 0) - (G.zij(0, 0) + korvelin::complex(10.0, 5.0))), 0.0, 1e-5);
}

// Over a perfect ground with resistive loads the hemisphere holds the radiated power: the
// radiated fraction equals the efficiency from the load powers.
TEST(ApiGround, LoadedArrayOverPerfectGroundBalances) {
  Array A;
  const double Y[3] = {0.0, -0.2, 0.15}, L[3] = {1.0, 1.04, 0.92};
  for (int I = 0; I < 3; ++I) A.dipoles.push_back(Dipole{{0.0, Y[I], 0.4}, {L[I], 0.0, 0.0}});
  A.loads = {korvelin::Load::impedance(1, {30.0, 0.0}), korvelin::Load::impedance(0, {5.0, 2.0})};
  A.ground.kind = Ground::Kind::perfect;
  const Result R = korvelin::analyse(A);
  ASSERT_TRUE(R.ok()) << R.message;
  EXPECT_LT(R.efficiency, 0.95);
  EXPECT_NEAR(R.radiated_fraction, R.efficiency, 2e-3);
}

}  // namespace

namespace {

// The threaded fill and samplings over a ground give the serial bits.
TEST(ApiGround, AnyThreadCountGivesTheSameBits) {
  Array A;
  for (int K = 0; K < 40; ++K)
    A.dipoles.push_back(Dipole{{0.5 * (K % 8), 0.6 * (K / 8), 0.3 + 0.02 * K}, {1.0, 0.1, 0.2}});
  A.ground = {Ground::Kind::real, 13.0, 0.005};
  A.frequency_mhz = 7.0;
  Options O;
  O.directions = {{20.0, 30.0}};
  O.threads = 1;
  const Result S = korvelin::analyse(A, O);
  ASSERT_TRUE(S.ok()) << S.message;
  for (const int T : {0, 3}) {
    O.threads = T;
    const Result P = korvelin::analyse(A, O);
    ASSERT_TRUE(P.ok()) << P.message;
    EXPECT_EQ(P.z, S.z) << T;
    EXPECT_EQ(P.currents, S.currents) << T;
    EXPECT_EQ(P.gain, S.gain) << T;
    EXPECT_EQ(P.cuts, S.cuts) << T;
    EXPECT_EQ(P.radiated_fraction, S.radiated_fraction) << T;
  }
}

}  // namespace
