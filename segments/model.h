// The segment model's analysis: the impedance matrix of the basis currents (Galerkin), its
// solution for the feeds and loads, and the far field of the currents.
#pragma once

#include <vector>

#include "segments/structure.h"

namespace kvseg {

struct Problem {
  Structure st;
  enum Ground { FREE, PERFECT, REAL } ground = FREE;   // st.ground is set for both planes
  cd eps_c{1.0, 0.0};         // REAL: complex relative permittivity of the plane
  struct Lumped {
    int basis;
    cd value;                 // feeds: volts along the basis current; loads: ohm
  };
  std::vector<Lumped> feeds, loads;
  // Impedance per unit length of every segment (ohm per wavelength), or empty.
  std::vector<cd> zpul;
  int threads = 0;            // as the core's pool takes it: 0 the pool, 1 the caller only
  bool keep_matrix = true;
  // Two-port networks, as ports at basis centres: the port voltage is the gap's e.m.f. along
  // the port's wire, SIGN the direction of the basis current along that wire. YPORTS is the
  // sum of the networks' short-circuit admittance matrices over the ports (np x np, row
  // after row, S), for currents into the networks. A port with a generator has its voltage
  // set (PORT_FEEDS: port index and volts along the wire) and the generator delivers the
  // wire's current plus the networks'.
  struct Port {
    int basis;
    double sign;
  };
  std::vector<Port> ports;
  std::vector<cd> yports;
  std::vector<Lumped> port_feeds;   // basis: the port's index in PORTS
  // An excitation of every basis besides the feeds (a plane wave's), volts; or empty.
  std::vector<cd> rhs;
};

struct Solution {
  int n = 0;                     // unknowns
  std::vector<cd> z;             // n x n (symmetric), loads included; when kept
  std::vector<cd> current;       // basis currents (A)
  std::vector<cd> c1, c2;        // per segment: current at p1 and at p2, along p1 -> p2
  double rcond = 0.0;            // reciprocal condition estimate (1-norm) of the matrix
  double input_power = 0.0;      // 0.5 Re sum V conj(I), W (with a plane wave: the power
                                 // it gives up to the structure, 0.5 Re sum conj(I) V)
  double loss_power = 0.0;       // in the loads, the wire losses and the networks, W
  // Per port of Problem::ports: its voltage along the wire, and the current into the networks.
  std::vector<cd> port_voltage, port_current;
  double network_power = 0.0;    // absorbed by the networks (part of loss_power), W
  // Per Problem::port_feeds entry: the generator's current along the wire (the wire's plus
  // the networks').
  std::vector<cd> port_feed_current;
};

// Segments from which the fill and the far field go to the core's pool (when the problem's
// threads are 0).
constexpr int POOL_SEGMENTS = 48;

// Fills, factors and solves. Throws Error (NO_SOLUTION for a singular matrix).
Solution solve(const Problem& P);

// The blocked solution of A x = b on the core's pool (A: N x N column-major, overwritten by
// its factors; X: b in, x out). SYMMETRIC: A equals its transpose, to the bit; it is then
// factored as L D L^T without pivoting, unless a pivot is too small, the factors grow, or
// the residual is too large, when it is factored again by LU with partial pivoting.
// ANORM: A's 1-norm. Throws Error as solve does.
struct DenseSolve {
  double rcond = 0.0;   // as Solution::rcond
  bool ldlt = false;    // solved by L D L^T
};
DenseSolve solve_dense(int N, cd* A, cd* X, double anorm, bool symmetric, int threads);

// The matrix alone, n x n column-major (symmetric): for tests and the port algebra.
std::vector<cd> matrix(const Problem& P);

// The right-hand side of an incident plane wave of unit amplitude (V per wavelength)
// arriving from (THETA, PHI) (radians), polarised at ETA (radians, from the theta unit vector
// towards phi) with AXIAL ratio (minor over major) and rotation HAND (0 linear, +1 right,
// -1 left); over a ground with the reflected wave of reflection coefficients RV (vertical)
// and RH (horizontal) for the field (-1, -1 over a perfect plane). One entry per basis.
std::vector<cd> plane_wave_rhs(const Problem& P, double theta, double phi, double eta,
                               double axial, int hand, cd rv, cd rh);

// The near field of the currents (with their images over a ground) at N points
// (wavelengths): E in V per wavelength and H in A per wavelength, three components each.
void near_fields(const Problem& P, const Solution& S, int N, const V3* points, cd* e, cd* h);

// The field of a segment's currents C1 f1 + C2 f2 at the point R, with the squared distance
// from its axis increased by A2 (the kernel's reduced form): E (V per wavelength) and H
// (A per wavelength) added to E and H.
void segment_field(const Segment& S, cd C1, cd C2, double A2, const V3& R, cd e[3], cd h[3]);

// Far field r E_theta, r E_phi (volts, exp(-j k r)/r left out) at a direction (degrees);
// over a ground zero below the horizon.
void far_field(const Problem& P, const Solution& S, double theta, double phi, cd& eth, cd& eph);

// Many directions at once (radians): ETH, EPH sized to N. On the pool (P.threads), each
// direction the same bits for any thread count.
void far_fields(const Problem& P, const Solution& S, int N, const double* theta, const double* phi,
                cd* eth, cd* eph);

// Power gain (linear, against the input power) from the field.
inline double gain_of(const cd& eth, const cd& eph, double input_power) {
  return 4.0 * PI * (std::norm(eth) + std::norm(eph)) / (2.0 * ETA) / input_power;
}

// The radiated power (W), integrated over the sphere (the upper half over a ground) by a
// rule that is exact for the field's angular band (Gauss-Legendre in cos theta, trapezoid
// in phi, orders from the structure's electrical size).
double radiated_power(const Problem& P, const Solution& S);

}  // namespace kvseg
